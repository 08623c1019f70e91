"""The secret scan finds a secret wherever it does not belong, and only there."""

import json

import pytest

from secret_scan import SecretScan


def record(program, arguments, environment=None):
    return {"command_line": " ".join([f'"{program}"', *arguments]), "arguments": arguments,
            "working_directory": "C:\\", "environment": environment or {}, "pid": 7}


@pytest.fixture
def scan(request, tmp_path):
    s = SecretScan(request.node.nodeid)
    s.watch(tmp_path)
    return s


def test_values_are_distinctive_and_of_their_shapes(scan):
    other = SecretScan("another test")
    made = [scan.launch_ticket(), scan.redeemable_ticket(), scan.voice_ticket(), scan.rpc_token(),
            scan.session_cookie()]
    assert len(set(made)) == len(made)
    assert not set(made) & {other.launch_ticket(), other.redeemable_ticket(), other.rpc_token()}
    ticket, redeemable, voice, token, cookie = made
    assert all(c.isalnum() or c in "._~=/-" for c in ticket) and "+" not in ticket
    assert len(redeemable) == 64 and all(c in "0123456789abcdef" for c in redeemable)
    assert 32 <= len(voice) <= 128 and all(c.isalnum() or c in "-_" for c in voice)
    assert len(token) == 64 and all(c in "0123456789abcdef" for c in token)
    assert 32 <= len(cookie) and all(0x21 <= ord(c) <= 0x7E and c not in ",;" for c in cookie)


def test_each_place_a_secret_must_not_be(scan, tmp_path):
    ticket, voice, token, cookie = scan.launch_ticket(), scan.voice_ticket(), scan.rpc_token(), scan.session_cookie()
    scan.collect("standard error", f"[x info t] spawning with {token}")
    (tmp_path / "inject.log").write_text(f"v33 sign-in failed: {ticket}\n")
    (tmp_path / "wide.txt").write_bytes(cookie.encode("utf-16-le"))
    frame = {"event": "frame", "payload_hex": json.dumps({"state": voice}).encode().hex()}
    (tmp_path / "peer-record.jsonl").write_text(json.dumps({"event": "ready"}) + "\n" + json.dumps(frame) + "\n")
    (tmp_path / "modern.json").write_text(json.dumps(record("C:\\c\\VantorPlayer.exe", ["--rloc", ticket])))
    (tmp_path / "client-env.json").write_text(
        json.dumps(record("C:\\c\\VantorPlayer.exe", ["-t", ticket], {"KORVALE_VOICE_TICKET": voice})))
    assert sorted(scan.findings()) == sorted([
        f"rpc token {token!r} in standard error",
        f"launch ticket {ticket!r} in {tmp_path / 'inject.log'}",
        f"session cookie {cookie!r} in {tmp_path / 'wide.txt'}",
        f"voice ticket {voice!r} in {tmp_path / 'peer-record.jsonl'}[1].payload_hex.state",
        f"launch ticket {ticket!r} in {tmp_path / 'modern.json'}.command_line",
        f"launch ticket {ticket!r} in {tmp_path / 'modern.json'}.arguments[1]",
        f"voice ticket {voice!r} in {tmp_path / 'client-env.json'}.environment[KORVALE_VOICE_TICKET]",
    ])


def test_the_places_the_secrets_belong(scan, tmp_path):
    ticket, voice = scan.launch_ticket(), scan.voice_ticket()
    legacy = ["-play", f"https://s/Login/Negotiate.ashx?suggest={ticket}", ticket, "", "nonSilent", "nonHidden"]
    (tmp_path / "classic.json").write_text(json.dumps(record("C:\\c\\VantorPlayer.exe", legacy)))
    helper = record("C:\\c\\KorvaleVoice.exe", ["--pid", "7"], {"KORVALE_VOICE_TICKET": voice})
    (tmp_path / "helper.json").write_text(json.dumps(helper))
    # What a test handed its own tools, inherited by everything they start.
    raw = record("C:\\c\\VantorPlayer.exe", [], {"KORVALE_RAW_COMMAND_LINE": f"x korvale-player:1+gameinfo:{ticket}"})
    (tmp_path / "raw.json").write_text(json.dumps(raw))
    assert scan.findings() == []
    # The helper's ticket belongs in its environment only, never on its command line.
    helper["arguments"].append(voice)
    (tmp_path / "helper.json").write_text(json.dumps(helper))
    assert scan.findings() == [f"voice ticket {voice!r} in {tmp_path / 'helper.json'}.arguments[2]"]


def test_what_a_test_hands_over_is_registered(scan):
    scan.note_arguments(["korvale-player:1+launchmode:play+gameinfo:Tk.abc%3Ddefghijklmnop+rpctoken:" + "ab" * 32,
                         "-t", "T" * 20, "short", "-t"])
    scan.note_environment({"KORVALE_VOICE_TICKET": "v" * 40, "KORVALE_RPC_TOKEN": "", "PATH": "x" * 40})
    assert scan.secrets == {"Tk.abc=defghijklmnop": "launch ticket", "ab" * 32: "rpc token",
                            "T" * 20: "launch ticket", "v" * 40: "voice ticket"}
