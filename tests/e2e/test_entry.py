"""The entry under Wine: run modes, single-instance rules, command-line splitting as the shell hands it over."""

import subprocess

import pytest

from conftest import never_ran, note_lost_start

RUNNING_LOCK = "Local\\KorvalePlayerRunning"
HEADLESS_LOCK = "Local\\KorvaleHeadlessLauncher"
REFUSED = "Korvale client already running; refusing second instance"
PIPELINE_FAILED = "launch pipeline failed: "


def test_watcher_without_client_path_fails(wine):
    result = wine.run(wine.launcher, ["--rpc-play"])
    assert result.returncode == 1
    assert "Error: rpc watcher requires a client path\n" in result.stderr


def test_watcher_mode_only_as_first_argument(wine):
    result = wine.run(wine.launcher, ["--player", "--rpc-play"], env={"KORVALE_HEADLESS": "", "KORVALE_LOG": "debug"})
    assert result.returncode == 0
    assert "rpc watcher" not in result.stderr
    assert "headless launch: kind Korvale, client year 2021" in result.stderr


@pytest.fixture
def running_client(wine, tmp_path):
    """A play-mode watcher that runs the stand-in client, so the player running lock exists."""
    stop = tmp_path / "stop"
    record = tmp_path / "record.json"
    env = {"KORVALE_STANDIN_STOP": str(stop), "KORVALE_STANDIN_RECORD": str(record), "KORVALE_LOG": "debug"}
    log_file = tmp_path / "watcher-stderr.txt"
    for attempt in range(2):
        # A file, not a pipe: nobody reads while the watcher runs, and a full pipe would stop it.
        with open(log_file, "w") as log:
            watcher = wine.start(wine.launcher, ["--rpc-play", str(wine.support / "stand_in_client.exe")],
                                 env=env, stdin=subprocess.DEVNULL, stderr=log)
        for _ in range(600):
            if record.exists() or watcher.poll() is not None:
                break
            subprocess.run(["sleep", "0.05"])
        if record.exists():
            break
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait()
        error = log_file.read_text("utf-8", errors="replace")
        if attempt == 1 or not never_ran(wine.launcher, env, watcher.returncode, error):
            raise AssertionError(f"the stand-in client never started: {error}")
        note_lost_start()
    yield
    stop.touch()
    assert watcher.wait(timeout=30) == 0


@pytest.mark.parametrize("extra, refused", [
    ([], True),
    (["--studio"], False),
    (["--install"], False),
])
def test_player_launch_refused_while_client_runs(wine, profile, running_client, extra, refused):
    # With nothing published and nothing installed (a profile of its own, whatever earlier tests left in the
    # default one) the pipeline fails: its failure line shows that the launch went on.
    result = wine.run(wine.launcher, ["--play-url", "no-separator", *extra],
                      env={**profile.env, "KORVALE_HEADLESS": "1"})
    assert result.returncode == 0
    assert (REFUSED in result.stderr) == refused
    assert (PIPELINE_FAILED in result.stderr) == (not refused)


def test_player_launch_goes_on_without_running_client(wine, profile):
    result = wine.run(wine.launcher, ["--play-url", "no-separator"], env={**profile.env, "KORVALE_HEADLESS": "1"})
    assert result.returncode == 0
    assert REFUSED not in result.stderr
    assert PIPELINE_FAILED in result.stderr


def test_second_headless_launch_ends_at_once(wine, held_lock):
    held_lock(HEADLESS_LOCK)
    result = wine.run(wine.launcher, ["--play-url", "no-separator"], env={"KORVALE_HEADLESS": ""})
    assert result.returncode == 0
    assert result.stderr == ""


@pytest.mark.parametrize("command_line, expected", [
    # The program name in quotes with a space, then a quoted place file with a space.
    ('"C:\\Program Files\\Korvale\\KorvalePlayerLauncher.exe" --open "C:\\My Places\\castle.korvalevtm"',
     "kind Korvale Studio, client year 2021, installer false, launch URI none, open path C:\\My Places\\castle.korvalevtm"),
    # A bare link with a mixed-case scheme, as the shell hands it over, selects its year.
    ('launcher.exe KORVALE-Player:1+launchmode:play+clientyear:2017',
     "kind Korvale, client year 2017, installer false, launch URI given"),
    # Backslashes before a quote: a\\"b c is one argument, so --client takes it and falls back to 2021.
    ('launcher.exe --install --client a\\\\"b c"', "kind Korvale, client year 2021, installer true"),
])
def test_raw_command_lines(wine, command_line, expected):
    result = wine.run_raw(wine.launcher, command_line, env={"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug"})
    assert result.returncode == 0, result.stderr
    assert expected in result.stderr
