"""The run's record of lost starts: what counts, and when the run fails for them."""

import pytest

import conftest
import lost_starts
from secret_scan import SecretScan


@pytest.mark.parametrize("tests, failed", [
    ([], False),
    (["a"], False),
    (["a", "b", "c", "d", "e"], False),
    (["a", "a"], True),  # one test lost two starts
    (["a", "b", "c", "d", "e", "f"], True),  # more than a handful in the run
])
def test_the_run_fails_when_one_test_loses_two_starts_or_the_run_more_than_five(tests, failed):
    lines, verdict = lost_starts.report([("harness", "KorvalePlayerLauncher.exe", test) for test in tests])
    assert verdict == failed
    assert lines[-1].startswith(f"{len(tests)} lost start(s) made again in this run")
    assert sum(line.startswith("lost start ") for line in lines) == len(tests)


def test_every_kind_goes_to_the_record_and_the_launchers_own_records_count_once(tmp_path, monkeypatch):
    record = tmp_path / "lost-starts"
    monkeypatch.setenv(lost_starts.RECORD, str(record))
    monkeypatch.setattr(conftest, "product_records_seen", set())
    conftest.note_lost_start("http_probe.exe")
    line = ("[2027-01-02T16:00:00Z debug Korvale_bootstrapper] Wine lost the start of "
            "Z:\\tmp\\client\\VantorPlayer.exe; starting it again")
    scan = SecretScan("a test")
    scan.collect("the standard error of KorvalePlayerLauncher.exe", f"before\n{line}\nafter\n")
    logs = tmp_path / "Korvale" / "launcher-logs"
    logs.mkdir(parents=True)
    # The same record in the process's log file, and one of the launcher's own restart.
    (logs / "launcher.log").write_text(f"{line}\n[2027-01-02T16:00:01Z debug Korvale_bootstrapper] Wine lost the "
                                       "start of C:\\x\\KorvalePlayerLauncher.exe; starting it again\n")
    scan.watch(tmp_path)
    conftest.note_product_lost_starts(scan)
    conftest.note_product_lost_starts(scan)  # the next test's look finds the same records: none new
    kinds = [(kind, program) for kind, program, _ in lost_starts.read(str(record))]
    assert kinds == [("harness", "http_probe.exe"), ("the launcher's own", "VantorPlayer.exe"),
                     ("the launcher's own", "KorvalePlayerLauncher.exe")]
    # Not for the run's own look at this test's folder.
    (logs / "launcher.log").unlink()
