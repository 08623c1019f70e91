"""The voice helper beside a watched client, the WebView2 runtime it needs, and Wine's GrabPointer override,
with the real executable under Wine. KORVALE_TEST_NOT_WINE makes a test build take its Windows path."""

import json
import pathlib
import shutil
import subprocess

import pytest

from code_signing import key_digest, lookalike_certificate
from conftest import windows_path
from voice import (INSTALLER, WINDOWS_PATH, add_helper, clear_runtime, installer_env, serve_installer, set_runtime,
                   webview2_requests)
from watching import Watcher, wait_for

LAUNCHER = "warning Korvale_bootstrapper::launcher] "
INFO = "info Korvale_bootstrapper::launcher] "
X11_DRIVER = r"Software\Wine\X11 Driver"


@pytest.fixture
def runtime(wine):
    clear_runtime(wine)
    yield
    clear_runtime(wine)


def watch_with_voice(wine, tmp_path, secret_scan, client_folder, env=None, windows_folder=None):
    """A play watcher on the stand-in client in the folder, with a voice ticket; returns it, its log once the
    helper's start was decided, the helper's record (None when it did not run) and the client's record."""
    record = tmp_path / "voice.json"
    watcher = Watcher(wine, tmp_path, client_folder=client_folder, client_windows_folder=windows_folder,
                      env={"KORVALE_VOICE_TICKET": secret_scan.voice_ticket(), "KORVALE_TEST_HTTP_TIMEOUT": "3",
                           "KORVALE_VOICE_RECORD": windows_path(record), "KORVALE_TEST_MARKER": "inherited",
                           **(env or {})})
    try:
        client = watcher.wait_client()[0]
        watcher.wait_log("voice helper ", timeout=90)
        if "voice helper started" in watcher.log():
            wait_for(record.exists, "the helper's record", watcher.log)
        log = watcher.finish()
    finally:
        watcher.kill()
    return log, json.loads(record.read_text("utf-8")) if record.exists() else None, client


@pytest.fixture
def drive_c(wine):
    made = []

    def folder(*parts):
        path = pathlib.Path(wine.base_env["WINEPREFIX"], "drive_c", *parts)
        made.append(pathlib.Path(wine.base_env["WINEPREFIX"], "drive_c", parts[0]))
        return path

    yield folder
    for path in made:
        shutil.rmtree(path, ignore_errors=True)


@pytest.mark.parametrize("parts, logs", [
    (("a", "b", "c", "d"), [r"C:\a\b\c\d\logs", r"C:\a\b\c\logs", r"C:\a\b\logs", r"C:\a\logs"]),
    (("x",), [r"C:\x\logs", r"C:\logs"]),
], ids=["deep", "shallow"])
def test_under_wine_the_helper_starts_at_once_with_the_ticket(wine, service, tmp_path, secret_scan, drive_c, parts,
                                                               logs):
    folder = drive_c(*parts)
    add_helper(wine, folder)
    # The watcher also has the rpc token and the place to join; they stay with it.
    handed_over = {"KORVALE_RPC_TOKEN": secret_scan.rpc_token(), "KORVALE_MODERN_JOIN_PLACE_ID": "1818"}
    log, helper, client = watch_with_voice(wine, tmp_path, secret_scan, folder, handed_over,
                                           windows_folder="C:\\" + "\\".join(parts))
    ticket = next(v for v, k in secret_scan.secrets.items() if k == "voice ticket")
    assert helper is not None, log
    expected = ["--pid", str(client["pid"])] + [a for folder_logs in logs for a in ("--logs", folder_logs)]
    assert helper["arguments"] == expected
    assert helper["environment"]["KORVALE_VOICE_TICKET"] == ticket
    assert not {"KORVALE_RPC_TOKEN", "KORVALE_MODERN_JOIN_PLACE_ID"} & set(helper["environment"])
    assert helper["environment"].get("KORVALE_TEST_MARKER") == "inherited"  # the rest is inherited
    assert helper["working_directory"].rstrip("\\").lower() == "c:\\" + "\\".join(parts)
    assert not helper["console"]
    # The client is started without the ticket; the runtime is neither checked nor fetched under Wine.
    assert "KORVALE_VOICE_TICKET" not in client["environment"]
    assert f"{INFO}voice helper started for client pid {client['pid']}" in log
    assert "WebView2" not in log and webview2_requests(service) == []


