"""Installing from the local service with the real executable under Wine: versions, bundles, layout."""

import json
import shutil
import time
import zipfile

import pytest

from publish_bundle import publish_bundle, publish_global_version

SETTINGS = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<Settings>\r\n    <ContentFolder>content</ContentFolder>\r\n'
            '    <BaseUrl>https://localhost:18444</BaseUrl>\r\n</Settings>\r\n')
VERSION_URL = "https://localhost:18443/setup/2021/version.txt"


@pytest.fixture
def publish(wine, service, tmp_path):
    """Publishes a bundle holding the stand-in client and the given extra files."""
    def publish_files(version, files=None, kind="player", year="2021"):
        folder = tmp_path / f"bundle-{kind}-{year}-{version}"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        exe = "VantorStudio.exe" if kind == "studio" else "VantorPlayer.exe"
        shutil.copy(wine.support / "stand_in_client.exe", folder / exe)
        for name, data in (files or {}).items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(data)
        return publish_bundle(str(service.root), kind, year, version, str(folder))
    return publish_files


def launch(wine, profile, args=(), env=None):
    """A headless launch without a link: installs the requested kind and year, then ends Ready."""
    extra = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env, **(env or {})}
    return wine.run(wine.launcher, list(args), env=extra, timeout=120)


def bundle_requests(service):
    return [r["path"] for r in service.requests() if r["path"].endswith(".zip")]


def test_first_install_then_warm_start(wine, service, profile, publish):
    publish("v1", {"content/a.txt": b"alpha"})
    first = launch(wine, profile)
    assert first.returncode == 0
    assert "Korvale 2021 target version: v1" in first.stderr
    assert "status Installing: Installing Korvale ..." in first.stderr
    assert "status Ready: Korvale is ready. Launch from the website to start." in first.stderr
    install = profile.root / "clients" / "2021"
    assert (install / "content" / "a.txt").read_bytes() == b"alpha"
    assert (install / "AppSettings.xml").read_bytes() == SETTINGS.encode()
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()

    service.clear_requests()
    second = launch(wine, profile)
    assert "Korvale 2021 already at v1, skipping download" in second.stderr
    assert bundle_requests(service) == []


def test_upgrade_unpacks_over_the_old_build(wine, service, profile, publish):
    publish("v1", {"old-only.dll": b"old", "shared.txt": b"one"})
    launch(wine, profile)
    (profile.root / "clients" / "2021" / "AppSettings.xml").write_text("mine")
    publish("v2", {"shared.txt": b"two"})
    result = launch(wine, profile)
    assert "status Installing: Upgrading Korvale ..." in result.stderr
    install = profile.root / "clients" / "2021"
    assert (install / "old-only.dll").read_bytes() == b"old"
    assert (install / "shared.txt").read_bytes() == b"two"
    assert (install / "AppSettings.xml").read_text() == "mine"
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v2"


def test_missing_executable_is_installed_again(wine, service, profile, publish):
    publish("v1")
    launch(wine, profile)
    (profile.root / "clients" / "2021" / "VantorPlayer.exe").unlink()
    service.clear_requests()
    result = launch(wine, profile)
    assert "status Installing: Installing Korvale ..." in result.stderr
    # Its directory, then the one missing file: the others are in place.
    assert bundle_requests(service) == ["/setup/2021/v1-client.zip"] * 2
    assert "Korvale 2021: 1 of " in result.stderr
    assert (profile.root / "clients" / "2021" / "VantorPlayer.exe").read_bytes() == (
        wine.support / "stand_in_client.exe").read_bytes()


@pytest.mark.parametrize("answer", [b"  v1\r\n", b"v" * 65, b"v 1", b"v/1", "vé".encode(), b""])
def test_offline_or_implausible_version_falls_back_to_the_marker(wine, service, profile, publish, answer):
    publish("v1")
    launch(wine, profile)
    (service.root / "setup" / "2021" / "version.txt").write_bytes(answer)
    result = launch(wine, profile)
    assert result.returncode == 0
    assert "Korvale 2021 already at v1, skipping download" in result.stderr
    implausible = answer.strip() != b"v1"
    assert ("could not reach setup endpoint for Korvale 2021: server returned an implausible version string"
            in result.stderr) == implausible


