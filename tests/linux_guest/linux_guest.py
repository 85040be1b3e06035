"""The host's Debian kernel booted in QEMU, for the tests and benchmarks that
need a real Linux kernel under the program.

What a guest needs is found on the host (QEMU, the kernel image and its
modules, a static busybox), and an initramfs is packed in Python from files
of the host: the programs with their shared libraries, kernel modules in the
order that modules.dep gives, scripts. Anything missing is reported as a
skip (exit status 77) with the reason, never as a pass.

    import linux_guest
    kernel = linux_guest.find_kernel()
    image = linux_guest.Initramfs()
    image.program("bin/quelt", "/path/to/quelt")
    image.modules(kernel, ["virtio_blk", "ext4"])
    image.write("initramfs.cpio")
"""

import glob
import lzma
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zlib

SKIPPED = 77


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.stdout.flush()
    sys.exit(SKIPPED)


def find_qemu():
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        skip("qemu-system-x86_64 is not installed (Debian: qemu-system-x86)")
    return qemu


class Kernel:
    def __init__(self, image, release):
        self.image = image
        self.release = release
        self.modules_dir = os.path.join("/lib/modules", release)


def find_kernel():
    """The newest kernel image in /boot with its modules."""
    images = sorted(glob.glob("/boot/vmlinuz-*"))
    if not images:
        skip("no kernel in /boot (Debian: linux-image-amd64)")
    image = images[-1]
    if not os.access(image, os.R_OK):
        skip(f"the kernel image {os.path.basename(image)} is readable only by root")
    kernel = Kernel(image, os.path.basename(image)[len("vmlinuz-"):])
    if not os.path.exists(os.path.join(kernel.modules_dir, "modules.dep")):
        skip(f"no modules.dep for the kernel {kernel.release}")
    return kernel


def boot_files(kernel, work):
    """The kernel and firmware options of QEMU that boot fastest under
    emulation: where the kernel can be started in its 32-bit entry (PVH), its
    ELF image unpacked from the compressed one, which spares the guest the
    unpacking, and qboot in place of the BIOS where QEMU has it."""
    options = ["-kernel", kernel.image]
    config = f"/boot/config-{kernel.release}"
    pvh = False
    if os.path.exists(config):
        with open(config) as f:
            pvh = "CONFIG_PVH=y\n" in f.read()
    elf = unpacked_kernel(kernel, work) if pvh else None
    if elf:
        options = ["-kernel", elf]
    qboot = "/usr/share/qemu/qboot.rom"
    if os.path.exists(qboot):
        options += ["-bios", qboot]
    return options


def unpacked_kernel(kernel, work):
    """The ELF image inside a compressed kernel image (xz or gzip), or None."""
    with open(kernel.image, "rb") as f:
        packed = f.read()
    for magic, unpack in ((b"\xfd7zXZ\x00", lambda d: lzma.LZMADecompressor().decompress(d)),
                          (b"\x1f\x8b\x08", lambda d: zlib.decompressobj(31).decompress(d))):
        at = packed.find(magic)
        if at < 0:
            continue
        try:
            elf = unpack(packed[at:])
        except (lzma.LZMAError, zlib.error):
            continue
        if elf[:4] == b"\x7fELF":
            path = os.path.join(work, f"vmlinux-{kernel.release}")
            with open(path, "wb") as out:
                out.write(elf)
            return path
    return None


def is_static(path):
    """True when the ELF file at path has no program interpreter."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff = int.from_bytes(data[32:40], "little")
    phentsize = int.from_bytes(data[54:56], "little")
    phnum = int.from_bytes(data[56:58], "little")
    for i in range(phnum):
        at = phoff + i * phentsize
        if int.from_bytes(data[at:at + 4], "little") == 3:  # PT_INTERP
            return False
    return True


def static_busybox():
    busybox = "/bin/busybox"
    if not os.path.exists(busybox) or not is_static(busybox):
        skip("no static busybox (Debian: busybox-static)")
    return busybox


def shared_libraries(program):
    """The shared libraries that program loads, the dynamic loader included."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        parts = line.split()
        if "=>" in parts and len(parts) >= 3 and parts[2].startswith("/"):
            paths.append(parts[2])
        elif parts and parts[0].startswith("/"):
            paths.append(parts[0])
    return paths


