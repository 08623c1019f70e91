"""DLLs planted beside the launcher in a downloads folder, named like the DLLs it loads on first use: neither the
launch nor its watcher may load them, and the launch still reaches the client."""

import json
import shutil
import subprocess
import time

import pytest

from conftest import PrivateWine, virtual_display, windows_path
from discord_peer import DiscordPeer
from publish_bundle import publish_bundle
from watching import API_HOST

PLANTED = ("bcrypt", "crypt32", "cryptnet", "winhttp", "wintrust", "dwmapi", "opengl32", "version", "shcore", "iphlpapi",
           "secur32")
PRESENCE = "/client/rpc-presence"


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    """A prefix whose desktop lives on a virtual display, so the launch opens its window (opengl32, dwmapi)."""
    with virtual_display() as display:
        base = tmp_path_factory.mktemp("planted-wine")
        private = PrivateWine(base / "prefix", base / "default-profile", {"DISPLAY": display})
        yield private
        private.close()


def records(folder):
    found = []
    for path in sorted(folder.glob("*.json")):
        try:
            found.append(json.loads(path.read_text("utf-8")))
        except ValueError:
            found.append({"dll": path.name, "program": "(its record still being written)"})
    return found


def wait_unless_planted(condition, what, loaded, log, timeout=120):
    """Waits for the launch to get somewhere, and fails at once, naming them, when a planted DLL was loaded: a
    launch that loaded one may never get there at all."""
    deadline = time.monotonic() + timeout
    while not condition():
        planted = records(loaded)
        assert not planted, "planted DLLs were loaded:\n  " + "\n  ".join(
            f"{r['dll']} by {r['program']}" for r in planted) + f"\nlog:\n{log()}"
        assert time.monotonic() < deadline, f"timed out waiting for {what}; log:\n{log()}"
        time.sleep(0.1)


def test_dlls_beside_the_launcher_are_never_loaded(wine, service, profile, tmp_path, secret_scan):
    bundle = tmp_path / "bundle"
    bundle.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "planted-1", str(bundle))
    service.set_answer(PRESENCE, '{"name":"Obby Tower"}')

    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    launcher = downloads / "KorvalePlayerLauncher.exe"
    shutil.copyfile(wine.launcher, launcher)
    for name in PLANTED:
        shutil.copyfile(wine.support / "planted" / f"{name}.dll", downloads / f"{name}.dll")
    loaded = tmp_path / "loaded"
    loaded.mkdir()

    # A Discord peer makes the watcher fetch the presence over HTTPS, which loads the crypto and WinHTTP DLLs.
    peer = DiscordPeer(wine, tmp_path / "peer").start()
    stop, record, log_file = tmp_path / "stop", tmp_path / "record.json", tmp_path / "launch-stderr.txt"
    join_url = f"https://{API_HOST}/game/PlaceLauncher.ashx?placeId=1818"
    link = f"korvale-player:1+launchmode:play+placelauncherurl:{join_url}+rpctoken:{secret_scan.rpc_token()}"
    # What Windows does for DLLs that are not known DLLs: the one beside the program first.
    overrides = wine.base_env["WINEDLLOVERRIDES"] + ";" + ",".join(PLANTED) + "=n,b"
    env = {**profile.env, "KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": windows_path(stop),
           "KORVALE_STANDIN_RECORD": windows_path(record), "KORVALE_PLANTED_RECORDS": windows_path(loaded),
           "WINEDLLOVERRIDES": overrides}
    launch_log = lambda: log_file.read_text("utf-8", errors="replace")  # noqa: E731
    reached = False
    launch = None
    try:
        # Started from the downloads folder, which is also its working folder; the watcher and the client
        # inherit the standard handles: a file, not a pipe, so nobody waits on them.
        with open(log_file, "w") as log:
            launch = wine.start(launcher, [link], env=env, cwd=downloads, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=log)
        wait_unless_planted(lambda: launch.poll() is not None, "the launch to end", loaded, launch_log)
        assert launch.returncode == 0, launch_log()
        wait_unless_planted(record.exists, "the stand-in client to start", loaded, launch_log)
        wait_unless_planted(lambda: len(peer.commands()) >= 1, "the watcher's first activity", loaded, launch_log)
        reached = True
    finally:
        stop.touch()
        if launch is not None and launch.poll() is None:
            launch.kill()
        try:
            if reached:
                # The watcher lets the pipe go as it ends.
                peer.wait_closed(timeout=60)
        finally:
            peer.stop()

    log = log_file.read_text("utf-8", errors="replace")
    assert f"rpc watcher (play) for {windows_path(profile.root / 'clients' / '2021' / 'VantorPlayer.exe')}" in log
    assert "client exited" in log
    assert records(loaded) == [], log
