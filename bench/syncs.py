#!/usr/bin/env python3
"""What the bulletins' syncs cost, and how a quiet run compares with the least
that a durable run must do: quiet runs with the program's syncs, with them
turned into no-ops by eatmydata's preloaded library (which the program, linked
to the C library dynamically, takes like any other), and the synced floor
(quelt-floor --sync, bench/floor.c: the same reads, the bulletins' bytes
written, each new file synced, both renamed over their bulletins, then their
directory synced, each step after the one before). Side by side, in turn:

  - In a guest (the host's Debian kernel in QEMU under emulation, as the
    power-cut test boots it): on its virtio disk, ext4 with cache=none, where
    every sync waits until the host has the data, and on a tmpfs, on the
    example board and the power-cut test's large one (bulletins of 5.9 MB
    each). Times are the guest's, so the program's own work is slowed by the
    emulation; what a sync adds is the difference between the columns.
  - On the host, timed in turn by quelt-compare: on a tmpfs, where a sync has
    nothing to do, and on the file system of the build folder, on the
    example board, the power-cut test's large one and the bulletin
    benchmark's large one (`million`: 1,000,000 records of each kind,
    bulletins of 147 MB each).

    bench/syncs.py [BUILD_DIR] [--before BUILD] [--rounds N] [--host-rounds N]
                   [--million-rounds N] [--tmpfs DIR] [--boards LIST]
                   [--host-boards LIST] [--no-guest] [--no-host]

--before BUILD adds another way everywhere: the quelt of another build, such
as one of the commit before a change to the syncs (eatmydata's library has a
cost of its own, at each file call).

Needs QEMU, Debian's kernel, busybox-static, e2fsprogs (as the power-cut test)
and eatmydata; says what is missing and exits with 77 otherwise.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# The modules come from the source tree, which is left without compiled copies of them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests", "power_cut"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "linux_guest"))
import linux_guest  # noqa: E402
import power_cut  # noqa: E402

EATMYDATA = "/usr/lib/x86_64-linux-gnu/libeatmydata.so"
GUEST_MIB = 512
IMAGE_MIB = 256
# Boards of the host's alone, too large for the guest's disk: the bulletin
# benchmark's large board.
HOST_BOARDS = {"million": ["--size", "1000000"]}
TITLES = {"with": "with syncs", "without": "eatmydata", "before": "--before",
          "floor": "floor, synced"}


def guest_figures(found, build, work, boards, rounds, before):
    boot = power_cut.build_initramfs(found, build, work, eatmydata=EATMYDATA,
                                     before=os.path.join(before, "quelt") if before else None,
                                     floor=os.path.join(build, "quelt-floor"))
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    date = power_cut.utc_date()
    for name in boards:
        power_cut.add_board(build, tree, name, date)
    image = os.path.join(work, "bench.img")
    power_cut.make_image(found, tree, image, IMAGE_MIB)
    shutil.rmtree(tree)
    serial = os.path.join(work, "bench-serial.log")
    append = (f"console=ttyS0 quiet loglevel=5 panic=-1 mitigations=off quelt.mode=bench "
              f"quelt.rounds={rounds}")
    subprocess.run([found["qemu"], "-accel", "tcg", "-m", str(GUEST_MIB), "-smp", "1",
                    "-no-reboot", "-nodefaults", "-display", "none", "-serial", f"file:{serial}",
                    *boot, "-append", append,
                    "-drive", f"file={image},if=virtio,format=raw,cache=none",
                    "-rtc", f"base={date.isoformat()}T12:00:00"],
                   stdin=subprocess.DEVNULL, check=True, timeout=3600)
    times = {}
    label = None
    done = False
    with open(serial, errors="replace") as log:
        for line in log:
            if "@@ " not in line:
                continue
            words = line.split("@@ ", 1)[1].split()
            if words[0] == "FAIL":
                sys.exit("syncs.py: the guest failed: " + " ".join(words[1:]))
            if words[0] == "TIMING":
                label = tuple(word.split("=", 1)[1] for word in words[1:])
            elif words[0] == "RAN" and label:
                fields = dict(word.split("=", 1) for word in words[1:])
                times.setdefault(label, []).append(float(fields["ms"]))
                label = None
            elif words[0] == "DONE":
                done = True
    os.remove(image)
    if not done:
        sys.exit(f"syncs.py: the guest did not finish; see {serial}")
    return times


def print_guest(times, boards, kinds):
    """Medians with quartiles, what the syncs add to the median of each other
    way of the program, and the run with syncs over the floor, round by round
    (the ways of a round run one after the other)."""
    print("== in the guest: quelt /Q, median of the rounds (quartiles), ms")
    others = [kind for kind in kinds[1:] if kind != "floor"]
    print(f"{'board':<8} {'where':<13}" + "".join(f"{TITLES[k]:>24}" for k in kinds) +
          "".join(f"{'adds to ' + TITLES[k]:>20}" for k in others) +
          (f"{'with/floor':>26}" if "floor" in kinds else ""))
    for board in boards:
        for where, label in (("disk", "ext4, virtio"), ("tmpfs", "tmpfs")):
            line = f"{board:<8} {label:<13}"
            medians = {}
            for kind in kinds:
                values = sorted(times[(board, where, kind)])
                medians[kind] = statistics.median(values)
                low, high = quartiles(values)
                line += f"{medians[kind]:>9.1f} ({low:6.1f} to {high:6.1f})"
            for kind in others:
                line += f"{medians['with'] - medians[kind]:>+20.1f}"
            if "floor" in kinds:
                ratios = sorted(w / f for w, f in zip(times[(board, where, "with")],
                                                      times[(board, where, "floor")]))
                low, high = quartiles(ratios)
                line += f"{statistics.median(ratios):>12.2f} ({low:4.2f} to {high:4.2f})"
            print(line)


def quartiles(values):
    if len(values) < 4:
        return values[0], values[-1]
    cuts = statistics.quantiles(values, n=4)
    return cuts[0], cuts[2]


def add_host_board(build, root, name, date, folder):
    """A board under root/boards/FOLDER: the power-cut test's boards as it
    makes them, the host's own (HOST_BOARDS) written by quelt-board, each with
    the bulletins of a run in place."""
    if name in power_cut.BOARDS:
        power_cut.add_board(build, root, name, date, folder=folder)
        return
    board = os.path.join(root, "boards", folder)
    for part in ("text", "ra", "fd", "bulletins", "www"):
        os.makedirs(os.path.join(board, part))
    examples = os.path.join(SOURCE, "examples", "board")
    for template in sorted(os.listdir(examples)):
        if template[-4:] in (".ANS", ".ASC"):
            shutil.copy(os.path.join(examples, template), os.path.join(board, "text"))
    power_cut.run([os.path.join(build, "quelt-board"), "--ra", os.path.join(board, "ra"),
                   "--fd", os.path.join(board, "fd"), "--bulletin-path", "../bulletins",
                   "--date", date.isoformat(), *HOST_BOARDS[name]])
    power_cut.quelt(build, board)


def floor_command(build, board, sizes):
    """quelt-floor --sync on a board: its reads, and bulletins of `sizes`."""
    inputs = [os.path.join(board, "ra", "LASTCALL.BBS"),
              os.path.join(board, "fd", "INBOUND.HIS"), os.path.join(board, "fd", "OUTBOUND.HIS")]
    text = os.path.join(board, "text")
    inputs += [os.path.join(text, name) for name in sorted(os.listdir(text))
               if name[-4:] in (".ANS", ".ASC")]
    bulletins = os.path.join(board, "bulletins")
    return [os.path.join(build, "quelt-floor"), "--sync",
            os.path.join(bulletins, "QUELT.ANS"), str(sizes["ANS"]),
            os.path.join(bulletins, "QUELT.ASC"), str(sizes["ASC"]), *inputs]


def host_figures(build, boards, rounds_of, folder, where, before):
    """quelt-compare of the ways, each on a copy of the board of its own, so
    that each run replaces the bulletins of the same way's run before it, as
    every night's run replaces the night's before."""
    date = power_cut.utc_date()
    for name in boards:
        root = tempfile.mkdtemp(prefix="quelt-syncs-", dir=folder)
        try:
            ways = [("with", [], f"{build}/quelt"),
                    ("eatmydata", [f"LD_PRELOAD={EATMYDATA}"], f"{build}/quelt")]
            if before:
                ways.append(("before", [], f"{before}/quelt"))
            command = [os.path.join(build, "quelt-compare"), str(rounds_of(name))]
            for label, preload, program in ways + [("floor", [], None)]:
                add_host_board(build, root, name, date, f"{name}-{label}")
                board = os.path.join(root, "boards", f"{name}-{label}")
                if program is None:
                    made = os.path.join(root, "boards", f"{name}-with", "bulletins")
                    sizes = {flavour: os.path.getsize(os.path.join(made, f"QUELT.{flavour}"))
                             for flavour in power_cut.FLAVOURS}
                    command += ["--", label, f"{board}/text", *floor_command(build, board, sizes)]
                    continue
                command += ["--", label, f"{board}/text", f"RA={board}/ra", f"FD={board}/fd",
                            "TZ=UTC", *preload, program, "/Q"]
            report = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            print(f"== on the host, {where}, {name} board: with syncs, without, and the floor")
            print(report.rstrip())
        finally:
            shutil.rmtree(root)


def file_system_type(folder):
    return subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True,
                          text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--host-rounds", type=int, default=51)
    parser.add_argument("--million-rounds", type=int, default=15)
    parser.add_argument("--tmpfs", default="/dev/shm")
    parser.add_argument("--boards", default="example,large")
    parser.add_argument("--host-boards", default="example,large,million")
    parser.add_argument("--before")
    parser.add_argument("--no-guest", action="store_true")
    parser.add_argument("--no-host", action="store_true")
    args = parser.parse_args()
    boards = args.boards.split(",")
    host_boards = args.host_boards.split(",")
    build = os.path.abspath(args.build)
    for program in ("quelt", "quelt-board", "quelt-compare", "quelt-floor"):
        if not os.access(os.path.join(build, program), os.X_OK):
            sys.exit(f"syncs.py: {build}/{program} is missing; build the default target first")
    before = os.path.abspath(args.before) if args.before else None
    if before and not os.access(os.path.join(before, "quelt"), os.X_OK):
        sys.exit(f"syncs.py: {before}/quelt is missing")
    if not os.path.exists(EATMYDATA):
        linux_guest.skip("eatmydata is not installed (Debian: eatmydata)")
    work = os.path.join(build, "bench-syncs")
    os.makedirs(work, exist_ok=True)

    def rounds_of(name):
        return args.million_rounds if name in HOST_BOARDS else args.host_rounds

    print(f"machine: {os.cpu_count()} processors, load average "
          f"{' '.join(f'{load:.1f}' for load in os.getloadavg())}")
    if not args.no_guest:
        found = power_cut.tools()
        if not power_cut.direct_io_works(work):
            linux_guest.skip("the build folder's file system has no O_DIRECT, which cache=none "
                             "needs")
        print(f"guest: kernel {found['kernel'].release}, {power_cut.qemu_version(found['qemu'])}, "
              f"{GUEST_MIB} MiB, one processor")
        times = guest_figures(found, build, work, boards, args.rounds, before)
        print_guest(times, boards,
                    ["with", "without"] + (["before"] if before else []) + ["floor"])
    if args.no_host:
        return 0
    if file_system_type(args.tmpfs) == "tmpfs":
        host_figures(build, host_boards, rounds_of, args.tmpfs, f"tmpfs ({args.tmpfs})", before)
    else:
        print(f"== on the host: {args.tmpfs} is not a tmpfs; --tmpfs DIR names one")
    host_figures(build, host_boards, rounds_of, work,
                 f"the build folder ({file_system_type(work)})", before)
    return 0


if __name__ == "__main__":
    sys.exit(main())
