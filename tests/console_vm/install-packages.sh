#!/usr/bin/env bash
# Installs what the console test (console_vm.py, run by CTest) needs from
# Debian: QEMU for x86, a static busybox for the guest's shell and tools, and
# Debian's kernel to boot. Without root (and sudo) it only says what is missing;
# the test then reports itself skipped.
set -euo pipefail
packages=(qemu-system-x86 busybox-static linux-image-amd64 python3 cpio)
if dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  exit 0
fi
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "console test: not root, cannot install ${packages[*]}; the test will be skipped" >&2
  exit 0
fi
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
  install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
