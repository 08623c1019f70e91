"""The log files of the real executable under Wine: one per process in the install root's launcher-logs, the
newest 20 kept, and a folder that cannot be written changing nothing but one warning."""

import os
import re
import shutil
import subprocess

from conftest import Profile
from publish_bundle import publish_bundle

NAME = re.compile(r"^(launcher|watcher)-\d{8}-\d{6}-\d+\.log$")


def test_starts_at_once_leave_the_newest_twenty_log_files(wine, profile):
    logs = profile.root / "launcher-logs"
    logs.mkdir(parents=True)
    # Older processes' files, their file times out of step with the times in their names.
    old = [f"{'watcher' if i % 3 else 'launcher'}-2025{1 + i // 10:02}{10 + i % 10:02}-120000-{100 + i}.log"
           for i in range(25)]
    for i, name in enumerate(old):
        (logs / name).write_text(f"[old {i}]\n")
        os.utime(logs / name, (1_900_000_000 - i, 1_900_000_000 - i))
    (logs / "notes.txt").write_text("the player's own\n")
    # A watcher without its client ends at once: five quick processes, each starting with the pruning.
    starts = [wine.start(wine.launcher, ["--rpc-play"], env=profile.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE) for _ in range(5)]
    for s in starts:
        _, err = s.communicate(timeout=120)
        assert s.returncode == 1 and "rpc watcher requires a client path" in err, err
    names = {p.name for p in logs.iterdir()}
    ours = {n for n in names if NAME.match(n)}
    assert len(ours) == 20, sorted(ours)
    assert "notes.txt" in names
    fresh = ours - set(old)
    assert len(fresh) == 5 and all(n.startswith("watcher-") for n in fresh), sorted(fresh)
    # The oldest by the time in their names went, whatever their file times said.
    assert ours & set(old) == set(sorted(old, key=lambda n: n.split("-", 1)[1])[-15:])
    for name in fresh:
        text = (logs / name).read_text("utf-8")
        assert " debug Korvale_bootstrapper::rpc] watcher ends: rpc watcher requires a client path\n" in text, text


def outcome(result, root):
    """What a launch did, its log files aside."""
    statuses = [line.split("] ", 1)[1] for line in result.stderr.splitlines() if "] status " in line]
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if "launcher-logs" not in p.parts
                   and not p.name.endswith(".exe"))
    return result.returncode, statuses, files


def test_a_log_folder_that_cannot_be_made_changes_nothing_but_one_warning(wine, service, tmp_path):
    bundle = tmp_path / "bundle"
    bundle.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", bundle / "VantorPlayer.exe")
    publish_bundle(str(service.root), "player", "2021", "v1", str(bundle))
    runs = {}
    for name in ("writable", "blocked"):
        profile = Profile(tmp_path / name / "AppData" / "Local")
        if name == "blocked":
            profile.root.mkdir(parents=True)
            (profile.root / "launcher-logs").write_text("a file where the folder would be\n")
        result = wine.run(wine.launcher, [], env={"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env},
                          timeout=120)
        runs[name] = (result, profile.root)
    writable, blocked = (outcome(*runs[name]) for name in ("writable", "blocked"))
    assert writable[0] == 0 and "Ready: Korvale is ready. Launch from the website to start." in writable[1][-1]
    assert blocked == writable
    warnings = {name: [line.split("] ", 1)[1] for line in runs[name][0].stderr.splitlines() if " warning " in line]
                for name in runs}
    ours = [w for w in warnings["blocked"] if w.startswith("no log file")]
    assert len(ours) == 1, warnings["blocked"]
    assert re.fullmatch(r"no log file \(creating .*\\Korvale\\launcher-logs: .+\); logging to standard error only",
                        ours[0]), ours[0]
    assert [w for w in warnings["blocked"] if w not in ours] == warnings["writable"]
    assert (runs["blocked"][1] / "launcher-logs").read_text() == "a file where the folder would be\n"
