"""The shell registration with the real executable under Wine: the keys and values read back through the
registry API, and links and place files opened through the Windows shell reaching the launcher copy."""

import json
import shutil
import subprocess
import time

import pytest

from conftest import Profile, windows_path
from publish_bundle import publish_bundle
from registry_values import CLASSES, dump, probe, sz

SCHEMES = ("korvale-player", "korvale-studio")
BASE_KEYS = [CLASSES + name for name in (*SCHEMES, "Korvale.StudioFile", ".korvalevtm")]


def expected_keys(launcher):
    icon, command = sz(f'"{launcher}",0'), sz(f'"{launcher}" "%1"')
    keys = {}
    for scheme in SCHEMES:
        keys[CLASSES + scheme] = {"": sz("URL:Korvale Protocol"), "URL Protocol": sz("")}
        keys[CLASSES + scheme + "\\DefaultIcon"] = {"": icon}
        keys[CLASSES + scheme + "\\shell\\open\\command"] = {"": command}
    keys[CLASSES + "Korvale.StudioFile"] = {"": sz("Korvale Studio File"), "FriendlyTypeName": sz("Korvale Studio File")}
    keys[CLASSES + "Korvale.StudioFile\\DefaultIcon"] = {"": icon}
    keys[CLASSES + "Korvale.StudioFile\\shell\\open\\command"] = {"": command}
    keys[CLASSES + ".korvalevtm"] = {"": sz("Korvale.StudioFile")}
    keys[CLASSES + ".korvalevtm\\OpenWithProgids"] = {"Korvale.StudioFile": sz("")}
    return keys


@pytest.fixture
def clean_classes(wine):
    """None of the registration's keys exist when the test starts."""
    for key in BASE_KEYS:
        probe(wine, "delete", key)
    yield
    for key in BASE_KEYS:
        probe(wine, "delete", key)


def run(wine, profile, args=(), env=None):
    return wine.run(wine.launcher, list(args), env={"KORVALE_HEADLESS": "1", **profile.env, **(env or {})},
                    timeout=120)


def test_every_key_and_value_is_written_as_the_shell_reads_it(wine, service, profile, clean_classes):
    # Foreign entries: a default value pointing elsewhere is overwritten, another program's ProgID is kept.
    probe(wine, "set", CLASSES + "korvale-player\\shell\\open\\command", "", '"C:\\Other\\other.exe" "%1"')
    probe(wine, "set", CLASSES + ".korvalevtm\\OpenWithProgids", "Other.File", "")
    result = run(wine, profile)
    assert "(non-fatal)" not in result.stderr
    launcher = windows_path(profile.root / "KorvalePlayerLauncher.exe")
    want = expected_keys(launcher)
    want[CLASSES + ".korvalevtm\\OpenWithProgids"]["Other.File"] = sz("")
    assert dump(wine, list(want)) == want


def test_a_key_that_cannot_be_written_skips_the_rest_of_the_schemes_only(wine, service, profile, clean_classes):
    probe(wine, "lock", CLASSES + "korvale-player")
    try:
        result = run(wine, profile)
        got = dump(wine, [CLASSES + "korvale-player", CLASSES + "korvale-studio"])
    finally:
        probe(wine, "unlock", CLASSES + "korvale-player")
    assert "URL scheme registration failed (non-fatal): Access denied." in result.stderr
    assert got == {CLASSES + "korvale-player": {}, CLASSES + "korvale-studio": None}
    assert "file-association registration failed" not in result.stderr
    launcher = windows_path(profile.root / "KorvalePlayerLauncher.exe")
    file_keys = {k: v for k, v in expected_keys(launcher).items() if "korvale-" not in k}
    assert dump(wine, list(file_keys)) == file_keys
    # The launch itself went on.
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr


# Windows shows the user's classes merged into HKEY_CLASSES_ROOT, where the shell looks; Wine 8 keeps them apart,
# so the test prefix links the registered names there to the user's keys, which the launcher writes.
@pytest.fixture(scope="session")
def shell_sees_user_classes(wine):
    probe(wine, "link-classes", *SCHEMES, "Korvale.StudioFile", ".korvalevtm")


@pytest.fixture
def odd_profile(tmp_path):
    """An install root whose path has spaces and letters beyond ASCII."""
    return Profile(tmp_path / "Prøfile Ünïcode é" / "AppData" / "Local")


