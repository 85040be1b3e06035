#!/usr/bin/env python3
"""The mail sections from the log of a real binkd.

Runs two binkd daemons on 127.0.0.1, each on a port of its own, in a temporary
folder with configurations written here: the hub 2:280/1 and the node 2:280/2,
and a point of the hub, 2:280/1.5, that calls in. System names and locations
hold blanks and letters beyond ASCII, in UTF-8 and in Latin-1. Five more
points of the hub, 2:280/1.21 to 2:280/1.25, call in with Russian, Ukrainian
and Swedish names in UTF-8, CP866, CP1251, KOI8-R and Latin-1. The hub's log
then holds:

  inbound   a call that hangs up at once (the test's look whether the hub
            listens); the node's poll; the node and the point at once; the
            node with a wrong password; the node killed while it receives a
            large file; the five points
  outbound  the hub's call to the node; a call to 2:280/9, where nobody
            listens; a call to the node whose own session process is killed
            while it sends a large file (so the log has no end line for it)

Then quelt runs on that log (QUELT_BINKD_LOG) with today's date, which is the
one binkd wrote, once for each code page that a board may have
(QUELT_CODEPAGE), and its inbound and outbound sections are checked line for
line against what binkd's own lines say, parsed here on their own, and against
the sessions that were made. The names are expected in the board's code page
as Python's codecs write it: UTF-8 as UTF-8; any other text, on a Cyrillic
board, in the set that its system wrote it in; elsewhere in the set of the
board's region.

    binkd_test.py QUELT WORK_DIR

Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when
binkd is not installed or the day changes while the test runs.
"""

import datetime
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

SKIPPED = 77
WAIT_S = 30

HUB = "2:280/1"
NODE = "2:280/2"
POINT = "2:280/1.5"
NOBODY = "2:280/9"

# What each system says of itself, as the bytes of its configuration.
NODE_NAME = "Königsberg Mail ★".encode("utf-8")
NODE_PLACE = "Ålesund, Norge – Møre og Romsdal".encode("utf-8")
POINT_NAME = "Ellen's Pünktchen".encode("latin-1")
POINT_PLACE = "München, Bayern".encode("latin-1")

PASSWORD = "s3cret"

# The points that call in with names in the sets of their regions: address,
# the set, system name, location.
POINTS_OF_SETS = [
    ("2:280/1.21", "utf-8", "Станция Москва", "Москва, Россия"),
    ("2:280/1.22", "cp866", "Северный Ветер", "Санкт-Петербург"),
    ("2:280/1.23", "cp1251", "Київська Пошта", "Київ, Україна"),
    ("2:280/1.24", "koi8_r", "Тёмная Сторона", "Новосибирск, Россия"),
    ("2:280/1.25", "latin-1", "Fjällstugan", "Åre, Jämtland"),
]

# The code pages that a board may have, and the set in which its region's
# senders write what is no UTF-8 (None: Cyrillic, told apart from the text).
CODE_PAGES = {
    437: "latin-1", 737: "cp1253", 775: "cp1257", 850: "latin-1", 852: "cp1250",
    858: "latin-1", 860: "latin-1", 861: "latin-1", 863: "latin-1", 865: "latin-1",
    866: None, 1125: None,
}


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def flo_name(address):
    """The BinkleyTerm-style name of a node's file list: net and node in hex."""
    net, node = address.split(":")[1].split(".")[0].split("/")
    return f"{int(net):04x}{int(node):04x}.flo"