def test_no_helper_one_record_no_download(wine, service, tmp_path, secret_scan, runtime):
    folder = tmp_path / "client"
    log, helper, _ = watch_with_voice(wine, tmp_path, secret_scan, folder, WINDOWS_PATH)
    assert helper is None
    assert log.count("Korvale_bootstrapper::launcher]") == 1, log
    assert f"{INFO}no voice helper in {windows_path(folder)}, voice chat unavailable" in log
    assert webview2_requests(service) == []


@pytest.mark.parametrize("places, present", [
    ({"wow": ("0.0.0.0", "REG_SZ"), "user": ("120.0.2210.91", "REG_SZ")}, True),
    ({"machine": ("121.0.1.2", "REG_EXPAND_SZ")}, True),
    ({"user": ("", "REG_SZ")}, False),
    ({"user": ("120", "REG_DWORD")}, False),
], ids=["wow-zero-user-version", "machine-expandable", "user-empty", "user-number"])
def test_runtime_detected_per_place_and_value(wine, service, tmp_path, secret_scan, runtime, places, present):
    for place, (value, kind) in places.items():
        set_runtime(wine, place, value, kind)
    folder = tmp_path / "client"
    add_helper(wine, folder)
    serve_installer(wine, service)
    installer_record = tmp_path / "installer.json"
    log, helper, _ = watch_with_voice(wine, tmp_path, secret_scan, folder,
                                      {**WINDOWS_PATH, **installer_env(installer_record)})
    assert helper is not None, log
    if present:
        assert "WebView2" not in log and webview2_requests(service) == []
        return
    # Missing: fetched, run silently from the client folder, deleted, and found registered afterwards.
    assert f"{LAUNCHER}WebView2 Runtime missing, installing it for voice chat" in log
    assert [r["path"] for r in webview2_requests(service)] == ["/fwlink/p/?LinkId=2124703"]
    ran = json.loads(installer_record.read_text("utf-8"))
    assert ran["arguments"] == ["/silent", "/install"]
    # From a folder of its own below the install root, never the client folder with the bundle's DLLs.
    assert ran["program"].lower() == windows_path(wine.default_local_appdata / "Korvale" / "WebView2Setup" /
                                                  INSTALLER).lower()
    # Microsoft's program inherits the environment but not the secrets handed to this one.
    assert ran["environment"].get("KORVALE_TEST_MARKER") == "inherited"
    assert not {"KORVALE_VOICE_TICKET", "KORVALE_RPC_TOKEN"} & set(ran["environment"])
    assert f"{INFO}WebView2 Runtime installed" in log
    assert log.index("WebView2 Runtime installed") < log.index("voice helper started")
    assert not (folder / INSTALLER).exists()


FAILED = "warning Korvale_bootstrapper::launcher] WebView2 Runtime install failed: "
UNSIGNED = FAILED + "downloaded WebView2 installer has no valid signature: "
# The signer's name on a certificate of its own making, with its own key.
LOOKALIKE_KEY = key_digest(lookalike_certificate()[0])


