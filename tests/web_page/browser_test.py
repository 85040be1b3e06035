#!/usr/bin/env python3
"""The bulletin's web page in a real browser, served by a real web server.

quelt-page-boards writes the pages of a table of boards (the example board,
callers and boards named with each kind of markup, credit names of every
length, a template of cursor moves, a board of plain templates alone) with the
screen model's cells of each. Debian's nginx serves them on 127.0.0.1, on a
free port, from a configuration in a temporary folder that includes the
snippet that QUELT.DOC gives (examples/web/nginx.conf); Debian's Chromium,
driven through chromium-driver by Selenium, loads each page, and for each:

  - every row's text and every cell's colour, background and blink are the
    model's, each cell in its column of the grid and each row on one line;
    blinking cells are hidden in the second half of the blink, and stand
    still where the reader asks for less motion;
  - the title, the language, only the page's own elements, no script, no
    event attribute, nothing loaded, nothing refused by the page's policy;
  - the page passes Debian's tidy without error or warning;
  - the server sends it as UTF-8 HTML with the snippet's headers, and never a
    hidden file of the page's directory.

On the example board it also checks that block glyphs join (no gap of the
background between the rows of the header's box) and that on a phone's screen
360 pixels wide the page does not grow wider than the screen and the rows
scroll sideways, whole.

    browser_test.py QUELT_PAGE_BOARDS SOURCE_DIR WORK_DIR [--screenshot PNG]

With --screenshot the example board's page is saved as a picture (the
README's docs/images/web-page.png) and nothing else is checked.

The settings QUELT_CHROMIUM and QUELT_CHROMEDRIVER name the browser and its
driver where they are not chromium and chromedriver on the PATH. Exit status
0 when every check holds, 1 when one fails, 77 (skipped) when a tool is
missing.
"""

import base64
import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIPPED = 77

# The VGA's 16 colours, as the page must show them.
VGA = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
BLANKS = (" ", "\u00a0")
ELEMENTS = {"HTML", "HEAD", "META", "TITLE", "STYLE", "BODY", "PRE", "SPAN"}


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def debian_python():
    """Selenium is Debian's python3-selenium: run under Debian's Python."""
    try:
        import selenium  # noqa: F401
        return
    except ImportError:
        pass
    debian = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.access(debian, os.X_OK):
        os.execv(debian, [debian] + sys.argv)
    skip("python3-selenium is not installed (apt-get install python3-selenium)")


def program(setting, names, package):
    given = os.environ.get(setting)
    if given:
        if os.access(given, os.X_OK):
            return given
        skip(f"{setting}={given} is no program")
    for name in names:
        found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")
        if found:
            return found
    skip(f"{names[0]} is not installed (apt-get install {package})")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on 127.0.0.1, the pages' folder under /bbs/ with QUELT.DOC's snippet."""

    def __init__(self, nginx, snippet, www, folder):
        self.folder = folder
        for attempt in range(5):
            self.port = free_port()
            config = os.path.join(folder, "nginx.conf")
            temp = os.path.join(folder, "temp")
            os.makedirs(temp, exist_ok=True)
            with open(config, "w") as out:
                out.write(f"""
