#!/usr/bin/env python3
"""Power cuts under the bulletins, on a real kernel and a real ext4 disk.

Each trial boots the host's Debian kernel in QEMU under software emulation
with an ext4 image attached as a virtio disk with cache=none, so that only
what the guest really wrote reaches the image. The image holds a board whose
old bulletins are in place and synced; the guest runs `quelt /Q` on it
without a terminal and cuts the power (sysrq b: an emergency reboot, after
which QEMU exits with nothing flushed) at a chosen moment: at a random one
during the run, at fixed delays after its exit, or after a sync (the control).
The disk is left idle or kept busy by another writer that writes and syncs
files of its own. Afterwards, on the host, e2fsck replays the journal and
checks the image, and debugfs reads the pair back: each bulletin must be byte
for byte the old one or the new one, both of the same run, the new pair once
the run has ended with exit code 0; a hidden file beside them is allowed only
in the program's own naming, which the next run removes. The run makes the
bulletin's web page too (QUELT_HTML), in a directory of its own on the disk:
it must be the old page or the new one, whole, the new one only with the new
pair, and the new one once the run has ended with exit code 0.

    power_cut.py BUILD_DIR WORK_DIR [--trials N] [--jobs N] [--table FILE]
                 [--boards example,large] [--disks idle,busy] [--moments ...]

--trials N (or QUELT_POWER_CUT_TRIALS) cuts per moment and case; the default
is the short run for CI. --jobs N (or QUELT_POWER_CUT_JOBS) guests at a time;
the default leaves one processor free. --table writes the table of outcomes
as Markdown. QUELT_POWER_CUT_SEED fixes the random moments.

Exit status 0 when every pair is whole, 1 when one is not, 77 (skipped) when
QEMU, the kernel, busybox or e2fsprogs are missing.
"""

import argparse
import concurrent.futures
import datetime
import os
import random
import re
import shutil
import stat
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The modules come from the source tree, which is left without compiled copies of them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests", "linux_guest"))
import linux_guest  # noqa: E402

FLAVOURS = ("ANS", "ASC")
# The example board, and a large one whose bulletins are of some megabytes
# (5.9 MB each); the image size in MiB leaves room for both pairs and the
# busy writer.
BOARDS = {
    "example": {"arguments": [], "image_mib": 32},
    "large": {"arguments": ["--callers", "20000", "--sessions", "60000"], "image_mib": 160},
}
DISKS = ("idle", "busy")
MOMENTS = ("during", "after:0", "after:1", "after:3", "after:6", "after:10", "after:30", "synced")
CI_TRIALS = 2
GUEST_MIB = 256
# A board's run in the guest, in ms, taken for the random cuts during the run
# until a trial of that case has timed it.
FIRST_RUN_MS = {"example": 150, "large": 500}
BOOT_TIMEOUT_S = 240
KERNEL_MODULES = ("virtio_pci", "virtio_blk", "crc32c_generic", "ext4")
LEFTOVER = re.compile(r"^\.QUELT\.((ANS|ASC)\.[A-Za-z0-9]{6}|LCK)$")
PAGE_LEFTOVER = re.compile(r"^\.index\.html\.[A-Za-z0-9]{6}$")


def describe_moment(moment):
    if moment == "during":
        return "during the run"
    if moment == "synced":
        return "after exit and sync"
    seconds = moment.split(":")[1]
    return f"{seconds} s after exit"


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


def tools():
    found = {}
    found["qemu"] = linux_guest.find_qemu()
    found["kernel"] = linux_guest.find_kernel()
    found["busybox"] = linux_guest.static_busybox()
    for tool in ("mke2fs", "e2fsck", "debugfs"):
        path = shutil.which(tool) or shutil.which(tool, path="/sbin:/usr/sbin")
        if not path:
            linux_guest.skip(f"{tool} is not installed (Debian: e2fsprogs)")
        found[tool] = path
    found["cc"] = shutil.which("cc") or shutil.which("gcc")
    if not found["cc"]:
        linux_guest.skip("no C compiler for the guest's helper")
    if not shutil.which("ldd"):
        linux_guest.skip("ldd is not installed")
    return found


