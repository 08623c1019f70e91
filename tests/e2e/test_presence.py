"""The presence watcher under Wine: what the stand-in Discord peer receives, when, and what survives a bad
peer or a bad website answer."""

import datetime
import json
import shutil
import subprocess
import time

import pytest

from conftest import windows_path
from discord_peer import DiscordPeer
from publish_bundle import publish_bundle
from watching import (API_HOST, PRESENCE_UA, WEBSITE, Watcher, activity_start, check_command, close_frame_ok,
                      compact, handshake_frame_ok, play_activity, studio_activity, wait_for)

REFUSED = "Korvale client already running; refusing second instance"
PRESENCE = "/client/rpc-presence"
PLACE_NAME = "/client/place-name"
FULL_ANSWER = {"name": "Obby Tower", "creator": "Builder", "iconUrl": "https://img.example/1818.png", "playing": 3,
               "maxPlayers": 10, "jobId": "job-7", "joinUrl": f"{WEBSITE}/games/1818"}
# The refresh interval that the tests of the refresh rules give the test build; one test keeps the real 30 s.
REFRESH = 6
FULL_ACTIVITY = dict(name="Obby Tower", creator="Builder", icon="https://img.example/1818.png",
                     join=f"{WEBSITE}/games/1818", party=("job-7", 3, 10))


@pytest.fixture
def peers(wine, tmp_path):
    started = []

    def start(name="peer", **options):
        peer = DiscordPeer(wine, tmp_path / name, **options).start()
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


@pytest.fixture
def watchers(wine, tmp_path):
    started = []

    def start(name="watch", **options):
        started.append(Watcher(wine, tmp_path / name, **options))
        return started[-1]

    yield start
    for watcher in started:
        watcher.kill()


def answer(document):
    """The website answers in compact JSON: the watcher's scanners take no white space around a colon."""
    return json.dumps(document, separators=(",", ":"))


def player_launch_refused(wine):
    """Whether a player launch sees the running lock; without a service it fails later, so it ends fast."""
    result = wine.run(wine.launcher, ["--play-url", "no-separator"], env={"KORVALE_HEADLESS": "1"})
    assert result.returncode == 0
    return REFUSED in result.stderr


def utf16_units(text):
    """How Discord measures a text."""
    return len(text.encode("utf-16-le")) // 2


def presence_requests(service, path=PRESENCE):
    return [r for r in service.requests() if r["role"] == "website" and r["path"].split("?")[0] == path]


def test_play_launch_shows_the_place_and_clears_it_at_the_end(wine, service, profile, tmp_path, peers, secret_scan):
    """The whole way: a link, the install, the watcher copy, the website's answer, the frames Discord gets."""
    token = secret_scan.rpc_token()
    folder = tmp_path / "bundle"
    folder.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "presence-1", str(folder))
    service.set_answer(PRESENCE, answer(FULL_ANSWER))
    peer = peers()
    stop = tmp_path / "stop"
    join_url = f"https://{API_HOST}/game/PlaceLauncher.ashx?placeId=1818"
    link = f"korvale-player:1+launchmode:play+placelauncherurl:{join_url}+rpctoken:{token}"
    before = int(time.time())
    log_file = tmp_path / "launch-stderr.txt"
    try:
        # The watcher and the client inherit the standard handles: a file, not a pipe, so nobody waits on them.
        with open(log_file, "w") as log:
            launch = wine.start(wine.launcher, [link], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                env={"KORVALE_HEADLESS": "1", "KORVALE_STANDIN_STOP": windows_path(stop), **profile.env})
        assert launch.wait(timeout=120) == 0, log_file.read_text()
        peer.wait_for(lambda: len(peer.commands()) >= 1, "the first activity")
        assert player_launch_refused(wine)
    finally:
        stop.touch()
    peer.wait_closed(timeout=60)

    frames = peer.frames()
    assert [f.connection for f in frames] == [1, 1, 1, 1]
    handshake_frame_ok(frames[0])
    start = activity_start(frames[1])
    assert before <= start <= int(time.time())
    nonces = [check_command(frames[1], frames[1].json()["args"]["pid"], play_activity(start, **FULL_ACTIVITY)),
              check_command(frames[2], frames[1].json()["args"]["pid"], None)]
    assert nonces[0] != nonces[1]
    close_frame_ok(frames[3])

    (request,) = presence_requests(service)
    assert request["path"] == f"{PRESENCE}?placeId=1818&token={token}"
    assert dict(request["headers"])["User-Agent"] == PRESENCE_UA
    wait_for(lambda: not player_launch_refused(wine), "the running lock to go with the watcher", timeout=30)


