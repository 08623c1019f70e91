"""Bootstrapper processes meeting each other under Wine: a second headless launch, a launch while a watcher
runs, a self-update racing a second start, a global wipe while the client holds a file open. What each ends
with is checked by the files' contents, not only by their existence."""

import random
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import run_wine, windows_path
from publish_bundle import bundle_paths, publish_bundle, publish_global_version, publish_launcher

REFUSED = "Korvale client already running; refusing second instance"


def bundle_folder(tmp_path, wine, year, version):
    folder = tmp_path / f"bundle-{year}-{version}"
    (folder / "content").mkdir(parents=True)
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    (folder / "content" / "data.bin").write_bytes(random.Random(year + version).randbytes(1024 * 1024))
    return folder


def publish(service, tmp_path, wine, year="2021", version="v1"):
    return publish_bundle(str(service.root), "player", year, version, bundle_folder(tmp_path, wine, year, version))


def assert_installed(profile, service, year, version):
    bundle, _ = bundle_paths(service.root, "player", year, version)
    with zipfile.ZipFile(bundle) as z:
        for info in z.infolist():
            if not info.is_dir():
                target = profile.root / "clients" / year / info.filename
                assert target.read_bytes() == z.read(info), info.filename
    assert (profile.root / "state" / f"LATEST-{year}").read_text() == version


def env_of(profile, tmp_path, extra=None):
    return {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": windows_path(tmp_path / "stop"),
            "KORVALE_STANDIN_RECORD": windows_path(tmp_path / "record.json"), **profile.env, **(extra or {})}


def wait_until(condition, what, timeout=90):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what() if callable(what) else what}"
        time.sleep(0.05)


def start(wine, args, env, log_file, drop=()):
    with open(log_file, "w") as log:
        return subprocess.Popen(["wine", str(wine.launcher), *args], env=wine.env(env, drop=drop),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)


@pytest.mark.parametrize("second_year", ["2021", "2019"])
def test_a_second_headless_launch_ends_at_once_and_leaves_the_first_alone(wine, service, profile, tmp_path,
                                                                         second_year):
    bundle = publish(service, tmp_path, wine)
    publish(service, tmp_path, wine, "2019", "n1")
    # The first launch's bundle arrives slowly, so the second starts while the first downloads.
    service.set_fault("/setup/2021/v1-client.zip", {"slow": {"bytes_per_second": bundle.stat().st_size // 4,
                                                              "chunk": 65536}})
    env = env_of(profile, tmp_path)
    first = start(wine, [], env, tmp_path / "first.txt")
    wait_until(lambda: (profile.root / "clients" / "2021.zip.partial").exists(), "the first download")

    try:
        second = wine.run(wine.launcher, ["--client", second_year], env=env, timeout=120)
        still_running = first.poll() is None
    finally:
        assert first.wait(timeout=120) == 0
    assert second.returncode == 0
    # Nothing but the debug record of what it was asked to do: no status, no warning, no message.
    assert [line for line in second.stderr.splitlines() if " debug " not in line] == [], second.stderr
    assert "status" not in second.stderr
    assert still_running, "the first launch ended before the second one"
    log = (tmp_path / "first.txt").read_text()
    assert "status Ready: Korvale is ready." in log, log
    assert_installed(profile, service, "2021", "v1")
    # Only the first launch asked the service anything.
    version_files = [r["path"] for r in service.requests() if r["path"].endswith("version.txt")]
    assert version_files == ["/setup/2021/version.txt"]
    assert not (profile.root / "state" / "LATEST-2019").exists()


