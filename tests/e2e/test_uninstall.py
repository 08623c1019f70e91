"""The installed apps entry and the uninstall with the real executable under Wine: the entry's values read back
through the registry API, refusals while anything of the install runs, and an uninstall that leaves nothing of
the install behind but what is not its own."""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import time

import pytest

from conftest import windows_path
from publish_bundle import publish_bundle
from registry_values import CLASSES, dump, dword, probe, sz

ENTRY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvalePlayerLauncher"
OUR_KEYS = [CLASSES + name for name in ("korvale-player", "korvale-studio", "Korvale.StudioFile", ".korvalevtm")]


@pytest.fixture
def clean_registry(wine):
    keys = [*OUR_KEYS, ENTRY, CLASSES + "other-program"]
    for key in keys:
        probe(wine, "delete", key)
    yield
    for key in keys:
        probe(wine, "delete", key)


def env_of(profile):
    return {"KORVALE_HEADLESS": "1", **profile.env}


def host_path(wine, path):
    """The host path of a C: path of the Wine prefix."""
    assert path[:3].upper() == "C:\\", path
    return pathlib.Path(wine.base_env["WINEPREFIX"]) / "drive_c" / path[3:].replace("\\", "/")


def install(wine, profile, service, tmp_path, payload=b""):
    """A launch without a link: the launcher copy, the registration and, when a bundle is published, the install."""
    if payload:
        bundle = tmp_path / "bundle"
        shutil.rmtree(bundle, ignore_errors=True)
        bundle.mkdir()
        shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorPlayer.exe")
        (bundle / "payload.bin").write_bytes(payload)
        publish_bundle(str(service.root), "player", "2021", f"v{len(payload)}", str(bundle))
    result = wine.run(wine.launcher, env=env_of(profile), timeout=120)
    assert result.returncode == 0, result.stderr
    assert "(non-fatal)" not in result.stderr, result.stderr
    return result


def kib_of(folder):
    """The install's size as the entry gives it: the log files, which every launch adds to, left out."""
    return (sum(p.stat().st_size for p in folder.rglob("*") if p.is_file() and not p.is_symlink()
                and "launcher-logs" not in p.relative_to(folder).parts) + 1023) // 1024


def test_the_apps_entry_has_every_value_with_its_type_and_the_size_follows_each_install(
        wine, service, profile, tmp_path, clean_registry):
    install(wine, profile, service, tmp_path)  # nothing published: only the launcher copy is there
    launcher = windows_path(profile.root / "KorvalePlayerLauncher.exe")
    first = dump(wine, [ENTRY])[ENTRY]
    assert first == {
        "DisplayName": sz("Korvale"),
        "DisplayIcon": sz(f"{launcher},0"),
        "DisplayVersion": sz("33"),
        "Publisher": sz("Korvale Corporation"),
        "InstallLocation": sz(windows_path(profile.root)),
        "URLInfoAbout": sz("https://localhost:18444"),
        "UninstallString": sz(f'"{launcher}" --uninstall'),
        "QuietUninstallString": sz(f'"{launcher}" --uninstall --quiet'),
        "EstimatedSize": dword(kib_of(profile.root)),
        "NoModify": dword(1),
        "NoRepair": dword(1),
    }
    # An install makes the entry's size follow what the install root holds now.
    install(wine, profile, service, tmp_path, payload=os.urandom(3 << 20))
    size = struct.unpack("<I", bytes.fromhex(dump(wine, [ENTRY])[ENTRY]["EstimatedSize"]["data"]))[0]
    assert size == kib_of(profile.root) > struct.unpack("<I", bytes.fromhex(first["EstimatedSize"]["data"]))[0] + 3072


@pytest.fixture
def client_from_root(wine, profile, tmp_path):
    """Starts the stand-in client from the install's player folder, as a launch would, until the test ends."""
    stop = tmp_path / "stop"
    started = []

    def start():
        client = profile.root / "clients" / "2021" / "VantorPlayer.exe"
        client.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(wine.support / "stand_in_client.exe", client)
        record = tmp_path / "record.json"
        proc = wine.start(client, env={"KORVALE_STANDIN_STOP": windows_path(stop),
                                       "KORVALE_STANDIN_RECORD": windows_path(record)})
        started.append(proc)
        deadline = time.monotonic() + 60
        while not record.exists():
            assert proc.poll() is None and time.monotonic() < deadline, "the stand-in client never started"
            time.sleep(0.05)

    yield start
    stop.touch()
    for proc in started:
        proc.wait(timeout=30)


