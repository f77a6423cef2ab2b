#!/usr/bin/env bash
# `make run`: lays out a demo machine root under the build folder, plugs a
# software key and starts the suite's main program on it, Kestrovane, which
# starts and watches Solvara, the local certificate service that answers web
# pages, until Ctrl-C. Their dialogs are
# answered by the rules of the script file named by KOVA_UI_SCRIPT (by
# default one that types the demo key's PIN), or at this terminal with
# KOVA_UI=terminal.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
stage=$build/stage
root=$build/demo-machine
export KOVA_ROOT=$root

# 1. The machine: registry, C: drive with the host tools, the user's profile.
"$build/tools/kova-machine" init "$root"

# 2. The program folder, as it would be installed.
echo
echo "program folder $stage"
( cd "$stage" && find . -maxdepth 2 -mindepth 1 | sed 's#^\./#  #' | sort )

# 3. A software key, plugged: an SM2 and an RSA container with their
#    certificates from the test CA (user PIN 12345678), and the vendors'
#    providers pointing at the key's SKF library in the program folder.
#    The key is made afresh at every run: its SM2 certificates end in 30
#    days, so that the main program's automatic check offers to extend
#    them, and the RSA container holds a signing certificate under the same
#    name (one key pair of one holder, as the check wants it).
softtoken=$build/tools/softtoken
"$softtoken" register-all "$stage"
"$softtoken" unplug DEMO0001 > /dev/null 2>&1 || true
"$softtoken" delete DEMO0001 > /dev/null 2>&1 || true
# The demo user's personal store holds only what the plugged key brings.
"$build/tools/regedit.exe" /s /dev/stdin <<'REG' > /dev/null 2>&1 || true
Windows Registry Editor Version 5.00

[-HKEY_CURRENT_USER\SOFTWARE\Microsoft\SystemCertificates\MY]
REG
"$softtoken" create DEMO0001 --user-pin 12345678
"$softtoken" container DEMO0001 SM2_SIGN --type sm2
"$softtoken" container DEMO0001 RSA_SIGN --type rsa
# The certificates name the authority's intermediates as their issuers, so the
# main program's certificate page lists them.
"$softtoken" issue DEMO0001 SM2_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --issuer-cn KOVA_CA_SM2 --days 30
"$softtoken" issue DEMO0001 RSA_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --issuer-cn KOVA_CA --days 30 \
  --only sign
"$softtoken" plug DEMO0001
# The certificate authority's signing control, as its installer registers it,
# and the key control that the main program hands to its renewal module.
"$build/tools/regsvr32.exe" /s "$build/tools/VomexCASign.dll"
if [ -f "$build/tools/PkiAtv.dll" ]; then
  "$build/tools/regsvr32.exe" /s "$build/tools/PkiAtv.dll"
fi
echo
echo "software key:"
"$softtoken" show DEMO0001 | sed 's/^/  /'

echo
echo "demo machine root: $root"
echo "run a program on it with: KOVA_ROOT=$root $stage/<program>"

# 4. The suite's server, faked on loopback: it answers the server's time,
#    takes the client's reports and has no newer version to offer. The main
#    program finds it through the server list dropped at C:\ZRPLocalServerCfg.ini
#    (it takes that over conf\ServCfg.dll at start) and the service list
#    conf\data\urlConfig.dax, written here scrambled as an installation
#    for this server would ship it (the next build puts the shipped one back).
server_dir=$root/suite-server
mkdir -p "$server_dir/fixtures"
rm -f "$server_dir/port"
"$build/tools/suite-server" "$server_dir/fixtures" "$server_dir/port" &
server_pid=$!
trap 'kill "$server_pid" 2> /dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$server_dir/port" ] && break
  sleep 0.05
done
server_port=$(cat "$server_dir/port")
printf '[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=%s\r\nNAME=demo\r\n' "$server_port" > "$root/drive_c/ZRPLocalServerCfg.ini"
cat > "$server_dir/urlConfig.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<services>
  <service name="QueryCert"><type>remote</type><url>/vane/QueryCert.asp</url></service>
  <service name="ClientReport"><type>remote</type><url>/Vaen_New/ClientReport.asp</url></service>
</services>
XML
mkdir -p "$stage/conf/data"
"$build/tools/kova-scramble" "$server_dir/urlConfig.xml" "$stage/conf/data/urlConfig.dax"
echo
echo "the suite's server (fake): http://127.0.0.1:$server_port/"

