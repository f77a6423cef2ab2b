#!/usr/bin/env bash
# CI: the Debian packages as a person gets them. Builds kova and kova-softkey
# (make deb), fails on any lintian error or warning, installs both, and as a
# new user with an empty home starts the suite through the launcher under
# Xvfb: the user's machine root is made and Solvara answers the user on its
# port. The first start has also left the user's logon start and the
# envelope file type on the desktop (KOVA_CHECK_DESKTOP=0 leaves this out),
# and a software key plugged on a USB bus that umockdev emulates signs,
# through the library /etc/kova/keys.d names, a text whose signature openssl
# verifies (KOVA_CHECK_KEY=0 leaves this out). Then it purges both packages
# and checks that none of their files is left, while the user's root stays.
# Whatever way it ends, the packages are purged and the check's user, its
# processes and its files are gone.
#   scripts/package-check.sh [BUILD]   (as root; JOBS sets the build's jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
check_desktop=${KOVA_CHECK_DESKTOP:-1}
check_key=${KOVA_CHECK_KEY:-1}
[ "$(id -u)" -eq 0 ] || { echo "package-check: run as root (it installs packages and adds a user)" >&2; exit 1; }
# Each step with the seconds the check has run, so that a log shows what took the time.
step() { echo "-- package-check [$SECONDS s]: $*"; }

launcher=""
if command -v ccache > /dev/null; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# KOVA_DEBS names a folder of packages built before, checked instead.
debs_dir=${KOVA_DEBS:-}
if [ -z "$debs_dir" ]; then
  step "make deb"
  t0=$SECONDS
  make deb BUILD="$build" JOBS="$jobs" CMAKE_ARGS="$launcher"
  step "the packages took $((SECONDS - t0)) s"
  debs_dir=$PWD/$build/deb
fi
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
debs=("$debs_dir/kova_${version}_$arch.deb" "$debs_dir/kova-softkey_${version}_$arch.deb")

step "lintian"
lintian --fail-on error,warning --info "${debs[@]}"