def test_a_link_while_a_watcher_runs_is_refused_and_changes_nothing(wine, service, profile, tmp_path):
    publish(service, tmp_path, wine)
    env = env_of(profile, tmp_path)
    assert "status Ready" in wine.run(wine.launcher, env=env, timeout=120).stderr
    link = "korvale-player:1+launchmode:play+placeId:1818"
    running = start(wine, [link], env, tmp_path / "running.txt")
    wait_until(lambda: "watching client pid" in (tmp_path / "running.txt").read_text(), "the watcher")
    service.clear_requests()

    second = wine.run(wine.launcher, [link], env=env, timeout=120)
    assert second.returncode == 0
    assert REFUSED in second.stderr
    assert service.requests() == []
    (tmp_path / "stop").touch()
    assert running.wait(timeout=120) == 0
    wait_until(lambda: "client exited" in (tmp_path / "running.txt").read_text(), "the client to exit")
    assert_installed(profile, service, "2021", "v1")


def test_a_self_update_racing_a_second_start_leaves_a_whole_launcher_copy(wine, service, profile, tmp_path):
    new_launcher = publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    publish(service, tmp_path, wine)
    (tmp_path / "stop").touch()
    env = env_of(profile, tmp_path)
    # The self-update comes before the headless lock: both starts check and download.
    racers = [start(wine, [], env, tmp_path / f"racer-{n}.txt", drop=("KORVALE_NO_SELFUPDATE",)) for n in (1, 2)]
    for racer in racers:
        assert racer.wait(timeout=180) == 0
    copy = profile.root / "KorvalePlayerLauncher.exe"
    logs = lambda: "\n".join((tmp_path / f"racer-{n}.txt").read_text() for n in (1, 2))  # noqa: E731
    # The two are not coordinated: either may restart through the new copy or, its download or rename taken
    # from under it, start as it is. Whichever won each step, the launcher copy is a whole program.
    assert logs().count("launcher 33 -> 34; self-updating") == 2
    wait_until(lambda: copy.exists() and copy.read_bytes() in (new_launcher.read_bytes(),
                                                                wine.launcher.read_bytes()),
               lambda: f"a whole launcher copy ({copy.stat().st_size if copy.exists() else 'none'} bytes):\n{logs()}")
    (tmp_path / "record.json").unlink(missing_ok=True)
    again = run_wine(wine.launcher, [], wine.env(env, drop=("KORVALE_NO_SELFUPDATE",)), timeout=180)
    assert again.returncode == 0
    wait_until(lambda: (tmp_path / "record.json").exists(), "the launcher copy to start")
    assert copy.read_bytes() == new_launcher.read_bytes()


def test_a_global_wipe_while_the_client_holds_a_file_open(wine, service, profile, tmp_path):
    bundle = publish(service, tmp_path, wine)
    publish_global_version(str(service.root), "g1")
    env = env_of(profile, tmp_path)
    assert "status Ready" in wine.run(wine.launcher, env=env, timeout=120).stderr
    (profile.root / "state" / "LATEST-studio-2017").write_text("s1")
    held = profile.root / "clients" / "2021" / "content" / "data.bin"
    holder = wine.start(wine.support / "hold_file.exe", [windows_path(held)], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)
    assert holder.stdout.readline().strip() == "holding"
    publish_global_version(str(service.root), "g2")

    wiped = wine.run(wine.launcher, env=env, timeout=120)
    clients = windows_path(profile.root / "clients")
    assert "global version changed (g1 -> g2); wiping all installs" in wiped.stderr
    assert f"could not fully remove {clients}: " in wiped.stderr, wiped.stderr
    assert (profile.root / "state" / "GLOBAL-VERSION").read_text() == "g2"
    assert not (profile.root / "state" / "LATEST-studio-2017").exists()
    # The held file cannot be replaced either, so the reinstall of the same run fails and claims nothing.
    assert f"launch pipeline failed: extracting Korvale bundle: creating {windows_path(held)}: " in wiped.stderr
    assert not (profile.root / "state" / "LATEST-2021").exists()
    with zipfile.ZipFile(bundle) as z:
        assert held.read_bytes() == z.read("content/data.bin")  # the client's open file is untouched

    holder.stdin.close()
    assert holder.wait(timeout=30) == 0
    repaired = wine.run(wine.launcher, env=env, timeout=120)
    assert "status Ready: Korvale is ready." in repaired.stderr, repaired.stderr
    assert_installed(profile, service, "2021", "v1")
