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
softtoken=$build/tools/softtoken
"$softtoken" register-all "$stage"
# The certificates name the authority's intermediates as their issuers, so the
# main program's certificate page lists them.
if ! "$softtoken" show DEMO0001 > /dev/null 2>&1; then
  "$softtoken" create DEMO0001 --user-pin 12345678
  "$softtoken" container DEMO0001 SM2_SIGN --type sm2
  "$softtoken" container DEMO0001 RSA_SIGN --type rsa
fi
"$softtoken" issue DEMO0001 SM2_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --issuer-cn KOVA_CA_SM2
"$softtoken" issue DEMO0001 RSA_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --issuer-cn KOVA_CA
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

# 4. Kestrovane, the main program, which starts Solvara below it. Solvara
#    publishes its port under HKCU\SoftWare\KOVA\Solvara "HTTP Port"; a
#    second start of either program ends at once.
if [ -z "${KOVA_UI_SCRIPT:-}" ] && [ "${KOVA_UI:-}" != terminal ]; then
  export KOVA_UI_SCRIPT=$root/demo-user.txt
  cat > "$KOVA_UI_SCRIPT" <<'RULES'
# The demo user: types the key's PIN whenever it is asked for and leaves
# Solvara's own dialog to the requests.
always dialog PIN码 => type 1007 12345678; click 1
always dialog Solvara => keep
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
# The rows of the main window's certificate page, as the page logs each row
# it shows (its texts in the Chinese code page of the program's log).
rows_log=$stage/logs/kova.log
rows_start=$(stat -c %s "$rows_log" 2> /dev/null || echo 0)
(
  shown=0
  quiet=0
  for _ in $(seq 900); do
    mapfile -t rows < <(tail -c +$((rows_start + 1)) "$rows_log" 2> /dev/null | grep -a -o 'certificate page row: .*' |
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
echo "  its log: $stage/logs/kova.log"
cd "$stage"
exec "$stage/Kestrovane.exe"
