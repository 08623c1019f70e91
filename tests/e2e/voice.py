"""The voice helper's surroundings for the end-to-end tests: the stand-in helper beside a client, the served
WebView2 installer stand-in, the runtime's registration in the prefix's registry."""

import json
import pathlib
import shutil

from code_signing import sign
from conftest import windows_path

CLIENT_KEY = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PLACES = {"wow": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + CLIENT_KEY, "machine": r"HKLM\SOFTWARE" + "\\" + CLIENT_KEY,
          "user": r"HKCU\Software" + "\\" + CLIENT_KEY}
INSTALLER = "MicrosoftEdgeWebview2Setup.exe"
WINDOWS_PATH = {"KORVALE_TEST_NOT_WINE": "1"}


def add_helper(wine, client_folder):
    pathlib.Path(client_folder).mkdir(parents=True, exist_ok=True)
    shutil.copy(wine.support / "voice_stand_in.exe", pathlib.Path(client_folder) / "KorvaleVoice.exe")


def serve_installer(wine, service, body=None, signer="development", tampered=False):
    """The redirector's answer: the installer stand-in signed by the signer (a byte in its middle changed
    afterwards when tampered), or the given bytes."""
    target = pathlib.Path(service.root) / "_webview2" / "installer.exe"
    target.parent.mkdir(parents=True, exist_ok=True)
    if body is not None:
        target.write_bytes(body)
        return
    sign(wine.support / "webview2_installer_stand_in.exe", target, signer)
    if tampered:
        data = bytearray(target.read_bytes())
        data[len(data) // 2] ^= 0xFF
        target.write_bytes(bytes(data))


def installer_env(record, exit_code=0, register="120.0.2210.91", sleep=None):
    settings = {"record": windows_path(record), "exit_code": exit_code}
    if register is not None:
        settings["register"] = register
    if sleep is not None:
        settings["sleep"] = sleep
    return {"KORVALE_WEBVIEW2_STANDIN": json.dumps(settings)}


def set_runtime(wine, place, value, kind="REG_SZ"):
    wine.run("reg", ["add", PLACES[place], "/v", "pv", "/t", kind, "/d", value, "/f"])


def clear_runtime(wine):
    for key in PLACES.values():
        wine.run("reg", ["delete", key, "/f"])


def webview2_requests(service):
    return [r for r in service.requests() if r["role"] == "webview2"]