def module_files(kernel, names):
    """The files of the named modules and of every module they depend on, in
    an order that insmod can load them: each after its dependencies."""
    depends = {}
    by_name = {}
    with open(os.path.join(kernel.modules_dir, "modules.dep")) as dep:
        for line in dep:
            path, _, rest = line.partition(":")
            depends[path] = rest.split()
            by_name[module_name(path)] = path
    order = []

    def visit(path):
        if path in order:
            return
        for dependency in depends[path]:
            visit(dependency)
        order.append(path)

    for name in names:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            if is_builtin(kernel, name):
                continue
            skip(f"the kernel {kernel.release} has no module {name}")
        visit(path)
    for path in order:
        if not path.endswith(".ko"):
            skip(f"the module {path} is compressed; busybox's insmod needs plain .ko files")
    return [os.path.join(kernel.modules_dir, path) for path in order]


def module_name(path):
    name = os.path.basename(path)
    return name[:name.index(".ko")].replace("-", "_")


def is_builtin(kernel, name):
    builtin = os.path.join(kernel.modules_dir, "modules.builtin")
    if not os.path.exists(builtin):
        return False
    with open(builtin) as listed:
        return any(module_name(line.strip()) == name.replace("-", "_") for line in listed)


class Initramfs:
    """A newc cpio archive built in memory: directories,
    files (copied from the host or given as bytes), symbolic links."""

    def __init__(self):
        self.entries = {}

    def _parents(self, path):
        parent = os.path.dirname(path)
        if parent and parent not in self.entries:
            self._parents(parent)
            self.entries[parent] = (stat.S_IFDIR | 0o755, b"")

    def directory(self, path, mode=0o755):
        path = path.strip("/")
        self._parents(path)
        self.entries[path] = (stat.S_IFDIR | mode, b"")

    def file(self, path, source=None, data=None, mode=None):
        path = path.strip("/")
        if source is not None:
            with open(source, "rb") as f:
                data = f.read()
            if mode is None:
                mode = os.stat(source).st_mode & 0o777
        self._parents(path)
        self.entries[path] = (stat.S_IFREG | (0o644 if mode is None else mode), data)

    def symlink(self, path, target):
        path = path.strip("/")
        self._parents(path)
        self.entries[path] = (stat.S_IFLNK | 0o777, target.encode())

    def program(self, path, source, strip=False):
        """A dynamically linked program, with its libraries at their host
        paths; with strip, without its debugging sections (a smaller archive
        that the guest unpacks faster)."""
        tool = shutil.which("strip") if strip else None
        if tool:
            with tempfile.TemporaryDirectory() as scratch:
                stripped = os.path.join(scratch, "program")
                subprocess.run([tool, "--strip-debug", "-o", stripped, source], check=True)
                self.file(path, stripped, mode=0o755)
        else:
            self.file(path, source, mode=0o755)
        for library in shared_libraries(source):
            self.file(library, library, mode=0o755)

    def modules(self, kernel, names, folder="modules"):
        """The modules under folder/, and folder/order listing their file
        names in the order to load them."""
        files = module_files(kernel, names)
        for path in files:
            self.file(f"{folder}/{os.path.basename(path)}", path)
        self.file(f"{folder}/order", data="".join(os.path.basename(p) + "\n" for p in files).encode())
        return files

    def write(self, path):
        """The archive, uncompressed: the kernel takes it as it is, and the
        guest is spared unpacking it under emulation."""
        out = bytearray()
        inode = 1
        for name in sorted(self.entries):
            mode, data = self.entries[name]
            out += _newc_entry(name, mode, data, inode)
            inode += 1
        out += _newc_entry("TRAILER!!!", 0, b"", 0)
        with open(path, "wb") as f:
            f.write(bytes(out))


def _newc_entry(name, mode, data, inode):
    encoded = name.encode() + b"\0"
    fields = [inode, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0, 0, 0,
              len(encoded), 0]
    header = b"070701" + b"".join(b"%08X" % value for value in fields)
    entry = header + encoded
    entry += b"\0" * (-len(entry) % 4)
    entry += data
    entry += b"\0" * (-len(entry) % 4)
    return entry
