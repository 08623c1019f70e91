"""Killing the bootstrapper under Wine at points of an install, a global wipe and a self-update, as a crash or a
closed laptop would: whatever the kill leaves, no marker claims a build that is not on disk, and the next run
ends with a complete install (byte for byte the bundle) and a launcher copy that starts.

The test build stops at a named point when KORVALE_TEST_PAUSE_AT asks for it and says so on standard error;
the test then kills the process (SIGKILL of the Wine process: Windows sees it end as by TerminateProcess)."""

import random
import shutil
import time
import zipfile

import pytest

from conftest import run_wine, windows_path
from killing import killed_at
from publish_bundle import bundle_paths, publish_bundle, publish_global_version, publish_launcher


def bundle_folder(tmp_path, wine, version):
    folder = tmp_path / f"bundle-{version}"
    (folder / "content").mkdir(parents=True)
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    (folder / "content" / "data.bin").write_bytes(random.Random(version).randbytes(2 * 1024 * 1024))
    (folder / "content" / f"{version}.txt").write_text(version)
    return folder


def env_of(profile, tmp_path, extra=None):
    return {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": windows_path(tmp_path / "stop"),
            "KORVALE_STANDIN_RECORD": windows_path(tmp_path / "record.json"), **profile.env, **(extra or {})}




def assert_markers_truthful(profile, service):
    state = profile.root / "state"
    for marker in sorted(state.glob("LATEST-[0-9][0-9][0-9][0-9]")) if state.is_dir() else ():
        year, version = marker.name[len("LATEST-"):], marker.read_text().strip()
        assert_installed(profile, service, year, version)


def assert_installed(profile, service, year, version):
    bundle, _ = bundle_paths(service.root, "player", year, version)
    with zipfile.ZipFile(bundle) as z:
        for info in z.infolist():
            target = profile.root / "clients" / year / info.filename
            if not info.is_dir():
                assert target.is_file() and target.read_bytes() == z.read(info), (version, info.filename)
    assert (profile.root / "state" / f"LATEST-{year}").read_text() == version


def install_by_hand(profile, bundle, version):
    with zipfile.ZipFile(bundle) as z:
        z.extractall(profile.root / "clients" / "2021")
    (profile.root / "state").mkdir(parents=True, exist_ok=True)
    (profile.root / "state" / "LATEST-2021").write_text(version)


# (what was there before, the point): spread over the download, the unpack (between and inside entries), the
# marker write and the global wipe. A point "name#k" is the k-th pass through that point in the run.
INSTALL_POINTS = [
    # A first install streams the bundle's body into the unpacking: killed after the directory, while both run,
    # once the body is all there and while the last entries are still being written.
    ("nothing", "range-directory#1"),
    ("nothing", "download#1"),
    ("nothing", "download#20"),
    ("nothing", "download#40"),
    ("nothing", "downloaded#1"),
    ("nothing", "unpack-entry#1"),
    ("nothing", "unpack-entry#2"),
    # Entries are written on several threads, each write of up to 128 KiB a pass: the first write of the run, and
    # one well into VantorPlayer.exe, the largest entry.
    ("nothing", "unpack-inside#1"),
    ("nothing", "unpack-inside#30"),
    ("nothing", "unpack-entry#3"),           # before the last of the three files
    ("nothing", "unpacked#1"),
    ("nothing", "marker#1"),
    ("nothing", "atomic-write#1"),           # the marker's temporary file written, not yet renamed (no resume record)
    ("nothing", "marker-written#1"),
    # An upgrade over v1 fetches only the changed entries (content/data.bin and the new text file) and
    # unpacks them as their bytes arrive: killed after its directory, within the parts and within a file.
    ("v1", "range-directory#1"),
    ("v1", "download#10"),
    ("v1", "unpack-entry#1"),
    ("v1", "unpack-inside#10"),
    ("global", "atomic-write#1"),            # the new GLOBAL-VERSION written, not yet renamed (no wipe)
    ("wipe", "wipe-marker#1"),
    ("wipe", "wipe-folder#1"),
    ("wipe", "remove-entry#3"),              # inside the removal of the player folder
    ("wipe", "global-version#1"),
]


