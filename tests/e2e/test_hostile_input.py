"""Hostile input with the real executable under Wine: server answers, archive entry names, local values. None
may crash, hang or half-install; the next run without the fault repairs everything."""

import os
import shutil
import zipfile

import pytest

from conftest import windows_path
from outside_links import OutsideLinks
from publish_bundle import publish_bundle, publish_global_version

VERSION_PATH = "/setup/2021/version.txt"
BUNDLE_PATH = "/setup/2021/v1-client.zip"


@pytest.fixture
def publish(wine, service, tmp_path):
    """Publishes player 2021 version v1: the stand-in client and one content file."""
    def publish_v1():
        folder = tmp_path / "bundle"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "content").mkdir(parents=True)
        shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
        (folder / "content" / "a.txt").write_bytes(b"alpha")
        return publish_bundle(str(service.root), "player", "2021", "v1", str(folder))
    return publish_v1


def launch(wine, profile, args=(), env=None, cwd=None):
    """A headless launch without a link: installs player 2021, then ends Ready."""
    extra = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env, **(env or {})}
    return wine.run(wine.launcher, list(args), env=extra, timeout=120, cwd=cwd)


def assert_installed(profile):
    install = profile.root / "clients" / "2021"
    assert (install / "content" / "a.txt").read_bytes() == b"alpha"
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()


def assert_nothing_installed(profile):
    assert not (profile.root / "state" / "LATEST-2021").exists()
    assert not (profile.root / "clients" / "2021.zip.partial").exists()


BIG_LINE = "X-Big: " + "a" * (200 * 1024)


@pytest.mark.parametrize("path, fault, error", [
    (VERSION_PATH, {"head_lines": [BIG_LINE]}, "response head too large"),
    (VERSION_PATH, {"head_lines": ["X-Fill: " + "b" * 8000] * 12}, "response head larger than 65536 bytes"),
    (VERSION_PATH, {"trickle_head": {"interval": 2, "lines": 40}},
     "timed out after 15 seconds waiting for the response"),
    (VERSION_PATH, "20 MiB body", "response body larger than 1048576 bytes"),
    (BUNDLE_PATH, {"head_lines": ["X-Fill: " + "c" * 8000] * 12},
     "downloading Korvale bundle: response head larger than 65536 bytes"),
])
def test_hostile_answer_fails_clearly_then_the_next_run_installs(wine, service, profile, publish, path, fault,
                                                                 error):
    publish()
    if fault == "20 MiB body":
        (service.root / "setup" / "2021" / "version.txt").write_bytes(b"v1" + b" " * (20 * 1024 * 1024))
    else:
        service.set_fault(path, fault)
    failed = launch(wine, profile)
    assert failed.returncode == 0
    assert error in failed.stderr
    assert "status Failed: Launch failed: " in failed.stderr
    assert "showing the failure in a message box" in failed.stderr
    assert_nothing_installed(profile)

    service.clear_faults()
    (service.root / "setup" / "2021" / "version.txt").write_bytes(b"v1")
    repaired = launch(wine, profile)
    assert "status Ready: Korvale is ready." in repaired.stderr
    assert_installed(profile)


@pytest.mark.parametrize("path", [VERSION_PATH, BUNDLE_PATH])
def test_blank_and_malformed_header_lines_are_ignored(wine, service, profile, publish, path):
    publish()
    service.set_fault(path, {"head_lines": ["X-Note: one", " \t", ": nameless", "Bad Name: x", "\tfolded"]})
    result = launch(wine, profile)
    assert "status Ready: Korvale is ready." in result.stderr, result.stderr
    assert_installed(profile)