user=kova-check
home=/tmp/kova-check-home
work=$(mktemp -d)
brought=""
# The check's own user's processes, by their ids: asked to end first (Xvfb
# and xvfb-run take their sockets and locks with them), then made to.
end_user_processes() {
  local p pids round
  for round in $(seq 60); do
    pids=$(ps -u "$user" -o pid= 2> /dev/null) || return 0
    [ -n "$pids" ] || return 0
    for p in $pids; do
      if [ "$round" -le 50 ]; then kill "$p" 2> /dev/null || true; else kill -KILL "$p" 2> /dev/null || true; fi
    done
    sleep 0.1
  done
  echo "package-check: processes of $user are left: $(ps -u "$user" -o pid=,args= 2> /dev/null)" >&2
}
# What the user's processes left outside the home: umockdev's testbed,
# xvfb-run's folder, the display's lock and socket.
remove_user_files() {
  local uid
  uid=$(id -u "$user" 2> /dev/null) || return 0
  find /tmp /var/tmp /dev/shm -xdev -maxdepth 2 -uid "$uid" -prune -exec rm -rf {} + 2> /dev/null || true
}
remove_user() {
  end_user_processes
  remove_user_files
  userdel "$user" 2> /dev/null || true
  rm -rf "$home"
}
installed_now() {
  local s
  s=$(dpkg-query -W -f '${db:Status-Status}' "$1" 2> /dev/null) || return 1
  [ -n "$s" ] && [ "$s" != not-installed ]
}
finish() {
  local rc=$?
  remove_user
  # A check that failed half-way leaves no package behind: the tests of a
  # later run on this machine must not find an installed suite.
  if installed_now kova || installed_now kova-softkey; then
    apt-get purge -y -qq kova kova-softkey > /dev/null 2>&1 || dpkg --purge kova-softkey kova > /dev/null 2>&1 || true
  fi
  # and no package that their installation brought in
  if [ -n "$brought" ]; then
    # shellcheck disable=SC2086
    apt-get purge -y -qq $brought > /dev/null 2>&1 || echo "package-check: could not purge $brought" >&2
  fi
  for p in kova kova-softkey; do
    if installed_now "$p"; then
      echo "package-check: $p is still installed" >&2
      rc=1
    fi
  done
  if id "$user" > /dev/null 2>&1; then
    echo "package-check: the user $user is left" >&2
    rc=1
  fi
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
# An interrupted check cleans up too: the shell runs its exit trap.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
step "install"
export DEBIAN_FRONTEND=noninteractive
# What the installation brings in besides the two goes again with them.
brought=$(apt-get install -s --no-install-recommends "${debs[@]}" 2> /dev/null |
  sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx -e kova -e kova-softkey | tr '\n' ' ') || true
apt-get install -y -qq --no-install-recommends "${debs[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
installed=$(dpkg -L kova kova-softkey | sort -u)

step "the launcher as a new user, under Xvfb"
remove_user
useradd --no-create-home --home-dir "$home" --shell /bin/sh "$user"
mkdir -m 0700 "$home"
chown "$user:" "$home"
chmod 0755 "$work"
root=$home/.local/share/kova
as_user() {
  runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 GDK_BACKEND=x11 "$@"
}
tools=/usr/lib/kova-softkey
# The key: made in the user's root (the first start makes the root), carried
# by a USB device of umockdev's bus with the key's ids and serial.
serial=CHECK0001
key_vid=055c
key_pid=e618
cat > "$work/key.umockdev" << EOF
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002
E: DEVNAME=/dev/bus/usb/001/002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=$key_vid
A: idProduct=$key_pid
A: serial=$serial
A: busnum=1
A: devnum=2
EOF
# The person's answer to the PIN dialog.
cat > "$work/user.rules" << 'EOF'
always dialog PIN码 => type 1007 12345678; click 1
always dialog Solvara => keep
EOF
chmod 0644 "$work"/*
as_user xvfb-run -a umockdev-run --device "$work/key.umockdev" -- env KOVA_UI_SCRIPT="$work/user.rules" kova \
  > "$work/suite.log" 2>&1 &
suite=$!
for _ in $(seq 600); do
  [ -f "$root/registry.db" ] && [ -x "$root/drive_c/Program Files/Kova Suite/Kestrovane.exe" ] && break
  sleep 0.1
done
[ -d "$root" ] || { cat "$work/suite.log"; echo "package-check: no machine root at $root" >&2; exit 1; }
[ "$(stat -c '%a %U' "$root")" = "700 $user" ] || { echo "package-check: $root is $(stat -c '%a %U' "$root")" >&2; exit 1; }
[ -x "$root/drive_c/Program Files/Kova Suite/Kestrovane.exe" ] || { echo "package-check: no program folder" >&2; exit 1; }

# Solvara's port, as it publishes it in the user's registry.
port_of() {
  as_user env KOVA_ROOT="$root" /usr/lib/kova/tools/regedit.exe /e "$home/port.reg" \
    'HKEY_CURRENT_USER\SoftWare\KOVA\Solvara' > /dev/null 2>&1 || return 0
  local hex; hex=$(tr -d '\0\r' < "$home/port.reg" | sed -n 's/^"HTTP Port"=dword:\([0-9a-fA-F]*\).*/\1/p')
  [ -n "$hex" ] && echo $((16#$hex))
}
port=""
for _ in $(seq 600); do
  port=$(port_of)
  [ -n "$port" ] && break
  kill -0 "$suite" 2> /dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/suite.log"; echo "package-check: Solvara published no port" >&2; exit 1; }
url=http://127.0.0.1:$port/caclient
# Solvara serves its own user only: the requests are the user's.
step "Solvara answers on $port"
as_user curl -sS -m 10 -X POST --data '{"url":"SOF_GetUserList"}' "$url" | grep -q '"UserList"' || {
  echo "package-check: Solvara did not answer" >&2
  exit 1
}

if [ "$check_desktop" = 1 ]; then
  # The main program's first pass starts Warden, whose first run registers
  # its logon start, and CipherDesk's installation, which registers the type.
  step "the autostart entry and the envelope type"
  autostart=$home/.config/autostart/kova-machine-Warden_2Eexe.desktop
  envelope_type=$home/.local/share/mime/packages/kova-envelope.xml
  for _ in $(seq 600); do
    [ -f "$autostart" ] && [ -f "$envelope_type" ] && break
    sleep 0.1
  done
  [ -f "$autostart" ] || { ls -la "$home/.config/autostart" 2>&1; echo "package-check: no autostart entry" >&2; exit 1; }
  [ -f "$envelope_type" ] || { echo "package-check: no envelope type" >&2; exit 1; }
  # The session starts Warden through the launcher, and the desktop's own
  # tools (GIO's, as GNOME's) know an envelope by the user's type.
  grep -qx 'Exec=kova run Warden.exe' "$autostart" || { cat "$autostart"; echo "package-check: $autostart" >&2; exit 1; }
  desktop-file-validate "$autostart"
  printf KOVA > "$home/check.kova"
  chown "$user:" "$home/check.kova"
  type=$(as_user XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$home/check.kova")
  [ "$type" = application/x-kova-envelope ] || { echo "package-check: an envelope is $type" >&2; exit 1; }
fi

if [ "$check_key" = 1 ]; then
  step "a key on the emulated bus signs"
  as_user env KOVA_ROOT="$root" sh -c "
    $tools/softtoken create $serial --user-pin 12345678 &&
    $tools/softtoken container $serial RSA_SIGN --type rsa &&
    $tools/softtoken issue $serial RSA_SIGN --subject 'CN=Check User,O=Kova,C=CN' --issuer-cn KOVA_CA --only sign" \
    > "$work/key.log" 2>&1 || { cat "$work/key.log"; exit 1; }
  list=""
  for _ in $(seq 300); do
    list=$(as_user curl -sS -m 10 -X POST --data '{"url":"SOF_GetUserList"}' "$url" |
      sed -n 's/^ *"UserList" *: *"\(.*\)",\{0,1\}$/\1/p')
    [ -n "$list" ] && break
    sleep 0.2
  done
  [ -n "$list" ] || { echo "package-check: the key's certificates are not listed" >&2; exit 1; }
  id=$(printf '%s' "$list" | sed 's/&&&/\n/g' | sed -n '1s/.*||//p')
  as_user curl -sS -m 60 -X POST --data "{\"url\":\"SOF_SignData\",\"CertID\":\"$id\",\"InData\":\"hello\"}" "$url" > "$work/reply.json"
  field() { sed -n "s/^ *\"$1\" *: *\"\(.*\)\",\{0,1\}\$/\1/p" "$work/reply.json"; }
  field Cert | base64 -d | openssl x509 -inform DER -pubkey -noout > "$work/pub.pem"
  field SignData | base64 -d > "$work/sig.bin"
  printf hello | openssl dgst -sha256 -binary > "$work/in.sha256"
  openssl pkeyutl -verify -pubin -inkey "$work/pub.pem" -in "$work/in.sha256" -sigfile "$work/sig.bin" \
    -pkeyopt rsa_padding_mode:pkcs1 || { cat "$work/reply.json"; echo "package-check: the signature does not verify" >&2; exit 1; }
  # The key was the one of the library the table gives for its device, not
  # a library of the program folder's.
  entry=$(grep -il "^DeviceIds=.*vid_${key_vid}&pid_${key_pid}" /etc/kova/keys.d/*.conf | head -n 1)
  library=$(sed -n 's/^Library=//p' "$entry")
  solvara=""
  for p in $(ps -u "$user" -o pid= 2> /dev/null); do
    case $(readlink "/proc/$p/exe" 2> /dev/null) in */Solvara/Solvara.exe) solvara=$p ;; esac
  done
  [ -n "$solvara" ] || { echo "package-check: no Solvara of $user" >&2; exit 1; }
  grep -qF " $library" "/proc/$solvara/maps" || {
    echo "package-check: Solvara ($solvara) has not loaded $library ($entry)" >&2
    exit 1
  }
fi

step "purge"
end_user_processes
wait "$suite" 2> /dev/null || true
apt-get purge -y -qq kova kova-softkey > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
left=""
while read -r f; do
  # The shared folders they installed into (/usr/share/icons/...) stay.
  if [ -e "$f" ] && { ! [ -d "$f" ] || [[ $f == *kova* ]]; }; then left="$left $f"; fi
done <<< "$installed"
[ -z "$left" ] || { echo "package-check: left after the purge:$left" >&2; exit 1; }
for d in /usr/lib/kova /usr/lib/kova-softkey /etc/kova; do
  [ ! -e "$d" ] || { echo "package-check: $d is left after the purge" >&2; exit 1; }
done
[ -f "$root/registry.db" ] || { echo "package-check: the purge took the user's root" >&2; exit 1; }
step "done"