def test_refresh_sends_changes_only_and_survives_a_late_and_a_restarted_discord(wine, service, watchers, peers,
                                                                              tmp_path):
    """Discord starts after the client, the answer stays the same once, then Discord restarts and the answer
    changes: one refresh every REFRESH seconds (the test build's shorter interval) shows each rule."""
    service.set_answer(PRESENCE, answer({"name": "Obby Tower", "playing": 1}))
    # The watcher waits after its first unchanged refresh until the test has restarted Discord and changed the
    # answer.
    go = tmp_path / "go"
    watcher = watchers(args=["-placeId", "1818"], env={"KORVALE_TEST_PRESENCE_REFRESH_SECONDS": str(REFRESH),
                                                       "KORVALE_TEST_PAUSE_AT": "presence refresh: unchanged#1",
                                                       "KORVALE_TEST_PAUSE_UNTIL": windows_path(go)})
    watcher.wait_log("presence refresh: Discord not reachable")
    peer_started = time.time()
    peer = peers()
    watcher.wait_log("presence refresh: activity sent")
    pid = watcher.pid()
    (handshake, first) = peer.frames_of(1, 2)
    handshake_frame_ok(handshake)
    start = activity_start(first)
    # A new start time, taken when Discord was reached, not when the client started: a refresh later.
    assert start >= int(peer_started) and start >= int(watcher.started_at) + REFRESH - 1, (start, peer_started)
    check_command(first, pid, play_activity(start, name="Obby Tower"))

    watcher.wait_log("test pause at presence refresh: unchanged#1")
    assert len(peer.commands()) == 1
    refreshes = watcher.log().count("] presence refresh: ")

    peer.restart()
    service.set_answer(PRESENCE, answer({"name": "Obby Tower II", "playing": 2}))
    go.touch()
    watcher.wait_log("presence refresh: activity sent", count=2)
    # The send on the dropped pipe failed; the watcher reconnected and sent it with the old start time.
    (handshake, resent) = peer.frames_of(2, 2)
    handshake_frame_ok(handshake)
    check_command(resent, pid, play_activity(start, name="Obby Tower II"))
    assert len(presence_requests(service)) == refreshes + 1

    watcher.finish()
    peer.wait_closed(2)
    (_, _, cleared, closed) = peer.frames(2)
    check_command(cleared, pid, None)
    close_frame_ok(closed)
    assert len(peer.frames(1)) == 2


@pytest.mark.parametrize("document, status, place_name", [
    ({"name": "  My Place "}, 200, "My Place"),
    ({"name": "My Place"}, 404, None),
    ({"title": "My Place"}, 200, None),
])
def test_studio_shows_the_place_being_edited_and_takes_no_lock(wine, service, watchers, peers, secret_scan, document,
                                                               status, place_name):
    service.set_answer(PLACE_NAME, answer(document), status)
    peer = peers()
    watcher = watchers(mode="studio", args=["-task", "EditPlace", "-placeId", "4242"],
                       env={"KORVALE_RPC_TOKEN": secret_scan.rpc_token(),
                            "KORVALE_VOICE_TICKET": secret_scan.voice_ticket()})
    peer.wait_for(lambda: len(peer.commands()) == 1, "the Studio activity")
    assert not player_launch_refused(wine)
    log = watcher.finish()
    peer.wait_closed()

    pid = watcher.pid()
    (handshake, activity, cleared, closed) = peer.frames()
    handshake_frame_ok(handshake)
    check_command(activity, pid, studio_activity(activity_start(activity), place_name))
    check_command(cleared, pid, None)
    close_frame_ok(closed)
    (request,) = presence_requests(service, PLACE_NAME)
    assert request["path"] == f"{PLACE_NAME}?placeId=4242"
    assert dict(request["headers"])["User-Agent"] == PRESENCE_UA
    assert not presence_requests(service)
    assert "voice helper" not in log


def test_play_watcher_holds_the_running_lock_only_while_its_client_runs(wine, watchers):
    watcher = watchers()
    watcher.wait_client()
    assert player_launch_refused(wine)
    watcher.finish()
    assert not player_launch_refused(wine)