# Names patched into the archive after writing, so the bytes are exactly these; (raw name, flagged UTF-8).
HOSTILE_NAMES = [
    (b"\xc0\xae\xc0\xae/evil-overlong.txt", True),
    (b"\xf5\x80\x80\x80-evil.txt", True),
    (b"nul\x00byte-evil.txt", False),
    (b"CON", False),
    (b"aux.txt", False),
    (b"sub/COM1.log", False),
    (b"Lpt9", False),
    (b"prn .txt", False),
    (b"evil.txt:stream", False),
    (b"trail-evil.", False),
    (b"trail-evil ", False),
    (b"dots./evil.txt", False),
]
GOOD_NAMES = [(b"good/one.txt", False), ("caf\u00e9.txt".encode(), True)]


def add_raw_entries(bundle, entries):
    """Appends entries whose stored names are the given bytes, with or without the UTF-8 flag."""
    placeholders = []
    with zipfile.ZipFile(bundle, "a") as z:
        for n, (raw, utf8) in enumerate(entries):
            stand_in = f"{n:02d}".encode() + b"#" * (len(raw) - 2)
            z.writestr(stand_in.decode("ascii"), raw)  # the content is the name: a stray file tells its source
            placeholders.append((stand_in, raw, utf8))
    data = bytearray(bundle.read_bytes())
    for stand_in, raw, utf8 in placeholders:
        found = 0
        for at in range(len(data)):
            if data[at:at + len(stand_in)] != stand_in:
                continue
            # The name follows the local header's 30 bytes or the central directory entry's 46.
            for offset, signature, flags in ((30, b"PK\x03\x04", 6), (46, b"PK\x01\x02", 8)):
                start = at - offset
                if start >= 0 and data[start:start + 4] == signature:
                    data[at:at + len(raw)] = raw
                    bits = int.from_bytes(data[start + flags:start + flags + 2], "little")
                    bits = bits | 0x800 if utf8 else bits & ~0x800
                    data[start + flags:start + flags + 2] = bits.to_bytes(2, "little")
                    found += 1
        assert found == 2, stand_in  # the local header and the central directory
    bundle.write_bytes(bytes(data))


def test_hostile_entry_names_are_skipped_and_the_rest_installs(wine, service, profile, publish):
    bundle = publish()
    add_raw_entries(bundle, HOSTILE_NAMES + GOOD_NAMES)
    result = launch(wine, profile)
    assert "status Ready: Korvale is ready." in result.stderr, result.stderr
    assert_installed(profile)
    install = profile.root / "clients" / "2021"
    assert (install / "good" / "one.txt").read_bytes() == b"good/one.txt"
    assert (install / "caf\u00e9.txt").read_bytes() == "caf\u00e9.txt".encode()
    files = {p.relative_to(install).as_posix() for p in install.rglob("*")}
    assert files == {"VantorPlayer.exe", "AppSettings.xml", "content", "content/a.txt", "good", "good/one.txt",
                     "caf\u00e9.txt"}
    # Nothing of a hostile entry landed anywhere else either.
    for path in profile.local_appdata.parent.rglob("*"):
        if path.is_file():
            assert b"evil" not in path.read_bytes() or path.suffix == ".zip", path


def test_global_wipe_removes_a_linked_kind_folder_not_its_target(wine, service, profile, publish, tmp_path):
    publish()
    publish_global_version(str(service.root), "g1")
    launch(wine, profile)
    assert_installed(profile)
    # The Studio kind folder is a link to a folder of the user's that holds files of its own.
    keep = tmp_path / "user-files"
    (keep / "deep").mkdir(parents=True)
    (keep / "deep" / "precious.txt").write_bytes(b"mine")
    (profile.root / "Studio").symlink_to(keep, target_is_directory=True)
    # And a link inside an install points at another.
    other = tmp_path / "other-files"
    other.mkdir()
    (other / "kept.txt").write_bytes(b"also mine")
    (profile.root / "clients" / "2021" / "linked").symlink_to(other, target_is_directory=True)

    publish_global_version(str(service.root), "g2")
    result = launch(wine, profile)
    assert "global version changed (g1 -> g2); wiping all installs" in result.stderr
    assert (keep / "deep" / "precious.txt").read_bytes() == b"mine"
    assert (other / "kept.txt").read_bytes() == b"also mine"
    # Windows removes a link itself. Wine refuses to delete a Unix link to a folder that is not empty (it
    # checks the target), and the wipe says so; either way the target is untouched.
    studio = profile.root / "Studio"
    assert not os.path.lexists(studio) or f"could not fully remove {windows_path(profile.root)}\\Studio: " in \
        result.stderr
    assert_installed(profile)