def direct_io_works(folder):
    """QEMU's cache=none opens the image with O_DIRECT, which tmpfs refuses."""
    probe = os.path.join(folder, "direct-io-probe")
    try:
        fd = os.open(probe, os.O_CREAT | os.O_WRONLY | os.O_DIRECT, 0o644)
        os.close(fd)
        return True
    except OSError:
        return False
    finally:
        if os.path.exists(probe):
            os.remove(probe)


def build_initramfs(found, build, work, eatmydata=None, before=None, floor=None):
    """busybox, the cut helper, quelt with its libraries, the kernel modules
    of the virtio disk and of ext4, and the guest's init; for the benchmark,
    eatmydata's library, another build of quelt (`before`) and the floor
    program (`floor`, bench/floor.c) too."""
    helper = os.path.join(work, "guest-cut")
    run([found["cc"], "-static", "-O1", "-o", helper, os.path.join(HERE, "guest_cut.c")])
    image = linux_guest.Initramfs()
    image.file("bin/busybox", found["busybox"], mode=0o755)
    image.file("bin/guest-cut", helper, mode=0o755)
    image.program("bin/quelt", os.path.join(build, "quelt"), strip=True)
    image.modules(found["kernel"], KERNEL_MODULES)
    image.file("init", os.path.join(HERE, "guest_init.sh"), mode=0o755)
    if eatmydata:
        image.program(eatmydata.lstrip("/"), eatmydata)
        image.file("eatmydata", data=eatmydata.encode())
    if before:
        image.program("bin/quelt-before", before, strip=True)
    if floor:
        image.program("bin/quelt-floor", floor, strip=True)
    path = os.path.join(work, "initramfs.cpio")
    image.write(path)
    return ["-initrd", path] + linux_guest.boot_files(found["kernel"], work)


def utc_date():
    return datetime.datetime.now(datetime.timezone.utc).date()


def quelt(build, board_dir, *options):
    """quelt /Q on a board of the host, dated as the guest is (UTC), with its
    web page."""
    environment = dict(os.environ, TZ="UTC", RA=os.path.join(board_dir, "ra"),
                       FD=os.path.join(board_dir, "fd"),
                       QUELT_HTML=os.path.join(board_dir, "www", "index.html"))
    run([os.path.join(build, "quelt"), "/Q", *options], cwd=os.path.join(board_dir, "text"),
        env=environment, stdin=subprocess.DEVNULL)


def read_pair(board):
    """The pair of a board's bulletins, and its web page as "page"."""
    pair = {}
    for flavour in FLAVOURS:
        with open(os.path.join(board, "bulletins", f"QUELT.{flavour}"), "rb") as f:
            pair[flavour] = f.read()
    with open(os.path.join(board, "www", "index.html"), "rb") as f:
        pair["page"] = f.read()
    return pair


class Board:
    """One board in an ext4 image of its own: its old pair in place, and the
    new pair that quelt /Q gives on it today."""

    def __init__(self, name, image, old, new):
        self.name = name
        self.image = image
        self.old = old
        self.new = new


def add_board(build, tree, name, date, folder=None):
    """The board's folders under tree/boards/NAME, or FOLDER there (templates,
    data dated `date`, the old pair from a run with /H /D, which lists other
    names), and its old and new pairs, the new one from a run of quelt /Q on a
    copy."""
    board = os.path.join(tree, "boards", folder or name)
    for part in ("text", "ra", "fd", "bulletins", "www"):
        os.makedirs(os.path.join(board, part))
    for template in sorted(os.listdir(os.path.join(SOURCE, "examples", "board"))):
        if template[-4:] in (".ANS", ".ASC"):
            shutil.copy(os.path.join(SOURCE, "examples", "board", template),
                        os.path.join(board, "text"))
    run([os.path.join(build, "quelt-board"), "--ra", os.path.join(board, "ra"), "--fd",
         os.path.join(board, "fd"), "--bulletin-path", "../bulletins", "--date", date.isoformat(),
         *BOARDS[name]["arguments"]])
    quelt(build, board, "/H", "/D")
    old = read_pair(board)
    reference = os.path.join(tree, "reference")
    shutil.copytree(board, reference)
    quelt(build, reference)
    new = read_pair(reference)
    shutil.rmtree(reference)
    for part in (*FLAVOURS, "page"):
        if old[part] == new[part]:
            raise RuntimeError(f"the {name} board's old and new {part} are the same")
    return old, new


