#!/bin/sh
# Lays out the two packages' trees from a build: the suite (program folder,
# host tools, launcher, desktop entries, icons, metainfo, udev rule) and the
# software key (the key's tool and the stand-ins for the vendors' key
# libraries, with their keys.d entries), so that the suite's package never
# ships a file under a vendor's library name.
#   packaging/install-tree.sh BUILD SUITE_DESTDIR SOFTKEY_DESTDIR
set -eu
build=$1
suite=$2
softkey=$3
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)

# The vendors' libraries the stand-ins are built as: every SKF library name
# and the HD card libraries.
vendor_libs=$(sed -n '/^set(KOVA_SKF_NAMES/,/)/p' "$src/src/outside/skf/CMakeLists.txt" | grep -o '[A-Za-z0-9_+-]*\.dll'
  grep -o 'NAME [A-Za-z0-9_+-]*\.dll' "$src/src/outside/gpcard/CMakeLists.txt" | sed 's/^NAME //')
[ -n "$vendor_libs" ] || { echo "install-tree: no vendor library names" >&2; exit 1; }

program=$suite/usr/lib/kova/program
rm -rf "$suite" "$softkey"
mkdir -p "$program" "$suite/usr/lib/kova/tools" "$softkey/usr/lib/kova-softkey" "$softkey/etc/kova/keys.d"
# The stage minus what the programs write there when run from the build; the
# logs folder it ships stays, empty.
cp -R "$build/stage/." "$program/"
if [ -d "$program/logs" ]; then find "$program/logs" -mindepth 1 -delete; fi
for lib in $vendor_libs; do
  if [ -e "$program/$lib" ]; then
    mv "$program/$lib" "$softkey/usr/lib/kova-softkey/$lib"
  fi
done
# Libraries are loaded, never run: no execute bit, as Debian has them.
find "$program" "$softkey" -name '*.dll' -type f -exec chmod 0644 {} +
install -m 0644 "$here"/keys.d/*.conf "$softkey/etc/kova/keys.d/"
install -m 0755 "$build/tools/softtoken" "$softkey/usr/lib/kova-softkey/softtoken"

# The platform layer, shared by the programs of every user's copy.
mkdir -p "$suite/usr/lib/kova/lib"
cp "$build/lib/libkova_host.so" "$build/lib/kova-display.so" "$suite/usr/lib/kova/lib/"
# The host tools: kova-machine lays out a root and places the Windows ones
# (and the firewall manager Windows ships) into its System32.
for t in kova-machine regedit.exe regsvr32.exe msiexec.exe rundll32.exe hnetcfg.dll; do
  if [ -e "$build/tools/$t" ]; then cp "$build/tools/$t" "$suite/usr/lib/kova/tools/$t"; fi
done
install -D -m 0755 "$here/kova" "$suite/usr/bin/kova"
install -D -m 0644 "$build/70-kova.rules" "$suite/usr/lib/udev/rules.d/70-kova.rules"
for app in Kestrovane CipherDesk; do
  id=cn.kova_ca.$app
  install -D -m 0644 "$here/desktop/$id.desktop" "$suite/usr/share/applications/$id.desktop"
  install -D -m 0644 "$src/skin/art/icons/$app.svg" "$suite/usr/share/icons/hicolor/scalable/apps/$id.svg"
  for size in 16 32 48 64 128 256; do
    mkdir -p "$suite/usr/share/icons/hicolor/${size}x$size/apps"
    rsvg-convert -w "$size" -h "$size" -o "$suite/usr/share/icons/hicolor/${size}x$size/apps/$id.png" \
      "$src/skin/art/icons/$app.svg"
  done
done
install -D -m 0644 "$here/desktop/cn.kova_ca.Kestrovane.metainfo.xml" \
  "$suite/usr/share/metainfo/cn.kova_ca.Kestrovane.metainfo.xml"