REFUSALS = {
    "a play-mode watcher": ("lock", "Local\\KorvalePlayerRunning",
                            "Korvale cannot be uninstalled while a game started from it runs."),
    "a headless launch": ("lock", "Local\\KorvaleHeadlessLauncher",
                          "Korvale cannot be uninstalled while a launch is under way."),
    "a client from the install root": ("client", None,
                                       "Korvale cannot be uninstalled while VantorPlayer.exe runs from its folder."),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_the_uninstall_is_refused_while_something_of_the_install_runs(wine, service, profile, tmp_path,
                                                                      clean_registry, held_lock, client_from_root,
                                                                      case):
    kind, lock, message = REFUSALS[case]
    install(wine, profile, service, tmp_path)
    if kind == "lock":
        held_lock(lock)
    else:
        client_from_root()
    keys = dump(wine, [*OUR_KEYS, ENTRY])
    files = sorted(p.relative_to(profile.root) for p in profile.root.rglob("*"))

    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", ["--uninstall", "--quiet"],
                      env=env_of(profile), timeout=60)
    assert result.returncode == 1
    assert f"uninstall refused: {message}" in result.stderr, result.stderr
    assert dump(wine, [*OUR_KEYS, ENTRY]) == keys
    # Nothing removed; the one thing added is the refused uninstall's own log file, which says why.
    added = sorted(set(p.relative_to(profile.root) for p in profile.root.rglob("*")) - set(files))
    assert len(added) == 1 and added[0].parent.name == "launcher-logs" and added[0].name.startswith("uninstall-")
    assert f"uninstall refused: {message}" in (profile.root / added[0]).read_text("utf-8")
    assert set(files) <= set(p.relative_to(profile.root) for p in profile.root.rglob("*"))
    assert "KorvaleUninstall-" not in result.stderr


def test_a_quiet_uninstall_leaves_nothing_of_the_install_and_everything_else(wine, service, profile, tmp_path,
                                                                             clean_registry):
    install(wine, profile, service, tmp_path, payload=b"client files")
    # What is not this install's: another program's key, a scheme re-pointed at another program, another
    # program's type beside ours under the place-file extension, and the client's own folder.
    other_command = '"C:\\Other\\other.exe" "%1"'
    probe(wine, "set", CLASSES + "other-program\\shell\\open\\command", "", other_command)
    probe(wine, "set", CLASSES + "korvale-studio\\shell\\open\\command", "", other_command)
    probe(wine, "set", CLASSES + ".korvalevtm\\OpenWithProgids", "Other.File", "")
    kept = dump(wine, [CLASSES + "other-program\\shell\\open\\command", CLASSES + "korvale-studio",
                       CLASSES + "korvale-studio\\shell\\open\\command"])
    store = profile.local_appdata / "Vantor" / "LocalStorage" / "store.dat"
    store.parent.mkdir(parents=True)
    store.write_bytes(b"the client's")
    assert (profile.root / "clients" / "2021" / "payload.bin").exists()

    log = tmp_path / "uninstall.log"
    with open(log, "w", encoding="utf-8") as stderr:
        proc = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["--uninstall", "--quiet"],
                          env=env_of(profile), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=stderr)
        assert proc.wait(timeout=60) == 0
    # The copy that finishes it runs from the user's temporary folder and removes the rest once the launcher has
    # ended: a generous deadline, no timing asserted.
    copy = host_path(wine, re.search(r"removed by (.+?) \(process", log.read_text("utf-8")).group(1))
    deadline = time.monotonic() + 30
    while (profile.root.exists() or copy.exists()) and time.monotonic() < deadline:
        time.sleep(0.1)
    records = log.read_text("utf-8")
    assert not profile.root.exists(), records
    assert not copy.exists(), records
    assert copy.parent.is_dir()

    assert dump(wine, [CLASSES + "korvale-player", CLASSES + "Korvale.StudioFile", ENTRY]) == {
        CLASSES + "korvale-player": None, CLASSES + "Korvale.StudioFile": None, ENTRY: None}
    assert dump(wine, list(kept)) == kept
    assert dump(wine, [CLASSES + ".korvalevtm", CLASSES + ".korvalevtm\\OpenWithProgids"]) == {
        CLASSES + ".korvalevtm": {}, CLASSES + ".korvalevtm\\OpenWithProgids": {"Other.File": sz("")}}
    assert store.read_bytes() == b"the client's"
    assert "uninstall step failed" not in records
    for line in (f"removed the registry key HKEY_CURRENT_USER\\{CLASSES}korvale-player",
                 f"kept the registry key HKEY_CURRENT_USER\\{CLASSES}korvale-studio: it is not this install's "
                 f"({other_command})",
                 f"removed the Apps & Features entry HKEY_CURRENT_USER\\{ENTRY}",
                 f"removed the install root {windows_path(profile.root)}",
                 "Korvale is uninstalled"):
        assert line in records, records



def test_a_step_that_fails_is_named_and_the_rest_still_runs(wine, service, profile, tmp_path, clean_registry,
                                                            held_file):
    install(wine, profile, service, tmp_path, payload=b"client files")
    # A program outside the install holds one of its files open without sharing, as a scanner may.
    held = profile.root / "clients" / "2021" / "payload.bin"
    held_file(held)
    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", ["--uninstall", "--quiet"], env=env_of(profile),
                      timeout=90)
    # The launcher's own steps did their part; the copy that finishes names what it could not remove.
    assert result.returncode == 0, result.stderr
    assert (f"uninstall step failed: removing the install root {windows_path(profile.root)}: {windows_path(held)}: "
            "Sharing violation.") in result.stderr, result.stderr
    assert dump(wine, [*OUR_KEYS, ENTRY]) == {key: None for key in [*OUR_KEYS, ENTRY]}
    assert [p.relative_to(profile.root) for p in profile.root.rglob("*") if p.is_file()] == [
        held.relative_to(profile.root)]
