"""Shared fixtures: the built programs, running them under Wine, and the local HTTPS service."""

import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("KORVALE_BUILD_DIR", ROOT / "build" / "dev"))
CACHE = pathlib.Path(
    os.environ.get("KORVALE_CACHE")
    or pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "korvale-bootstrapper")
DEV_CA = CACHE / "dev-ca"

sys.path.insert(0, str(ROOT / "tests" / "support"))

import server_notes  # noqa: E402


def windows_path(path) -> str:
    """The Wine drive Z: path of a host path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


# Test programs that never end with exit code 1 without a word: they answer 0 or 2, or say why they failed
# (Wine's reg names the key or file it could not use).
NEVER_ONE = {"http_probe.exe", "window_probe.exe", "registry_probe.exe", "reg"}


def wine_could_not_start(output) -> bool:
    """What Wine's loader prints, and nothing else, when under load it could not start the program at all and
    its fall-back through the shell failed too."""
    text = output.strip()
    return text.startswith("Application could not be started") and text.endswith(
        "ShellExecuteEx failed: Internal error.")


def never_ran(program, env, returncode, output) -> bool:
    """With a debug log the launcher writes a line before anything else it does, and ends with 0 outside the
    watcher mode: exit code 1 without a word means that Wine, under load, never ran it at all. The same exit
    of a program that never ends with 1 itself means the same, and so do the loader's own words for it."""
    name = pathlib.PureWindowsPath(str(program)).name
    if returncode == 1 and wine_could_not_start(output):
        return True
    return returncode == 1 and not output and (
        name in NEVER_ONE or (name == "KorvalePlayerLauncher.exe" and env.get("KORVALE_LOG") == "debug"))


def current_test() -> str:
    # "<node id> (<phase>)", and a node id may hold spaces.
    return os.environ.get("PYTEST_CURRENT_TEST", "?").rsplit(" ", 1)[0]


def note_lost_start(program="the launcher", kind="harness"):
    """A start the harness made again goes to the run's record (tests/support/lost_starts.py), or, in a run
    without one, to this session's summary."""
    import lost_starts

    # The test's name, not the arguments: those may hold a ticket.
    if os.environ.get(lost_starts.RECORD):
        lost_starts.note(kind, program, current_test())
    else:
        Wine.lost_starts.append((kind, program, current_test()))


def run_wine(program, args, env, **kwargs):
    """subprocess.run of the program under Wine, output captured as text; a start Wine lost is made once more."""
    for attempt in range(2):
        if "input" not in kwargs:
            kwargs["stdin"] = subprocess.DEVNULL
        try:
            result = subprocess.run(["wine", str(program), *args], env=env, capture_output=True, text=True,
                                    **kwargs)
        except subprocess.TimeoutExpired as expired:
            # What the program said before it stopped answering is what tells a hang from a slow machine.
            said = expired.stderr.decode(errors="replace") if isinstance(expired.stderr, bytes) else expired.stderr
            # The arguments stay out: they may hold a ticket.
            raise AssertionError(f"{pathlib.PureWindowsPath(str(program)).name} did not end within "
                                 f"{expired.timeout} s; its standard error until then:\n{(said or '')[-6000:]}") from None
        if attempt == 1 or not never_ran(program, env, result.returncode, result.stdout + result.stderr):
            return result
        note_lost_start(pathlib.PureWindowsPath(str(program)).name)


