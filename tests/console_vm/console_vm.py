#!/usr/bin/env python3
"""The program on a real Linux console.

Builds a small initramfs (busybox, quelt and its libraries, the example board),
boots the host's Debian kernel in QEMU under software emulation, once with the
standard VGA in text mode and once on a framebuffer console, and plays each case
of guest_init.sh on tty1. The guest says on the serial port what it does; the
host takes screendumps through QEMU's monitor before, during and after each
run and judges them by their pixels, together with the guest's own /dev/vcsa1,
colour map and shown colours comparisons. The shown colours are those that the
hardware holds: the framebuffer's colour map, or the VGA's colour table in text
mode; some cases set a palette on tty1 alone with ESC ] P before the run.

    console_vm.py BUILD_DIR WORK_DIR [--pictures DIR] [--modes text,fb]
    console_vm.py BUILD_DIR WORK_DIR --record-answers DIR [--modes text,fb]

--pictures writes three moments of the show on the text-mode console as PNG
into DIR: the fade out, the progress picture, the closing dissolve.

--record-answers plays no case: it records what the console answers to the
program's queries (the build's tests/real_terminals/terminal_probe asks them)
into DIR/linux_text.txt and DIR/linux_framebuffer.txt, the fixtures of
tests/terminal/answers/.

Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when QEMU,
the kernel or busybox is missing.
"""

import argparse
import glob
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "linux_guest"))
import linux_guest  # noqa: E402
BOOT_TIMEOUT_S = 240
FRAME_GAP_S = 0.03
# A pixel inside the top-left cell: the user's screen has a background of
# palette slot 1 there, and the progress picture its red.
PROBE_X, PROBE_Y = 3, 3
# The user's colour map, as guest_init.sh sets it before every case, and the
# palette that it sets on tty1 alone with ESC ] P for the cases of THEMED.
USER_COLOURS = ("101010 d02848 30b060 c8a020 2850d0 a040b0 20a8a8 b8b8b8 "
                "585858 ff6078 70f090 f8e048 6890ff e070f0 60f0f0 f8f8f8").split()
THEME_COLOURS = ("0c0a1e c43a5d 2e9e57 b9932b 3158c7 9a3fa3 23a1a5 b3b1ad "
                 "5a5862 f5657f 6fe38f eed35b 6a8cf7 db6fe9 62e6e9 f3f1ee").split()
THEMED = ("show", "break", "terminated", "user-video")
USER_RED = (0xD0, 0x28, 0x48)
THEME_RED = (0xC4, 0x3A, 0x5D)
USER_BLACK = (0x10, 0x10, 0x10)
THEME_BLACK = (0x0C, 0x0A, 0x1E)


def build_initramfs(build, work, busybox, cc, probe=None):
    helper = os.path.join(work, "guest-tool")
    subprocess.run([cc, "-static", "-O1", "-o", helper, os.path.join(HERE, "guest_tool.c")],
                   check=True)
    image = linux_guest.Initramfs()
    image.file("bin/busybox", busybox, mode=0o755)
    image.file("bin/guest-tool", helper, mode=0o755)
    if probe:
        image.program("bin/terminal-probe", probe)
    for program in ("quelt", "quelt-board"):
        image.program(f"bin/{program}", os.path.join(build, program))
    image.directory("example")
    for template in glob.glob(os.path.join(SOURCE, "examples", "board", "*.A[NS][SC]")):
        image.file(f"example/{os.path.basename(template)}", template)
    image.file("init", os.path.join(HERE, "guest_init.sh"), mode=0o755)
    path = os.path.join(work, "initramfs.cpio")
    image.write(path)
    return path


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    assert fields[0] == b"P6", path
    return int(fields[1]), int(fields[2]), data[at:]


class Picture:
    def __init__(self, path):
        self.path = path
        self.width, self.height, self.pixels = read_ppm(path)

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])

    def colours(self):
        return {self.pixels[at:at + 3] for at in range(0, len(self.pixels), 3)}


def write_png(path, picture):
    width, height, rgb = picture.width, picture.height, picture.pixels
    rows = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" +
                  chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