daemon off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        location /bbs/ {{
            alias {www}/;
            include {snippet};
        }}
    }}
}}
""")
            self.process = subprocess.Popen([nginx, "-c", config, "-p", folder],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                    return
                except OSError:
                    time.sleep(0.05)
            self.stop()
        raise RuntimeError("nginx did not start: " + self.errors())

    def errors(self):
        try:
            with open(os.path.join(self.folder, "error.log")) as log:
                return log.read()
        except OSError:
            return ""

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        headers = {name.lower(): value for name, value in response.getheaders()}
        connection.close()
        return response.status, headers, body

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_browser(chromium, chromedriver, folder, width, height):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    arguments = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + folder,
                 f"--window-size={width},{height}", "--hide-scrollbars"]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        arguments.append("--no-sandbox")
    for argument in arguments:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(chromedriver), options=options)


# Every character of the <pre>, row by row: the letter, its element's colour,
# background and animation, and where it stands.
EXTRACT = """
const pre = document.querySelector('pre');
const rows = [[]];
const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
const range = document.createRange();
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const style = getComputedStyle(node.parentElement);
  const text = node.data;
  for (let i = 0; i < text.length;) {
    const code = text.codePointAt(i);
    const length = code > 0xFFFF ? 2 : 1;
    if (code === 10) {
      rows.push([]);
    } else {
      range.setStart(node, i);
      range.setEnd(node, i + length);
      const rect = range.getBoundingClientRect();
      rows[rows.length - 1].push([String.fromCodePoint(code), style.color,
                                  style.backgroundColor, style.animationName,
                                  rect.left, rect.top, rect.height]);
    }
    i += length;
  }
}
return rows;
"""

# What the page is made of, beside its text.
INSPECT = """
const all = Array.from(document.querySelectorAll('*'));
const events = [];
for (const element of all) {
  for (const attribute of element.attributes) {
    if (attribute.name.startsWith('on')) events.push(element.tagName + ' ' + attribute.name);
  }
}
return {
  title: document.title,
  lang: document.documentElement.lang,
  tags: Array.from(new Set(all.map(e => e.tagName))),
  scripts: document.scripts.length,
  events: events,
  resources: performance.getEntriesByType('resource').map(r => r.name),
  preBackground: getComputedStyle(document.querySelector('pre')).backgroundColor,
};
"""


def rgb(css):
    """(r, g, b) of a computed colour; None for transparent."""
    inside = css[css.index("(") + 1:css.index(")")]
    parts = [float(p) for p in inside.replace("/", ",").split(",")]
    if len(parts) == 4 and parts[3] == 0:
        return None
    return tuple(int(round(p)) for p in parts[:3])


def read_cells(path):
    rows = []
    with open(path, encoding="utf-8") as cells:
        for line in cells:
            letters, attributes = line.rstrip("\n").split("\t")
            rows.append([(letters[i], int(attributes[2 * i:2 * i + 2], 16)) for i in range(80)])
    return rows


def shows_nothing(letter, attribute):
    return letter in BLANKS and (attribute >> 4) & 7 == 0


class Checks:
    def __init__(self):
        self.failures = []

    def fail(self, board, what):
        self.failures.append(f"{board}: {what}")
        print(f"FAILED: {board}: {what}", flush=True)

    def cells(self, board, model, shown, background):
        """The rows as the browser shows them against the model's cells."""
        wrong = 0
        page_rows = len(shown)
        if page_rows > len(model):
            self.fail(board, f"the page has {page_rows} rows, the model {len(model)}")
            return
        for number, row in enumerate(model):
            if number >= page_rows:
                if not all(shows_nothing(l, a) for l, a in row):
                    self.fail(board, f"row {number + 1} is not on the page")
                continue
            line = shown[number]
            for column, (letter, attribute) in enumerate(row):
                if column >= len(line):
                    if not shows_nothing(letter, attribute):
                        wrong += 1
                        if wrong <= 5:
                            self.fail(board, f"row {number + 1} ends before column {column + 1}, "
                                      f"which shows {letter!r} in {attribute:02x}")
                    continue
                got, colour, back, animation = line[column][:4]
                foreground = VGA[(attribute & 0x0F)]
                expected_back = VGA[(attribute >> 4) & 7]
                shown_back = rgb(back) or background
                blank = letter in BLANKS
                problems = []
                if got != letter:
                    problems.append(f"{got!r} for {letter!r}")
                if shown_back != expected_back:
                    problems.append(f"background {shown_back} for {expected_back}")
                if not blank and rgb(colour) != foreground:
                    problems.append(f"colour {colour} for {foreground}")
                if not blank and (animation == "k") != bool(attribute & 0x80):
                    problems.append(f"animation {animation} for blink {bool(attribute & 0x80)}")
                if problems:
                    wrong += 1
                    if wrong <= 5:
                        self.fail(board, f"row {number + 1}, column {column + 1}: "
                                  + ", ".join(problems))
        if wrong > 5:
            self.fail(board, f"{wrong} cells in all show otherwise than the model")

    def grid(self, board, shown):
        """Each cell in its column of a monospace grid, each row on one line."""
        # The advance of a column, over the longest row.
        longest = max(shown, key=len, default=[])
        if len(longest) < 2:
            return
        advance = (longest[-1][4] - longest[0][4]) / (len(longest) - 1)
        origin = longest[0][4]
        pitch = None
        previous_top = None
        for number, line in enumerate(shown):
            if not line:
                continue
            top = line[0][5]
            for column, cell in enumerate(line):
                if abs(cell[5] - top) > 0.5:
                    self.fail(board, f"row {number + 1} wraps at column {column + 1}")
                    return
                if abs(cell[4] - (origin + column * advance)) > 0.5:
                    self.fail(board, f"row {number + 1}, column {column + 1} stands at "
                              f"{cell[4]:.2f}, not in the grid's column at "
                              f"{origin + column * advance:.2f}")
                    return
            if previous_top is not None:
                step = (top - previous_top[1]) / (number - previous_top[0])
                if pitch is None:
                    pitch = step
                elif abs(step - pitch) > 0.5:
                    self.fail(board, f"row {number + 1} stands off the rows' pitch")
                    return
            previous_top = (number, top)


