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

from conftest import holders, windows_path
from outside_links import OutsideLinks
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
        "ModifyPath": sz(f'"{launcher}" --repair'),
        "EstimatedSize": dword(kib_of(profile.root)),
        "NoModify": dword(0),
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



def uninstall(wine, profile, tmp_path, name="uninstall.log", env=None, wait=True):
    """Starts the quiet uninstall through the launcher copy, as Settings does; its records and those of the copy
    that finishes it go to the log file. Waits until the finishing copy is gone unless told not to."""
    log = tmp_path / name
    with open(log, "w", encoding="utf-8") as stderr:
        proc = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["--uninstall", "--quiet"],
                          env={**env_of(profile), **(env or {})}, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=stderr)
    if wait:
        assert proc.wait(timeout=60) == 0, log.read_text("utf-8")
        wait_for_finisher(wine, log)
    return proc, log


def wait_for_finisher(wine, log):
    """The finishing copy ends and is gone: a generous deadline, no timing asserted."""
    deadline = time.monotonic() + 60
    while "removed by " not in log.read_text("utf-8") and time.monotonic() < deadline:
        time.sleep(0.1)
    copy = host_path(wine, re.search(r"removed by (.+?) \(process", log.read_text("utf-8")).group(1))
    while copy.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not copy.exists(), log.read_text("utf-8")
    return log.read_text("utf-8")


def test_a_root_that_stays_keeps_its_entry_and_launcher_and_the_next_uninstall_finishes(wine, service, profile,
                                                                                        tmp_path, clean_registry):
    install(wine, profile, service, tmp_path, payload=b"client files")
    # A program outside the install holds one of its files open without sharing, as a scanner may.
    held = profile.root / "clients" / "2021" / "payload.bin"
    with holders(wine, "hold_file.exe") as hold:
        hold(windows_path(held))
        _, log = uninstall(wine, profile, tmp_path)
        records = log.read_text("utf-8")
    assert (f"uninstall step failed: removing the install root {windows_path(profile.root)}: {windows_path(held)}: "
            "Sharing violation.") in records, records
    # The keys go; the entry and the launcher copy it runs stay, so the player can uninstall again.
    assert (f"kept the Apps & Features entry HKEY_CURRENT_USER\\{ENTRY}: the install root is not removed "
            "completely, and the entry runs the uninstall again") in records
    assert dump(wine, OUR_KEYS) == {key: None for key in OUR_KEYS}
    assert dump(wine, [ENTRY])[ENTRY]["UninstallString"] == sz(
        f'"{windows_path(profile.root / "KorvalePlayerLauncher.exe")}" --uninstall')
    assert sorted(p.relative_to(profile.root).as_posix() for p in profile.root.rglob("*") if p.is_file()) == [
        "KorvalePlayerLauncher.exe", "clients/2021/payload.bin"]
    assert "the uninstall left something behind: removing the install root" in records

    # Released, the uninstall that the entry names removes the rest.
    _, again = uninstall(wine, profile, tmp_path, "again.log")
    records = again.read_text("utf-8")
    assert not profile.root.exists(), records
    assert dump(wine, [ENTRY]) == {ENTRY: None}
    assert "Korvale is uninstalled" in records and "uninstall step failed" not in records


def test_links_inside_the_root_keep_what_they_point_to_and_the_step_names_each(wine, service, profile, tmp_path,
                                                                              clean_registry):
    install(wine, profile, service, tmp_path, payload=b"client files")
    links = OutsideLinks(profile.root / "clients" / "2021" / "linked", tmp_path / "user-files")
    _, log = uninstall(wine, profile, tmp_path)
    records = log.read_text("utf-8")
    links.assert_outside_intact()
    # Wine follows each of these links when asked to delete it: each stays, named, and so do the entry and the
    # launcher copy; everything else of the install is gone.
    assert links.kept() == list(links.links)
    step = next(line for line in records.splitlines()
                if f"uninstall step failed: removing the install root {windows_path(profile.root)}: " in line)
    for link in links.links:
        assert windows_path(link.parent) + "\\" + link.name in step, step
    assert sorted(p.relative_to(profile.root).as_posix() for p in profile.root.rglob("*")) == [
        "KorvalePlayerLauncher.exe", "clients", "clients/2021", "clients/2021/linked",
        *sorted(f"clients/2021/linked/{link.name}" for link in links.links)]
    assert dump(wine, [ENTRY])[ENTRY] is not None


LAUNCHES = {
    "a link through the launcher copy": ("copy", ["korvale-player:1+launchmode:play+clientyear:2021"]),
    "--install": ("copy", ["--install"]),
    "a launcher from a downloads folder": ("downloads", []),
}


def uninstall_held_before_finishing(wine, profile, tmp_path):
    """An uninstall whose first process stops right after starting its finishing copy, which waits for it; it goes
    on once the returned file exists."""
    go_on = tmp_path / "go-on"
    proc, log = uninstall(wine, profile, tmp_path, env={"KORVALE_TEST_PAUSE_AT": "uninstall-finisher-started#1",
                                                        "KORVALE_TEST_PAUSE_UNTIL": windows_path(go_on)}, wait=False)
    deadline = time.monotonic() + 60
    while "test pause at uninstall-finisher-started#1" not in log.read_text("utf-8"):
        assert proc.poll() is None and time.monotonic() < deadline, log.read_text("utf-8")
        time.sleep(0.05)
    return proc, log, go_on