class Monitor:
    """QEMU's human monitor on a unix socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        for _ in range(200):
            try:
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        self.lock = threading.Lock()
        self._until_prompt()

    def _until_prompt(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("monitor closed")
            got += chunk
        return got

    def command(self, text):
        with self.lock:
            self.sock.sendall(text.encode() + b"\n")
            return self._until_prompt()


class Boot:
    def __init__(self, mode, qemu, kernel, initramfs, work, pictures, record=False):
        self.mode = mode
        self.answers = None
        self.pictures = pictures if mode == "text" else None
        self.work = os.path.join(work, mode)
        os.makedirs(self.work, exist_ok=True)
        for old in glob.glob(os.path.join(self.work, "*.ppm")):
            os.remove(old)
        self.results = {}
        self.shown = {}
        self.cells = {}
        self.watched = {}
        self.failures = []
        self.log = []
        monitor_path = os.path.join(self.work, "monitor.sock")
        serial_path = os.path.join(self.work, "serial.sock")
        for path in (monitor_path, serial_path):
            if os.path.exists(path):
                os.remove(path)
        video = "vga=normal" if mode == "text" else "vga=0x318"
        if record:
            video += " quelt.record=answers"
        command = [
            qemu, "-accel", "tcg", "-m", "384", "-smp", "1", "-no-reboot",
            "-display", "none", "-vga", "std",
            "-monitor", f"unix:{monitor_path},server=on,wait=off",
            "-chardev", f"socket,id=host,path={serial_path},server=on,wait=off",
            "-serial", "chardev:host",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", f"console=ttyS0 quiet loglevel=1 panic=-1 consoleblank=0 {video} quelt.mode={mode}",
        ]
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.work, "qemu.log"), "w"),
                                     stderr=subprocess.STDOUT)
        self.monitor = Monitor(monitor_path)
        self.serial = socket.socket(socket.AF_UNIX)
        self.serial.connect(serial_path)
        self.events = queue.Queue()
        threading.Thread(target=self._read_serial, daemon=True).start()

    def _read_serial(self):
        pending = b""
        with open(os.path.join(self.work, "serial.log"), "wb") as log:
            while True:
                chunk = self.serial.recv(65536)
                if not chunk:
                    self.events.put(None)
                    return
                log.write(chunk)
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    line = line.decode(errors="replace").strip()
                    if line.startswith("@@ "):
                        self.events.put(line[3:].split(" "))

    def shot(self, name):
        path = os.path.join(self.work, name + ".ppm")
        self.monitor.command(f"screendump {path}")
        return path

    def reply(self):
        self.serial.sendall(b"ok\n")

    def watch(self, name, stop):
        """Screendumps while a case runs, sending the keys that the case needs.
        Each frame is reduced at once to the colour of one probe pixel, in the
        top-left cell, and removed unless the pictures are kept."""
        probes = []
        frames = []  # (time, path) of the frames kept for the pictures
        keep = self.pictures is not None and name == "show"
        first = None
        first_change = None
        last_key = 0.0
        count = 0
        while not stop.is_set():
            path = self.shot(f"{name}-{count:03d}")
            count += 1
            picture = Picture(path)
            probes.append(picture.pixel(PROBE_X, PROBE_Y))
            now = time.monotonic()
            if first is None:
                first = picture.pixels
            elif first_change is None and picture.pixels != first:
                first_change = now
            if keep:
                frames.append((now, path))
            else:
                os.remove(path)
            if first_change is not None:
                if name in ("break", "user-break") and last_key == 0.0 and now - first_change > 2.5:
                    self.monitor.command("sendkey ctrl-c")
                    last_key = now
                if name == "help" and now - first_change > 4.0 and now - last_key > 2.0:
                    self.monitor.command("sendkey ret")
                    last_key = now
            time.sleep(FRAME_GAP_S)
        self.watched[name] = probes
        if keep:
            self.write_pictures(probes, frames)
        with open(os.path.join(self.work, f"{name}-probes.txt"), "w") as out:
            out.writelines("%02x%02x%02x\n" % colour for colour in probes)

    def write_pictures(self, probes, frames):
        """The fade out half way down, the progress picture a little after
        it has faded in, and the dissolve half way through, as PNG."""
        full = sum(probes[0])
        darkest = min(range(len(probes)), key=lambda i: sum(probes[i]))
        fade = min(range(darkest), key=lambda i: abs(sum(probes[i]) - full / 2))
        shown = next(i for i in range(darkest, len(probes)) if sum(probes[i]) >= full - 12)
        leaves = next(i for i in range(shown, len(probes)) if sum(probes[i]) < full - 12)
        progress = next(i for i in range(shown, leaves)
                        if frames[i][0] >= frames[shown][0] + 0.4 * (frames[leaves][0] -
                                                                      frames[shown][0]))
        dissolve = next(i for i in range(leaves, len(frames))
                        if frames[i][0] >= frames[leaves][0] + 0.6)
        os.makedirs(self.pictures, exist_ok=True)
        for label, index in (("fade", fade), ("progress", progress), ("dissolve", dissolve)):
            write_png(os.path.join(self.pictures, f"console-{label}.png"),
                      Picture(frames[index][1]))
        for _, path in frames:
            os.remove(path)

    def run(self):
        deadline = time.monotonic() + BOOT_TIMEOUT_S
        watching = None
        while True:
            try:
                event = self.events.get(timeout=max(deadline - time.monotonic(), 0.1))
            except queue.Empty:
                self.failures.append(f"{self.mode}: the guest did not finish in {BOOT_TIMEOUT_S} s")
                break
            if event is None:
                break
            kind = event[0]
            if kind == "SHOT":
                self.shot(event[1])
                self.reply()
            elif kind == "WATCH":
                stop = threading.Event()
                thread = threading.Thread(target=self.watch, args=(event[1], stop))
                thread.start()
                watching = (stop, thread)
            elif kind == "END":
                if watching:
                    watching[0].set()
                    watching[1].join()
                    watching = None
                self.reply()
            elif kind == "SHOWN":
                self.shown[event[1]] = event[2:]
            elif kind == "CELLS":
                self.cells[event[1]] = bytes.fromhex(event[2]) if len(event) > 2 else b""
            elif kind == "RESULT":
                self.results[event[1]] = dict(item.split("=", 1) for item in event[2:])
            elif kind == "ANSWERS":
                self.answers = bytes.fromhex(event[1]) if len(event) > 1 else b""
            elif kind == "OUTPUT":
                with open(os.path.join(self.work, f"{event[1]}-output.txt"), "w") as out:
                    out.write(" ".join(event[2:]) + "\n")
            elif kind == "DONE":
                break
        try:
            self.qemu.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.qemu.kill()


def near(colour, wanted, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def fade_levels(probes, full):
    """The distinct levels of the probe's colour on the way from `full` down to
    its darkest (the fade out) and from there back up (the fade in)."""
    def between(colour):
        return 0 < sum(colour) < sum(full) - 12 and colour[0] >= max(colour[1], colour[2])
    if not probes:
        return 0, 0
    darkest = min(range(len(probes)), key=lambda i: sum(probes[i]))
    down = {colour for colour in probes[:darkest + 1] if between(colour)}
    up = set()
    for colour in probes[darkest:]:
        if near(colour, full, 12):
            break
        if between(colour):
            up.add(colour)
    return len(down), len(up)


def same_outside_cursor(before, after, columns, rows, cursor):
    """True when both pictures are the same but for the cursor's cell, which blinks."""
    if (before.width, before.height) != (after.width, after.height):
        return False
    cell_w, cell_h = before.width // columns, before.height // rows
    x0, y0 = cursor[0] * cell_w, cursor[1] * cell_h
    for y in range(before.height):
        start, end = y * before.width * 3, (y + 1) * before.width * 3
        if before.pixels[start:end] == after.pixels[start:end]:
            continue
        if not y0 <= y < y0 + cell_h:
            return False
        a, b = before.pixels[start:end], after.pixels[start:end]
        if a[:x0 * 3] != b[:x0 * 3] or a[(x0 + cell_w) * 3:] != b[(x0 + cell_w) * 3:]:
            return False
    return True