def test_cached_version_is_used_as_stored(wine, service, profile, publish):
    publish("v1")
    launch(wine, profile)
    (profile.root / "state" / "LATEST-2021").write_bytes(b"v1\r\n")
    service.set_fault("/setup/2021/version.txt", {"status": 404})
    result = launch(wine, profile)
    assert f"could not reach setup endpoint for Korvale 2021: HTTP status 404 for {VERSION_URL}" in result.stderr
    assert "Korvale 2021 already at v1, skipping download" in result.stderr


def test_no_version_and_no_marker_fails_with_the_whole_chain(wine, service, profile):
    result = launch(wine, profile)
    assert (f"launch pipeline failed: resolving version for Korvale 2021: no cached version available either: "
            f"HTTP status 404 for {VERSION_URL}") in result.stderr
    assert "status Ready" not in result.stderr


def test_html_instead_of_a_bundle(wine, service, profile, publish):
    publish("v1")
    service.set_fault("/setup/2021/v1-client.zip", {"html": True})
    result = launch(wine, profile)
    assert "launch pipeline failed: downloaded bundle is not a zip archive" in result.stderr
    assert not (profile.root / "clients" / "2021.zip.partial").exists()
    assert not (profile.root / "state" / "LATEST-2021").exists()


def test_hostile_entry_names_are_skipped(wine, service, profile, publish):
    bundle = publish("v1")
    with zipfile.ZipFile(bundle, "a") as z:
        for name in ("..\\evil.dll", "C:\\x.dll", "\\x.dll", "a\\..\\..\\x.dll", "a/../../y.dll"):
            z.writestr(name, b"evil")
        z.writestr("a\\..\\b.txt", b"inside")
        z.writestr("content/", b"")
    result = launch(wine, profile)
    assert result.returncode == 0 and "status Ready" in result.stderr
    install = profile.root / "clients" / "2021"
    assert (install / "b.txt").read_bytes() == b"inside"
    assert (install / "content").is_dir()
    written = {p.name for p in profile.local_appdata.rglob("*.dll")}
    assert written == set()


def test_interrupted_download_is_repaired_by_the_next_run(wine, service, profile, publish):
    publish("v1", {"big.bin": bytes(range(256)) * 4096})
    service.set_fault("/setup/2021/v1-client.zip", {"reset_mid_body": 300_000})
    failed = launch(wine, profile)
    assert "launch pipeline failed: downloading Korvale bundle: " in failed.stderr
    assert (profile.root / "clients" / "2021.zip.partial").exists()
    service.clear_faults()
    repaired = launch(wine, profile)
    assert "status Ready" in repaired.stderr
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()


def test_failed_upgrade_never_leaves_a_marker_for_a_mixed_build(wine, service, profile, publish):
    publish("v1", {"a.txt": b"one", "b.txt": b"one"})
    launch(wine, profile)
    bundle = publish("v2", {"a.txt": b"two", "b.txt": b"two" * 1000})
    # Damage the last entry's data so that unpacking fails after earlier entries were written.
    data = bytearray(bundle.read_bytes())
    at = data.rfind(b"twotwotwo")
    data[at:at + 3] = b"XXX"
    bundle.write_bytes(bytes(data))
    failed = launch(wine, profile)
    assert "launch pipeline failed: extracting Korvale bundle: " in failed.stderr
    assert not (profile.root / "state" / "LATEST-2021").exists()
    # Offline now: the half-upgraded folder must not start as if it were v1.
    service.set_fault("/setup/2021/version.txt", {"status": 503})
    offline = launch(wine, profile)
    assert "no cached version available either" in offline.stderr
    assert "spawning" not in offline.stderr and "status Ready" not in offline.stderr


def test_global_version_change_wipes_every_install(wine, service, profile, publish):
    publish("v1")
    publish("s1", kind="studio")
    publish_global_version(str(service.root), "g1")
    launch(wine, profile)
    launch(wine, profile, ["--studio"])
    state = profile.root / "state"
    (state / "keep-me").write_text("x")
    assert (state / "GLOBAL-VERSION").read_bytes() == b"g1"
    assert {p.name for p in state.iterdir()} >= {"LATEST-2021", "LATEST-studio-2021"}
    earlier_logs = {p.name for p in (profile.root / "launcher-logs").iterdir()}
    assert len(earlier_logs) == 2

    publish_global_version(str(service.root), "g2")
    result = launch(wine, profile)
    assert "global version changed (g1 -> g2); wiping all installs" in result.stderr
    assert "status Installing: Updating Korvale to a new version ..." in result.stderr
    assert not (profile.root / "Studio").exists()
    assert (state / "GLOBAL-VERSION").read_bytes() == b"g2"
    assert (state / "keep-me").exists()
    assert not (state / "LATEST-studio-2021").exists()
    # The records of the launches before the wipe stay beside the wiping one's.
    logs = {p.name for p in (profile.root / "launcher-logs").iterdir()}
    assert logs > earlier_logs and len(logs - earlier_logs) == 1
    # The same run installed the player afresh.
    assert (state / "LATEST-2021").read_bytes() == b"v1"


