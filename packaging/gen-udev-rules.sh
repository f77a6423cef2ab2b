#!/bin/sh
# Writes the udev rule that lets the person at the seat open the USB keys the
# suite knows: every VID:PID of Solvara's regwin.xml and kovadll.xml and of the
# base library's USB key table, tagged "uaccess" on the USB device, its hidraw
# node and, for a key that shows as a disc or a drive, its SCSI generic node.
# logind then grants the seat's user an ACL on the node; no node becomes
# readable by every user.
#   packaging/gen-udev-rules.sh SOURCE_DIR > 70-kova.rules
set -eu
# The tables hold Chinese text: read as bytes, whatever the locale.
export LC_ALL=C
src=${1:?usage: gen-udev-rules.sh SOURCE_DIR}
regwin=$src/src/solvara/service/config/regwin.xml
kovadll=$src/src/solvara/service/config/kovadll.xml
table=$src/src/common/src/UsbKeyTable.cpp
for f in "$regwin" "$kovadll" "$table"; do
  [ -r "$f" ] || { echo "gen-udev-rules: cannot read $f" >&2; exit 1; }
done

ids() {
  # regwin.xml: <VIDnnn>vid_xxxx</VIDnnn> and <PIDnnn>pid_xxxx</PIDnnn>, paired by nnn.
  tr -d '\r' < "$regwin" | sed -n 's/.*<\([VP]ID\)\([0-9][0-9]*\)>[[:space:]]*[vVpP][iI][dD]_\([0-9a-fA-F]\{4\}\)[[:space:]]*<.*/\1 \2 \3/p' |
    awk '$1 == "VID" { v[$2] = $3 } $1 == "PID" { p[$2] = $3 } END { for (n in v) if (n in p) print v[n], p[n] }'
  # kovadll.xml: <DEVICE pid="pid_xxxx" ...>vid_xxxx</DEVICE>
  tr -d '\r' < "$kovadll" | sed -n 's/.*<DEVICE[^>]*pid="[pP][iI][dD]_\([0-9a-fA-F]\{4\}\)"[^>]*>[[:space:]]*[vV][iI][dD]_\([0-9a-fA-F]\{4\}\)[[:space:]]*<.*/\2 \1/p'
  # The base library's table: L"vid_xxxx&pid_xxxx".
  grep -a -o '[vV][iI][dD]_[0-9a-fA-F]\{4\}&[pP][iI][dD]_[0-9a-fA-F]\{4\}' "$table" | sed 's/^..._\(....\)&..._\(....\)$/\1 \2/'
}

list=$(ids | tr 'A-F' 'a-f' | grep -v '^0000 0000$' | sort -u)
[ -n "$list" ] || { echo "gen-udev-rules: no key ids found" >&2; exit 1; }

echo '# The USB keys of the Kova client suite: the person at the seat may open them.'
echo '# Generated from the suite'"'"'s key tables at build time; do not edit.'
echo 'ACTION=="remove", GOTO="kova_end"'
echo "$list" | while read -r vid pid; do
  echo "# $vid:$pid"
  echo "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"$vid\", ATTR{idProduct}==\"$pid\", TAG+=\"uaccess\""
  echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\""
  echo "SUBSYSTEM==\"scsi_generic\", ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\""
done
echo 'LABEL="kova_end"'
