"""The launcher copy in the install root with the real executable under Wine: copied from the running
executable, or downloaded from the service in download mode; what keeps an existing copy and what stops."""

import shutil

import pytest

from conftest import windows_path
from publish_bundle import publish_launcher

LAUNCHER_URL = "https://localhost:18443/setup/launcher.exe"
VERSION_PATH = "/setup/launcher/version.txt"
EXE_PATH = "/setup/launcher.exe"
WARNINGS = ("could not refresh launcher copy", "could not download launcher", "could not replace launcher")


def run(wine, profile, program, args=(), env=None):
    """A headless launch; with nothing published its pipeline fails after the launcher copy and registration."""
    return wine.run(program, list(args), env={"KORVALE_HEADLESS": "1", **profile.env, **(env or {})}, timeout=120)


def copy_of(profile):
    return profile.root / "KorvalePlayerLauncher.exe"


def place_copy(profile, source):
    profile.root.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, copy_of(profile))


def partials(profile):
    """The launcher downloads of any process, which must not stay."""
    return sorted(p.name for p in profile.root.glob("KorvalePlayerLauncher.exe*.partial"))


def update_lock(profile):
    """The install root's self-update lock, named by the FNV-1a hash of the root's path in lower case."""
    digest = 14695981039346656037
    for byte in windows_path(profile.root).lower().encode("utf-8"):
        digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
    return f"Local\\KorvaleSelfUpdate-{digest:016x}"


def requested(service, path):
    return [r for r in service.requests() if r["path"] == path]


def test_another_copy_overwrites_the_launcher_copy_every_run(wine, service, profile):
    first = run(wine, profile, wine.launcher)
    assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()
    # A newer launcher copy is overwritten all the same: the running executable is what the user chose.
    place_copy(profile, wine.support / "stand_in_client.exe")
    second = run(wine, profile, wine.launcher)
    assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()
    for result in (first, second):
        assert not any(w in result.stderr for w in WARNINGS), result.stderr
    assert requested(service, VERSION_PATH) == [] and requested(service, EXE_PATH) == []


def test_running_the_launcher_copy_itself_makes_no_copy_and_logs_nothing(wine, service, profile):
    place_copy(profile, wine.launcher)
    before = copy_of(profile).stat().st_mtime_ns
    # Another spelling of the same file: the paths differ, the resolved file does not.
    result = run(wine, profile, windows_path(copy_of(profile)).upper(), env={"KORVALE_LOG": "debug"})
    assert "resolving version for Korvale 2021" in result.stderr, result.stderr
    assert not any(w in result.stderr for w in WARNINGS), result.stderr
    assert copy_of(profile).stat().st_mtime_ns == before
    assert copy_of(profile).read_bytes() == wine.launcher.read_bytes()


def test_a_locked_launcher_copy_is_kept_with_the_warning(wine, service, profile, held_file):
    place_copy(profile, wine.support / "stand_in_client.exe")
    held_file(copy_of(profile))
    result = run(wine, profile, wine.launcher)
    assert "could not refresh launcher copy (" in result.stderr
    assert "); keeping existing one" in result.stderr
    # The launch goes on to its next stages.
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    assert copy_of(profile).read_bytes() == (wine.support / "stand_in_client.exe").read_bytes()


def test_a_failed_copy_without_a_launcher_copy_stops_the_launch(wine, service, profile):
    # A folder where the launcher copy belongs is no launcher copy, and nothing can be copied over it.
    copy_of(profile).mkdir(parents=True)
    result = run(wine, profile, wine.launcher)
    assert f"launch pipeline failed: copying launcher to {windows_path(copy_of(profile))}: " in result.stderr
    assert "resolving version" not in result.stderr


def test_installer_mode_and_a_studio_launcher_name_use_download_mode(wine, service, profile, tmp_path):
    publish_launcher(str(service.root), "33", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.support / "hold_mutex.exe")
    # Copy mode would overwrite the launcher copy with the running file; download mode asks the service first.
    studio_launcher = tmp_path / "KorvaleSTUDIOLauncher.exe"
    shutil.copyfile(wine.launcher, studio_launcher)
    for program, args in ((studio_launcher, []), (wine.launcher, ["--install"])):
        service.clear_requests()
        result = run(wine, profile, program, args)
        assert len(requested(service, VERSION_PATH)) == 1, result.stderr
        assert requested(service, EXE_PATH) == []
        assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()


