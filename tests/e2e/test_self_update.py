"""The self-update at process start with the real executable under Wine: the service's launcher swapped in as
the launcher copy, the restart through it with the same arguments, and every way it quietly does nothing."""

import json
import shutil

import pytest

from conftest import BUILD, run_wine, windows_path
from publish_bundle import publish_bundle, publish_launcher

VERSION_PATH = "/setup/launcher/version.txt"
EXE_PATH = "/setup/launcher.exe"
# The same program as the launcher under test, built with launcher version 34.
LAUNCHER_34 = BUILD / "support" / "launcher-34" / "KorvalePlayerLauncher.exe"
WARNING = "launcher 33 -> 34; self-updating"

# Arguments that only survive a restart when they are quoted exactly by the command-line rules.
AWKWARD = ["plain", "with space", 'quote"inside', "trailing\\", "space and trailing \\", "", "\\\\server\\share\\",
           '"', 'a\\\\"b', "tab\there", "Prøve ünïcode", "--client", "2017"]


def copy_of(profile):
    return profile.root / "KorvalePlayerLauncher.exe"


def old_copy(profile):
    return profile.root / "bootstrapper.old.exe"


def update_files(profile):
    """Every self-update download file left in the root, whichever process made it."""
    return sorted(p.name for p in profile.root.glob("bootstrapper.update*"))


def place_copy(profile, source):
    profile.root.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, copy_of(profile))


def requested(service, path):
    return [r for r in service.requests() if r["path"] == path]


class Run:
    """A headless launch that checks for a newer launcher. The restarted process inherits the standard
    handles, so the run ends when it, and whatever it started, have ended too."""

    def __init__(self, wine, profile, tmp_path):
        self.wine, self.profile, self.tmp_path = wine, profile, tmp_path
        self.record_file = tmp_path / "record.json"
        (tmp_path / "stop").touch()

    def __call__(self, args, program=None, **kwargs):
        env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_STANDIN_RECORD": windows_path(self.record_file),
               "KORVALE_STANDIN_STOP": windows_path(self.tmp_path / "stop"), **self.profile.env}
        # The tests' default environment skips the check; here it runs.
        env = self.wine.env(env, drop=("KORVALE_NO_SELFUPDATE",))
        return run_wine(program or self.wine.launcher, args, env, timeout=240, **kwargs)

    def record(self):
        return json.loads(self.record_file.read_text("utf-8")) if self.record_file.exists() else None


@pytest.fixture
def launch(wine, profile, tmp_path, service):
    return Run(wine, profile, tmp_path)


@pytest.mark.parametrize("had_copy", [True, False])
def test_restart_goes_through_the_new_copy_with_the_same_arguments(wine, service, profile, launch, had_copy):
    # The published launcher is the recording stand-in, so the restart's command line is seen exactly.
    published = publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    if had_copy:
        place_copy(profile, wine.launcher)
    result = launch(AWKWARD)
    assert result.returncode == 0
    record = launch.record()
    assert record is not None, result.stderr
    assert record["arguments"] == AWKWARD
    assert record["command_line"].startswith(f'"{windows_path(copy_of(profile))}" ')
    assert record["working_directory"].rstrip("\\") == windows_path(profile.root)
    assert record["environment"]["KORVALE_NO_SELFUPDATE"] == "1"
    assert result.stderr.count(WARNING) == 1
    # The first process ended at once: it started no pipeline of its own.
    assert "launch pipeline" not in result.stderr and "resolving version" not in result.stderr

    assert copy_of(profile).read_bytes() == published.read_bytes()
    assert update_files(profile) == []
    if had_copy:
        assert old_copy(profile).read_bytes() == wine.launcher.read_bytes()
    else:
        assert not old_copy(profile).exists()


def test_a_relative_place_file_still_names_the_same_file_after_the_restart(wine, service, profile, launch,
                                                                         tmp_path):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    folder = tmp_path / "My Places"
    folder.mkdir()
    launch(["--open", "castle.korvalevtm", "--studio"], cwd=folder)
    # The restart starts in the install root; the place file is the one in the folder the user started in.
    assert launch.record()["arguments"] == ["--open", windows_path(folder / "castle.korvalevtm"), "--studio"]


@pytest.mark.parametrize("through_watcher", [True, False], ids=["watcher", "direct start"])
def test_the_launcher_built_as_34_takes_over_the_launch(wine, service, profile, launch, tmp_path, through_watcher):
    if not through_watcher:
        profile.env["KORVALE_TEST_NO_WATCHER"] = "1"
    published = publish_launcher(str(service.root), "34", LAUNCHER_34)
    bundle = tmp_path / "studio-bundle"
    bundle.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorStudio.exe")
    publish_bundle(str(service.root), "studio", "2021", "s1", str(bundle))
    place_copy(profile, wine.launcher)
    place = 'C:\\Places with "quotes"\\castle.korvalevtm\\'
    result = launch(["--studio", "--open", place])

    # The new copy ran the launch: Studio got the file.
    record = launch.record()
    assert record is not None, result.stderr
    assert record["arguments"] == [place]
    assert "status Launched: Have fun!" in result.stderr
    # The restart marker was for the new copy alone. The watcher hands its environment on to the client
    # but for the variables of the launch, so the client's shows the watcher's as well.
    assert ("watching client pid" in result.stderr) == through_watcher
    assert "KORVALE_NO_SELFUPDATE" not in record["environment"]
    # It did not check again, and, being the launcher copy itself, left the copy alone.
    assert len(requested(service, VERSION_PATH)) == 1
    assert result.stderr.count(WARNING) == 1
    assert copy_of(profile).read_bytes() == published.read_bytes()
    assert old_copy(profile).read_bytes() == wine.launcher.read_bytes()
    assert update_files(profile) == []