# 5. Kestrovane, the main program, which starts Solvara below it. Solvara
#    publishes its port under HKCU\SoftWare\KOVA\Solvara "HTTP Port"; a
#    second start of either program ends at once.
if [ -z "${KOVA_UI_SCRIPT:-}" ] && [ "${KOVA_UI:-}" != terminal ]; then
  export KOVA_UI_SCRIPT=$root/demo-user.txt
  cat > "$KOVA_UI_SCRIPT" <<'RULES'
# The demo user: types the key's PIN whenever it is asked for and leaves
# Solvara's own dialog to the requests.
always dialog PIN码 => type 1007 12345678; click 1
always dialog Solvara => keep
# The automatic check's offer to extend the key's certificates: not now.
dialog 天就过期了 => click btnCancle
RULES
fi
port_of() {
  local f; f=$(mktemp)
  "$build/tools/regedit.exe" /e "$f" 'HKEY_CURRENT_USER\SoftWare\KOVA\Solvara' > /dev/null 2>&1 || true
  local hex; hex=$(tr -d '\0\r' < "$f" | sed -n 's/^"HTTP Port"=dword:\([0-9a-fA-F]*\).*/\1/p')
  rm -f "$f"
  [ -n "$hex" ] && echo $((16#$hex))
}
"$build/tools/regedit.exe" /s /dev/stdin <<'REG' > /dev/null 2>&1 || true
Windows Registry Editor Version 5.00

[-HKEY_CURRENT_USER\SoftWare\KOVA\Solvara]
REG
(
  for _ in $(seq 200); do
    port=$(port_of || true)
    if [ -n "$port" ]; then
      echo
      echo "Solvara serves http://127.0.0.1:$port/caclient; the certificates of the plugged key:"
      echo "  curl -s -X POST --data '{\"url\":\"SOF_GetUserList\"}' http://127.0.0.1:$port/caclient"
      echo "(PIN 12345678; Ctrl-C ends the main program and Solvara with it)"
      exit 0
    fi
    sleep 0.1
  done
  echo "Solvara did not publish a port; see the logs in $stage/logs/ and $stage/Solvara/" >&2
) &
# What the main program's automatic check found on the demo key, as its log tells it.
log=$stage/logs/kova.log
log_start=$(stat -c %s "$log" 2> /dev/null || echo 0)
(
  shown=0
  for _ in $(seq 900); do
    mapfile -t found < <(tail -c +$((log_start + 1)) "$log" 2> /dev/null |
      grep -a -o 'server answers: .*\|certificate check: .*')
    while [ "$shown" -lt "${#found[@]}" ]; do
      echo "Kestrovane: ${found[$shown]}"
      shown=$((shown + 1))
    done
    if printf '%s\n' "${found[@]}" | grep -q 'declined'; then
      echo "(the demo user declined the offer; with KOVA_UI=terminal you answer it yourself)"
      exit 0
    fi
    printf '%s\n' "${found[@]}" | grep -q 'no extension needed\|confirmed\|no single' && exit 0
    sleep 0.1
  done
) &
# The rows of the main window's certificate page, as the page logs each row
# it shows (its texts in the Chinese code page of the program's log).
rows_log=$stage/logs/kova.log
rows_start=$(stat -c %s "$rows_log" 2> /dev/null || echo 0)
(
  shown=0
  quiet=0
  for _ in $(seq 900); do
    mapfile -t rows < <(tail -c +$((rows_start + 1)) "$rows_log" 2> /dev/null | LC_ALL=C grep -a -o 'certificate page row: .*' |
      iconv -f GBK -t UTF-8 -c)
    if [ "${#rows[@]}" -gt "$shown" ]; then
      [ "$shown" -eq 0 ] && echo && echo "Kestrovane's certificate page shows:"
      while [ "$shown" -lt "${#rows[@]}" ]; do
        echo "  ${rows[$shown]#certificate page row: }"
        shown=$((shown + 1))
      done
      quiet=0
    elif [ "$shown" -gt 0 ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 30 ] && exit 0
    fi
    sleep 0.1
  done
) &
echo
echo "Kestrovane.exe (window \"柯斯翎\", in the tray when started with NOTIFYTRAY) runs on the demo machine;"
echo "  its log: $log"
cd "$stage"
"$stage/Kestrovane.exe"