def test_a_launch_while_the_uninstall_finishes_refuses_and_changes_nothing(wine, service, profile, tmp_path,
                                                                           clean_registry):
    install(wine, profile, service, tmp_path, payload=b"client files")
    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    shutil.copy(wine.launcher, downloads / "KorvalePlayerLauncher.exe")
    proc, log, go_on = uninstall_held_before_finishing(wine, profile, tmp_path)
    keys = dump(wine, [*OUR_KEYS, ENTRY])
    files = sorted((p.relative_to(profile.root), p.stat().st_mtime_ns) for p in profile.root.rglob("*"))
    for case, (where, args) in LAUNCHES.items():
        program = profile.root / "KorvalePlayerLauncher.exe" if where == "copy" else downloads / "KorvalePlayerLauncher.exe"
        result = wine.run(program, args, env={**env_of(profile), "KORVALE_NO_SELFUPDATE": "1"}, timeout=60)
        assert result.returncode == 1, (case, result.stderr)
        assert "warning Korvale_bootstrapper] Korvale is being uninstalled" in result.stderr, (case, result.stderr)
        assert dump(wine, [*OUR_KEYS, ENTRY]) == keys, case
        assert sorted((p.relative_to(profile.root), p.stat().st_mtime_ns) for p in profile.root.rglob("*")) == files, case
    go_on.touch()
    assert proc.wait(timeout=60) == 0
    records = wait_for_finisher(wine, log)
    assert not profile.root.exists(), records
    assert dump(wine, [*OUR_KEYS, ENTRY]) == {key: None for key in [*OUR_KEYS, ENTRY]}


def test_the_finishing_copy_checks_again_after_its_wait(wine, service, profile, tmp_path, clean_registry, held_lock):
    install(wine, profile, service, tmp_path, payload=b"client files")
    proc, log, go_on = uninstall_held_before_finishing(wine, profile, tmp_path)
    keys = dump(wine, [*OUR_KEYS, ENTRY])
    files = sorted(p.relative_to(profile.root) for p in profile.root.rglob("*"))
    # A game starts while the finishing copy waits.
    held_lock("Local\\KorvalePlayerRunning")
    go_on.touch()
    assert proc.wait(timeout=60) == 0
    records = wait_for_finisher(wine, log)
    assert ("uninstall refused: Korvale cannot be uninstalled while a game started from it runs.") in records, records
    assert dump(wine, [*OUR_KEYS, ENTRY]) == keys
    assert sorted(p.relative_to(profile.root) for p in profile.root.rglob("*")) == files


@pytest.mark.parametrize("handle", ["-1", "18446744073709551615", "0", "unrelated"])
def test_the_finishing_mode_takes_only_a_handle_of_this_installs_launcher(wine, service, profile, tmp_path,
                                                                          clean_registry, held_lock, handle):
    install(wine, profile, service, tmp_path, payload=b"client files")
    keys = dump(wine, [*OUR_KEYS, ENTRY])
    files = sorted(p.relative_to(profile.root) for p in profile.root.rglob("*"))
    # Even with an uninstall's lock there, as while a real one runs.
    held_lock("Local\\KorvaleUninstall")
    finisher = tmp_path / "KorvaleUninstall-1.exe"
    shutil.copy(wine.launcher, finisher)
    env = {**env_of(profile), "KORVALE_NO_SELFUPDATE": "1"}
    if handle == "unrelated":
        # A real, inherited handle of another process, which is no launcher copy of this install.
        result = wine.run(wine.support / "pass_handle.exe", [windows_path(finisher), "--finish-uninstall", "{handle}",
                                                             "--quiet"], env=env, timeout=90)
        assert "pass_handle.exe, not this install's launcher copy" in result.stderr, result.stderr
    else:
        result = wine.run(finisher, ["--finish-uninstall", handle, "--quiet"], env=env, timeout=90)
    assert result.returncode == 1, result.stderr
    assert "error Korvale_bootstrapper::installer] --finish-uninstall is started by the uninstall only: " in \
        result.stderr
    assert dump(wine, [*OUR_KEYS, ENTRY]) == keys
    assert sorted(p.relative_to(profile.root) for p in profile.root.rglob("*")) == files


def test_an_entry_that_names_another_root_stays(wine, service, profile, tmp_path, clean_registry):
    install(wine, profile, service, tmp_path, payload=b"client files")
    other = '"C:\\Other Root\\Korvale\\KorvalePlayerLauncher.exe" --uninstall'
    probe(wine, "set", ENTRY, "UninstallString", other)
    _, log = uninstall(wine, profile, tmp_path)
    records = log.read_text("utf-8")
    assert not profile.root.exists(), records
    assert f"kept the Apps & Features entry HKEY_CURRENT_USER\\{ENTRY}: it is not this install's ({other})" in records
    assert dump(wine, [ENTRY])[ENTRY]["UninstallString"] == sz(other)
    assert dump(wine, OUR_KEYS) == {key: None for key in OUR_KEYS}
    assert "Korvale is uninstalled" in records
