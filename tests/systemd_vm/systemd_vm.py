#!/usr/bin/env python3
"""The nightly service under a real systemd.

Makes a small Debian root of the host's release with mmdebstrap (kept in the
work directory, so that later runs skip that step), adds the program, the
example board's templates and writer, the units of examples/systemd and
guest_check.sh, puts it into an ext4 image and boots the host's Debian kernel
and initramfs on it in QEMU under software emulation. In the guest, systemd
starts guest_check.sh once the system is up; it installs the units, starts
the service and judges each run, writes its results into the image and
powers the guest off. The host reads them from the image with debugfs.

    systemd_vm.py QUELT QUELT_BOARD WORK_DIR

Exit status 0 when every check holds, 1 when one fails or the guest does not
finish in time, 77 (skipped) where QEMU, the kernel, mmdebstrap or the mirror
is not available, or the test does not run as root.
"""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "linux_guest"))
import linux_guest  # noqa: E402
from linux_guest import skip  # noqa: E402
# The whole guest, from QEMU's start to its power-off.
GUEST_TIMEOUT_S = 300
# What the guest needs beyond Debian's essential packages: systemd as its
# first process, and useradd for the board's user.
PACKAGES = ["systemd-sysv", "passwd"]
IMAGE_MIB = 1536


def host_release():
    """The host's Debian release name, or None on another system."""
    fields = {}
    try:
        with open("/etc/os-release") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                fields[key] = value.strip('"')
    except OSError:
        return None
    if fields.get("ID") != "debian":
        return None
    return fields.get("VERSION_CODENAME") or None


def apt_sources():
    """The host's apt sources, which mmdebstrap copies into the guest's root,
    so that it fetches from the mirror that this machine is set up with."""
    for path in ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return path
    return None


def libc_version():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libc6"],
                         capture_output=True, text=True)
    return out.stdout.strip()


def root_tarball(work, release, sources):
    """The guest's Debian root as a tarball, made once for a given release,
    package list, mirror and host C library (the program links the host's)."""
    key = hashlib.sha256(repr((release, PACKAGES, open(sources).read() if sources else "",
                               libc_version())).encode()).hexdigest()[:16]
    tarball = os.path.join(work, f"root-{release}-{key}.tar")
    if os.path.exists(tarball):
        return tarball
    for old in glob.glob(os.path.join(work, "root-*.tar*")):
        os.remove(old)
    partial = tarball + ".partial"
    log = os.path.join(work, "mmdebstrap.log")
    command = ["mmdebstrap", "--variant=apt", "--include=" + ",".join(PACKAGES),
               "--format=tar", release, partial]
    if sources:
        command.append(sources)
    started = time.monotonic()
    with open(log, "w") as out:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT)
    if done.returncode != 0:
        if os.path.exists(partial):
            os.remove(partial)
        with open(log) as f:
            tail = "".join(f.readlines()[-8:])
        skip(f"mmdebstrap could not make the guest's root (is the mirror reachable?):\n{tail}")
    os.rename(partial, tarball)
    print(f"made the guest's root with mmdebstrap in {time.monotonic() - started:.0f} s")
    return tarball


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def build_root(work, tarball, quelt, board_writer):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    subprocess.run(["tar", "-xf", tarball, "-C", root, "--numeric-owner"], check=True)
    shutil.copy(quelt, os.path.join(root, "usr/bin/quelt"))
    shutil.copy(board_writer, os.path.join(root, "usr/local/bin/quelt-board"))
    here = os.path.join(root, "quelt-vm")
    os.makedirs(os.path.join(here, "board"))
    for template in glob.glob(os.path.join(SOURCE, "examples", "board", "*.A[NS][SC]")):
        shutil.copy(template, os.path.join(here, "board"))
    for unit in ("quelt.service", "quelt.timer"):
        shutil.copy(os.path.join(SOURCE, "examples", "systemd", unit), here)
    shutil.copy(os.path.join(HERE, "guest_check.sh"), os.path.join(here, "check.sh"))
    os.chmod(os.path.join(here, "check.sh"), 0o755)
    # Not a first boot: nothing asks on the console for a locale or a password.
    write(os.path.join(root, "etc/machine-id"), hashlib.md5(work.encode()).hexdigest() + "\n",
          0o444)
    write(os.path.join(root, "etc/hostname"), "quelt-vm\n")
    # The check runs once the system is up, and powers the guest off however it ends.
    write(os.path.join(root, "etc/systemd/system/quelt-vm-check.service"),
          "[Unit]\n"
          "Description=Check the nightly QuElT service\n"
          "After=multi-user.target\n"
          "SuccessAction=poweroff-force\n"
          "FailureAction=poweroff-force\n"
          "[Service]\n"
          "Type=oneshot\n"
          "TimeoutStartSec=infinity\n"
          "ExecStart=/quelt-vm/check.sh\n"
          "StandardOutput=journal+console\n"
          "StandardError=journal+console\n")
    wants = os.path.join(root, "etc/systemd/system/multi-user.target.wants")
    os.makedirs(wants, exist_ok=True)
    os.symlink("/etc/systemd/system/quelt-vm-check.service",
               os.path.join(wants, "quelt-vm-check.service"))
    # No login prompts on the consoles.
    for getty in ("getty@tty1.service", "serial-getty@ttyS0.service"):
        os.symlink("/dev/null", os.path.join(root, "etc/systemd/system", getty))
    image = os.path.join(work, "root.img")
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", root, "-L", "quelt-vm", image,
                    f"{IMAGE_MIB}M"], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(root)
    return image