@pytest.mark.parametrize("shape, sent", [
    (lambda token: token, True),
    (lambda token: token.upper()[:32] + token[32:], True),
    (lambda token: token[:63], False),
    (lambda token: token + "a", False),
    (lambda token: "g" + token[1:], False),
], ids=["64 digits", "mixed case", "63 digits", "65 digits", "a g"])
def test_presence_request_carries_only_a_well_formed_token(wine, service, watchers, secret_scan, shape, sent):
    token = secret_scan.register("rpc token", shape(secret_scan.rpc_token()))
    watcher = watchers(args=["-j", "https://x/PlaceLauncher.ashx?placeId=77"], env={"KORVALE_RPC_TOKEN": token})
    wait_for(lambda: presence_requests(service), "the presence request", watcher.log)
    watcher.finish()
    (request,) = presence_requests(service)
    assert request["path"] == f"{PRESENCE}?placeId=77" + (f"&token={token}" if sent else "")


def test_without_a_place_the_generic_activity_is_sent_and_nothing_is_asked(wine, service, watchers, peers):
    peer = peers(pipe=3)  # the first pipe number that answers is used
    watcher = watchers(args=["--app", "-b", "0"])
    peer.wait_for(lambda: peer.commands(), "the activity")
    watcher.finish()
    peer.wait_closed()
    check_command(peer.commands()[0], watcher.pid(), play_activity(activity_start(peer.commands()[0])))
    assert not presence_requests(service)


@pytest.mark.parametrize("reply", ["invalid-json", "invalid-utf8", "short", "huge", "silent"])
def test_a_bad_handshake_answer_gets_no_activity_and_the_watcher_goes_on(wine, service, watchers, peers, reply):
    peer = peers(reply=reply)
    watcher = watchers(args=["-placeId", "1818"])
    # The first connect, then the first refresh's retry, each see the bad answer.
    watcher.wait_log("presence refresh: Discord not reachable", timeout=60)
    started = time.monotonic()
    log = watcher.finish()
    assert time.monotonic() - started < 15
    assert "client exited" in log
    # Each connection ends: the watcher lets it go, or the peer drops it after its short answer.
    peer.wait_for(lambda: {e["connection"] for e in peer.events() if e["event"] == "connected"} ==
                  {e["connection"] for e in peer.events() if e["event"] in ("closed", "restart")}, "the connections")
    frames = peer.frames()
    assert frames and all(f.opcode == 0 for f in frames), frames
    for frame in frames:
        handshake_frame_ok(frame)


HUGE_NAME = "x" * (3 * 1024 * 1024)


@pytest.mark.parametrize("body, details", [
    # Longer than any presence answer: not read at all.
    (answer({"name": HUGE_NAME}).encode(), "Playing Korvale"),
    (b'{"name":"never ends', "Playing Korvale"),
    (b'{"name":"Ok\\u', "Playing Korvale"),
    # Bytes that are not UTF-8 become U+FFFD; controls and hidden characters never reach Discord.
    (b'{"name":"Caf\xe9 \xff\xfe"}', "Caf\ufffd \ufffd\ufffd"),
    (b'{"name":"Nul\x00here"}', "Nulhere"),
    (b'{"name":"\\ud800\\ud800Ab\\u0000"}', "Ab"),
    (b'{"name":"\\u0000\\u0000"}', "Playing Korvale"),
    (answer({"name": "\u202eOb\u200bby\u2066"}).encode(), "Obby"),
    (b"\x00" * 1000 + b'{"name":"After zeros"}', "After zeros"),
    # 150 emoji are cut to 100 characters by the answer's rule, 200 UTF-16 units: 64 of them fit Discord's 128.
    (json.dumps({"name": "\U0001F600" * 150}, separators=(",", ":"), ensure_ascii=False).encode(),
     "\U0001F600" * 64),
    # A serializer that escapes everything outside ASCII writes each emoji as two escaped halves.
    (answer({"name": "\U0001F600 Obby \U0001F389"}).encode(), "\U0001F600 Obby \U0001F389"),
    # The cut comes first, then the cleaning: no joiner or blank is left at the end of the cut name.
    (answer({"name": "n" * 99 + "\u200d" + "n"}).encode(), "n" * 99),
    (answer({"name": "n" * 99 + " x"}).encode(), "n" * 99),
    (b'{"name":"Ob\\bby\\f"}', "Obby"),
])
def test_hostile_answers_never_break_the_activity(wine, service, watchers, peers, body, details):
    service.set_answer(PRESENCE, body)
    peer = peers()
    watcher = watchers(args=["-placeId", "1818"])
    peer.wait_for(lambda: peer.commands(), "the activity")
    watcher.finish()
    peer.wait_closed()
    command = peer.commands()[0]
    command.payload.decode("utf-8")  # strictly UTF-8
    activity = command.json()["args"]["activity"]
    assert activity["details"] == details
    for text in (activity["details"], activity["state"], activity["assets"]["large_text"]):
        assert 2 <= utf16_units(text) <= 128, text
    check_command(command, watcher.pid(),
                  play_activity(activity_start(command), name=None if details == "Playing Korvale" else details))