@pytest.mark.parametrize("before, point", INSTALL_POINTS, ids=[f"{b}-{p}" for b, p in INSTALL_POINTS])
def test_a_killed_install_is_completed_by_the_next_run(wine, service, profile, tmp_path, before, point):
    root = str(service.root)
    if before in ("v1", "wipe", "global"):
        install_by_hand(profile, publish_bundle(root, "player", "2021", "v1", bundle_folder(tmp_path, wine, "v1")),
                        "v1")
    if before in ("wipe", "global"):
        publish_global_version(root, "g2")
        if before == "wipe":
            (profile.root / "state" / "GLOBAL-VERSION").write_text("g1")
    target = "v1" if before in ("wipe", "global") else "v2"
    if target == "v2":
        publish_bundle(root, "player", "2021", "v2", bundle_folder(tmp_path, wine, "v2"))
    env = env_of(profile, tmp_path)

    killed_at(wine, point, env)
    assert_markers_truthful(profile, service)

    again = wine.run(wine.launcher, env=env, timeout=180)
    assert "status Ready: Korvale is ready." in again.stderr, again.stderr
    assert_installed(profile, service, "2021", target)
    for leftover in ("2021.zip.partial", "2021.zip.partial.resume"):
        assert not (profile.root / "clients" / leftover).exists(), leftover
    if before in ("wipe", "global"):
        assert (profile.root / "state" / "GLOBAL-VERSION").read_text() == "g2"
    assert (profile.root / "KorvalePlayerLauncher.exe").stat().st_size == wine.launcher.stat().st_size


def test_the_run_after_a_killed_streamed_install_fetches_only_its_directory(wine, service, profile, tmp_path):
    # Killed with every entry written but no marker: the record and the files vouch for all of them.
    publish_bundle(str(service.root), "player", "2021", "v2", bundle_folder(tmp_path, wine, "v2"))
    env = env_of(profile, tmp_path)
    killed_at(wine, "unpacked#1", env)
    assert not (profile.root / "state" / "LATEST-2021").exists()
    service.clear_requests()
    again = wine.run(wine.launcher, env=env, timeout=180)
    assert "status Ready: Korvale is ready." in again.stderr, again.stderr
    assert "Korvale 2021: 0 of 3 files changed, downloading " in again.stderr
    asked = [r for r in service.requests() if r["path"].endswith("v2-client.zip")]
    assert [(r["status"], dict(r["headers"]).get("Range")) for r in asked] == [(206, f"bytes=-{22 + 0xFFFF + 20}")]
    assert_installed(profile, service, "2021", "v2")


# A launcher copy that no program runs is replaced in one step; the kills of a running copy's swap are in
# test_launcher_trust.py.
SELF_UPDATE_POINTS = ["self-update-download#1", "self-update-download#60", "self-update-swap#1",
                      "self-update-kept#1", "self-update-restart#1"]


@pytest.mark.parametrize("point", SELF_UPDATE_POINTS)
def test_a_killed_self_update_is_completed_by_the_next_run(wine, service, profile, tmp_path, point):
    # The published launcher 34 is the recording stand-in: its record shows that the launcher copy started.
    new_launcher = publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    install_by_hand(profile, publish_bundle(str(service.root), "player", "2021", "v1",
                                            bundle_folder(tmp_path, wine, "v1")), "v1")
    previous = wine.support / "hold_file.exe"  # any earlier launcher copy
    shutil.copyfile(previous, profile.root / "KorvalePlayerLauncher.exe")
    (tmp_path / "stop").touch()
    env = env_of(profile, tmp_path)

    killed_at(wine, point, env, self_update=True)
    copy = profile.root / "KorvalePlayerLauncher.exe"
    # A launcher copy, if there is one, is a whole program: the earlier one or the new one.
    assert not copy.exists() or copy.read_bytes() in (previous.read_bytes(), new_launcher.read_bytes())

    record = tmp_path / "record.json"
    again = run_wine(wine.launcher, [], wine.env(env, drop=("KORVALE_NO_SELFUPDATE",)), timeout=180)
    assert again.returncode == 0
    deadline = time.monotonic() + 60
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert record.exists(), f"the launcher copy did not start:\n{again.stderr}"
    assert copy.read_bytes() == new_launcher.read_bytes()
    assert not list(profile.root.glob("bootstrapper.update*"))