class Wine:
    """Runs Windows programs in the test run's prefix."""

    # The running test's secret scan: what the programs are given and what they print goes to it.
    scan = None

    def __init__(self, default_local_appdata: pathlib.Path):
        self.default_local_appdata = default_local_appdata
        self.base_env = dict(os.environ)
        # Programs started without a profile of their own still get a local application data folder.
        default_local_appdata.mkdir(parents=True, exist_ok=True)
        self.base_env["KORVALE_TEST_LOCALAPPDATA"] = windows_path(default_local_appdata)
        self.base_env.setdefault("WINEPREFIX", str(BUILD / "wineprefix"))
        self.base_env["WINEDEBUG"] = "-all"
        self.base_env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=d")
        self.base_env["KORVALE_NO_SELFUPDATE"] = "1"
        self.base_env.setdefault("KORVALE_LOG_STYLE", "never")
        for name in ("KORVALE_HEADLESS", "KORVALE_LOG", "DISPLAY"):
            self.base_env.pop(name, None)
        self.launcher = BUILD / "KorvalePlayerLauncher.exe"
        self.support = BUILD / "support"

    def env(self, extra=None, drop=()):
        env = dict(self.base_env)
        for name in drop:
            env.pop(name, None)
        env.update(extra or {})
        if Wine.scan is not None:
            Wine.scan.note_environment(env)
        if "KORVALE_TEST_LOSE_FIRST_START" in env:
            Wine.losing_starts = True
        return env

    def note_arguments(self, args):
        if Wine.scan is not None:
            Wine.scan.note_arguments(args)

    # Starts made again (see never_ran and note_lost_start), of a run without a record of them.
    lost_starts = []
    # Whether the running test has the launcher lose starts on purpose (its hook), and counts them itself.
    losing_starts = False

    def run(self, program, args=(), env=None, timeout=60, **kwargs):
        self.note_arguments(args)
        result = run_wine(program, args, self.env(env), timeout=timeout, **kwargs)
        if Wine.scan is not None:
            Wine.scan.collect(f"the output of {pathlib.PureWindowsPath(str(program)).name}", result.stdout)
            Wine.scan.collect(f"the standard error of {pathlib.PureWindowsPath(str(program)).name}", result.stderr)
        return result

    def start(self, program, args=(), env=None, drop=(), **kwargs):
        self.note_arguments(args)
        return subprocess.Popen(["wine", str(program), *args], env=self.env(env, drop), text=True, **kwargs)

    def run_raw(self, program, command_line, env=None, timeout=60):
        """Starts the program with exactly this command line, as the Windows shell would."""
        extra = dict(env or {})
        extra["KORVALE_RAW_PROGRAM"] = windows_path(program)
        extra["KORVALE_RAW_COMMAND_LINE"] = command_line
        return self.run(self.support / "rawrun.exe", env=extra, timeout=timeout)


@contextlib.contextmanager
def virtual_display(size="1024x768x24"):
    """An Xvfb server on a free display number, for as long as the block runs; yields the display's name."""
    # -displayfd: the server picks a free display number and writes it to us. Servers that the parallel
    # workers start at the same moment can meet on one number, and the loser ends: it is started again.
    for attempt in range(5):
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
                                  pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if number.isdigit():
            break
        _, errors = server.communicate(timeout=30)
        note_lost_start("Xvfb (another server took its display number)")
        time.sleep(0.2 * (attempt + 1))
    assert number.isdigit(), f"Xvfb did not start: {errors.decode(errors='replace')[-2000:]}"
    # Nothing reads the server's messages from here on; a full pipe must not stop it.
    threading.Thread(target=server.stderr.read, daemon=True).start()
    note = server_notes.note("Xvfb", server.pid)
    try:
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=30)
        server_notes.forget(note)


class PrivateWine(Wine):
    """A prefix and wineserver of its own, for programs that need a display from their first window on:
    Wine ties the desktop to the display of the first program that opened a window in a prefix."""

    def __init__(self, prefix: pathlib.Path, default_local_appdata: pathlib.Path, extra_env: dict):
        super().__init__(default_local_appdata)
        self.base_env["WINEPREFIX"] = str(prefix)
        self.base_env.update(extra_env)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        template = os.environ.get("KORVALE_WINE_TEMPLATE")
        if template:
            # The run's fresh prefix, which follows the test's local application data already: a copy is what
            # Wine's first start would make, in a second instead of half a minute.
            prefix.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["cp", "-a", template, str(prefix)], check=True)
        else:
            prefix.mkdir(parents=True, exist_ok=True)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.base_env, **quiet)
        self.server_note = server_notes.note("wineserver", self.server.pid, str(prefix))
        # The services this first call starts keep its handles: /dev/null, not a test's pipes.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.base_env, **quiet)
        for key, name in () if template else (
                ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "Local AppData"),
                ("HKCU\\Volatile Environment", "LOCALAPPDATA")):
            subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_EXPAND_SZ", "/d",
                            "%KORVALE_TEST_LOCALAPPDATA%", "/f"], env=self.base_env, **quiet)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.base_env, capture_output=True)
        self.server.wait(timeout=30)
        server_notes.forget(self.server_note)