@pytest.mark.parametrize("version, downloads", [
    (b"33", False),
    (b"33\r\n", False),
    (b"34", True),
    (b"", True),
    (None, True),  # no version file: the request fails
])
def test_download_mode_downloads_unless_the_service_names_this_version(wine, service, profile, version, downloads):
    published = publish_launcher(str(service.root), "33", wine.support / "stand_in_client.exe")
    version_file = service.root / "setup" / "launcher" / "version.txt"
    if version is None:
        version_file.unlink()
    else:
        version_file.write_bytes(version)
    place_copy(profile, wine.support / "hold_mutex.exe")
    result = run(wine, profile, wine.launcher, ["--install"])
    assert len(requested(service, EXE_PATH)) == (1 if downloads else 0)
    expected = published if downloads else wine.support / "hold_mutex.exe"
    assert copy_of(profile).read_bytes() == expected.read_bytes()
    assert partials(profile) == []
    assert not any(w in result.stderr for w in WARNINGS), result.stderr


def test_download_mode_without_a_copy_downloads_the_launcher(wine, service, profile):
    published = publish_launcher(str(service.root), "33", wine.support / "stand_in_client.exe")
    run(wine, profile, wine.launcher, ["--install"])
    # No copy to keep: the version is not even asked for.
    assert requested(service, VERSION_PATH) == []
    assert copy_of(profile).read_bytes() == published.read_bytes()


@pytest.mark.parametrize("have_copy", [True, False])
@pytest.mark.parametrize("outage", ["offline", "not published"])
def test_download_mode_when_the_launcher_cannot_be_fetched(wine, service, profile, have_copy, outage):
    if have_copy:
        place_copy(profile, wine.support / "hold_mutex.exe")
    if outage == "offline":
        with service.offline():
            result = run(wine, profile, wine.launcher, ["--install"])
    else:
        result = run(wine, profile, wine.launcher, ["--install"])
    warning = f"could not download launcher from {LAUNCHER_URL}: "
    assert warning in result.stderr
    if outage == "not published":
        assert f"{warning}HTTP status 404 for {LAUNCHER_URL}" in result.stderr
    if have_copy:
        assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()
        assert "launch pipeline failed: no launcher cached locally" not in result.stderr
        # The launch goes on: installer mode then fails for want of bundles.
        assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    else:
        assert f"launch pipeline failed: no launcher cached locally and download from {LAUNCHER_URL} failed: " \
            in result.stderr
        assert not copy_of(profile).exists()


@pytest.mark.parametrize("fault, error", [
    ({"html": True}, "launch pipeline failed: downloaded launcher is not a valid executable\n"),
    # The head came, the body broke off: an error of the transfer itself, which stops the launch.
    ({"reset_mid_body": 1000}, "launch pipeline failed: "),
])
def test_a_bad_download_stops_the_launch_even_with_an_older_copy(wine, service, profile, fault, error):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    service.set_fault(EXE_PATH, fault)
    place_copy(profile, wine.support / "hold_mutex.exe")
    result = run(wine, profile, wine.launcher, ["--install"])
    assert error in result.stderr
    assert "could not download launcher" not in result.stderr
    assert "resolving version" not in result.stderr
    assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()
    if "html" in fault:
        assert partials(profile) == []


def test_a_locked_copy_keeps_the_download_out_with_the_warning(wine, service, profile, held_file):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.support / "hold_mutex.exe")
    held_file(copy_of(profile))
    result = run(wine, profile, wine.launcher, ["--install"])
    assert f"could not replace launcher at {windows_path(copy_of(profile))} (" in result.stderr
    assert "); keeping existing copy" in result.stderr
    assert "launch pipeline failed: resolving version for Korvale 2021" in result.stderr
    assert partials(profile) == []
    assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()


def test_a_download_mode_refresh_waits_its_turn_behind_an_update_of_the_copy(wine, service, profile, held_lock):
    publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.support / "hold_mutex.exe")
    # Another launch is changing the launcher copy: this one keeps the copy as that one leaves it.
    held_lock(update_lock(profile), "--own")
    result = run(wine, profile, wine.launcher, ["--install"])
    assert "info Korvale_bootstrapper::installer] another launch is updating the launcher copy; keeping it as it is" \
        in result.stderr, result.stderr
    assert requested(service, EXE_PATH) == []
    assert copy_of(profile).read_bytes() == (wine.support / "hold_mutex.exe").read_bytes()
    assert partials(profile) == []


def test_a_download_mode_refresh_downloads_into_a_file_of_its_own(wine, service, profile):
    published = publish_launcher(str(service.root), "34", wine.support / "stand_in_client.exe")
    place_copy(profile, wine.support / "hold_mutex.exe")
    # What another launch's download (or an older build's) left is not this one's file: it is cleared, and this
    # launch's own download becomes the copy.
    (profile.root / "KorvalePlayerLauncher.exe.partial").write_bytes(b"MZ half")
    (profile.root / "KorvalePlayerLauncher.exe.4242.partial").write_bytes(b"MZ half")
    result = run(wine, profile, wine.launcher, ["--install"])
    assert len(requested(service, EXE_PATH)) == 1, result.stderr
    assert copy_of(profile).read_bytes() == published.read_bytes()
    assert partials(profile) == []