def png_pixels(data):
    """Width, height and a pixel function of an 8-bit RGB or RGBA PNG, not interlaced."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at = 8
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and colour in (2, 6) and interlace == 0
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else up_left)) & 255
        rows.append(line)
        previous = line

    def pixel(x, y):
        return tuple(rows[y][x * channels:x * channels + 3])
    return width, height, pixel


def check_blocks_join(checks, driver, shown):
    """The header's box: the blue of its top row's lower half blocks, its middle
    row's full block and its bottom row's upper half blocks meets without a
    line of the black background between them."""
    rows = [i for i, line in enumerate(shown) if len(line) > 2 and line[1][0] == "\u2588"]
    if not rows or rows[0] == 0 or rows[0] + 1 >= len(shown):
        checks.fail("example", "no header box of block glyphs on the page")
        return
    middle = rows[0]
    cell = shown[middle][1]
    scale = driver.execute_script("return window.devicePixelRatio")
    width, height, pixel = png_pixels(base64.b64decode(driver.get_screenshot_as_base64()))
    x = int((cell[4] + 2) * scale)
    top = int(shown[middle - 1][1][5] * scale + shown[middle - 1][1][6] * scale * 0.6)
    bottom = int((shown[middle + 1][1][5] + shown[middle + 1][1][6] * 0.4) * scale)
    blue = VGA[1]
    gaps = [y for y in range(top, min(bottom, height)) if pixel(x, y) != blue]
    if gaps:
        checks.fail("example", f"the box's blocks do not join: pixels {gaps[:5]} of column {x} "
                    f"between {top} and {bottom} are not blue")


def check_phone(checks, driver, url):
    """A phone's screen of 360 CSS pixels: the page no wider than it, the
    rows scrolled sideways in the <pre>, each still on one line."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})
    driver.get(url)
    sizes = driver.execute_script("""
        const pre = document.querySelector('pre');
        return [document.documentElement.scrollWidth, window.innerWidth,
                pre.scrollWidth, pre.clientWidth];""")
    page_width, screen_width, pre_width, pre_shown = sizes
    if page_width > screen_width:
        checks.fail("phone", f"the page is {page_width} pixels wide on a screen of {screen_width}")
    if pre_width <= pre_shown:
        checks.fail("phone", "the rows do not scroll sideways")
    shown = driver.execute_script(EXTRACT)
    Checks.grid(checks, "phone", shown)
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_page(checks, driver, server, work, board, www):
    url = f"http://127.0.0.1:{server.port}/bbs/{board}.html"
    status, headers, body = server.get(f"/bbs/{board}.html")
    if status != 200:
        checks.fail(board, f"the server answers {status}")
        return None
    if headers.get("content-type") != "text/html; charset=utf-8":
        checks.fail(board, f"sent as {headers.get('content-type')}")
    for header in ("content-security-policy", "x-content-type-options", "cache-control"):
        if header not in headers:
            checks.fail(board, f"sent without {header}")
    with open(os.path.join(www, board + ".html"), "rb") as page:
        if page.read() != body:
            checks.fail(board, "the server sends other bytes than the page's")

    tidy = subprocess.run(["tidy", "-q", "-e", "-utf8", os.path.join(www, board + ".html")],
                          capture_output=True, text=True)
    if tidy.returncode != 0 or tidy.stdout or tidy.stderr:
        checks.fail(board, "tidy: " + (tidy.stderr + tidy.stdout).strip().replace("\n", "; "))

    model = read_cells(os.path.join(work, board + ".cells"))
    with open(os.path.join(work, board + ".title"), encoding="utf-8") as title:
        expected_title = title.read()

    # Colours stand still where the reader asks for less motion; blinking
    # runs otherwise.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    driver.get(url)
    still = driver.execute_script(EXTRACT)
    made = driver.execute_script(INSPECT)
    background = rgb(made["preBackground"])
    if background != VGA[0]:
        checks.fail(board, f"the page's background is {made['preBackground']}")
    moving_anywhere = [c for line in still for c in line if c[3] != "none"]
    if moving_anywhere:
        checks.fail(board, f"{len(moving_anywhere)} cells blink though the reader asks for less "
                    "motion")
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    driver.get(url)
    moving = driver.execute_script(EXTRACT)
    # The glyph of a blinking cell is hidden in the second half of the blink.
    hidden = driver.execute_script("""
        for (const a of document.getAnimations()) { a.pause(); a.currentTime = 300; }
        return Array.from(document.querySelectorAll('.k')).map(e => getComputedStyle(e).color);""")
    if any(rgb(colour) is not None for colour in hidden):
        checks.fail(board, f"a blinking glyph shows in the blink's second half: {hidden[:3]}")

    if len(still) != len(moving) or any(len(a) != len(b) for a, b in zip(still, moving)):
        checks.fail(board, "the rows differ with and without motion")
    combined = [[s[:3] + [m[3]] + s[4:] for s, m in zip(a, b)] for a, b in zip(still, moving)]
    checks.cells(board, model, combined, background)
    checks.grid(board, still)

    if made["title"] != expected_title:
        checks.fail(board, f"the title is {made['title']!r}, not {expected_title!r}")
    if made["lang"] != "en":
        checks.fail(board, f"the language is {made['lang']!r}")
    if not set(made["tags"]) <= ELEMENTS:
        checks.fail(board, f"elements of its own: {sorted(set(made['tags']) - ELEMENTS)}")
    if made["scripts"] or made["events"]:
        checks.fail(board, f"scripts {made['scripts']}, event attributes {made['events']}")
    if made["resources"]:
        checks.fail(board, f"loads {made['resources']}")
    for entry in driver.get_log("browser"):
        if "favicon.ico" not in entry.get("message", ""):
            checks.fail(board, f"the browser says: {entry.get('message')}")
    return still