def as_shown(colours, mode):
    """The words that `guest-tool shown` prints for a palette of rrggbb words:
    the framebuffer keeps the bytes, the VGA's colour table their top 6 bits."""
    if mode != "text":
        return list(colours)
    return ["".join("%02x" % (int(colour[at:at + 2], 16) >> 2) for at in (0, 2, 4))
            for colour in colours]


# A shell reports a process that a signal ended as 128 and the signal's number.
EXPECTED_CODE = {"show": "0", "break": "255", "terminated": "255", "hungup": "255",
                 "quit": str(128 + 3), "input": "0", "help": "0",
                 "error": "1", "user": "0", "user-break": "255", "user-video": "0"}
TEXT_MODE_ONLY = ("hungup", "quit", "user", "user-break")
FB_MODE_ONLY = ("user-video",)


def judge(boot):
    """Every check of one boot, as (description, held) pairs."""
    checks = []

    def check(what, held):
        checks.append((f"{boot.mode} {what}", bool(held)))

    check("boot: the guest played every case", not boot.failures)
    how = "the VGA's colour table" if boot.mode == "text" else "the framebuffer's colour map"
    for name, expected in EXPECTED_CODE.items():
        if (name in TEXT_MODE_ONLY and boot.mode != "text" or
                name in FB_MODE_ONLY and boot.mode == "text"):
            continue
        result = boot.results.get(name)
        if result is None:
            check(f"{name}: ran", False)
            continue
        rows, columns = (int(v) for v in result["size"].split("x"))
        check(f"{name}: exit code {expected} (got {result['code']})", result["code"] == expected)
        check(f"{name}: the console's colour map (GIO_CMAP) is as it was", result["map"] == "same")
        before = Picture(os.path.join(boot.work, f"{name}-before.ppm"))
        after = Picture(os.path.join(boot.work, f"{name}-after.ppm"))
        themed = name in THEMED
        palette = "the palette set with ESC ] P" if themed else "the user's colour map"
        check(f"{name}: {palette} is on the screen before the run",
              near(before.pixel(PROBE_X, PROBE_Y), THEME_RED if themed else USER_RED))
        check(f"{name}: {how} holds {palette} before the run",
              boot.shown.get(name) == as_shown(THEME_COLOURS if themed else USER_COLOURS,
                                               boot.mode))
        check(f"{name}: {how} is as it was after the run", result.get("shown") == "same")
        if name in ("show", "break", "terminated", "hungup", "quit", "input", "help"):
            check(f"{name}: screen memory and cursor back cell for cell (/dev/vcsa1)",
                  result["screen"] == "same")
            check(f"{name}: the screendump after the run is the one before it",
                  same_outside_cursor(before, after, columns, rows, (33, 11)))
        if name == "error":
            check("error: the error picture stays on the screen", result["screen"] == "changed")
        if name.startswith("user"):
            cells = boot.cells.get(name, b"")
            check(f"{name}: no cell of the show is left on the screen (all blank)",
                  len(cells) == rows * columns * 2 and all(c == 0x20 for c in cells[0::2]))
            check(f"{name}: the cleared screen is in the user's own black",
                  near(after.pixel(PROBE_X, PROBE_Y), THEME_BLACK if themed else USER_BLACK))
    for name in ("show", "input"):
        if name not in boot.results:
            continue
        down, up = fade_levels(boot.watched.get(name, []),
                               Picture(os.path.join(boot.work, f"{name}-before.ppm"))
                               .pixel(PROBE_X, PROBE_Y))
        check(f"{name}: the fade out passes through {down} levels of the user's red (3 or more)",
              down >= 3)
        check(f"{name}: the fade in passes through {up} levels of the picture's red (3 or more)",
              up >= 3)
    return checks


