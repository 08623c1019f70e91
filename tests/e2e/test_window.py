"""The installer window under Wine on a virtual X display: its size and frame, what it draws in each phase,
and the headless launch that shows no window.

Screenshots of every checked state are kept in KORVALE_BUILD_DIR/screenshots/ for a person to look at.
"""

import os
import random
import re
import shutil
import struct
import subprocess
import time
import zipfile
import zlib

import pytest

from conftest import BUILD, PrivateWine, virtual_display
from publish_bundle import publish_bundle, publish_launcher

# The module's Wine prefix lives on a display of its own: one worker runs all its tests and sets that up once.
pytestmark = pytest.mark.xdist_group("window")

WIDTH, HEIGHT = 520, 320
BACKGROUND = (42, 9, 13)
OUTLINE = (76, 20, 26)
FRAME = (96, 28, 35)
EDGE = (108, 34, 41)
TROUGH = (61, 16, 21)
FILL = (224, 56, 62)
SHADING = [(225, 61, 67), (227, 74, 79), (228, 84, 89), (229, 89, 94), (230, 94, 99)]
LOGO_TILE = (224, 56, 62)
LOGO_MARK = (255, 255, 255)
TRACK_LEFT, TRACK_LENGTH = 31, 458
FULL_TRACK = (TRACK_LEFT, TRACK_LEFT + TRACK_LENGTH)
BAR_ROW = 249  # a row through the fill's body (243..255)
TEXT_ROWS = range(201, 201 + 15)
READY = "Korvale is ready. Launch from the website to start."


def decode_png(data):
    """Pixels of an 8-bit RGB or RGBA PNG as (width, height, rows of (r, g, b) tuples)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour_type in (2, 6) and interlace == 0, "screenshot must be 8-bit RGB(A)"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if filter_type == 1:
                line[i] = (line[i] + left) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + up) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif filter_type == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class Shot:
    """A screenshot of the root window, read in the installer window's own coordinates."""

    def __init__(self, path, origin):
        self.path = path
        self.width, self.height, self.rows = decode_png(path.read_bytes())
        self.ox, self.oy = origin

    def at(self, x, y):
        return self.rows[self.oy + y][self.ox + x]

    def row(self, y, x0=0, x1=WIDTH):
        return [self.at(x, y) for x in range(x0, x1)]


def close_to(actual, expected, tolerance=2):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def runs(pixels, colour, x0=0):
    """(start, end) of each run of pixels of the colour, end exclusive, in window x."""
    found, start = [], None
    for i, p in enumerate(pixels + [None]):
        hit = p is not None and close_to(p, colour)
        if hit and start is None:
            start = i
        elif not hit and start is not None:
            found.append((x0 + start, x0 + i))
            start = None
    return found


def bright_columns(shot, rows, x0=0, x1=WIDTH, level=200):
    """Columns of the window holding a text-white pixel in the given rows (with a lower level, also the
    anti-aliased edges of small glyphs such as a full stop, which a proportional font draws in grey)."""
    return sorted({x for y in rows for x in range(x0, x1) if min(shot.at(x, y)) >= level})


