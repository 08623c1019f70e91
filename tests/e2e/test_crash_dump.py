"""Crash dumps of the real executable under Wine: the test build's crash hook ends a launch or a watcher with an
unhandled exception; the process leaves a minidump beside its log file, named like it, and a last record naming
it, and the crash dumps of the log folder are the newest five."""

import json
import re
import shutil

import pytest

from conftest import windows_path

# Older processes' dumps, and a file of the player's own that only looks like one.
OLD_DUMPS = [f"launcher-202601{10 + i:02}-120000-{100 + i}.dmp" for i in range(6)]

CASES = {
    "a launch's access violation": ("pipeline", "launcher", 0xC0000005 & 0xFF,
                                    r"unhandled exception 0xC0000005 at KorvalePlayerLauncher\.exe\+0x[0-9a-f]+"),
    "a launch's terminate": ("pipeline:terminate", "launcher", 3,
                             r"C\+\+ failure that ends the process \(terminate\)"),
    "a watcher's access violation": ("watcher", "watcher", 0xC0000005 & 0xFF,
                                     r"unhandled exception 0xC0000005 at KorvalePlayerLauncher\.exe\+0x[0-9a-f]+"),
}


@pytest.mark.parametrize("case", CASES)
def test_a_crash_leaves_a_dump_and_a_record_naming_it(wine, service, profile, tmp_path, secret_scan, case):
    point, role, code, what = CASES[case]
    logs = profile.root / "launcher-logs"
    logs.mkdir(parents=True)
    for name in OLD_DUMPS:
        (logs / name).write_bytes(b"MDMP old")
    (logs / "notes.dmp").write_text("the player's own\n")

    # Started from a downloads folder holding a dbghelp.dll: the dump is written by the system's.
    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    launcher = downloads / "KorvalePlayerLauncher.exe"
    shutil.copyfile(wine.launcher, launcher)
    shutil.copyfile(wine.support / "planted" / "dbghelp.dll", downloads / "dbghelp.dll")
    loaded = tmp_path / "loaded"
    loaded.mkdir()
    ticket = secret_scan.launch_ticket()
    link = f"korvale-player:1+launchmode:play+gameinfo:{ticket}+launchtime:1700000000"
    client = windows_path(tmp_path / "VantorPlayer.exe")
    args = ["--rpc-play", client, "-t", ticket] if role == "watcher" else [link]
    env = {**profile.env, "KORVALE_HEADLESS": "1", "KORVALE_TEST_CRASH_AT": point,
           "KORVALE_PLANTED_RECORDS": windows_path(loaded),
           "WINEDLLOVERRIDES": wine.base_env["WINEDLLOVERRIDES"] + ";dbghelp=n,b"}
    result = wine.run(launcher, args, env=env, cwd=downloads, timeout=120)
    assert result.returncode == code, result.stderr

    fresh = sorted(p.name for p in logs.glob(f"{role}-*.log"))
    assert len(fresh) == 1, sorted(p.name for p in logs.iterdir())
    dump = logs / (fresh[0].removesuffix(".log") + ".dmp")
    assert dump.read_bytes()[:4] == b"MDMP", sorted(p.name for p in logs.iterdir())
    # The record names the dump, last in the file and on standard error.
    last = (logs / fresh[0]).read_text("utf-8").splitlines()[-1]
    assert re.fullmatch(rf"\[\S+ error Korvale_bootstrapper\] {what}; crash dump {re.escape(windows_path(dump))}",
                        last), last
    assert last.split("] ", 1)[1] in result.stderr
    # The newest five dumps stay: the new one and four of the older ones; a file of other shape is no dump.
    dumps = sorted(p.name for p in logs.glob("*.dmp"))
    assert dumps == sorted([dump.name, "notes.dmp", *OLD_DUMPS[-4:]])
    assert [json.loads(p.read_text()) for p in loaded.iterdir()] == []
