"""What the launcher runs of what it downloads, with the real executable under Wine: only a launcher signed by
the service becomes the launcher copy or starts, several launches racing one update leave a whole copy, a kill
at any point of a running copy's swap is repaired by the next run, a new launcher that cannot start is rolled
back, and the WebView2 installer cannot be swapped between its check and its start."""

import json
import struct
import subprocess

import pytest

from code_signing import key_digest, lookalike_certificate, sign
from conftest import run_wine, windows_path
from killing import killed_at
from publish_bundle import publish_launcher
from voice import INSTALLER, WINDOWS_PATH, add_helper, clear_runtime, installer_env, serve_installer
from watching import Watcher, build_setting, wait_for

SIGNER = build_setting("KORVALE_LAUNCHER_SIGNER")
UPDATING = "launcher 33 -> 34; self-updating"
WENT_ON = "stage self-update check done"
UNSIGNED = "warning Korvale_bootstrapper::installer] downloaded launcher has no valid signature: "
STRANGER = f"warning Korvale_bootstrapper::installer] downloaded launcher is signed by Someone Else, not by {SIGNER}"
# The signer's name on a self-made certificate with a key of its own: Wine checks no chain, so only the pinned key
# tells it from the service's.
LOOKALIKE = (f"warning Korvale_bootstrapper::installer] downloaded launcher is signed with key "
             f"{key_digest(lookalike_certificate()[0])}, not with a launcher signer key")


def copy_of(profile):
    return profile.root / "KorvalePlayerLauncher.exe"


def leftovers(profile):
    """Files of an update or a copy in progress, which must not stay."""
    return sorted(p.name for p in profile.root.iterdir()
                  if p.name.startswith("bootstrapper.update") or p.name.endswith((".tmp", ".partial")))