def test_global_wipe_never_removes_what_links_inside_an_install_point_to(wine, service, profile, publish, tmp_path):
    publish()
    publish_global_version(str(service.root), "g1")
    launch(wine, profile)
    links = OutsideLinks(profile.root / "clients" / "2021" / "linked", tmp_path / "user-files")

    publish_global_version(str(service.root), "g2")
    result = launch(wine, profile)
    assert "global version changed (g1 -> g2); wiping all installs" in result.stderr
    links.assert_outside_intact()
    assert_installed(profile)
    # Wine follows each of these links when asked to delete it, so each stays and the wipe names it.
    assert links.kept() == list(links.links)
    warning = next(line for line in result.stderr.splitlines()
                   if f"could not fully remove {windows_path(profile.root)}\\clients: " in line)
    assert "kept the links " in warning
    for link in links.links:
        assert windows_path(link.parent) + "\\" + link.name in warning, warning


LOCAL_VALUES = ["", "relative\\AppData", "\\rooted-without-drive"]


@pytest.mark.parametrize("value", LOCAL_VALUES)
def test_empty_or_relative_localappdata_is_no_session_store(wine, service, tmp_path, secret_scan, value):
    work = tmp_path / "work"
    work.mkdir()
    result = wine.run(wine.support / "signin_probe.exe", ["sign-in", value],
                      env={"KORVALE_PROBE_TICKET": secret_scan.redeemable_ticket()}, cwd=work)
    assert result.returncode == 0, result.stderr
    assert '"error":"no LOCALAPPDATA"' in result.stdout
    assert list(work.rglob("*")) == []
    assert service.requests() == []


def start_with_place_file(wine, profile, tmp_path, place, env=None, cwd=None):
    """Starts the installed player on a place file, as a launch with a file argument does."""
    stop = tmp_path / "stop"
    stop.touch()
    extra = {"KORVALE_STANDIN_STOP": str(stop), "KORVALE_STANDIN_RECORD": str(tmp_path / "record.json"),
             **(env or {})}
    return launch(wine, profile, ["--player", place], env=extra, cwd=cwd)


@pytest.mark.parametrize("value", LOCAL_VALUES)
def test_empty_or_relative_localappdata_is_no_launch_log(wine, service, profile, publish, tmp_path, value):
    publish()
    work = tmp_path / "work"
    work.mkdir()
    result = start_with_place_file(wine, profile, tmp_path, "castle.korvalevtm", {"LOCALAPPDATA": value}, work)
    assert "status Launched: Have fun!" in result.stderr, result.stderr
    assert (tmp_path / "record.json").exists()
    assert list(work.rglob("*")) == []


def test_control_characters_in_logged_values_cannot_forge_a_record(wine, service, profile, publish, tmp_path):
    publish()
    place = "C:\\x\r\n[2026-12-19T00:00:00Z error Korvale_bootstrapper] forged\x1b[2K.korvalevtm"
    result = start_with_place_file(wine, profile, tmp_path, place)
    assert "status Launched: Have fun!" in result.stderr, result.stderr
    lines = result.stderr.splitlines()
    assert all(line.startswith("[") for line in lines), lines
    assert not any(line.startswith("[2026-12-19T00:00:00Z error") for line in lines)
    assert "\x1b" not in result.stderr
    assert "\\r\\n[2026-12-19T00:00:00Z error Korvale_bootstrapper] forged\\x1b[2K.korvalevtm" in result.stderr
