#!/usr/bin/env bash
# `make run`: lays out a demo machine root under the build folder, installs the
# built program folder on its C: drive, plugs a software key and starts the
# suite's main program there, Kestrovane, which
# starts and watches Solvara, the local certificate service that answers web
# pages, until Ctrl-C. With a display the person answers the windows there;
# without one (or with KOVA_DEMO_RULES=1) the rules of the script file named
# by KOVA_UI_SCRIPT answer them (by default a demo user who types the key's
# PIN); KOVA_UI=terminal answers them at this terminal.
#
# The machine stays from one run to the next: the program folder is brought
# up to date from the build, and what the programs wrote (user.dat, the
# logs, a driver installed, the key's PIN) stays. KOVA_DEMO_FRESH=1 starts
# on a new machine.
#
# scripts/demo.sh [BUILD]; KOVA_DEMO_ROOT names another machine root.
set -euo pipefail
# The shell's own steps start as few processes as they can (a person waits for
# them at every run): builtins where they do, files made only when they are
# not there yet, and waits on the servers' ports and the programs' log as
# events, never a loop of sleeps.

CDPATH=
cd "${1:-build}"
build=$PWD
cd "$OLDPWD"
case $0 in */*) cd "${0%/*}/.." ;; *) cd .. ;; esac
sources=$PWD
cd "$OLDPWD"
root=${KOVA_DEMO_ROOT:-$build/demo-machine}
export KOVA_ROOT=$root
# The machine holds the demo user's keys, certificates and the rules file
# with the PIN: what is made in it is the user's alone.
umask 077
if [ "${KOVA_DEMO_FRESH:-0}" != 0 ] && [ -d "$root/drive_c" ]; then
  rm -rf "$root"
fi
# The build is the sanitizers' one: at their end the programs report only
# their own leaks, not what the desktop's font library keeps until exit.
export LSAN_OPTIONS=${LSAN_OPTIONS:-print_suppressions=0:suppressions=$sources/tests/support/lsan.supp}
regedit=$build/tools/regedit.exe
regsvr32=$build/tools/regsvr32.exe

# 1. The machine: registry, C: drive with the host tools, the user's profile.
"$build/tools/kova-machine" init "$root" > /dev/null

# The program folder, brought up to date from the build's stage: a file the
# build made anew replaces the installed one; what the programs wrote beside
# them (user.dat, logs, the driver list's bookkeeping) stays.
stage="$root/drive_c/Program Files/Kova Suite"
[ -d "$stage" ] || mkdir -p "$stage"
# What was copied tells whether the registrations below are to be made again:
# on a kept machine whose program folder is as the build left it they stand.
installed=$root/demo-installed
cp -a -u -v "$build/stage/." "$stage/" > "$root/demo-copied.txt"
register=no
[ -f "$installed" ] || register=yes
[ -s "$root/demo-copied.txt" ] && register=yes
for t in VomexCASign.dll NetONEX.dll PkiAtv.dll suite-server fake-ra; do
  [ "$build/tools/$t" -nt "$installed" ] && register=yes
done
if [ "$register" = yes ]; then
  [ -e "$installed" ] && rm -f "$installed"
  # The stage's modes came along (and a machine of an older demo was open).
  chmod -R go= "$root"
fi

# 2. A software key, plugged: an SM2 and an RSA container with their
#    certificates from the test CA (user PIN 12345678), and the vendors'
#    providers pointing at the key's SKF library in the program folder.
#    The key is made on a new machine and then kept (a PIN changed, the
#    certificates an extension wrote stay): its SM2 certificates end 30
#    days after it was made, so that the main program's automatic check
#    offers to extend them, and the RSA container holds a signing
#    certificate under the same name (one key pair of one holder, as the
#    check wants it). It is plugged anew at every run.
softtoken=$build/tools/softtoken
[ -f "$installed" ] || "$softtoken" register-all "$stage" > /dev/null
# The demo user's personal store holds only what the plugged key brings, and
# the port Solvara published at its last run is gone (the banner below waits
# for this run's).
"$regedit" /s /dev/stdin <<'REG' > /dev/null 2>&1 || true
Windows Registry Editor Version 5.00

[-HKEY_CURRENT_USER\SOFTWARE\Microsoft\SystemCertificates\MY]

[-HKEY_CURRENT_USER\SoftWare\KOVA\Solvara]
REG
# The holder's name carries a tax bureau's unit and code (OU, G), so that the
# update (证书更新) finds the taxpayer at the demo's tax data service.
subject="CN=Demo User,OU=Demo Tax Bureau,O=Demo Org,C=CN,2.5.4.42=110000000000001"
# The SM2 certificates, the tax bureau's, carry the taxpayer's registration
# number (2.5.4.1111) as it was when they were issued; the tax data service
# holds a newer one, which the update writes into the new certificate. Of the
# key's three certificates of one holder the main program's renewals choose
# one that carries it and work on the SM2 container (the demo authority's SM2
# signing certificates come first in the user's store), whose encryption key
# the authority keeps; the RSA signing certificate carries none.
tax_subject="CN=Demo User,OU=Demo Tax Bureau,O=Demo Org,C=CN,2.5.4.1111=10011100000000000000,2.5.4.42=110000000000001"
if [ -f "$root/tokens/DEMO0001.json" ]; then
  made="kept from the last run"
else
  made="made now"
  {
    "$softtoken" create DEMO0001 --user-pin 12345678
    "$softtoken" container DEMO0001 SM2_SIGN --type sm2
    "$softtoken" container DEMO0001 RSA_SIGN --type rsa
    "$softtoken" issue DEMO0001 SM2_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --days 30
    "$softtoken" issue DEMO0001 RSA_SIGN --subject "CN=Demo User,O=Demo Org,C=CN" --days 30 --only sign
  } > /dev/null
fi
# The certificates are the demo authority's (its intermediates KOVA_CA_SM2 and
# KOVA_CA issue them, so that the main program's certificate page lists them
# and its registration server renews them); a kept key made by an older demo
# is issued anew once, with its validity (and when the authority changed).
enrolled=$root/demo-enrolled
if [ "$made" = "made now" ] || [ ! -f "$enrolled" ] || [ "$build/tools/fake-ra" -nt "$enrolled" ]; then
  "$build/tools/fake-ra" enrol DEMO0001 "$tax_subject" 30 SM2_SIGN > /dev/null
  "$build/tools/fake-ra" enrol DEMO0001 "$subject" 30 > /dev/null
  : > "$enrolled"
fi
# The demo authority's registration server starts now, while the key is
# plugged and the driver laid out (its port is read below).
server_dir=$root/suite-server
[ -d "$server_dir/fixtures/files" ] || mkdir -p "$server_dir/fixtures/files"
# The servers hand their ports over through FIFOs that the shell holds open:
# it reads each port as it is written, with a time limit.
for f in ra-port port; do
  [ -p "$server_dir/$f" ] && continue
  rm -f "$server_dir/$f"
  mkfifo -m 600 "$server_dir/$f"
done
exec {ra_port_fd}<> "$server_dir/ra-port" {port_fd}<> "$server_dir/port"
"$build/tools/fake-ra" "$server_dir/ra-port" > /dev/null 2>&1 {ra_port_fd}>&- {port_fd}>&- &
ra_pid=$!
server_pid=""
"$softtoken" replug DEMO0001 > /dev/null
# Pulling the key out and plugging it in again, as a person does after a PIN
# change or a renewal: the terminal's "replug" runs it.
# Written when the machine has none for this build's tool (the shell reads
# the one there).
printf -v replug '#!/usr/bin/env bash\n# Pulls the demo key DEMO0001 out and plugs it in again.\nexport KOVA_ROOT=%q\n%q unplug DEMO0001 > /dev/null && %q plug DEMO0001 > /dev/null\n' \
  "$root" "$softtoken" "$softtoken"
had=""
[ -x "$root/replug" ] && { IFS= read -r -d '' had < "$root/replug" || true; }
if [ "$had" != "$replug" ]; then
  printf '%s' "$replug" > "$root/replug"
  chmod +x "$root/replug"
fi
export KOVA_UI_REPLUG=$root/replug
echo "software key DEMO0001 plugged ($made; user PIN 12345678 as made): \"Demo User\" with an SM2 signing,"
echo "  an SM2 encryption and an RSA signing certificate, ending 30 days after the key was made"

# 3. The outside controls, as their installers leave them: the authority's
#    signing control, the key control that the main program hands to its
#    renewal module, the NetONEX certificate controls (CipherDesk's SM2
#    envelopes, the browser signing check) and the certificate-change control
#    shipped in the program folder, installed by its INF file.
if [ ! -f "$installed" ]; then
  "$regsvr32" /s "$build/tools/VomexCASign.dll"
  "$regsvr32" /s "$build/tools/NetONEX.dll"
  if [ -f "$build/tools/PkiAtv.dll" ]; then
    "$regsvr32" /s "$build/tools/PkiAtv.dll"
  fi
  skfenroll=$stage/control/SKFEnroll
  if [ -f "$skfenroll/SKFEnroll.inf" ]; then
    "$build/tools/rundll32.exe" setupapi,InstallHinfSection DefaultInstall 132 "$skfenroll/SKFEnroll.inf"
    "$regsvr32" /s "$root/drive_c/Windows/Koal/SKFEnroll/SKFEnroll.dll"
  fi
  : > "$installed"
fi

# 3b. The plugged key's driver (the mToken GM3000 of vid_055c&pid_e618), as
#    its vendor's installer leaves it: the package in drivers\ (a stand-in
#    that does what conf\DrvCheckConfig.ini checks: its files in
#    C:\Program Files\LMKey\GM3000KOVA, the folder in the registry, the
#    resident program), the key's SKF library in System32, and the driver
#    list's record that TokenSetup writes after an install, with the
#    package's version. Installed once; a driver the person uninstalled
#    stays uninstalled.
package=$build/tests/peers/fake_driver_1_0_0_1
if [ -f "$package" ]; then
  if ! [ -d "$stage/drivers" ] || ! [ -d "$root/drive_c/FakeVendor" ]; then
    mkdir -p "$stage/drivers" "$root/drive_c/FakeVendor"
  fi
  [ "$package" -nt "$stage/drivers/GM3000KOVA_Setup.exe" ] && cp "$package" "$stage/drivers/GM3000KOVA_Setup.exe"
  IFS= read -r -d '' plan <<'PLAN' || true
[GM3000KOVA_Setup.exe]
Role=install
Mode=ok
Silent=1
Dir=C:\Program Files\LMKey\GM3000KOVA
Files=lmkeygm3000kova_p11.dll
Copies=mToken_Monitor.exe|unins000.exe
Key=SOFTWARE\LMKey\GM3000KOVA
Name=InstallPath
Value=C:\Program Files\LMKey\GM3000KOVA
[unins000.exe]
Role=uninstall
Mode=ok
Dir=C:\Program Files\LMKey\GM3000KOVA
Files=lmkeygm3000kova_p11.dll
Key=SOFTWARE\LMKey\GM3000KOVA
Name=InstallPath
[mToken_Monitor.exe]
Role=monitor
PLAN
  printf '%s' "$plan" > "$root/drive_c/FakeVendor/plan.ini"
  if [ ! -e "$root/drive_c/FakeVendor/installed" ]; then
    (cd "$stage/drivers" && ./GM3000KOVA_Setup.exe /VERYSILENT /SP-)
    cp "$stage/mtoken_gm3000_kova.dll" "$root/drive_c/Windows/System32/mtoken_gm3000_kova.dll"
    version=1.0.0.1
    cfg=$stage/conf/driverCfg.ini
    # The section as TokenSetup writes it after an install, in place of the
    # one the program folder came with.
    awk 'BEGIN { RS = "\r\n"; ORS = "\r\n" } /^\[/ { skip = ($0 == "[LMDriverConfig]") } !skip' "$cfg" > "$cfg.new"
    printf '[LMDriverConfig]\r\nDriverName=GM3000KOVA_Setup.exe\r\nInstallState=1\r\nNewVersion=%s\r\nCurrentVersion=%s\r\nLastVersion=%s\r\nInstallPath=C:\\Program Files\\LMKey\\GM3000KOVA\\\r\nInstallTime=%s\r\nVersionList=%s\r\nVerId=1\r\n' \
      "$version" "$version" "$version" "$(date '+%Y-%m-%d %H:%M:%S')" "$version" >> "$cfg.new"
    mv "$cfg.new" "$cfg"
    : > "$root/drive_c/FakeVendor/installed"
  fi
fi

# 4. The suite's server, faked on loopback: it answers the server's time,
#    takes the client's reports and has no newer version to offer (the
#    version query is answered from fixtures/files/KestrovaneVer.json). The
#    main program finds it through the server list dropped at
#    C:\ZRPLocalServerCfg.ini (it takes that over conf\ServCfg.dll at start)
#    and the service list conf\data\urlConfig.dax, written here scrambled as
#    an installation for this server would ship it.
#    Behind its renewal addresses stands the authority's registration server
#    (fake-ra, which issued the key's certificates): an extension (证书延期)
#    and an update (证书更新) are answered as the authority answers them;
#    its tax data service knows the demo holder's taxpayer.
printf '{"data":[]}' > "$server_dir/fixtures/files/KestrovaneVer.json"
# The online help (在线帮助) that the service page and the main menu open.
[ -d "$server_dir/fixtures/help" ] || mkdir -p "$server_dir/fixtures/help"
printf '<html><head><meta charset="utf-8"><title>在线帮助</title></head><body><h1>柯斯翎 在线帮助</h1><p>This is the demo server'"'"'s help page: the demo key DEMO0001 has the user PIN 12345678.</p></body></html>' \
  > "$server_dir/fixtures/help/index.html"

# The programs of the machine's C: drive still running on this root (Warden
# stays after the main program, as it does on Windows, and a driver's
# resident program after its start): their process ids.
# One find over /proc names the candidates with their programs (a readlink
# per process of the machine took seconds); only those have their
# environment read, by the shell itself. Lines "PID PROGRAM".
suite_pids() {
  local line p kv
  while IFS= read -r line; do
    p=${line%% *}
    p=${p#/proc/}
    p=${p%/exe}
    while IFS= read -r -d '' kv; do
      if [ "$kv" = "KOVA_ROOT=$root" ]; then
        echo "$p ${line#* }"
        break
      fi
    done < "/proc/$p/environ" 2> /dev/null || true
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$root/drive_c/*" -printf '%p %l\n' 2> /dev/null)
  return 0
}
banner_pid=""
tail_pid=""
finish() {
  # Every process of the demo ends with it: the lines still to come, the
  # server, the programs.
  if [ -n "$banner_pid" ]; then kill "$banner_pid" 2> /dev/null || true; fi
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2> /dev/null || true; fi
  rm -f "$root/run/ui-terminal.hold"
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; fi
  kill "$ra_pid" 2> /dev/null || true
  local left=() line
  while IFS= read -r line; do left+=("${line%% *}"); done < <(suite_pids)
  if [ "${#left[@]}" -gt 0 ]; then kill "${left[@]}" 2> /dev/null || true; fi
}
trap finish EXIT

# The port a server writes into the FIFO held open on fd $1, within five
# seconds; empty when none came.
port_from() {
  REPLY=""
  read -r -t 5 -u "$1" REPLY || REPLY=""
}
port_from "$ra_port_fd"
ra_port=$REPLY
queries=/vane/QueryCode.asp
"$build/tools/suite-server" "$server_dir/fixtures" "$server_dir/port" \
  --forward /vane/QueryCert.asp "$ra_port" /ra/renew --forward /vane/CertUpdate.asp "$ra_port" /ra/update \
  --taxpayer "$queries" "swglm=110000000000001,djxh=10011100000000000001,nsrmc=Demo Org,shxydm=91110000DEMO00001X,zgswjg=Demo Tax Bureau,nsfwjg=Demo Tax Bureau" \
  {ra_port_fd}>&- {port_fd}>&- &
server_pid=$!
# CertUpdate's desc lists the tax bureaus' OUs as the key's certificate list
# reads them: the subject in capitals (Chinese names are the same either way).
IFS= read -r -d '' url_config <<'XML' || true
<?xml version="1.0" encoding="utf-8"?>
<services>
  <service name="QueryCert"><type>remote</type><url>/vane/QueryCert.asp</url></service>
  <service name="ClientReport"><type>remote</type><url>/Vaen_New/ClientReport.asp</url></service>
  <service name="UpdateUrl"><url>/files/KestrovaneVer.json?ver=</url></service>
  <service name="CertUpdate"><type>remote</type><url>/vane/CertUpdate.asp?op=update</url><desc>DEMO TAX BUREAU</desc></service>
  <service name="QueryCodeUrl"><type>remote</type><url>/vane/QueryCode.asp?code=</url></service>
  <service name="OnlineHelp"><type>remote</type><url>/help/index.html</url></service>
</services>
XML
# Scrambled anew when this script or the scrambler changed, or the program
# folder came with a list of its own.
dax=$stage/conf/data/urlConfig.dax
if [ "$register" = yes ] || [ ! -f "$dax" ] || [ "$0" -nt "$dax" ] || [ "$build/tools/kova-scramble" -nt "$dax" ]; then
  printf '%s' "$url_config" > "$server_dir/urlConfig.xml"
  [ -d "$stage/conf/data" ] || mkdir -p "$stage/conf/data"
  rm -f "$dax"
  "$build/tools/kova-scramble" "$server_dir/urlConfig.xml" "$dax"
fi
# Packages, driver packages and controls are taken only with a valid
# signature of the demo server's key beside them, as an operator sets it up.
key=$build/tools/suite-server-sign-key.pub.pem
if [ "$key" -nt "$stage/conf/PackageKey.pem" ] || ! [ -f "$stage/conf/PackageKey.pem" ]; then
  cp "$key" "$stage/conf/PackageKey.pem"
fi
printf '[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n' > "$stage/conf/PackageCheck.ini"
port_from "$port_fd"
server_port=$REPLY
exec {ra_port_fd}>&- {port_fd}>&-
printf '[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=%s\r\nNAME=demo\r\n' "$server_port" > "$root/drive_c/ZRPLocalServerCfg.ini"

# 5. Kestrovane, the main program, which starts Solvara below it. Solvara
#    publishes its port under HKCU\SoftWare\KOVA\Solvara "HTTP Port"; a
#    second start of either program ends at once.
terminal=no
[ "${KOVA_UI:-}" = terminal ] && [ -z "${KOVA_UI_SCRIPT:-}" ] && terminal=yes
# At a desktop the person answers the windows; the scripted demo user only
# where nobody sees them (no display) or when asked for (KOVA_DEMO_RULES=1).
desktop=no
if [ "$terminal" = no ] && [ -z "${KOVA_UI_SCRIPT:-}" ] && [ "${KOVA_DEMO_RULES:-0}" != 1 ] &&
  { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  desktop=yes
fi
# At the terminal the prompt is the programs': the demo's own lines go to it,
# which prints them on lines of their own, never after a prompt.
notes=$root/run/ui-terminal.notes
: > "$notes"
# The programs' first prompt waits for the banner below (three minutes at most).
hold=$root/run/ui-terminal.hold
[ "$terminal" = yes ] && : > "$hold"
say() {
  if [ "$terminal" = yes ]; then
    printf '%s\n' "$@" >> "$notes"
  else
    printf '%s\n' "$@"
  fi
}
if [ "$terminal" = no ] && [ "$desktop" = no ] && [ -z "${KOVA_UI_SCRIPT:-}" ]; then
  export KOVA_UI_SCRIPT=$root/demo-user.txt
  IFS= read -r -d '' rules <<'RULES' || true
# The demo user: types the key's PIN whenever it is asked for and leaves
# Solvara's own dialog to the requests. The key control's and the key
# provider's PIN dialogs (a renewal's) have their field under 1001, Solvara's
# under 1007.
always dialog 请输入用户PIN码 => type 1001 12345678; click 1
always dialog PIN码 => type 1007 12345678; click 1
always dialog Solvara => keep
# The automatic check's offer to extend the key's certificates: not now.
dialog 天就过期了 => click btnCancle
RULES
  printf '%s' "$rules" > "$KOVA_UI_SCRIPT"
fi
# Solvara's published port, read from the registry's export by the shell.
port_of() {
  local f=$root/run/demo-solvara.reg line
  "$regedit" /e "$f" 'HKEY_CURRENT_USER\SoftWare\KOVA\Solvara' > /dev/null 2>&1 || return 0
  # UTF-16LE: the shell's read drops the zero bytes.
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in '"HTTP Port"=dword:'[0-9a-fA-F]*) echo $((16#${line#*:})) && return 0 ;; esac
  done < "$f"
  return 0
}
# The main program's log: under the machine root, or (as older builds wrote
# it) in the program folder. One tail follows both from their present ends
# (a log that appears later from its start), so that the lines of this start
# arrive as they are written; the banner below waits on them.
logs=("$root/logs/kova.log" "$stage/logs/kova.log")
exec {log_fd}< <(exec tail -q -c 0 -F -- "${logs[@]}" 2> /dev/null)
tail_pid=$!

# The ids SOF_GetUserList gives, each with its certificate's kind: Solvara
# exports the signing certificates; the one it does not is the encryption one.
cert_ids() {
  command -v curl > /dev/null && command -v openssl > /dev/null || return 0
  local url=http://127.0.0.1:$1/caclient list id b64 text kind
  list=$(curl -sS -X POST --data '{"url":"SOF_GetUserList"}' "$url" | sed -n 's/^ *"UserList" *: *"\(.*\)",\{0,1\}$/\1/p')
  [ -n "$list" ] || return 0
  echo "  (the ids, CertID in requests:"
  for id in $(printf '%s' "$list" | sed 's/&&&/\n/g' | sed -n 's/.*||//p'); do
    b64=$(curl -sS -X POST --data "{\"url\":\"SOF_ExportUserCert\",\"CertID\":\"$id\"}" "$url" |
      sed -n 's/^ *"UserCert" *: *"\(.*\)",\{0,1\}$/\1/p')
    kind="SM2 encryption"
    if [ -n "$b64" ]; then
      text=$(printf '%s' "$b64" | base64 -d | openssl x509 -inform DER -noout -text 2> /dev/null)
      case $text in *rsaEncryption*) kind="RSA signing" ;; *) kind="SM2 signing" ;; esac
    fi
    echo "    $id  $kind"
  done
  echo "  )"
}

# What the programs found, as their logs tell it, then what a person needs,
# last and always in this order: the port and the request, the programs
# running, how to answer, how to stop.
(
  # The log's bytes are the Chinese code page's (matched as bytes); only the
  # lines shown are converted.
  LC_ALL=C
  partial=""
  # The next line of the log within $1 seconds into $line: 0 when one came,
  # 1 when none did, 2 when the log's tail has ended.
  next_line() {
    local got="" rc=0
    IFS= read -r -t "$1" -u "$log_fd" got || rc=$?
    if [ "$rc" -eq 0 ]; then
      line=$partial$got
      line=${line%$'\r'}
      partial=""
      return 0
    fi
    # A line still being written stays for the next read.
    partial=$partial$got
    [ "$rc" -gt 128 ] && return 1
    return 2
  }
  utf8() { printf '%s\n' "$1" | iconv -f GBK -t UTF-8 -c; }
  # The automatic certificate check: what the server said and what it did
  # (at the terminal and at a desktop its offer waits for the person, who
  # is asked below), within half a minute. Then the rows of the certificate
  # page (those logged meanwhile kept), once they have stopped coming (two
  # seconds without a new one), within another half minute. The clock is
  # the shell's, in microseconds.
  ends='declined|no extension needed|confirmed|no single'
  [ "$terminal" = yes ] || [ "$desktop" = yes ] && ends="$ends|the user is asked"
  checked=no
  rows=()
  shown=0
  now=${EPOCHREALTIME/./}
  until_us=$((now + 30000000))
  last_row=0
  while :; do
    rc=0
    next_line 0.25 || rc=$?
    [ "$rc" -eq 2 ] && break
    now=${EPOCHREALTIME/./}
    if [ "$rc" -eq 0 ]; then
      if [[ $line =~ certificate\ page\ row:\ (.*) ]]; then
        rows+=("${BASH_REMATCH[1]}")
        last_row=$now
      elif [ "$checked" = no ] && [[ $line =~ (server answers|certificate check):\ .* ]]; then
        text=$(utf8 "${BASH_REMATCH[0]}")
        say "Kestrovane: $text"
        if [[ $text =~ $ends ]]; then
          checked=yes
          until_us=$((now + 30000000))
          last_row=$now
        fi
      fi
    fi
    if [ "$checked" = yes ]; then
      while [ "$shown" -lt "${#rows[@]}" ]; do
        [ "$shown" -eq 0 ] && say "" "Kestrovane's certificate page shows (name | valid | kind | check):"
        say "  $(utf8 "${rows[$shown]}")"
        shown=$((shown + 1))
      done
      [ "$shown" -gt 0 ] && [ $((now - last_row)) -ge 2000000 ] && break
    fi
    if [ "$now" -ge "$until_us" ]; then
      [ "$checked" = yes ] && break
      checked=yes
      until_us=$((now + 30000000))
      last_row=$now
    fi
  done
  # Solvara's port: published long before the page's rows, looked for a few
  # more seconds when it is not yet.
  port=""
  for _ in {1..20}; do
    port=$(port_of)
    [ -n "$port" ] && break
    next_line 0.25 || true
  done
  kill "$tail_pid" 2> /dev/null || true
  # The lines a person needs, in one piece.
  say "" "$(
    echo "================================================================"
    if [ -n "$port" ]; then
      echo "Solvara serves http://127.0.0.1:$port/caclient; the certificates of the plugged key:"
      echo "  curl -sS -X POST --data '{\"url\":\"SOF_GetUserList\"}' http://127.0.0.1:$port/caclient"
      cert_ids "$port"
    else
      echo "Solvara did not publish a port; see the logs in $root/logs/, $stage/logs/ and $stage/Solvara/"
    fi
    echo "Running on the demo machine $root:"
    while IFS= read -r line; do
      exe=${line#* }
      echo "  ${exe##*/} (process ${line%% *})"
    done < <(suite_pids)
    echo "  the suite's server (fake) http://127.0.0.1:$server_port/"
    if [ "$terminal" = yes ]; then
      echo "Answer the programs' windows at the prompt here: \"help\" lists the actions, a number picks a window;"
      echo "  the key's PIN is 12345678, and \"replug\" pulls the key out and plugs it in again."
    elif [ "$desktop" = yes ]; then
      echo "Answer the programs' windows on the desktop: the key's user PIN is 12345678."
      echo "  To pull the key out and plug it in again (as after a PIN change or a renewal):"
      echo "    $root/replug"
      echo "  A scripted user answers them instead with KOVA_DEMO_RULES=1 make run."
    else
      echo "The demo user's rules answer the dialogs ($KOVA_UI_SCRIPT; PIN 12345678);"
      echo "  to answer them yourself at this terminal: KOVA_UI=terminal make run"
    fi
    echo "Stop with Ctrl-C: Kestrovane ends as its tray menu's \"退出\" does, with the Solvara it started;"
    echo "  the demo then ends what of the suite still runs on its machine (Warden watches on otherwise)."
    echo "================================================================"
  )"
  rm -f "$hold"
) &
banner_pid=$!

cd "$stage"
set +e
"$stage/Kestrovane.exe" {log_fd}<&-
rc=$?
set -e
echo
echo "Kestrovane ended (exit code $rc)."