@pytest.mark.parametrize("served, exit_code, record, ran", [
    ({}, 1, FAILED + "WebView2 installer exited with exit code: 1", True),
    ({}, 0xC0000135, FAILED + "WebView2 installer exited with exit code: 0xc0000135", True),
    ({"body": b"<!DOCTYPE html><html><body>Download</body></html>\n"}, 0,
     FAILED + "downloaded WebView2 installer is not an executable", False),
    ({"signer": "none"}, 0, UNSIGNED, False),
    ({"tampered": True}, 0, UNSIGNED, False),
    ({"signer": "stranger"}, 0, FAILED + "downloaded WebView2 installer is signed by Someone Else, not by Korvale "
     "Development Code Signing", False),
    ({"signer": "lookalike"}, 0, FAILED + f"downloaded WebView2 installer is signed with key {LOOKALIKE_KEY}, not "
     "with a WebView2 installer signer key", False),
    ({}, 0, "warning Korvale_bootstrapper::launcher] WebView2 installer finished but the runtime was not detected",
     True),
], ids=["exit-1", "exit-bit-31", "not-an-executable", "unsigned", "tampered", "other-signer", "look-alike", "not-registered"])
def test_failed_install_still_starts_the_helper(wine, service, tmp_path, secret_scan, runtime, served, exit_code,
                                                 record, ran):
    folder = tmp_path / "client"
    add_helper(wine, folder)
    serve_installer(wine, service, **served)
    installer_record = tmp_path / "installer.json"
    log, helper, _ = watch_with_voice(wine, tmp_path, secret_scan, folder,
                                      {**WINDOWS_PATH, **installer_env(installer_record, exit_code, None)})
    assert record in log
    assert "WebView2 Runtime installed" not in log
    # A download that is not a program signed by its maker never runs.
    assert installer_record.exists() == ran
    assert not (folder / INSTALLER).exists()
    assert helper is not None and "voice helper started for client pid" in log


# GrabPointer: only a direct start of the client under Wine touches it (the tests refuse the watcher start).

def registry(wine, *args):
    result = wine.run(wine.support / "registry_probe.exe", args)
    assert result.returncode == 0, result.stderr
    return result.stdout


def grab_pointer(wine):
    values = json.loads(registry(wine, "dump", X11_DRIVER))[X11_DRIVER]
    return (values or {}).get("GrabPointer")


@pytest.fixture
def x11_driver(wine):
    registry(wine, "set", X11_DRIVER, "GrabPointer", "Y")
    yield
    registry(wine, "delete", X11_DRIVER)


@pytest.fixture
def launch_client(wine, service, profile, tmp_path):
    from publish_bundle import publish_bundle

    source = tmp_path / "bundle"
    source.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", source / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "grab-1", str(source))

    def run(env):
        stop, record, log_file = tmp_path / "stop", tmp_path / "client.json", tmp_path / "stderr.txt"
        stop.touch()
        full = {"KORVALE_HEADLESS": "1", "KORVALE_STANDIN_STOP": windows_path(stop),
                "KORVALE_STANDIN_RECORD": windows_path(record), **profile.env, **env}
        with open(log_file, "w") as log:
            process = wine.start(wine.launcher, ["korvale-player:1+launchmode:play+clientyear:2021"], env=full,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            assert process.wait(timeout=180) == 0, log_file.read_text()
        text = lambda: log_file.read_text("utf-8", errors="replace")  # noqa: E731
        wait_for(record.exists, "the client to start", text)
        if "watcher start" in text():
            wait_for(lambda: "client exited" in text(), "the watcher to end", text)
        return text()

    yield run
    shutil.rmtree(service.root / "setup", ignore_errors=True)


@pytest.mark.parametrize("env, removed", [
    ({"KORVALE_TEST_NO_WATCHER": "1"}, True),
    ({"KORVALE_TEST_NO_WATCHER": "1", "KORVALE_GRABPOINTER_OFF": ""}, False),
    ({"KORVALE_TEST_NO_WATCHER": "1", **WINDOWS_PATH}, False),
    ({}, False),
], ids=["direct-start", "opted-out-empty", "not-wine", "watcher-start"])
def test_grab_pointer_removed_only_before_a_direct_start_under_wine(wine, x11_driver, launch_client, env, removed):
    log = launch_client(env)
    assert ("watching client pid" in log) == ("KORVALE_TEST_NO_WATCHER" not in env)
    assert (grab_pointer(wine) is None) == removed
    assert ("Wine GrabPointer override removed" in log) == removed
    assert "GrabPointer override:" not in log


def test_locked_driver_key_leaves_the_client_to_start(wine, x11_driver, launch_client):
    # A key the user may only read cannot be opened for the deletion: nothing to undo, nothing said.
    registry(wine, "lock", X11_DRIVER)
    try:
        log = launch_client({"KORVALE_TEST_NO_WATCHER": "1"})
        assert grab_pointer(wine) is not None
    finally:
        registry(wine, "unlock", X11_DRIVER)
    assert "GrabPointer" not in log