def publish_as(service, wine, how, program=None):
    """Publishes launcher 34 (the recording stand-in unless another program is given): signed by the service,
    unsigned, by another signer, or signed and then changed."""
    published = publish_launcher(str(service.root), "34", program or wine.support / "stand_in_client.exe",
                                 signer="development" if how == "tampered" else how)
    if how == "tampered":
        data = bytearray(published.read_bytes())
        data[len(data) // 2] ^= 0xFF
        published.write_bytes(bytes(data))
    return published


def env_of(profile, tmp_path, name="record.json", **extra):
    (tmp_path / "stop").touch()
    return {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_STANDIN_RECORD": windows_path(tmp_path / name),
            "KORVALE_STANDIN_STOP": windows_path(tmp_path / "stop"), **profile.env, **extra}


def launch(wine, program, env, args=()):
    return run_wine(program, list(args), wine.env(env, drop=("KORVALE_NO_SELFUPDATE",)), timeout=240)


BAD = [("none", UNSIGNED), ("tampered", UNSIGNED), ("stranger", STRANGER), ("lookalike", LOOKALIKE)]
PUBLISHED = BAD + [("development", None)]
PUBLISHED_IDS = ["unsigned", "tampered", "stranger", "look-alike", "good"]


@pytest.mark.parametrize("how, warning", PUBLISHED, ids=PUBLISHED_IDS)
def test_the_self_update_takes_only_the_services_signed_launcher(wine, service, profile, tmp_path, how, warning):
    published = publish_as(service, wine, how)
    profile.root.mkdir(parents=True, exist_ok=True)
    copy_of(profile).write_bytes(wine.launcher.read_bytes())
    result = launch(wine, copy_of(profile), env_of(profile, tmp_path), ["korvale-player:1+launchmode:play"])
    assert result.returncode == 0
    assert UPDATING in result.stderr
    record = tmp_path / "record.json"
    if warning is None:
        assert json.loads(record.read_text("utf-8"))["arguments"] == ["korvale-player:1+launchmode:play"]
        assert copy_of(profile).read_bytes() == published.read_bytes()
        assert (profile.root / "bootstrapper.old.exe").read_bytes() == wine.launcher.read_bytes()
    else:
        assert warning in result.stderr, result.stderr
        assert not record.exists()
        # The copy is untouched and the launch goes on (to its version check, which finds no bundles here).
        assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()
        assert not (profile.root / "bootstrapper.old.exe").exists()
        assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    assert leftovers(profile) == []


@pytest.mark.parametrize("had_copy", [True, False], ids=["copy", "no-copy"])
@pytest.mark.parametrize("how, warning", PUBLISHED, ids=PUBLISHED_IDS)
def test_download_mode_takes_only_the_services_signed_launcher(wine, service, profile, tmp_path, how, warning,
                                                               had_copy):
    # Another version than this build's, so that an existing copy is replaced too (the self-update is off).
    published = publish_as(service, wine, how)
    earlier = wine.support / "hold_file.exe"  # any earlier launcher copy
    if had_copy:
        profile.root.mkdir(parents=True, exist_ok=True)
        copy_of(profile).write_bytes(earlier.read_bytes())
    result = wine.run(wine.launcher, ["--install"], env=env_of(profile, tmp_path), timeout=120)
    if warning is None:
        assert copy_of(profile).read_bytes() == published.read_bytes()
    elif had_copy:
        assert warning in result.stderr, result.stderr
        assert "; keeping existing copy" in result.stderr
        assert copy_of(profile).read_bytes() == earlier.read_bytes()
    else:
        # Nothing to go on with: the pipeline stops with the reason, and no launcher copy is made.
        reason = warning.split("] ", 1)[1]
        assert f"launch pipeline failed: {reason}" in result.stderr, result.stderr
        assert not copy_of(profile).exists()
    assert leftovers(profile) == []


def start(wine, program, env, log):
    with open(log, "w") as out:
        return subprocess.Popen(["wine", str(program)], env=wine.env(env, drop=("KORVALE_NO_SELFUPDATE",)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=out)


@pytest.mark.parametrize("racers", [2, 3])
@pytest.mark.parametrize("round_", range(3))
def test_launches_racing_one_update_each_update_or_go_on(wine, service, profile, tmp_path, racers, round_):
    published = publish_as(service, wine, "development")
    profile.root.mkdir(parents=True, exist_ok=True)
    copy_of(profile).write_bytes(wine.launcher.read_bytes())
    (tmp_path / "stop").touch()
    processes = [start(wine, copy_of(profile), env_of(profile, tmp_path, f"record-{n}.json"), tmp_path / f"log-{n}.txt")
                 for n in range(racers)]
    for process in processes:
        assert process.wait(timeout=240) == 0
    restarted = 0
    for n in range(racers):
        log = (tmp_path / f"log-{n}.txt").read_text("utf-8", "replace")
        record = tmp_path / f"record-{n}.json"
        # Each one either went on with the launcher it had or restarted through the new copy, which then
        # records its start (a moment after the first process ended).
        if WENT_ON in log:
            assert not record.exists(), log
        else:
            wait_for(record.exists, f"racer {n}'s restart", lambda: log)
            restarted += 1
    assert restarted >= 1
    assert copy_of(profile).read_bytes() == published.read_bytes()
    wait_for(lambda: leftovers(profile) == [], "no update files", lambda: str(leftovers(profile)))
    # The copy starts.
    again = launch(wine, copy_of(profile), env_of(profile, tmp_path, "again.json"))
    assert again.returncode == 0
    wait_for((tmp_path / "again.json").exists, "the launcher copy to start", lambda: again.stderr)


def dll_flagged(program, target):
    """The program marked as a DLL: a signed file that no process can be made from."""
    data = bytearray(program.read_bytes())
    header = struct.unpack_from("<I", data, 0x3C)[0]
    characteristics = struct.unpack_from("<H", data, header + 22)[0]
    struct.pack_into("<H", data, header + 22, characteristics | 0x2000)
    target.write_bytes(bytes(data))
    return target


def test_a_signed_launcher_that_cannot_start_is_rolled_back(wine, service, profile, tmp_path):
    publish_as(service, wine, "development", dll_flagged(wine.support / "stand_in_client.exe", tmp_path / "dll.exe"))
    profile.root.mkdir(parents=True, exist_ok=True)
    copy_of(profile).write_bytes(wine.launcher.read_bytes())
    result = launch(wine, copy_of(profile), env_of(profile, tmp_path))
    assert "warning Korvale_bootstrapper::installer] could not start the new launcher (" in result.stderr, result.stderr
    assert "); going back to launcher 33" in result.stderr
    # The copy it replaced is back, the launch went on with this process, and nothing else is left.
    assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()
    assert not (profile.root / "bootstrapper.old.exe").exists()
    assert leftovers(profile) == []
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr


# The old copy goes back over the failed one in one replacing rename: a kill before it leaves the failed launcher
# whole at the copy's path (and the old one beside it), a kill after it the old copy, which starts.
@pytest.mark.parametrize("point", ["self-update-roll-back#1", "self-update-rolled-back#1"])
def test_a_kill_during_the_rollback_leaves_a_whole_launcher_copy(wine, service, profile, tmp_path, point):
    published = publish_as(service, wine, "development",
                           dll_flagged(wine.support / "stand_in_client.exe", tmp_path / "dll.exe"))
    profile.root.mkdir(parents=True, exist_ok=True)
    copy_of(profile).write_bytes(wine.launcher.read_bytes())
    env = env_of(profile, tmp_path)
    log = killed_at(wine, point, env, self_update=True, program=copy_of(profile))
    assert "could not start the new launcher (" in log, log
    if point.startswith("self-update-roll-back#"):
        assert copy_of(profile).read_bytes() == published.read_bytes()
        assert (profile.root / "bootstrapper.old.exe").read_bytes() == wine.launcher.read_bytes()
        return
    assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()
    assert not (profile.root / "bootstrapper.old.exe").exists()
    started = wine.run(copy_of(profile), env={**env, "KORVALE_NO_SELFUPDATE": "1"}, timeout=120)
    assert started.returncode == 0, started.stderr
    assert "launch pipeline failed: resolving version for Korvale 2021" in started.stderr, started.stderr


@pytest.fixture(scope="module")
def shell_sees_user_classes(wine):
    result = wine.run(wine.support / "registry_probe.exe",
                      ["link-classes", "korvale-player", "korvale-studio", "Korvale.StudioFile", ".korvalevtm"])
    assert result.returncode == 0, result.stderr


# The launcher copy itself runs the update, so its own file is the one being replaced. Between renaming the
# running copy away and renaming the new one in, there is no launcher copy (neither Windows nor Wine replaces a
# running program); a kill exactly there is repaired by the next run of any copy, here the downloaded one.
@pytest.mark.parametrize("point, next_run", [
    ("self-update-download#1", "shell"), ("self-update-swap#1", "shell"), ("self-update-kept#1", "shell"),
    ("self-update-renamed#1", "downloads"), ("self-update-restart#1", "shell")])
def test_a_killed_swap_of_the_running_copy_is_repaired_by_the_next_run(wine, service, profile, tmp_path, point,
                                                                       next_run, shell_sees_user_classes):
    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    downloaded = downloads / "KorvalePlayerLauncher.exe"
    downloaded.write_bytes(wine.launcher.read_bytes())
    env = env_of(profile, tmp_path)
    # The first run from the downloads folder makes the launcher copy and registers the link scheme.
    first = wine.run(downloaded, env=env, timeout=120)
    assert copy_of(profile).exists(), first.stderr
    published = publish_as(service, wine, "development")

    killed_at(wine, point, env, self_update=True, program=copy_of(profile),
              args=["korvale-player:1+launchmode:play"])
    assert not copy_of(profile).exists() or copy_of(profile).read_bytes() in (wine.launcher.read_bytes(),
                                                                             published.read_bytes())
    if next_run == "downloads":
        assert launch(wine, downloaded, env).returncode == 0
        wait_for((tmp_path / "record.json").exists, "the update through the downloaded launcher")
        (tmp_path / "record.json").unlink()
    link = "korvale-player:1+launchmode:play+clientyear:2021"
    # The shell starts the launcher copy with this environment, which lets it check for an update.
    opened = launch(wine, "start", env, ["/wait", link])
    assert opened.returncode == 0, opened.stderr
    wait_for((tmp_path / "record.json").exists, "the launcher copy to start from the link",
             lambda: opened.stdout + opened.stderr)
    assert json.loads((tmp_path / "record.json").read_text("utf-8"))["arguments"] == [link]
    assert copy_of(profile).read_bytes() == published.read_bytes()
    assert leftovers(profile) == []


def test_the_webview2_installer_cannot_be_swapped_between_its_check_and_its_start(wine, service, tmp_path,
                                                                                 secret_scan):
    clear_runtime(wine)
    folder = tmp_path / "client"
    add_helper(wine, folder)
    serve_installer(wine, service)
    installer_record = tmp_path / "installer.json"
    go_on = tmp_path / "go-on"
    watcher = Watcher(wine, tmp_path, client_folder=folder,
                      env={"KORVALE_VOICE_TICKET": secret_scan.voice_ticket(), **WINDOWS_PATH,
                           **installer_env(installer_record),
                           "KORVALE_TEST_PAUSE_AT": "webview2-checked#1",
                           "KORVALE_TEST_PAUSE_UNTIL": windows_path(go_on)})
    try:
        watcher.wait_log("test pause at webview2-checked#1", timeout=90)
        installer = wine.default_local_appdata / "Korvale" / "WebView2Setup" / INSTALLER
        assert installer.exists()
        # Another Windows program tries to put its own program there: overwrite, rename over, delete.
        other = sign(wine.support / "stand_in_client.exe", tmp_path / "other.exe")
        for command in (["copy", "/y", windows_path(other), windows_path(installer)],
                        ["move", "/y", windows_path(other), windows_path(installer)],
                        ["del", "/f", windows_path(installer)]):
            wine.run("cmd", ["/c", *command], timeout=60)
        go_on.touch()
        watcher.wait_log("voice helper started", timeout=90)
        log = watcher.finish()
    finally:
        watcher.kill()
        clear_runtime(wine)
    # What ran is the checked installer, and the program put beside it never ran.
    ran = json.loads(installer_record.read_text("utf-8"))
    assert ran["arguments"] == ["/silent", "/install"]
    assert all(r["arguments"] != ["/silent", "/install"] for r in watcher.records())
    assert "WebView2 Runtime installed" in log
    assert not installer.exists()