class Lab:
    def __init__(self, work, binkd):
        self.work = work
        self.binkd = binkd
        self.hub_port = free_port()
        self.node_port = free_port()
        self.nobody_port = free_port()  # nothing listens there
        self.hub_log = os.path.join(work, "hub", "binkd.log")
        self.node_log = os.path.join(work, "node", "binkd.log")
        self.daemons = []

    def file(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        return path

    def give(self, outbound, address, path):
        """Puts a file in the outbound for a node, in its file list."""
        with open(os.path.join(outbound, flo_name(address)), "w") as flo:
            flo.write(path + "\n")

    def folder(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def config(self, name, system, log, address, sysname, location, iport, nodes,
               outbound=None, extra=b""):
        """Writes a configuration of binkd; `nodes` are (address, "host:port" or "-", password)."""
        outbound = outbound or self.folder(system, "outbound")
        lines = [
            b"log " + log.encode(),
            b"loglevel 4",
            b"conlog 0",
            b"domain fidonet " + outbound.encode() + b" 2",
            b"address " + address.encode() + b"@fidonet",
            b'sysname "' + sysname + b'"',
            b'location "' + location + b'"',
            b'sysop "Sysop of ' + system.encode() + b'"',
            b"nodeinfo 115200,TCP,BINKP",
            b"iport " + str(iport).encode(),
            b"inbound " + self.folder(system, "inbound").encode(),
            b"inbound-nonsecure " + self.folder(system, "inbound-insecure").encode(),
        ]
        for node, host, password in nodes:
            lines.append(f"node {node}@fidonet {host} {password}".encode())
        path = os.path.join(self.folder(system), name)
        with open(path, "wb") as out:
            out.write(b"\n".join(lines) + b"\n" + extra)
        return path

    def hub_config(self, name, outbound=None, extra=b""):
        return self.config(name, "hub", self.hub_log, HUB + "@fidonet " + "2:280/100",
                           b"Lighthouse Hub", b"Harbour Town, Norway", self.hub_port,
                           [(NODE, f"127.0.0.1:{self.node_port}", PASSWORD),
                            (POINT, "-", "-"),
                            (NOBODY, f"127.0.0.1:{self.nobody_port}", "-")] +
                           [(address, "-", "-") for address, *_ in POINTS_OF_SETS],
                           outbound, extra)

    def node_config(self, name, password=PASSWORD):
        return self.config(name, "node", self.node_log, NODE, NODE_NAME, NODE_PLACE,
                           self.node_port, [(HUB, f"127.0.0.1:{self.hub_port}", password)],
                           self.folder("node", "outbound-" + name.split(".")[0]))

    def point_config(self, address=POINT, name=POINT_NAME, place=POINT_PLACE):
        system = "point" + address.split(".")[-1]
        return self.config("point.cfg", system, os.path.join(self.work, system, "binkd.log"),
                           address, name, place, free_port(),
                           [(HUB, f"127.0.0.1:{self.hub_port}", "-")])

    def start_daemon(self, config, port):
        process = subprocess.Popen([self.binkd, "-s", config], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.daemons.append(process)
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if process.poll() is not None:
                fail(f"binkd {config} ended at once with {process.returncode}")
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return
            time.sleep(0.05)
        fail(f"binkd {config} does not listen on {port}")

    def poll(self, config, address):
        """A binkd that calls `address` once and ends."""
        return subprocess.Popen([self.binkd, "-p", "-P", address, config],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def finish(self, *polls):
        for process in polls:
            try:
                process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                fail("a call of binkd does not end")

    def wait_for_line(self, log, pattern, after=0):
        """The first match of `pattern` in the log beyond byte `after`."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    f.seek(after)
                    match = re.search(pattern, f.read(), re.MULTILINE)
                if match:
                    return match
            time.sleep(0.05)
        fail(f"no line {pattern!r} in {log}")

    def size(self, log):
        return os.path.getsize(log) if os.path.exists(log) else 0

    def stop(self):
        for process in self.daemons:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.daemons:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def make_sessions(lab):
    # Files go out at a quarter of a megabyte a second, so that a transfer lasts.
    slow = b"limit-rate all 256k *\n"
    hub_outbound = lab.folder("hub", "outbound")
    lab.start_daemon(lab.hub_config("daemon.cfg", hub_outbound, slow), lab.hub_port)
    lab.start_daemon(lab.node_config("daemon.cfg"), lab.node_port)
    point = lab.point_config()
    node_poll = lab.node_config("poll.cfg")

    # The node polls the hub.
    lab.finish(lab.poll(node_poll, HUB))
    # The node polls again and gets a file; the point calls while it comes in.
    lab.give(hub_outbound, NODE, lab.file("medium.bin", 512 * 1024))
    start = lab.size(lab.hub_log)
    both = lab.poll(node_poll, HUB)
    lab.wait_for_line(lab.hub_log, rb"^. .{15} \[\d+\] sending \S+medium\.bin", start)
    lab.finish(both, lab.poll(point, HUB))
    # The node with a wrong password.
    lab.finish(lab.poll(lab.node_config("wrong.cfg", password="not-it"), HUB))

    # The hub calls the node; then 2:280/9, where nobody answers.
    lab.finish(lab.poll(lab.hub_config("call.cfg", lab.folder("hub", "outbound-call")), NODE))
    lab.finish(lab.poll(lab.hub_config("nobody.cfg", lab.folder("hub", "outbound-nobody")),
                        NOBODY))

    # The node polls while the hub has a large file for it; the node's session
    # process is killed as the file comes in.
    big = lab.file("big.bin", 4 * 1024 * 1024)
    lab.give(hub_outbound, NODE, big)
    node_start = lab.size(lab.node_log)
    hub_start = lab.size(lab.hub_log)
    victim = lab.poll(node_poll, HUB)
    receiving = lab.wait_for_line(lab.node_log, rb"^. .{15} \[(\d+)\] receiving big\.bin",
                                  node_start)
    time.sleep(0.3)
    os.kill(int(receiving.group(1)), signal.SIGKILL)
    lab.finish(victim)
    lab.wait_for_line(lab.hub_log, rb"^. .{15} \[\d+\] done \(from " +
                      re.escape(NODE.encode()) + rb"@fidonet, failed", hub_start)
    os.remove(os.path.join(hub_outbound, flo_name(NODE)))

    # The hub calls the node with a large file for it; the hub's own session
    # process is killed as the file goes out.
    call_outbound = lab.folder("hub", "outbound-killed")
    lab.give(call_outbound, NODE, big)
    hub_start = lab.size(lab.hub_log)
    caller = lab.poll(lab.hub_config("killed.cfg", call_outbound, slow), NODE)
    sending = lab.wait_for_line(lab.hub_log, rb"^. .{15} \[(\d+)\] sending \S+big\.bin",
                                hub_start)
    time.sleep(0.3)
    os.kill(int(sending.group(1)), signal.SIGKILL)
    lab.finish(caller)

    # The points whose names are in the sets of their regions, one after the other.
    for address, charset, name, place in POINTS_OF_SETS:
        lab.finish(lab.poll(lab.point_config(address, name.encode(charset),
                                             place.encode(charset)), HUB))
    lab.stop()


# binkd's line: level, "DD Mon HH:MM:SS", [pid], text.
LINE = re.compile(rb"^(.) (\d\d) ([A-Z][a-z]{2}) (\d\d):(\d\d):(\d\d) \[(\d+)\] ?(.*?)\r?$")
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


# The set that each system writes its names in, by its address.
SENT_IN = {address.encode(): charset
           for address, charset, *_ in [(NODE, "utf-8"), (POINT, "latin-1")] + POINTS_OF_SETS}


def shown(raw, code_page, sent_in):
    """A name as a board of the code page shows it, cut to 25 characters."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        # A code without a character in the set has no letter on the board either.
        text = raw.decode(CODE_PAGES[code_page] or sent_in, errors="replace")
    out = b""
    for character in text:
        try:
            out += character.encode(f"cp{code_page}")
        except UnicodeEncodeError:
            out += b"?"
    return out[:25]


def node_text(address):
    match = re.match(rb"(\d+):(\d+)/(\d+)(?:\.(\d+))?", address)
    zone, net, node, point = match.groups()
    text = b"%d:%d/%d" % (int(zone), int(net), int(node))
    return text + (b".%d" % int(point) if point and int(point) != 0 else b"")


def sessions_of(log, today):
    """binkd's sessions of the log, each with what its lines say."""
    sessions = []
    open_sessions = {}
    for number, raw in enumerate(log.split(b"\n")):
        match = LINE.match(raw)
        if not match:
            continue
        level, day, month, hour, minute, _, pid, text = match.groups()
        if (int(day), MONTHS.index(month.decode()) + 1) != (today.day, today.month):
            continue
        start = re.match(rb"(call to|incoming session with) ", text)
        if start:
            session = {"inbound": start.group(1) != b"call to", "time": hour + b":" + minute,
                       "lines": (number, None),
                       "sys": b"", "loc": b"", "addresses": [], "end": None,
                       "password_refused": False}
            sessions.append(session)
            open_sessions[pid] = session
            continue
        session = open_sessions.get(pid)
        if session is None:
            continue
        if text.startswith(b"SYS ") and "named" not in session:
            session["sys"] = text[4:]
            session["named"] = True
        elif text.startswith(b"LOC ") and "located" not in session:
            session["loc"] = text[4:]
            session["located"] = True
        elif text.startswith(b"addr: "):
            session["addresses"].append(node_text(text[6:]))
        elif text.startswith(b"done ("):
            session["end"] = b"OK" if b", OK, " in text else b"failed"
            session["lines"] = (session["lines"][0], number)
            del open_sessions[pid]
        elif level in b"?!" and re.search(rb"(?i)incorrect password|bad password", text):
            session["password_refused"] = True
    return sessions


def expected_lines(sessions, inbound, code_page):
    lines = b""
    for s in sessions:
        if s["inbound"] == inbound and s["addresses"] and not s["password_refused"]:
            sent_in = SENT_IN[s["addresses"][0]]
            lines += (b"  " + s["time"] + b"  " + shown(s["sys"], code_page, sent_in).ljust(25) +
                      b"  " + shown(s["loc"], code_page, sent_in).ljust(25) + b"  " +
                      s["addresses"][0] + b"\r\n")
    return lines


def check_sessions_made(sessions):
    """The sessions of the hub's log are the ones this test made."""
    def summary(s):
        return (s["addresses"][0].decode() if s["addresses"] else "-",
                s["end"].decode() if s["end"] else "no end",
                "refused" if s["password_refused"] else "")
    inbound = sorted(summary(s) for s in sessions if s["inbound"])
    outbound = [summary(s) for s in sessions if not s["inbound"]]
    # The first is the test's own look whether the hub listens: a call that
    # hangs up before it says anything.
    want_inbound = sorted([("-", "failed", ""), (NODE, "OK", ""), (NODE, "OK", ""),
                           (POINT, "OK", ""), (NODE, "failed", "refused"), (NODE, "failed", "")] +
                          [(address, "OK", "") for address, *_ in POINTS_OF_SETS])
    want_outbound = [(NODE, "OK", ""), ("-", "no end", ""), (NODE, "no end", "")]
    if inbound != want_inbound:
        fail(f"the hub's inbound sessions are {inbound}, not {want_inbound}")
    if outbound != want_outbound:
        fail(f"the hub's outbound sessions are {outbound}, not {want_outbound}")
    ended = [s["lines"] for s in sessions if s["end"]]
    if not any(a[0] < b[0] < a[1] for a in ended for b in ended):
        fail("no two sessions of the hub's log overlap")
    names = {s["sys"] for s in sessions}
    sent = [NODE_NAME, POINT_NAME] + [name.encode(charset)
                                      for _, charset, name, _ in POINTS_OF_SETS]
    if any(name not in names for name in sent):
        fail(f"binkd logged the names {names}, not each of {sent}")


def config_ra(bulletins):
    image = bytearray(6331)
    path = bulletins.encode()
    image[812] = len(path)
    image[813:813 + len(path)] = path
    credit = b"Lighthouse Hub"
    image[1258] = len(credit)
    image[1259:1259 + len(credit)] = credit
    return bytes(image)


def run_quelt(quelt, work, code_page):
    board = os.path.join(work, "board")
    ra = os.path.join(work, "ra")
    bulletins = os.path.join(work, "bulletins")
    for folder in (board, ra, bulletins):
        os.makedirs(folder, exist_ok=True)
    for name in ("INBOUND.ASC", "OUTBOUND.ASC", "ENTER.ASC"):
        with open(os.path.join(board, name), "wb") as out:
            out.write(b"<" + name.encode() + b">\r\n")
    with open(os.path.join(ra, "CONFIG.RA"), "wb") as out:
        out.write(config_ra(bulletins))
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RA": ra,
                   "QUELT_BINKD_LOG": os.path.join(work, "hub", "binkd.log"),
                   "QUELT_CODEPAGE": str(code_page)}
    run = subprocess.run([quelt, "/Q"], cwd=board, env=environment, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=WAIT_S)
    if run.returncode != 0 or run.stdout or run.stderr:
        fail(f"quelt ended with {run.returncode}: {run.stdout!r} {run.stderr!r}")
    with open(os.path.join(bulletins, "QUELT.ASC"), "rb") as f:
        bulletin = f.read()
    inbound = re.search(rb"<INBOUND\.ASC>\r\n(.*?)\r\n<ENTER\.ASC>", bulletin, re.S)
    outbound = re.search(rb"<OUTBOUND\.ASC>\r\n(.*?)\r\n *< This bulletin", bulletin, re.S)
    if not inbound or not outbound:
        fail(f"no mail sections in QUELT.ASC: {bulletin!r}")
    return inbound.group(1), outbound.group(1)


def compare(what, got, want, code_page):
    codec = f"cp{code_page}"
    if got != want:
        fail(f"{what} section on a board of code page {code_page}:\n  got\n{got.decode(codec)}\n"
             f"  expected\n{want.decode(codec)}")
    count = got.count(b"\n")
    print(f"{what} section on a board of code page {code_page}, {count} lines as binkd's log "
          "says:")
    print(got.decode(codec), end="")


def main():
    if len(sys.argv) != 3:
        fail("usage: binkd_test.py QUELT WORK_DIR")
    quelt, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    binkd = shutil.which("binkd") or ("/usr/sbin/binkd" if os.access("/usr/sbin/binkd", os.X_OK)
                                      else None)
    if binkd is None:
        skip("binkd is not installed (Debian: apt-get install binkd)")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    day = datetime.date.today()
    lab = Lab(work, binkd)
    try:
        make_sessions(lab)
    finally:
        lab.stop()
    with open(lab.hub_log, "rb") as f:
        log = f.read()
    sessions = sessions_of(log, day)
    check_sessions_made(sessions)
    for code_page in CODE_PAGES:
        inbound, outbound = run_quelt(quelt, work, code_page)
        if datetime.date.today() != day:
            skip("the day changed while the test ran: binkd's lines are of two dates")
        compare("inbound", inbound, expected_lines(sessions, True, code_page), code_page)
        compare("outbound", outbound, expected_lines(sessions, False, code_page), code_page)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
