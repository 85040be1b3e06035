#!/usr/bin/env bash
# Installs what the tests that boot a guest in QEMU need from Debian (the
# console test, the power-cut test and the systemd test, run by CTest): QEMU
# for x86 and Debian's kernel to boot; a static busybox for the initramfs
# guests (whose archive Python packs); mmdebstrap (with gpg, to check the
# mirror's signatures) for the systemd guest's root; e2fsprogs for the guests'
# ext4 images. Without root (and sudo) it only says what is missing; those
# tests then report themselves skipped.
set -euo pipefail
packages=(qemu-system-x86 busybox-static linux-image-amd64 python3 mmdebstrap gpg e2fsprogs)
if dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  exit 0
fi
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "guest tests: not root, cannot install ${packages[*]}; they will be skipped" >&2
  exit 0
fi
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
  install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