def guest_file(image, path):
    out = subprocess.run(["debugfs", "-R", f"cat {path}", image], capture_output=True)
    return out.stdout.decode(errors="replace") if out.returncode == 0 else ""


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    quelt, board_writer, work = (os.path.abspath(a) for a in sys.argv[1:])

    if os.geteuid() != 0:
        skip("not root: the guest's root is unpacked with the owners of its files, "
             "which only root can keep")
    qemu = linux_guest.find_qemu()
    kernel = linux_guest.find_kernel().image
    initrd = kernel.replace("vmlinuz-", "initrd.img-")
    if not os.access(initrd, os.R_OK):
        skip(f"no readable initramfs beside the kernel: {initrd}")
    for tool, package in (("mmdebstrap", "mmdebstrap"), ("mke2fs", "e2fsprogs"),
                          ("debugfs", "e2fsprogs"), ("dpkg-query", "dpkg")):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (Debian: {package})")
    release = host_release()
    if not release:
        skip("the host is not Debian: the guest's root must have the host's C library")

    os.makedirs(work, exist_ok=True)
    for old in ("serial.log", "results.txt", "journal.txt"):
        if os.path.exists(os.path.join(work, old)):
            os.remove(os.path.join(work, old))
    tarball = root_tarball(work, release, apt_sources())
    image = build_root(work, tarball, quelt, board_writer)

    serial = os.path.join(work, "serial.log")
    command = [
        qemu, "-accel", "tcg", "-m", "1024", "-smp", str(min(2, len(os.sched_getaffinity(0)))),
        "-no-reboot", "-display", "none", "-nic", "none", "-monitor", "none",
        "-serial", f"file:{serial}",
        "-drive", f"file={image},format=raw,if=virtio",
        "-kernel", kernel, "-initrd", initrd,
        "-append", "root=/dev/vda rw console=ttyS0 quiet panic=-1 systemd.show_status=false",
    ]
    started = time.monotonic()
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                             stdout=open(os.path.join(work, "qemu.log"), "w"),
                             stderr=subprocess.STDOUT)
    try:
        guest.wait(timeout=GUEST_TIMEOUT_S)
        finished = True
    except subprocess.TimeoutExpired:
        guest.kill()
        guest.wait()
        finished = False
    took = time.monotonic() - started

    results = guest_file(image, "/quelt-vm/results")
    journal = guest_file(image, "/quelt-vm/journal.txt")
    with open(os.path.join(work, "results.txt"), "w") as f:
        f.write(results)
    with open(os.path.join(work, "journal.txt"), "w") as f:
        f.write(journal)
    lines = results.splitlines()
    for line in lines:
        if line != "DONE":
            print(line)
    failed = [line for line in lines if line.startswith("FAIL")]
    complete = "DONE" in lines
    if not finished:
        print(f"FAIL the guest did not power off within {GUEST_TIMEOUT_S} s")
    elif not complete:
        print("FAIL the guest's check did not run to its end")
    if failed or not finished or not complete:
        with open(serial, errors="replace") as f:
            print("---- the guest's console, last lines ----")
            print("".join(f.readlines()[-40:]), end="")
        print(f"---- the guest's journal and results are in {work}")
        return 1
    print(f"all checks hold; the guest ran {took:.0f} s")
    os.remove(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