@pytest.fixture(autouse=True)
def secret_scan(request, tmp_path):
    """Every test's secrets, and at its end the search for them in what its programs left (see secret_scan.py)."""
    from secret_scan import SecretScan

    scan = SecretScan(request.node.nodeid)
    Wine.scan = scan
    Wine.losing_starts = False
    yield scan
    Wine.scan = None
    scan.watch(tmp_path)
    if "wine" in request.fixturenames:
        scan.watch(request.getfixturevalue("wine").default_local_appdata)
    if not Wine.losing_starts:
        note_product_lost_starts(scan)
    found = scan.findings()
    if found:
        pytest.fail("secrets where they do not belong:\n  " + "\n  ".join(found), pytrace=False)


# The launcher's records of starts it made again that were counted already: a record stays in its log file.
product_records_seen = set()


def note_product_lost_starts(scan):
    """The launcher's own "Wine lost the start of ..." records in what the test's programs printed and in the log
    files they left (the launcher's log files keep every debug record), each once."""
    from lost_starts import PRODUCT_RECORD

    texts = [text for _, text in scan.texts]
    for place in scan.places:
        for path in pathlib.Path(place).rglob("*"):
            if path.suffix in (".log", ".txt") and path.is_file():
                texts.append(path.read_text("utf-8", errors="replace"))
    for text in texts:
        for line in text.splitlines():
            at = line.find(PRODUCT_RECORD)
            if at >= 0 and line not in product_records_seen:
                product_records_seen.add(line)
                program = line[at + len(PRODUCT_RECORD):].split("; starting it again")[0]
                note_lost_start(pathlib.PureWindowsPath(program).name, "the launcher's own")


@pytest.fixture(scope="session")
def wine(tmp_path_factory):
    w = Wine(tmp_path_factory.mktemp("default-profile") / "AppData" / "Local")
    if not w.launcher.exists():
        pytest.fail(f"{w.launcher} is missing: run scripts/build first")
    return w


class Profile:
    """A user's local application data folder of its own, seen by the known-folder service and LOCALAPPDATA."""

    def __init__(self, folder: pathlib.Path):
        self.local_appdata = folder
        self.local_appdata.mkdir(parents=True, exist_ok=True)
        self.env = {"KORVALE_TEST_LOCALAPPDATA": windows_path(folder), "LOCALAPPDATA": windows_path(folder)}

    @property
    def root(self) -> pathlib.Path:
        return self.local_appdata / "Korvale"


@pytest.fixture
def profile(tmp_path):
    p = Profile(tmp_path / "AppData" / "Local")
    yield p
    # Every run leaves a launcher copy (the size of a debug build) in its root; kept test folders need none.
    for leftover in p.root.glob("*.exe*") if p.root.is_dir() else ():
        if leftover.is_file():
            leftover.unlink()


@pytest.fixture(scope="session")
def service_tree(tmp_path_factory):
    return tmp_path_factory.mktemp("service")