def test_a_stalled_website_costs_one_time_out_and_the_generic_activity(wine, service, watchers, peers):
    service.set_fault(PRESENCE, {"stall_after_head": 20})
    peer = peers()
    watcher = watchers(args=["-placeId", "1818"])
    wait_for(lambda: presence_requests(service), "the presence request", watcher.log)
    asked = time.monotonic()
    peer.wait_for(lambda: peer.commands(), "the activity", timeout=30)
    assert 3.5 <= time.monotonic() - asked < 10
    watcher.finish()
    assert peer.commands()[0].json()["args"]["activity"]["details"] == "Playing Korvale"


def test_a_discord_that_restarts_gets_the_unchanged_activity_again_at_the_next_refresh(wine, service, watchers,
                                                                                       peers):
    service.set_answer(PRESENCE, answer({"name": "Obby Tower"}))
    peer = peers()
    watcher = watchers(args=["-placeId", "1818"])
    watcher.wait_log("presence refresh: activity sent")
    pid = watcher.pid()
    (_, first) = peer.frames_of(1, 2)
    start = activity_start(first)

    peer.restart()
    restarted = time.monotonic()
    # The real interval: the next refresh, 30 seconds after the first by the records' times (whole seconds), not
    # a later change of the answer.
    watcher.wait_log("presence refresh: activity sent", count=2, timeout=60)
    assert time.monotonic() - restarted < 35
    sent = [datetime.datetime.fromisoformat(line[1:21].replace("Z", "+00:00"))
            for line in watcher.log().splitlines() if line.endswith("] presence refresh: activity sent")]
    assert len(sent) == 2 and (sent[1] - sent[0]).total_seconds() >= 29, sent
    assert "discord: the connection broke" in watcher.log()
    # The same answer, on the new connection, with the session's start time.
    (handshake, resent) = peer.frames_of(2, 2)
    handshake_frame_ok(handshake)
    check_command(resent, pid, play_activity(start, name="Obby Tower"))
    assert len(presence_requests(service)) == 2

    watcher.finish()
    peer.wait_closed(2)
    (_, _, cleared, closed) = peer.frames(2)
    check_command(cleared, pid, None)
    close_frame_ok(closed)


@pytest.mark.parametrize("fault", [
    # 3.5 seconds of head, then 2.5 seconds of body: each part alone within 4 seconds.
    {"trickle_head": {"interval": 0.5, "lines": 7}, "slow": {"bytes_per_second": 8, "chunk": 1}},
    # One second for every hop's head.
    {"redirects": 5, "head_delay": 1},
], ids=["trickled head then body", "five slow redirects"])
def test_a_slow_website_costs_four_seconds_in_all_and_the_watcher_ends_with_its_client(wine, service, watchers,
                                                                                      peers, fault):
    service.set_answer(PRESENCE, answer({"name": "Obby Tower"}))
    service.set_fault(PRESENCE, fault)
    peer = peers()
    watcher = watchers(args=["-placeId", "1818"])
    wait_for(lambda: presence_requests(service), "the presence request", watcher.log)
    # The client exits while the watcher waits for the website.
    watcher.stop_file.touch()
    stopped = time.monotonic()
    log = watcher.wait_exit(timeout=60)
    assert time.monotonic() - stopped < 8, log
    assert "client exited" in log
    peer.wait_closed()

    asked = presence_requests(service)[0]["time"]
    (activity, cleared) = peer.commands()
    assert 3.5 <= activity.time - asked < 5.5
    assert activity.json()["args"]["activity"]["details"] == "Playing Korvale"
    check_command(cleared, watcher.pid(), None)
    assert "timed out after 4 seconds in total" in log