def make_image(found, tree, image, mib):
    """An ext4 image holding the tree, made without mounting anything."""
    run([found["mke2fs"], "-q", "-F", "-t", "ext4", "-b", "4096", "-d", tree, image, f"{mib}M"])


def make_board(found, build, work, name, date):
    """One board in an ext4 image of its own."""
    top = os.path.join(work, name)
    shutil.rmtree(top, ignore_errors=True)
    tree = os.path.join(top, "tree")
    old, new = add_board(build, tree, name, date)
    image = os.path.join(top, "base.img")
    make_image(found, tree, image, BOARDS[name]["image_mib"])
    shutil.rmtree(tree)
    return Board(name, image, old, new)


def make_boards(found, build, work, names):
    """The boards, dated today in UTC as the guest's clock is; made again if
    midnight passes meanwhile, so that the new pair is the guest's."""
    while True:
        date = utc_date()
        boards = {name: make_board(found, build, work, name, date) for name in names}
        if utc_date() == date:
            return date, boards


class Trial:
    def __init__(self, number, board, disk, moment, repeat):
        self.number = number
        self.board = board
        self.disk = disk
        self.moment = moment
        self.repeat = repeat
        self.cut_ms = None
        self.events = []
        self.states = {}
        self.leftovers = []
        self.strays = []
        self.fsck_code = None
        self.problems = []
        self.pair = None
        self.page = None
        self.seconds = 0.0

    @property
    def case(self):
        return (self.board, self.disk)

    @property
    def label(self):
        return f"{self.board} {self.disk} {self.moment} #{self.repeat}"

    def event(self, kind):
        for words in self.events:
            if words[0] == kind:
                return dict(word.split("=", 1) for word in words[1:] if "=" in word)
        return None


