#!/usr/bin/env bash
# Installs what the systemd test (systemd_vm.py, run by CTest) needs from
# Debian: QEMU for x86 and Debian's kernel to boot, mmdebstrap (with gpg, to
# check the mirror's signatures) to make the guest's root, and e2fsprogs to put
# it into an image and read the results back. Without root (and sudo) it only
# says what is missing; the test then reports itself skipped.
set -euo pipefail
packages=(qemu-system-x86 linux-image-amd64 mmdebstrap gpg e2fsprogs python3)
if dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  exit 0
fi
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "systemd test: not root, cannot install ${packages[*]}; the test will be skipped" >&2
  exit 0
fi
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
  install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
