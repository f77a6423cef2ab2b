#!/usr/bin/env bash
# `make run`: lays out a demo machine root under the build folder and shows
# what it holds and what the program folder holds. Starting the suite's
# programs on it comes in the steps at the end.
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
if ! "$softtoken" show DEMO0001 > /dev/null 2>&1; then
  "$softtoken" create DEMO0001 --user-pin 12345678
  "$softtoken" container DEMO0001 SM2_SIGN --type sm2
  "$softtoken" container DEMO0001 RSA_SIGN --type rsa
  "$softtoken" issue DEMO0001 SM2_SIGN --subject "CN=Demo User,O=Demo Org,C=CN"
  "$softtoken" issue DEMO0001 RSA_SIGN --subject "CN=Demo User,O=Demo Org,C=CN"
fi
"$softtoken" plug DEMO0001
echo
echo "software key:"
"$softtoken" show DEMO0001 | sed 's/^/  /'

echo
echo "demo machine root: $root"
echo "run a program on it with: KOVA_ROOT=$root $stage/<program>"