@pytest.fixture(scope="session")
def local_service(service_tree):
    """The local HTTPS service on the development ports, serving the session's tree."""
    from local_service import LocalService

    service = LocalService(str(service_tree), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"), quiet=True)
    service.start()
    yield service
    service.stop()


@pytest.fixture
def service(local_service, service_tree, secret_scan):
    """The local service with no faults, no recorded requests and nothing published; its redemption answers
    with a session cookie of this test's own."""
    import shutil

    from secret_scan import SESSION_COOKIE

    def unpublish():
        shutil.rmtree(service_tree / "setup", ignore_errors=True)
        (service_tree / "version").unlink(missing_ok=True)

    local_service.state.session_value = secret_scan.session_cookie()
    local_service.reset()
    unpublish()
    yield local_service
    # Cookies a test had the redemption send instead.
    for cookie in local_service.state.redeem_answer()["set_cookies"]:
        name, _, value = cookie.split(";", 1)[0].partition("=")
        if name.strip() == ".VANTORSECURITY":
            secret_scan.register(SESSION_COOKIE, value.strip())
    local_service.reset()
    # Tests without this fixture meet the session's service as a service with nothing published.
    unpublish()


@contextlib.contextmanager
def holders(wine, program):
    """Starts the holding stand-in for each thing the test names; each holds until the block ends."""
    started = []

    def hold(argument, *more):
        proc = wine.start(wine.support / program, [argument, *more], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = proc.stdout.readline().strip()
        if (not line or line.startswith("Application could not be started")) and proc.wait(timeout=30) == 1:
            # The holder says "holding" or names what it could not hold: ending with 1 with nothing said, or
            # with the loader's words for a start it could not make, is a start Wine lost, made once more and
            # counted as such.
            note_lost_start(program)
            proc = wine.start(wine.support / program, [argument, *more], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            line = proc.stdout.readline().strip()
        started.append(proc)
        assert line == "holding", (program, line, proc.poll())

    try:
        yield hold
    finally:
        for proc in started:
            proc.stdin.close()
            proc.wait(timeout=30)


@pytest.fixture
def held_lock(wine):
    """Holds named mutexes, as a launch or a watcher would, until the test ends."""
    with holders(wine, "hold_mutex.exe") as hold:
        yield hold


@pytest.fixture
def held_file(wine):
    """Holds files open without sharing, as a running or scanning program would, until the test ends."""
    with holders(wine, "hold_file.exe") as hold:
        yield lambda path: hold(windows_path(path))


def pytest_configure(config):
    config.addinivalue_line("markers", "alone: needs the machine to itself (it counts or measures something beside "
                            "the processes of other tests, or fails under their load); with workers it runs after all "
                            "others, in one worker")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    # Before xdist reads the groups: the tests marked alone are one group, which the scheduler keeps for last.
    if not config.pluginmanager.hasplugin("xdist"):
        return
    from worker_schedule import ALONE

    for item in items:
        if item.get_closest_marker("alone"):
            item.add_marker(pytest.mark.xdist_group(ALONE))


# The times of the tests, which the next run in workers starts longest first (tests/support/worker_schedule.py).
# scripts/run-tests keeps them beside the dependency cache, so that a fresh clone starts with them too.
DURATIONS = pathlib.Path(os.environ.get("KORVALE_TEST_DURATIONS") or BUILD / "e2e-durations.json")
durations = {}


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_make_scheduler(config, log):
    if config.getvalue("dist") == "loadgroup":
        from worker_schedule import AloneLastScheduling, read_durations

        return AloneLastScheduling(config, log, read_durations(DURATIONS))
    return None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A red run keeps its failed tests' files for a look; the folder of a test that passed (gigabytes, for the
    large bundles) goes as soon as its teardown is done, so that a few red runs cannot fill the disk."""
    report = (yield).get_result()
    if call.when == "setup":
        item.own_files = (item.funcargs or {}).get("tmp_path")
    if report.failed:
        item.own_files = None
    if call.when == "teardown" and getattr(item, "own_files", None) is not None:
        shutil.rmtree(item.own_files, ignore_errors=True)


def pytest_runtest_logreport(report):
    durations[report.nodeid] = durations.get(report.nodeid, 0.0) + report.duration


def pytest_sessionfinish(session):
    if not hasattr(session.config, "workeroutput") and durations and \
            session.config.getoption("dist", None) == "loadgroup":
        from worker_schedule import write_durations

        write_durations(DURATIONS, durations)


def pytest_terminal_summary(terminalreporter):
    # A run with a record (scripts/run-tests) lists them at its end, with those of the unit tests.
    for kind, program, test in Wine.lost_starts:
        terminalreporter.write_line(f"lost start: {kind}: {program}, in {test}")