def wait_for_file(path, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            return json.loads(path.read_text("utf-8"))
        time.sleep(0.05)
    pytest.fail(f"{path} never appeared")


def shell_open(wine, profile, target, tmp_path):
    """Opens a link or file through the shell, as a browser or the file manager does, and waits for the
    program the shell started."""
    (tmp_path / "stop").touch()
    env = {"KORVALE_HEADLESS": "1", "KORVALE_STANDIN_RECORD": windows_path(tmp_path / "record.json"),
           "KORVALE_STANDIN_STOP": windows_path(tmp_path / "stop"), **profile.env}
    result = wine.run("start", ["/wait", target], env=env, timeout=180)
    assert result.returncode == 0, result.stderr
    return wait_for_file(tmp_path / "record.json")


def test_a_link_opened_through_the_shell_starts_the_launcher_copy_with_the_link(wine, service, odd_profile, tmp_path,
                                                                                shell_sees_user_classes):
    run(wine, odd_profile)
    launcher = odd_profile.root / "KorvalePlayerLauncher.exe"
    # The launcher copy replaced by the recording stand-in: what the shell starts, and with what, is seen as is.
    shutil.copyfile(wine.support / "stand_in_client.exe", launcher)
    link = "korvale-player:1+launchmode:play+placeId:1818+clientyear:2021"
    record = shell_open(wine, odd_profile, link, tmp_path)
    assert record["arguments"] == [link]
    assert record["command_line"] == f'"{windows_path(launcher)}" "{link}"'


def test_a_place_file_opened_through_the_shell_starts_studio_on_it(wine, service, odd_profile, tmp_path,
                                                                   shell_sees_user_classes):
    bundle = tmp_path / "studio-bundle"
    bundle.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorStudio.exe")
    publish_bundle(str(service.root), "studio", "2021", "s1", str(bundle))
    run(wine, odd_profile)  # the first run, from wherever the user downloaded it
    place = tmp_path / "My Places" / "Ünïcode castle.korvalevtm"
    place.parent.mkdir()
    place.write_bytes(b"<korvale/>")
    record = shell_open(wine, odd_profile, windows_path(place), tmp_path)
    assert record["arguments"] == [windows_path(place)]
    assert record["working_directory"].rstrip("\\") == windows_path(odd_profile.root / "Studio" / "2021")


def registered_command(wine, scheme):
    key = CLASSES + scheme + "\\shell\\open\\command"
    return bytes.fromhex(dump(wine, [key])[key][""]["data"]).decode("utf-16-le").rstrip("\0")


# Links a web page can open, each trying to smuggle options, another link or a place file past the quotes of
# the registered command. {place} is a place file that exists.
HOSTILE_LINKS = {
    "a quote and options": 'korvale-player:1+launchmode:play" --install --studio --client 2017 "x',
    "a quote and a place file": 'korvale-player:1+launchmode:play" "{place}',
    "a quote and another link": 'korvale-player:1+launchmode:play" --play-url "korvale-studio:1+launchmode:edit',
    "backslashes before a quote": 'korvale-player:1+launchmode:play\\\\" --open "{place}',
    "spaces and options": "korvale-player:1+launchmode:play --install --open {place} --client 2017",
    "a studio link and options": 'korvale-studio:1+launchmode:edit" --player --install "y',
    # Twice the longest place launcher URL a link may carry.
    "very long text": "korvale-player:1+launchmode:play+" + "a" * 4096 + '" --install --open "{place}',
}
# Wine 8's shell starts nothing for a link longer than MAX_PATH (Windows' takes far longer ones): such a link is
# put into the registered command the way the shell does it, and the launcher is started with that line.
WINE_SHELL_LONGEST_LINK = 259


@pytest.mark.parametrize("name", HOSTILE_LINKS)
def test_a_hostile_link_through_the_shell_is_one_argument(wine, service, profile, tmp_path, shell_sees_user_classes,
                                                          name):
    place = tmp_path / "Evil Places" / "smuggled.korvalevtm"
    place.parent.mkdir()
    place.write_bytes(b"<korvale/>")
    link = HOSTILE_LINKS[name].format(place=windows_path(place))
    run(wine, profile)  # registers the schemes for this profile's launcher copy
    command = registered_command(wine, link.split(":", 1)[0])
    launcher = profile.root / "KorvalePlayerLauncher.exe"
    assert command == f'"{windows_path(launcher)}" "%1"'

    line = command.replace("%1", link)
    if len(link) <= WINE_SHELL_LONGEST_LINK:
        # What the shell starts for the link: the recording stand-in in the launcher copy's place sees it as is.
        shutil.copyfile(wine.support / "stand_in_client.exe", launcher)
        record = shell_open(wine, profile, link, tmp_path)
        assert record["command_line"] == line

    # The launcher started with exactly that command line takes the whole link as its one argument.
    env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env}
    result = wine.run_raw(wine.launcher, line, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    studio = link.startswith("korvale-studio:")
    assert (f"headless launch: kind {'Korvale Studio' if studio else 'Korvale'}, client year 2021, installer false, "
            "launch URI given, open path none, arguments 1\n") in result.stderr, result.stderr


def test_a_link_opened_through_the_shell_leaves_the_launchs_and_the_watchers_log_files(
        wine, service, odd_profile, tmp_path, shell_sees_user_classes, secret_scan):
    bundle = tmp_path / "bundle"
    bundle.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "standin-1", str(bundle))
    run(wine, odd_profile)  # installs, and registers this profile's launcher copy
    logs = odd_profile.root / "launcher-logs"
    first = set(logs.iterdir())
    ticket = secret_scan.launch_ticket()
    link = f"korvale-player:1+launchmode:play+gameinfo:{ticket}+placelauncherurl:https%3A%2F%2Fx+clientyear:2021"
    # Started by the shell, neither the launch nor its watcher has a standard error anyone reads.
    assert "-t" in shell_open(wine, odd_profile, link, tmp_path)["arguments"]
    new = lambda role: [p for p in set(logs.iterdir()) - first if p.name.startswith(role + "-")]
    deadline = time.monotonic() + 60
    while not (new("watcher") and "] client exited\n" in new("watcher")[0].read_text("utf-8")):
        assert time.monotonic() < deadline, f"the watcher's log file never told of the client's end: {new('watcher')}"
        time.sleep(0.1)
    (launch,), (watcher,) = new("launcher"), new("watcher")
    launch_log, watcher_log = launch.read_text("utf-8"), watcher.read_text("utf-8")
    # Debug records too, although the launch ran with the default filter.
    assert " debug Korvale_bootstrapper] headless launch: kind Korvale, client year 2021" in launch_log
    assert '"-t", "<ticket>"' in launch_log and "Korvale_bootstrapper::launcher] spawning " in launch_log
    assert launch_log.endswith(" Korvale_bootstrapper] finished\n"), launch_log[-300:]
    assert " info Korvale_bootstrapper::rpc] watching client pid " in watcher_log
    assert ticket not in launch_log + watcher_log