RECORDED_CONSOLES = {
    "text": ("linux_text", "in VGA text mode, 80 x 25"),
    "fb": ("linux_framebuffer", "on a framebuffer console of 128 x 48"),
}


def write_answers(boot, folder, release):
    """The console's answers as a fixture of tests/terminal/answers/, under a
    line that names the console and the kernel."""
    name, where = RECORDED_CONSOLES[boot.mode]
    if not boot.answers:
        print(f"FAIL {boot.mode}: no answers recorded")
        return False
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".txt"), "wb") as out:
        out.write(f"# {name}: the Linux console of Debian's kernel {release}, {where}, "
                  "under QEMU\n".encode() + boot.answers)
    print(f"recorded {name}.txt")
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--pictures")
    parser.add_argument("--record-answers")
    parser.add_argument("--modes", default="text,fb")
    args = parser.parse_args()

    qemu = linux_guest.find_qemu()
    kernel = linux_guest.find_kernel()
    busybox = linux_guest.static_busybox()
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        linux_guest.skip("no C compiler for the guest's helper")
    if not shutil.which("ldd"):
        linux_guest.skip("ldd is not installed")
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    probe = None
    if args.record_answers:
        probe = os.path.join(build, "tests", "real_terminals", "terminal_probe")
        if not os.access(probe, os.X_OK):
            print(f"{probe} is not built (cmake --build {args.build} --target terminal_probe)")
            return 1
    initramfs = build_initramfs(build, work, busybox, cc, probe)
    pictures = os.path.abspath(args.pictures) if args.pictures else None
    boots = [Boot(mode, qemu, kernel.image, initramfs, work, pictures, bool(probe))
             for mode in args.modes.split(",")]
    threads = [threading.Thread(target=boot.run) for boot in boots]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if probe:
        folder = os.path.abspath(args.record_answers)
        written = [write_answers(boot, folder, kernel.release) for boot in boots]
        return 0 if all(written) else 1
    failed = 0
    for boot in boots:
        for failure in boot.failures:
            print(f"FAIL {failure}")
        for what, held in judge(boot):
            print(f"{'ok  ' if held else 'FAIL'} {what}")
            failed += not held
    print(f"{'all checks hold' if not failed else f'{failed} checks failed'}; "
          f"guest logs and pictures in {work}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