class Display:
    """A virtual X display of our own, and the X tools that look at it."""

    def __init__(self, name, shots):
        self.name = name
        self.shots = shots

    def x(self, *command, check=True):
        return subprocess.run(command, env={**os.environ, "DISPLAY": self.name}, capture_output=True, text=True,
                              check=check, timeout=30)

    def windows(self, title):
        """X windows with exactly this title, as (id, x, y, width, height)."""
        found = []
        for wid in self.x("xdotool", "search", "--name", f"^{title}$", check=False).stdout.split():
            info = self.x("xwininfo", "-id", wid, check=False).stdout
            values = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                values[key] = value.strip()
            if "Width" in values and values.get("Map State") == "IsViewable":
                found.append((wid, int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                              int(values["Width"]), int(values["Height"])))
        return found

    def wait_window(self, title, run, size=None, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.windows(title) if size is None or w[3:] == size]
            if found:
                return found[0]
            assert run.process.poll() is None, f"the launcher ended before its window appeared:\n{run.log()}"
            time.sleep(0.1)
        pytest.fail(f"no window titled {title!r} appeared")

    def screenshot(self, name, window):
        path = self.shots / f"{name}.png"
        self.x("import", "-window", "root", f"PNG24:{path}")
        return Shot(path, window[1:3])

    def screenshot_showing(self, name, window, shows, timeout=30):
        """The first screenshot in which shows(shot) holds: the window draws at its own pace, which a loaded
        machine slows down. At the deadline, the last one, for the test's checks to say what it shows."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(name, window)
            if shows(shot) or time.monotonic() >= deadline:
                return shot
            time.sleep(0.1)

    def close(self, window):
        """Alt+F4 on the focused window, as a user closes a window without a title bar."""
        self.x("xdotool", "windowfocus", "--sync", window[0])
        self.x("xdotool", "key", "alt+F4")


@pytest.fixture(scope="module")
def display():
    shots = BUILD / "screenshots"
    shots.mkdir(exist_ok=True)
    with virtual_display() as name:
        yield Display(name, shots)


@pytest.fixture(scope="module")
def wine(display, tmp_path_factory):
    """These tests get a prefix whose desktop lives on the test display."""
    base = tmp_path_factory.mktemp("window-wine")
    private = PrivateWine(base / "prefix", base / "default-profile", {"DISPLAY": display.name})
    yield private
    private.close()


class Launch:
    """The launcher started on the display, its log going to a file."""

    def __init__(self, wine, display, profile, tmp_path, args=(), env=None, program=None):
        self.log_path = tmp_path / "launcher.log"
        self.log_file = open(self.log_path, "w")
        extra = {"DISPLAY": display.name, "KORVALE_LOG": "debug", **profile.env, **(env or {})}
        self.process = wine.start(program or wine.launcher, list(args), env=extra, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=self.log_file)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_log(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            assert self.process.poll() is None or text in self.log(), f"ended without {text!r}:\n{self.log()}"
            time.sleep(0.05)
        pytest.fail(f"no {text!r} in the log:\n{self.log()}")

    def wait(self, timeout=60):
        code = self.process.wait(timeout=timeout)
        self.log_file.close()
        return code

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.wait()


@pytest.fixture
def launch(wine, display, profile, tmp_path):
    started = []

    def start(args=(), env=None, program=None):
        started.append(Launch(wine, display, profile, tmp_path, args, env, program))
        return started[-1]

    yield start
    for one in started:
        one.stop()


@pytest.fixture
def publish(wine, service, tmp_path):
    """Publishes a player bundle for 2021: the stand-in client plus incompressible padding of the given size."""
    def publish_files(version, padding=0):
        folder = tmp_path / f"bundle-{version}"
        folder.mkdir()
        shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
        (folder / "padding.bin").write_bytes(random.Random(7).randbytes(padding))
        return publish_bundle(str(service.root), "player", "2021", version, str(folder))
    return publish_files


def check_frame(shot):
    """The window's own outline and background, and nothing of a system frame around or inside it."""
    for x, y in ((0, 0), (WIDTH - 1, 0), (0, HEIGHT - 1), (WIDTH - 1, HEIGHT - 1), (WIDTH // 2, 0), (0, 150)):
        assert close_to(shot.at(x, y), OUTLINE), (x, y, shot.at(x, y))
    for x, y in ((1, 1), (WIDTH - 2, HEIGHT - 2), (10, 300), (500, 20)):
        assert close_to(shot.at(x, y), BACKGROUND), (x, y, shot.at(x, y))
    # The root window stays black right outside: no border is drawn around the window.
    for x, y in ((-1, 100), (WIDTH, 100), (100, -1), (100, HEIGHT)):
        assert shot.at(x, y) == (0, 0, 0), (x, y, shot.at(x, y))


def check_logo(shot):
    # The logo is 90 x 90 points at (215, 70): the mark's stem is white, the tile around it red.
    assert close_to(shot.at(215 + 32, 70 + 45), LOGO_MARK, 8)
    assert close_to(shot.at(215 + 80, 70 + 20), LOGO_TILE, 8)
    assert close_to(shot.at(210, 115), BACKGROUND)


def check_bar_frame(shot):
    assert close_to(shot.at(30, 250), FRAME) and close_to(shot.at(489, 250), FRAME)
    assert close_to(shot.at(200, 242), FRAME)
    assert close_to(shot.at(200, 261), EDGE)
    assert close_to(shot.at(29, 250), BACKGROUND) and close_to(shot.at(490, 250), BACKGROUND)


def filled(shot):
    """Runs of fill colour through the body of the bar, in window x."""
    return runs(shot.row(BAR_ROW, TRACK_LEFT, TRACK_LEFT + TRACK_LENGTH), FILL, TRACK_LEFT)


def check_fill_shading(shot, x0, x1):
    x = (x0 + x1) // 2
    assert close_to(shot.at(x, 243), FILL) and close_to(shot.at(x, 255), FILL)
    for i, colour in enumerate(SHADING):
        assert close_to(shot.at(x, 256 + i), colour), (i, shot.at(x, 256 + i))
    assert close_to(shot.at(x, 261), EDGE)


def no_bar(shot):
    """Nothing of the bar's frame, trough or fill in its place."""
    return not any(close_to(shot.at(x, y), c) for x in (30, 100, 300, 489) for y in (242, 250, 258, 261)
                   for c in (FRAME, TROUGH, FILL, EDGE))


def shows_failure(shot):
    """The failure view: the text, and no bar."""
    return bool(bright_columns(shot, range(201, 216))) and no_bar(shot)


def check_centred_status(shot):
    columns = bright_columns(shot, TEXT_ROWS, level=100)
    assert columns, "no status text"
    assert abs((columns[0] + columns[-1] + 1) / 2 - WIDTH / 2) <= 2, columns
    assert not bright_columns(shot, range(TEXT_ROWS.stop, 242)), "the status is one line"


def test_ready_shows_the_full_bar_in_a_frameless_520_by_320_window(wine, display, service, publish, launch):
    publish("v1")
    run = launch()
    window = display.wait_window("Korvale", run)
    assert window[3:] == (WIDTH, HEIGHT)
    # Centred on the 1024 x 768 screen.
    assert window[1:3] == ((1024 - WIDTH) // 2, (768 - HEIGHT) // 2)
    run.wait_log(f"status Ready: {READY}")
    # The bar closes 16 % of its gap a frame: it reaches the end some frames after Ready.
    shot = display.screenshot_showing("ready", window, lambda shot: filled(shot) == [FULL_TRACK])

    check_frame(shot)
    check_logo(shot)
    check_bar_frame(shot)
    assert filled(shot) == [FULL_TRACK]
    check_fill_shading(shot, *FULL_TRACK)
    check_centred_status(shot)
    # The embedded icon reaches the window once its first frame is up: 256 x 256 is the first size given.
    icon = display.x("xprop", "-id", window[0], "-notype", "32c", "_NET_WM_ICON").stdout
    assert icon.startswith("_NET_WM_ICON = 256, 256,"), icon[:200]

    # The window stays open after Ready until the user closes it; then the launch ends with 0.
    time.sleep(0.5)
    assert run.process.poll() is None
    display.close(window)
    assert run.wait(timeout=30) == 0
    assert "launcher window failed" not in run.log()


def test_failed_shows_the_wrapped_error_and_no_bar(wine, display, service, launch):
    # Nothing is published: resolving the version fails with a long chain.
    run = launch()
    window = display.wait_window("Korvale", run, (WIDTH, HEIGHT))
    run.wait_log("launch pipeline failed: resolving version for Korvale 2021")
    shot = display.screenshot_showing("failed", window, shows_failure)

    check_frame(shot)
    check_logo(shot)
    # No bar: the frame, trough and fill colours are all gone from the bar's place.
    for x in (30, 100, 300, 489):
        for y in (242, 250, 258, 261):
            p = shot.at(x, y)
            assert not any(close_to(p, c) for c in (FRAME, TROUGH, FILL, EDGE)), (x, y, p)
    # The text starts at 201, wraps to more lines, each line centred and within the 460-point wrap width.
    lines = []
    for top in range(201, HEIGHT - 15, 15):
        columns = bright_columns(shot, range(top, top + 15))
        if columns:
            lines.append((columns[0], columns[-1] + 1))
    assert len(lines) >= 2, lines
    for left, right in lines:
        assert abs((left + right) / 2 - WIDTH / 2) <= 4, lines
        assert left >= 30 and right <= 490, lines
    assert max(r - l for l, r in lines) > 300, "lines fill most of the wrap width"
    assert not bright_columns(shot, range(185, 201)), "nothing above the text's top"

    assert run.process.poll() is None
    display.close(window)
    assert run.wait(timeout=30) == 0
    # The window shows the failure itself: no message box besides it.
    assert "launcher window failed" not in run.log()


def test_pending_shows_a_moving_127_point_sweep(wine, display, service, launch):
    # The installer-mode launch stays Pending while the global version request hangs.
    service.set_fault("/version", {"stall_after_head": 60})
    publish_launcher(str(service.root), "33", wine.launcher)  # installer mode downloads its launcher copy
    run = launch(["--install"])
    window = display.wait_window("Korvale Installer", run, (WIDTH, HEIGHT))
    run.wait_log("first frame shown")  # the window maps a moment before its first frame
    deadline = time.monotonic() + 30
    while not any(r["path"] == "/version" for r in service.requests()):
        assert time.monotonic() < deadline, "the global version was never asked for"
        time.sleep(0.05)
    assert "status " not in run.log(), "still in the initial Pending phase"

    blocks = []
    deadline = time.monotonic() + 30
    # Screenshots a little apart until the sweep has shown three places (or the deadline passed).
    while len(blocks) < 4 or (len({tuple(b) for b in blocks if b}) < 3 and time.monotonic() < deadline):
        i = len(blocks)
        shot = display.screenshot(f"pending-{i % 8}", window)
        if i == 0:
            check_frame(shot)
            check_logo(shot)
            check_bar_frame(shot)
            check_centred_status(shot)
        found = filled(shot)
        assert len(found) <= 1, found
        if found:
            x0, x1 = found[0]
            assert x1 - x0 <= 127
            # A block that is not cut by an end of the track is exactly 127 points long.
            if x0 > TRACK_LEFT and x1 < TRACK_LEFT + TRACK_LENGTH:
                assert x1 - x0 == 127, found
            check_fill_shading(shot, x0, x1)
            trough = runs(shot.row(BAR_ROW, TRACK_LEFT, TRACK_LEFT + TRACK_LENGTH), TROUGH, TRACK_LEFT)
            assert sum(b - a for a, b in trough) == TRACK_LENGTH - (x1 - x0)
        blocks.append(found)
        time.sleep(0.37)  # the pace of the screenshots, not a wait for the window
    assert any(blocks), "the sweep never showed"
    assert len({tuple(b) for b in blocks if b}) >= 3, f"the sweep does not move: {blocks}"


def entry_data_offset(bundle, name):
    """Where an entry's data starts in the archive: after its local header, name and extra field."""
    with zipfile.ZipFile(bundle) as z:
        at = z.getinfo(name).header_offset
    with open(bundle, "rb") as f:
        f.seek(at)
        header = f.read(30)
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    return at + 30 + name_length + extra_length


@pytest.mark.parametrize("streamed", [False, True], ids=["whole file", "streamed"])
def test_installing_shows_the_download_share(wine, display, service, publish, launch, streamed):
    bundle = publish("v1", padding=3 * 1024 * 1024)
    total = os.path.getsize(bundle)
    if streamed:
        # A first install streams the body, as one range, into the unpacking: the bar is 0.7 of the share of the
        # range received plus 0.25 of the share of entries unpacked. The body stalls halfway through the
        # padding, after the client's program (the first of the two entries) is in.
        with zipfile.ZipFile(bundle) as z:
            assert [i.filename for i in z.infolist()] == ["VantorPlayer.exe", "padding.bin"]
            size = z.getinfo("padding.bin").compress_size
        received = entry_data_offset(bundle, "padding.bin") + size // 2
        service.set_fault("/setup/2021/v1-client.zip", {"stall_mid_body": 60, "after_bytes": received})
    else:
        # The whole-file download (a server without ranges), whose bar is 0.7 of the share received.
        received = total // 2
        service.set_fault("/setup/2021/v1-client.zip",
                          {"stall_mid_body": 60, "after_bytes": received, "ignore_range": True})
    run = launch()
    window = display.wait_window("Korvale", run, (WIDTH, HEIGHT))
    run.wait_log("status Installing: Installing Korvale ...")
    if streamed:
        run.wait_log("Korvale 2021: the bundle's body streams into the unpacking, bytes ")
        first, last = map(int, re.search(r"streams into the unpacking, bytes (\d+)-(\d+) in one range",
                                          run.log()).groups())
        # The range starts at the first entry, where the stall's count of body bytes starts too.
        assert first == 0, run.log()
        share = lambda got: 0.7 * got / (last - first + 1) + 0.25 * 1 / 2  # noqa: E731
    else:
        share = lambda got: 0.7 * got / total  # noqa: E731
    # Progress is reported at least every 64 KiB.
    low, high = round(share(received - 65536) * TRACK_LENGTH), round(share(received) * TRACK_LENGTH)
    name = "installing-streamed" if streamed else "installing"
    seen = []

    def settled(shot):
        # The bar moves towards its value over some frames: two screenshots alike, within the bounds.
        seen.append(filled(shot))
        found = seen[-1]
        return (len(seen) >= 2 and seen[-2] == found and len(found) == 1 and found[0][0] == TRACK_LEFT
                and low <= found[0][1] - TRACK_LEFT <= high)

    first_shot = display.screenshot_showing(name, window, settled)
    time.sleep(0.5)
    second = display.screenshot(f"{name}-later", window)

    check_frame(first_shot)
    check_logo(first_shot)
    check_bar_frame(first_shot)
    check_centred_status(first_shot)
    found = filled(first_shot)
    assert len(found) == 1 and found[0][0] == TRACK_LEFT, found
    assert low <= found[0][1] - TRACK_LEFT <= high, (found, low, high, seen)
    check_fill_shading(first_shot, *found[0])
    # Determinate: the bar holds still while the download does.
    assert filled(second) == found


def test_headless_launch_opens_no_window(wine, display, service, publish, launch):
    publish("v1")
    run = launch(env={"KORVALE_HEADLESS": "1"})
    seen = []
    while run.process.poll() is None:
        seen += display.windows("Korvale")
        time.sleep(0.1)
    assert run.wait() == 0
    assert f"status Ready: {READY}" in run.log()
    assert seen == []


def test_headless_failure_shows_a_message_box(wine, display, service, launch):
    run = launch(env={"KORVALE_HEADLESS": "1"})
    box = display.wait_window("Korvale", run)
    assert box[3:] != (WIDTH, HEIGHT), "a message box, not the installer window"
    assert "launch pipeline failed: resolving version for Korvale 2021" in run.log()
    display.screenshot("headless-failure", box)
    time.sleep(0.5)
    assert run.process.poll() is None, "the launch waits for the message box"
    display.x("xdotool", "windowfocus", "--sync", box[0])
    display.x("xdotool", "key", "Return")
    assert run.wait(timeout=30) == 0


@pytest.mark.parametrize("quiet", [False, True], ids=["repair", "quiet repair"])
def test_a_repair_during_an_uninstall_shows_its_refusal_in_a_box_unless_quiet(wine, display, launch, held_lock, quiet):
    held_lock("Local\\KorvaleUninstall")
    run = launch(["--repair", "--quiet"] if quiet else ["--repair"])
    if not quiet:
        box = display.wait_window("Korvale", run)
        assert box[3:] != (WIDTH, HEIGHT), "a message box, not the installer window"
        display.x("xdotool", "windowfocus", "--sync", box[0])
        display.x("xdotool", "key", "Return")
    # A box nobody closes would hold the quiet repair past the wait.
    assert run.wait(timeout=60) == 1
    assert "Korvale is being uninstalled" in run.log()


def test_a_repair_shows_its_progress_in_the_window_and_then_its_result_in_a_box(wine, display, service, profile,
                                                                                publish, launch):
    bundle = publish("v1", padding=4 * 1024 * 1024)
    assert launch(env={"KORVALE_HEADLESS": "1"}).wait(timeout=120) == 0
    (profile.root / "clients" / "2021" / "padding.bin").unlink()
    # The missing file comes at a quarter of its size a second: long enough for the window to be seen.
    service.set_fault("/setup/2021/v1-client.zip", {"slow": {"bytes_per_second": 1024 * 1024, "chunk": 65536}})
    # As the Modify button starts it: the launcher copy.
    run = launch(["--repair"], program=profile.root / "KorvalePlayerLauncher.exe")
    window = display.wait_window("Repair Korvale", run, (WIDTH, HEIGHT))
    run.wait_log("status Installing: Repairing Korvale ...")
    shot = display.screenshot_showing("repairing", window, lambda shot: bool(bright_columns(shot, TEXT_ROWS, level=100)))
    check_frame(shot)
    check_centred_status(shot)

    deadline = time.monotonic() + 120
    while not (boxes := [w for w in display.windows("Repair Korvale") if w[3:] != (WIDTH, HEIGHT)]):
        assert run.process.poll() is None and time.monotonic() < deadline, run.log()
        time.sleep(0.1)
    assert display.windows("Repair Korvale") == boxes, "the progress window closes before the box shows"
    display.x("xdotool", "windowfocus", "--sync", boxes[0][0])
    display.x("xdotool", "key", "Return")
    assert run.wait(timeout=30) == 0
    assert "Korvale repaired 1 of 2 files" in run.log(), run.log()
    assert installed_whole(profile, bundle, "2021")


def test_text_uses_tahoma_through_the_font_mapper_and_the_built_in_font_without_it(wine, display, service, launch):
    """The window asks the system's font mapper for Tahoma, which under Wine gives Wine's own or its substitute
    with no file in the Windows fonts folder; only when that fails does the toolkit's built-in font draw the text."""
    tahoma = wine.env()["WINEPREFIX"] + "/drive_c/windows/Fonts/tahoma.ttf"
    assert not os.path.exists(tahoma), "a fresh prefix has no tahoma.ttf"

    def text_pixels(name, env=None):
        run = launch(env=env)
        window = display.wait_window("Korvale", run, (WIDTH, HEIGHT))
        run.wait_log("launch pipeline failed: resolving version for Korvale 2021")
        shot = display.screenshot_showing(name, window, shows_failure)
        display.close(window)
        assert run.wait(timeout=30) == 0
        lines = [bright_columns(shot, range(top, top + 15)) for top in range(201, 201 + 4 * 15, 15)]
        assert lines[0] and abs((lines[0][0] + lines[0][-1] + 1) / 2 - WIDTH / 2) <= 4
        return {(x, y) for y in range(201, 261) for x in range(WIDTH) if min(shot.at(x, y)) >= 200}, run.log()

    system, system_log = text_pixels("font-system")
    built_in, built_in_log = text_pixels("font-built-in", {"KORVALE_TEST_NO_SYSTEM_FONT": "1"})
    found = re.search(r"\] window font: (.+) from the system, (\d+) bytes\n", system_log)
    assert found and int(found.group(2)) > 10_000, system_log
    assert "] window font: the built-in one (refused by the test)\n" in built_in_log
    assert system and built_in
    assert len(system ^ built_in) > len(built_in) // 2, "the text looks the same with and without the system's font"


def test_hostile_answer_ends_in_the_failure_view_and_the_headless_message_box(wine, display, service, publish,
                                                                              launch):
    publish("v1")
    # A response head past the size cap, from the service or a proxy on the way.
    service.set_fault("/setup/2021/version.txt", {"head_lines": ["X-Fill: " + "b" * 8000] * 12})
    run = launch()
    window = display.wait_window("Korvale", run, (WIDTH, HEIGHT))
    run.wait_log("status Failed: Launch failed: resolving version for Korvale 2021")
    shot = display.screenshot_showing("hostile-answer", window, shows_failure)
    for x in (30, 100, 300, 489):
        for y in (242, 250, 258, 261):
            p = shot.at(x, y)
            assert not any(close_to(p, c) for c in (FRAME, TROUGH, FILL, EDGE)), (x, y, p)
    assert bright_columns(shot, range(201, 216)), "the failure text is shown"
    display.close(window)
    assert run.wait(timeout=30) == 0

    headless = launch(env={"KORVALE_HEADLESS": "1"})
    box = display.wait_window("Korvale", headless)
    assert box[3:] != (WIDTH, HEIGHT), "a message box, not the installer window"
    assert "response head larger than 65536 bytes" in headless.log()
    display.x("xdotool", "windowfocus", "--sync", box[0])
    display.x("xdotool", "key", "Return")
    assert headless.wait(timeout=30) == 0


def installed_whole(profile, bundle, year):
    """Every file of the bundle on disk byte for byte under the year's folder."""
    with zipfile.ZipFile(bundle) as z:
        return all((profile.root / "clients" / year / i.filename).is_file() and
                   (profile.root / "clients" / year / i.filename).read_bytes() == z.read(i)
                   for i in z.infolist() if not i.is_dir())


@pytest.mark.parametrize("headless_year", ["2021", "2019"], ids=["same year", "another year"])
def test_a_windowed_and_a_headless_launch_at_once_leave_only_whole_installs(wine, display, service, profile,
                                                                          tmp_path, publish, launch, headless_year):
    bundles = {"2021": publish("v1", padding=4 * 1024 * 1024)}
    folder = tmp_path / "bundle-2019"
    folder.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    (folder / "data.bin").write_bytes(random.Random(19).randbytes(1024 * 1024))
    bundles["2019"] = publish_bundle(str(service.root), "player", "2019", "n1", str(folder))
    # The window's download arrives slowly, so the headless launch starts in the middle of it.
    size = os.path.getsize(bundles["2021"])
    service.set_fault("/setup/2021/v1-client.zip", {"slow": {"bytes_per_second": size // 4, "chunk": 65536}})
    windowed = launch()
    window = display.wait_window("Korvale", windowed)
    partial = profile.root / "clients" / "2021.zip.partial"
    deadline = time.monotonic() + 60
    while not partial.exists():
        assert time.monotonic() < deadline, windowed.log()
        time.sleep(0.05)

    with open(tmp_path / "headless.log", "w") as log:
        headless = wine.start(wine.launcher, ["--client", headless_year],
                              env={"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env},
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    headless_log = lambda: (tmp_path / "headless.log").read_text(errors="replace")  # noqa: E731
    if headless_year == "2021":
        # The window's run holds the install: the headless run waits for it, then finds it done.
        deadline = time.monotonic() + 60
        while "another launch is installing Korvale 2021; waiting for it" not in headless_log():
            assert time.monotonic() < deadline and headless.poll() is None, headless_log()
            time.sleep(0.1)
    assert headless.wait(timeout=120) == 0
    deadline = time.monotonic() + 120
    while not any(f"status {phase}" in windowed.log() for phase in ("Ready", "Failed")):
        assert time.monotonic() < deadline, windowed.log()
        time.sleep(0.1)
    display.close(window)
    assert windowed.wait(timeout=30) == 0

    for year, version in (("2021", "v1"), ("2019", "n1")):
        marker = profile.root / "state" / f"LATEST-{year}"
        if marker.exists():
            assert marker.read_text() == version
            assert installed_whole(profile, bundles[year], year), f"{year} is not the bundle's"
    assert "status Ready" in windowed.log(), windowed.log()
    assert installed_whole(profile, bundles["2021"], "2021")
    assert "status Ready" in headless_log(), headless_log()
    if headless_year == "2019":
        assert installed_whole(profile, bundles["2019"], "2019")
    else:
        assert "Korvale 2021 already at v1, skipping download" in headless_log(), headless_log()
        assert "Sharing violation" not in headless_log()
    service.clear_faults()
    again = wine.run(wine.launcher, env={"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env},
                     timeout=120)
    assert "status Ready" in again.stderr, again.stderr
    assert installed_whole(profile, bundles["2021"], "2021")
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"


def test_a_launch_waits_in_its_window_for_another_launchs_install_of_the_same_year(wine, display, service,
                                                                                 profile, tmp_path, publish,
                                                                                 launch):
    bundle = publish("v1", padding=4 * 1024 * 1024)
    size = os.path.getsize(bundle)
    service.set_fault("/setup/2021/v1-client.zip", {"slow": {"bytes_per_second": size // 4, "chunk": 65536}})
    with open(tmp_path / "headless.log", "w") as log:
        headless = wine.start(wine.launcher, [], env={"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env},
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    headless_log = lambda: (tmp_path / "headless.log").read_text(errors="replace")  # noqa: E731
    partial = profile.root / "clients" / "2021.zip.partial"
    deadline = time.monotonic() + 60
    while not partial.exists():
        assert time.monotonic() < deadline and headless.poll() is None, headless_log()
        time.sleep(0.05)

    windowed = launch()
    window = display.wait_window("Korvale", windowed)
    windowed.wait_log("status Installing: Waiting for another launch to finish installing Korvale ...")
    assert headless.poll() is None, "the first launch ended before the second one waited"
    # The window draws the new status at its next frame.
    deadline = time.monotonic() + 30
    while True:
        shot = display.screenshot("waiting-for-another-install", window)
        try:
            check_frame(shot)
            check_centred_status(shot)
            break
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    assert headless.wait(timeout=120) == 0
    windowed.wait_log("status Ready", timeout=120)
    display.close(window)
    assert windowed.wait(timeout=30) == 0

    log = windowed.log()
    assert "another launch is installing Korvale 2021; waiting for it" in log, log
    assert "the other launch's install of Korvale 2021 ended after " in log, log
    assert "Korvale 2021 already at v1, skipping download" in log, log
    assert "status Ready" in headless_log(), headless_log()
    assert installed_whole(profile, bundle, "2021")
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"
    # The bundle came down once, for the first launch.
    served = sum(r.get("sent", 0) for r in service.requests() if r["path"] == "/setup/2021/v1-client.zip")
    assert served <= size, (served, size)