def test_same_global_version_with_a_line_end_changes_nothing(wine, service, profile, publish):
    publish("v1")
    publish_global_version(str(service.root), "g1")
    launch(wine, profile)
    (service.root / "version").write_bytes(b"g1\r\n")
    result = launch(wine, profile)
    assert "wiping" not in result.stderr
    assert "already at v1" in result.stderr


def test_studio_bundle_gets_no_settings_file(wine, service, profile, publish):
    publish("s1", kind="studio")
    publish("s17", kind="studio", year="2017")
    result = launch(wine, profile, ["--studio"])
    assert "status Ready: Korvale Studio is ready." in result.stderr
    assert (profile.root / "Studio" / "2021" / "VantorStudio.exe").exists()
    assert not (profile.root / "Studio" / "2021" / "AppSettings.xml").exists()
    # Without a link or a file, the extra Studio year comes along.
    assert (profile.root / "state" / "LATEST-studio-2017").read_bytes() == b"s17"


def test_missing_install_root_is_reported(wine, service, profile, publish):
    publish("v1")
    result = launch(wine, profile, env={"KORVALE_TEST_LOCALAPPDATA": "Z:\\does\\not\\exist"})
    assert "launch pipeline failed: no LOCALAPPDATA" in result.stderr


def test_install_root_keeps_a_non_ascii_user_folder(wine, service, tmp_path, publish):
    from conftest import Profile

    profile = Profile(tmp_path / "Users" / "Jürgen Øster" / "AppData" / "Local")
    publish("v1")
    result = launch(wine, profile, env={"LANG": "C.UTF-8"})
    assert "status Ready" in result.stderr, result.stderr
    assert (profile.root / "clients" / "2021" / "VantorPlayer.exe").exists()
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"


def test_client_files_past_260_characters_install_and_launch(wine, service, tmp_path, publish):
    from conftest import Profile, windows_path

    # A local application data folder of 200 characters: the client's own path stays below 260 characters, the
    # files of its content folder pass it.
    padding = 200 - len(windows_path(tmp_path / "AppData" / "Local")) - 1
    profile = Profile(tmp_path / ("x" * padding) / "AppData" / "Local")
    assert len(windows_path(profile.local_appdata)) == 200
    deep = "content/" + "deeper/" * 6 + "a.txt"
    publish("v1", {deep: b"alpha"})
    install = profile.root / "clients" / "2021"
    assert len(windows_path(install / deep)) > 260
    record = tmp_path / "record.json"
    # The record is also the client's stop file: it ends as soon as it has written it.
    result = launch(wine, profile, ["korvale-player:1+launchmode:play"],
                    env={"KORVALE_STANDIN_RECORD": windows_path(record), "KORVALE_STANDIN_STOP": windows_path(record)})
    assert "status Launched: Have fun!" in result.stderr, result.stderr
    assert (install / deep).read_bytes() == b"alpha"
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"
    deadline = time.monotonic() + 60
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    started = json.loads(record.read_text("utf-8"))
    assert started["working_directory"].rstrip("\\").lower() == windows_path(install).lower()


def test_client_side_folders_are_prepared_beside_the_install_root(wine, service, profile, tmp_path):
    # A watcher-started classic launch prepares meta, logs, logs\archive and LocalStorage three levels up.
    folder = tmp_path / "bundle"
    folder.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    (folder / "stand_in.json").write_text('{"exit_after_seconds": 0}')
    publish_bundle(str(service.root), "player", "2021", "v1", str(folder))
    launch(wine, profile, ["korvale-player:1+launchmode:play"])
    for name in ("meta", "logs", "logs/archive", "LocalStorage"):
        assert (profile.local_appdata / name).is_dir(), name