def main():
    debian_python()
    arguments = sys.argv[1:]
    screenshot = None
    if "--screenshot" in arguments:
        at = arguments.index("--screenshot")
        screenshot = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) != 3:
        print(__doc__)
        return 2
    boards_tool, source, work = arguments
    chromium = program("QUELT_CHROMIUM", ["chromium", "chromium-browser"], "chromium")
    chromedriver = program("QUELT_CHROMEDRIVER", ["chromedriver"], "chromium-driver")
    nginx = program("QUELT_NGINX", ["nginx"], "nginx-light")
    if screenshot is None:
        program("QUELT_TIDY", ["tidy"], "tidy")

    # Pages that nginx's workers (nobody, under root) may read: a folder
    # open to all, and pages readable by all, as the run makes them.
    folder = tempfile.mkdtemp(prefix="quelt-web-")
    os.chmod(folder, 0o755)
    pages = os.path.join(folder, "pages")
    made = subprocess.run([boards_tool, pages], capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stdout + made.stderr)
        print("FAILED: quelt-page-boards did not write the boards")
        return 1
    with open(os.path.join(pages, "boards")) as listing:
        boards = listing.read().split()
    www = os.path.join(pages, "www")
    # A new page of a run that has not yet taken the old one's place.
    with open(os.path.join(www, ".index.html.a1b2c3"), "w") as hidden:
        hidden.write("<!DOCTYPE html><title>half written</title>\n")

    server = None
    driver = None
    checks = Checks()
    try:
        server = Nginx(nginx, os.path.join(source, "examples", "web", "nginx.conf"), www,
                       os.path.join(folder, "nginx"))
        browser_folder = os.path.join(folder, "chromium")
        os.makedirs(browser_folder)
        try:
            driver = start_browser(chromium, chromedriver, browser_folder, 900, 1200)
        except Exception as error:  # noqa: BLE001 (the driver's own errors)
            skip(f"chromium does not start under chromedriver: {str(error).splitlines()[0]}")
        if screenshot is not None:
            # Still, so that the picture does not depend on the moment of the blink.
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
            driver.get(f"http://127.0.0.1:{server.port}/bbs/example.html")
            driver.find_element("css selector", "pre").screenshot(screenshot)
            print(f"wrote {screenshot}")
            return 0

        status, _, _ = server.get("/bbs/.index.html.a1b2c3")
        if status == 200:
            checks.fail("server", "a hidden new page of the directory is served")
        for board in boards:
            shown = check_page(checks, driver, server, pages, board, www)
            if board == "example" and shown is not None:
                check_blocks_join(checks, driver, shown)
        check_phone(checks, driver, f"http://127.0.0.1:{server.port}/bbs/example.html")
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.stop()
            # Nothing but the refusal of the hidden file.
            errors = [line for line in server.errors().splitlines()
                      if "access forbidden by rule" not in line]
            if errors:
                checks.fail("server", "nginx says: " + "; ".join(errors))
        shutil.rmtree(folder, ignore_errors=True)

    print(f"{len(boards)} pages checked, {len(checks.failures)} failures")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