def test_running_the_launcher_copy_itself_renames_it_away(wine, service, profile, launch):
    published = publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.launcher)
    launch(["korvale-player:1+launchmode:play"], program=copy_of(profile))
    assert launch.record()["arguments"] == ["korvale-player:1+launchmode:play"]
    assert old_copy(profile).read_bytes() == wine.launcher.read_bytes()
    assert copy_of(profile).read_bytes() == published.read_bytes()


@pytest.mark.parametrize("version, fault, warned", [
    (b"33", None, False),
    (b" 33\r\n", None, False),
    (b"3 4", None, False),  # not a plausible version text
    (b"<html>", None, False),
    (b"x" * 65, None, False),
    (b"34", {"html": True}, True),  # the service answers a page instead of the executable
    (b"34", {"status": 404}, True),
    (b"34", {"reset_mid_body": 1000}, True),
    (None, None, False),  # no version file
])
def test_anything_else_changes_nothing_and_the_start_goes_on(wine, service, profile, launch, version, fault, warned):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    version_file = service.root / "setup" / "launcher" / "version.txt"
    if version is None:
        version_file.unlink()
    else:
        version_file.write_bytes(version)
    if fault:
        service.set_fault(EXE_PATH, fault)
    place_copy(profile, wine.launcher)
    result = launch([])
    assert (WARNING in result.stderr) == warned
    assert len(requested(service, EXE_PATH)) == (1 if warned else 0)
    # Silent after its one warning; the launch itself goes on (and fails here for want of bundles).
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    assert launch.record() is None
    assert update_files(profile) == []
    assert not old_copy(profile).exists()


def test_offline_the_start_goes_on_without_a_word(wine, service, profile, launch):
    place_copy(profile, wine.launcher)
    with service.offline():
        result = launch([])
    assert "self-updating" not in result.stderr
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    assert launch.record() is None


def test_a_copy_that_can_be_neither_renamed_nor_overwritten_is_kept(wine, service, profile, launch, held_file):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.support / "hold_mutex.exe")
    held_file(copy_of(profile))
    result = launch([])
    assert result.stderr.count(WARNING) == 1
    assert launch.record() is None
    # The download goes (the next self-update fetches it again); the pipeline of this same process keeps the
    # copy it has.
    assert update_files(profile) == []
    assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()
    assert not old_copy(profile).exists()
    assert "could not refresh launcher copy (" in result.stderr
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr


@pytest.mark.parametrize("value", ["", "1", "no"])
def test_the_restart_marker_in_any_form_skips_the_check(wine, service, profile, launch, value):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    profile.env["KORVALE_NO_SELFUPDATE"] = value
    result = launch([])
    assert requested(service, VERSION_PATH) == []
    assert "self-updating" not in result.stderr
    assert launch.record() is None


def test_a_restart_makes_no_use_of_the_answers_asked_for_ahead(wine, service, profile, launch, tmp_path):
    from publish_bundle import publish_global_version

    folder = tmp_path / "bundle"
    folder.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "v1", str(folder))
    publish_global_version(str(service.root), "g1")
    assert "status Ready" in launch([]).stderr  # no launcher published: no restart, the client installed
    state = profile.root / "state"
    assert (state / "GLOBAL-VERSION").read_text() == "g1"

    # The service's new global version would wipe every install, and its new version file replace the build.
    publish_global_version(str(service.root), "g2")
    (service.root / "setup" / "2021" / "version.txt").write_text("v2")
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    # The new launcher comes slowly, so the answers asked for ahead are in before the restart.
    size = (wine.support / "stand_in_client.exe").stat().st_size
    service.set_fault(EXE_PATH, {"slow": {"bytes_per_second": max(size, 1), "chunk": 65536}})
    service.clear_requests()
    result = launch([])
    assert launch.record()["environment"]["KORVALE_NO_SELFUPDATE"] == "1", result.stderr
    paths = [r["path"] for r in service.requests()]
    assert "/version" in paths and "/setup/2021/version.txt" in paths, paths
    # Left unused: nothing wiped or written, no stage past the self-update check, no word of them.
    assert (state / "GLOBAL-VERSION").read_text() == "g1"
    assert (state / "LATEST-2021").read_bytes() == b"v1"
    assert (profile.root / "clients" / "2021" / "VantorPlayer.exe").exists()
    for word in ("stage self-update check", "global version", "target version", "could not reach"):
        assert word not in result.stderr, result.stderr