class Runner:
    """Runs the trials, `jobs` guests at a time on the processors. A guest
    whose run has ended and that only waits for its moment (the busy writer
    takes a tenth of a processor) gives its processor to the next one."""

    def __init__(self, found, boot, date, boards, work, jobs, keep_failed=4):
        self.found = found
        self.boot_options = boot
        self.processors = threading.Semaphore(jobs)
        self.date = date
        self.boards = boards
        self.work = work
        self.keep_failed = keep_failed
        self.lock = threading.Lock()
        self.run_ms = {}  # case -> run times (ms) seen in its trials
        self.done = 0
        self.total = 0

    def cut_moment(self, trial, rng):
        if trial.moment != "during":
            return trial.moment
        with self.lock:
            times = self.run_ms.get(trial.case)
            window = statistics.median(times) if times else FIRST_RUN_MS[trial.board]
        # A little past the usual end, so that the swap at the end is inside.
        trial.cut_ms = rng.uniform(0, 1.1 * window)
        return f"during:{trial.cut_ms:.0f}"

    def boot(self, trial, rng):
        folder = os.path.join(self.work, "trials", f"{trial.number:04d}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        image = os.path.join(folder, "disk.img")
        serial = os.path.join(folder, "serial.log")
        delay = int(trial.moment.split(":")[1]) if trial.moment.startswith("after:") else 0
        waits = delay > 0
        self.processors.acquire()
        holding = True
        try:
            run(["cp", "--sparse=always", self.boards[trial.board].image, image])
            append = " ".join([
                "console=ttyS0", "quiet", "loglevel=5", "panic=-1", "mitigations=off",
                "quelt.mode=cut", f"quelt.board={trial.board}",
                f"quelt.busy={1 if trial.disk == 'busy' else 0}",
                f"quelt.cut={self.cut_moment(trial, rng)}",
            ])
            command = [
                self.found["qemu"], "-accel", "tcg", "-m", str(GUEST_MIB), "-smp", "1",
                "-no-reboot", "-nodefaults", "-display", "none", "-serial", f"file:{serial}",
                *self.boot_options, "-append", append,
                "-drive", f"file={image},if=virtio,format=raw,cache=none",
                "-rtc", f"base={self.date.isoformat()}T12:00:00",
            ]
            started = time.monotonic()
            limit_s = BOOT_TIMEOUT_S + delay
            with open(os.path.join(folder, "qemu.log"), "w") as log:
                guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
                while guest.poll() is None:
                    if time.monotonic() - started > limit_s:
                        guest.kill()
                        guest.wait()
                        trial.problems.append(f"the guest did not end in {limit_s} s")
                        break
                    if holding and waits and ran_in(serial):
                        self.processors.release()
                        holding = False
                    time.sleep(0.1)
            trial.seconds = time.monotonic() - started
        finally:
            if holding:
                self.processors.release()
        if os.path.exists(serial):
            with open(serial, "rb") as f:
                for line in f.read().decode(errors="replace").splitlines():
                    if "@@ " in line:
                        trial.events.append(line.split("@@ ", 1)[1].split())
        return folder, image

    def check(self, trial, folder, image):
        board = self.boards[trial.board]
        for words in trial.events:
            if words[0] == "FAIL":
                trial.problems.append("the guest failed: " + " ".join(words[1:]))
        ran = trial.event("RAN")
        cut = trial.event("CUT")
        if ran is not None:
            if ran["code"] != "0":
                trial.problems.append(f"quelt /Q ended with code {ran['code']}")
            with self.lock:
                self.run_ms.setdefault(trial.case, []).append(float(ran["ms"]))
        if cut is None:
            trial.problems.append("the guest did not cut the power")
            return
        fsck = subprocess.run([self.found["e2fsck"], "-fy", image], capture_output=True, text=True)
        trial.fsck_code = fsck.returncode
        with open(os.path.join(folder, "e2fsck.log"), "w") as log:
            log.write(fsck.stdout + fsck.stderr)
        if fsck.returncode >= 4:
            trial.problems.append(f"e2fsck left errors in the file system (code {fsck.returncode})")
        where = f"/boards/{trial.board}/bulletins"
        listing = subprocess.run([self.found["debugfs"], "-R", f"ls -p {where}", image],
                                 capture_output=True, text=True).stdout
        # "ls -p" lines: /inode/mode/uid/gid/name/size/
        entries = {fields[5]: int(fields[2], 8)
                   for fields in (line.split("/") for line in listing.splitlines())
                   if len(fields) >= 7 and fields[5] not in (".", "..")}
        names = list(entries)
        for name, mode in entries.items():
            if name in ("QUELT.ANS", "QUELT.ASC"):
                continue
            # The next run removes regular files of the program's own naming.
            own = LEFTOVER.match(name) and stat.S_ISREG(mode)
            (trial.leftovers if own else trial.strays).append(name)
        commands = os.path.join(folder, "debugfs.cmd")
        with open(commands, "w") as f:
            for flavour in FLAVOURS:
                if f"QUELT.{flavour}" in names:
                    f.write(f"dump {where}/QUELT.{flavour} {folder}/QUELT.{flavour}\n")
        subprocess.run([self.found["debugfs"], "-f", commands, image], capture_output=True)
        for flavour in FLAVOURS:
            path = os.path.join(folder, f"QUELT.{flavour}")
            data = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
            trial.states[flavour] = state_of(data, board.old[flavour], board.new[flavour])
        states = set(trial.states.values())
        trial.pair = states.pop() if len(states) == 1 else "mixed"
        if trial.pair not in ("old", "new"):
            trial.problems.append(
                "the pair is not whole: " +
                ", ".join(f"QUELT.{f} {trial.states[f]}" for f in FLAVOURS))
        elif trial.pair == "old" and trial.moment != "during" and ran and ran["code"] == "0":
            trial.problems.append("the old pair after the run had ended with exit code 0")
        for stray in trial.strays:
            trial.problems.append(f"a file that is not the program's own beside the pair: {stray}")
        self.check_page(trial, folder, image, ran)

    def check_page(self, trial, folder, image, ran):
        """The web page: old or new, whole, new only with the new pair."""
        board = self.boards[trial.board]
        where = f"/boards/{trial.board}/www"
        listing = subprocess.run([self.found["debugfs"], "-R", f"ls -p {where}", image],
                                 capture_output=True, text=True).stdout
        for fields in (line.split("/") for line in listing.splitlines()):
            if len(fields) < 7 or fields[5] in (".", "..", "index.html"):
                continue
            if not (PAGE_LEFTOVER.match(fields[5]) and stat.S_ISREG(int(fields[2], 8))):
                trial.problems.append(f"a file that is not the program's own beside the page: "
                                      f"{fields[5]}")
        path = os.path.join(folder, "index.html")
        subprocess.run([self.found["debugfs"], "-R", f"dump {where}/index.html {path}", image],
                       capture_output=True)
        data = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
        trial.page = state_of(data, board.old["page"], board.new["page"])
        if trial.page not in ("old", "new"):
            trial.problems.append(f"the web page is not whole: {trial.page}")
        elif trial.page == "new" and trial.pair == "old":
            trial.problems.append("the new web page with the old pair")
        elif trial.page == "old" and trial.moment != "during" and ran and ran["code"] == "0":
            trial.problems.append("the old web page after the run had ended with exit code 0")

    def trial(self, trial, seed):
        rng = random.Random(seed * 100003 + trial.number)
        folder, image = self.boot(trial, rng)
        if not trial.problems:
            self.check(trial, folder, image)
        with self.lock:
            self.done += 1
            kept = trial.problems and self.keep_failed > 0
            if kept:
                self.keep_failed -= 1
            verdict = "FAIL " + "; ".join(trial.problems) if trial.problems else "ok"
            moment = f" at {trial.cut_ms:.0f} ms" if trial.cut_ms is not None else ""
            print(f"[{self.done}/{self.total}] {trial.label}{moment}: pair {trial.pair}, "
                  f"page {trial.page}, "
                  f"{trial.seconds:.0f} s: {verdict}", flush=True)
        if not kept:
            os.remove(image)
        return trial


def ran_in(serial):
    """True once the guest has said that the run has ended."""
    try:
        with open(serial, "rb") as f:
            return b"@@ RAN " in f.read()
    except OSError:
        return False


def state_of(data, old, new):
    """What one bulletin read back from the image is."""
    if data is None:
        return "missing"
    if data == new:
        return "new"
    if data == old:
        return "old"
    if not data:
        return "empty"
    if b"\0" * 512 in data:
        return "zero-filled"
    if new.startswith(data) or old.startswith(data):
        return "truncated"
    return "other"


def plan(boards, disks, moments, trials):
    """The trials, the longest first so that the guests end together; the
    cuts during the run last, when the run's length in the guest is known."""
    order = sorted(moments, key=lambda m: (m == "during", -(int(m.split(":")[1])
                                                           if m.startswith("after:") else 1)))
    planned = []
    for moment in order:
        for repeat in range(1, trials + 1):
            for board in boards:
                for disk in disks:
                    planned.append(Trial(len(planned) + 1, board, disk, moment, repeat))
    return planned


def table(trials, boards, disks, moments):
    """The outcomes per case and moment, as Markdown."""
    lines = ["| Board | Disk | Power cut | Cuts | New pair | Old pair | Not whole | "
             "Hidden leftovers |",
             "|---|---|---|---|---|---|---|---|"]
    for board in boards:
        for disk in disks:
            for moment in moments:
                cell = [t for t in trials if t.case == (board, disk) and t.moment == moment]
                if not cell:
                    continue
                new = sum(t.pair == "new" for t in cell)
                old = sum(t.pair == "old" for t in cell)
                broken = {}
                for t in cell:
                    if t.pair not in ("new", "old"):
                        what = (", ".join(f"{f} {t.states[f]}" for f in FLAVOURS)
                                if t.states else "no cut")
                        broken[what] = broken.get(what, 0) + 1
                not_whole = "; ".join(f"{count} × {what}" for what, count in broken.items())
                name = describe_moment(moment)
                if moment == "during":
                    running = sum(t.event("CUT") is not None and
                                  t.event("CUT").get("running") == "yes" for t in cell)
                    name += f" ({running} of {len(cell)} while it ran)"
                lines.append(f"| {board} | {disk} | {name} | {len(cell)} | {new} | {old} | "
                             f"{not_whole or 0} | {sum(len(t.leftovers) > 0 for t in cell)} |")
    return "\n".join(lines) + "\n"


def guests_in_memory():
    """How many guests the memory holds at once, each with QEMU's own share."""
    try:
        with open("/proc/meminfo") as f:
            available = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable"))
        return max(1, available // 1024 // (GUEST_MIB + 128))
    except (OSError, StopIteration):
        return 1


def default_jobs():
    return max(1, min((os.cpu_count() or 1) - 1, guests_in_memory()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--trials", type=int,
                        default=int(os.environ.get("QUELT_POWER_CUT_TRIALS", CI_TRIALS)))
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("QUELT_POWER_CUT_JOBS", 0)) or default_jobs())
    parser.add_argument("--boards", default=",".join(BOARDS))
    parser.add_argument("--disks", default=",".join(DISKS))
    parser.add_argument("--moments", default=",".join(MOMENTS))
    parser.add_argument("--table")
    args = parser.parse_args()
    boards = args.boards.split(",")
    disks = args.disks.split(",")
    moments = args.moments.split(",")

    found = tools()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work)
    shutil.rmtree(os.path.join(work, "trials"), ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    if not direct_io_works(work):
        linux_guest.skip(f"the work folder's file system has no O_DIRECT, which cache=none needs")
    seed = int(os.environ.get("QUELT_POWER_CUT_SEED", random.SystemRandom().randrange(1 << 30)))
    started = time.monotonic()
    boot = build_initramfs(found, build, work)
    date, made = make_boards(found, build, work, boards)
    runner = Runner(found, boot, date, made, work, args.jobs)
    trials = plan(boards, disks, moments, args.trials)
    runner.total = len(trials)
    print(f"{len(trials)} power cuts, {args.jobs} guests at a time, seed {seed}; kernel "
          f"{found['kernel'].release}, {qemu_version(found['qemu'])}", flush=True)
    # Guests that wait for their moment take no processor: more of them live
    # at once than there are processors, as many as the memory holds.
    alive = max(args.jobs, min(4 * args.jobs, guests_in_memory(), 32))
    with concurrent.futures.ThreadPoolExecutor(max_workers=alive) as pool:
        done = list(pool.map(lambda t: runner.trial(t, seed), trials))
    result = table(done, boards, disks, moments)
    print()
    print(result)
    if args.table:
        with open(args.table, "w") as out:
            out.write(result)
    failed = [t for t in done if t.problems]
    elapsed = time.monotonic() - started
    for t in failed:
        print(f"FAIL {t.label}: {'; '.join(t.problems)} (logs in trials/{t.number:04d})")
    print(f"{len(done) - len(failed)} of {len(done)} power cuts left a whole pair, the new one "
          f"after a run that had ended with code 0; {elapsed:.0f} s; logs in {work}")
    return 1 if failed else 0


def qemu_version(qemu):
    out = subprocess.run([qemu, "--version"], capture_output=True, text=True).stdout
    match = re.search(r"version (\S+)", out)
    return f"QEMU {match.group(1) if match else 'unknown'}"


if __name__ == "__main__":
    sys.exit(main())
