"""Updates that fetch only what changed, with the real executable under Wine: the bundle's directory by range,
then the byte ranges of the entries whose files differ; whatever cannot be read in parts gets the whole file."""

import os
import random
import shutil
import subprocess
import time
import zipfile

import pytest

from bundle_entries import entries_asked_for, entry_spans, requested_spans
from conftest import windows_path
from publish_bundle import publish_bundle

V2 = "/setup/2021/v2-client.zip"
KIB = 1024


def launch(wine, profile):
    extra = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env}
    return wine.run(wine.launcher, env=extra, timeout=120)


def data(seed, size):
    return random.Random(seed).randbytes(size)


# Files far larger than the gap the launcher fetches across, so an unchanged file between two changed ones is
# never fetched along with them.
V1 = {"a.bin": data(1, 200 * KIB), "b.bin": data(2, 150 * KIB), "content/c.bin": data(3, 120 * KIB),
      "content/d.bin": data(4, 90 * KIB), "e.txt": data(5, 60 * KIB), "f-dropped.bin": data(6, 80 * KIB)}
V2_FILES = {**{k: v for k, v in V1.items() if k != "f-dropped.bin"},
            "b.bin": data(12, 150 * KIB), "content/d.bin": data(14, 95 * KIB), "g-added.bin": data(17, 70 * KIB)}
CHANGED = {"b.bin", "content/d.bin", "g-added.bin"}


@pytest.fixture
def publish(wine, service, tmp_path):
    def publish_files(version, files):
        folder = tmp_path / f"bundle-{version}"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
        for name, content in files.items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(content)
        return publish_bundle(str(service.root), "player", "2021", version, str(folder))
    return publish_files


@pytest.fixture
def installed_v1(wine, service, profile, publish):
    publish("v1", V1)
    first = launch(wine, profile)
    assert "status Ready" in first.stderr, first.stderr
    service.clear_requests()
    return publish("v2", V2_FILES)


def assert_v2_installed(profile):
    install = profile.root / "clients" / "2021"
    for name, content in V2_FILES.items():
        assert (install / name).read_bytes() == content, name
    # Unpacking over the folder never removes what the new bundle no longer has.
    assert (install / "f-dropped.bin").read_bytes() == V1["f-dropped.bin"]
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v2"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()


def fetched_entries(service, bundle):
    """The entries whose bytes the run asked for, beside the directory; and every request of the bundle."""
    size = bundle.stat().st_size
    requests = [r for r in service.requests() if r["path"] == V2]
    for request in requests:
        assert requested_spans(request, size) is not None, "a request for the whole bundle"
    return entries_asked_for(requests, bundle), requests


@pytest.mark.parametrize("fault", [None, {"single_range_only": True}], ids=["multipart", "one-range-each"])
def test_an_update_fetches_only_the_changed_entries(wine, service, profile, installed_v1, fault):
    bundle = installed_v1
    if fault:
        service.set_fault(V2, fault)
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_v2_installed(profile)
    touched, requests = fetched_entries(service, bundle)
    assert touched == CHANGED
    # The directory first, then the changed entries: in one multipart answer, or one range per request.
    assert requests[0]["status"] == 206
    if fault:
        assert [r["status"] for r in requests[1:]] == [200] + [206] * 3
        # Refused at its head: the launcher asks again one range at a time.
        assert f"https://localhost:18443{V2} answers one range at a time" in result.stderr
    else:
        assert [r["status"] for r in requests[1:]] == [206]
        assert len(requested_spans(requests[1], bundle.stat().st_size)) == 3
    size = bundle.stat().st_size
    assert f"Korvale 2021: 3 of 7 files changed, downloading " in result.stderr
    assert f" MB of {size / 1e6:.1f} MB" in result.stderr or f" KB of {size / 1e6:.1f} MB" in result.stderr
    assert "could not be read in parts" not in result.stderr

    # The next update trusts the record for the files it wrote and checked, and reads none of them again.
    service.clear_requests()
    (profile.root / "state" / "LATEST-2021").unlink()
    again = launch(wine, profile)
    assert "Korvale 2021: 0 of 7 files changed" in again.stderr, again.stderr
    assert len([r for r in service.requests() if r["path"] == V2]) == 1
    assert_v2_installed(profile)


def recorded_names(profile):
    lines = (profile.root / "state" / "LATEST-2021.entries").read_text().splitlines()
    assert lines[0] == "korvale-entries 1"
    return {line.split(" ", 3)[3].replace("\\", "/") for line in lines[1:]}


def test_the_record_keeps_only_the_installed_bundles_files(wine, service, profile, installed_v1):
    assert "f-dropped.bin" in recorded_names(profile)
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_v2_installed(profile)
    # The file v2 no longer has stays on disk, but not in the record.
    assert recorded_names(profile) == set(V2_FILES) | {"VantorPlayer.exe"}


def test_a_record_beyond_any_bundles_size_is_ignored_and_written_anew(wine, service, profile, installed_v1):
    record = profile.root / "state" / "LATEST-2021.entries"
    kept = record.read_text()
    filler = "".join(f"00000000 1 1 old/asset-{n:07d}.bin\n" for n in range(300_000))
    record.write_text(kept + filler)
    size = record.stat().st_size
    assert size > 8 * 1024 * 1024
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    warning = [line for line in result.stderr.splitlines() if "the record of installed files" in line]
    assert len(warning) == 1 and " warning Korvale_bootstrapper::installer] " in warning[0], result.stderr
    assert warning[0].endswith(f"LATEST-2021.entries is {size} bytes, more than any bundle's; ignoring it and "
                               "writing it anew"), warning[0]
    assert_v2_installed(profile)
    # Without the record every file is read for its CRC-32: still only the changed entries are fetched.
    touched, _ = fetched_entries(service, installed_v1)
    assert touched == CHANGED
    assert recorded_names(profile) == set(V2_FILES) | {"VantorPlayer.exe"}
    assert record.stat().st_size < 4096


@pytest.mark.parametrize("left", ["v1", "another URL"])
def test_a_leftover_partial_download_of_another_bundle_does_not_make_the_update_whole(wine, service, profile,
                                                                                      installed_v1, left):
    # What a run cut off while it downloaded an earlier bundle whole left behind.
    url = "https://localhost:18443/setup/2021/v1-client.zip" if left == "v1" else "https://localhost:18443/elsewhere.zip"
    partial = profile.root / "clients" / "2021.zip.partial"
    partial.write_bytes(data(40, 100 * KIB))
    partial.with_name("2021.zip.partial.resume").write_text(
        f'korvale-partial-download 1\nurl {url}\nversion v1\nvalidator "1-2"\nsize 900000\n')
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_v2_installed(profile)
    assert "could not be read in parts" not in result.stderr
    assert "continuing the download" not in result.stderr
    touched, _ = fetched_entries(service, installed_v1)
    assert touched == CHANGED
    assert not partial.with_name("2021.zip.partial.resume").exists()


def test_a_file_changed_since_it_was_written_is_fetched_again(wine, service, profile, installed_v1):
    damaged = profile.root / "clients" / "2021" / "a.bin"
    damaged.write_bytes(bytes(len(V1["a.bin"])))  # same size, a new last-write time
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_v2_installed(profile)
    touched, _ = fetched_entries(service, installed_v1)
    assert touched == CHANGED | {"a.bin"}


# Each way a server can fail to give the parts asked for: the update warns and downloads the bundle whole.
RANGE_FAULTS = {
    "no ranges": ({"ignore_range": True}, "the server answered a range request with status 200"),
    "other Content-Range": ({"misplaced_range": True}, "the server answered a request for the last "),
    "malformed multipart": ({"bad_multipart": True}, "the answer's parts have no delimiter"),
    "short part": ({"short_part": True}, "part 1 of the answer does not end where its range does"),
    "validator changed": ({"new_validator_after": 1},
                          "the server answered a range request with the whole file of another version ("),
    "ranges of another version": ({"new_validator_after": 1, "ignore_if_range": True},
                                  "the server answered a range request with bytes of another version ("),
}


@pytest.mark.parametrize("name", RANGE_FAULTS)
def test_what_cannot_be_read_in_parts_is_downloaded_whole(wine, service, profile, installed_v1, name):
    fault, cause = RANGE_FAULTS[name]
    service.set_fault(V2, fault)
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    warning = [line for line in result.stderr.splitlines() if "could not be read in parts" in line]
    assert len(warning) == 1 and " warning Korvale_bootstrapper::installer] " in warning[0], result.stderr
    assert f"the Korvale bundle could not be read in parts ({cause}" in warning[0]
    assert warning[0].endswith("; downloading it whole")
    assert_v2_installed(profile)
    whole = [r for r in service.requests() if r["path"] == V2 and requested_spans(r, 0) is None]
    assert [(r["status"], r["sent"]) for r in whole] == [(200, installed_v1.stat().st_size)]
    if "another version (" in cause:
        # Known for a changed bundle at the first answer: not taken for a server that cannot do several ranges.
        assert "answers one range at a time" not in result.stderr, result.stderr
        ranged = [r for r in service.requests() if r["path"] == V2 and requested_spans(r, 0) is not None]
        assert len(ranged) == 2, [r["headers"] for r in ranged]


V3_FILES = {**V2_FILES, "a.bin": data(21, 200 * KIB), "e.txt": data(25, 64 * KIB), "h-new.bin": data(28, 40 * KIB)}


@pytest.mark.parametrize("fault", [None, {"ignore_if_range": True}], ids=["If-Range kept", "If-Range ignored"])
def test_a_bundle_replaced_during_the_update_is_downloaded_whole(wine, service, profile, installed_v1, publish,
                                                                  tmp_path, fault):
    if fault:
        service.set_fault(V2, fault)
    go = tmp_path / "go"
    env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env,
           "KORVALE_TEST_PAUSE_AT": "range-directory#1", "KORVALE_TEST_PAUSE_UNTIL": windows_path(go)}
    with open(tmp_path / "update.log", "w") as log:
        update = wine.start(wine.launcher, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    text = lambda: (tmp_path / "update.log").read_text(errors="replace")  # noqa: E731
    deadline = time.monotonic() + 120
    while "test pause at range-directory#1" not in text():
        assert time.monotonic() < deadline and update.poll() is None, text()
        time.sleep(0.05)
    # The directory is read; the same URL now holds another bundle.
    replaced = publish("v2", V3_FILES)
    go.touch()
    assert update.wait(timeout=120) == 0
    log = text()
    assert "status Ready" in log, log
    warning = [line for line in log.splitlines() if "could not be read in parts" in line]
    assert len(warning) == 1, log
    kind = "bytes" if fault else "the whole file"
    assert f"(the server answered a range request with {kind} of another version (" in warning[0], warning[0]
    assert "CRC error" not in log and "Zlib error" not in log
    install = profile.root / "clients" / "2021"
    for name, content in V3_FILES.items():
        assert (install / name).read_bytes() == content, name
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v2"
    whole = [r for r in service.requests() if r["path"] == V2 and requested_spans(r, 0) is None]
    assert [(r["status"], r["sent"]) for r in whole] == [(200, replaced.stat().st_size)]


def test_ranges_that_carry_other_bytes_are_fetched_whole_once(wine, service, profile, installed_v1):
    service.set_fault(V2, {"garbled_ranges": True})
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    warning = [line for line in result.stderr.splitlines() if "parts could not be unpacked" in line]
    assert len(warning) == 1 and " warning Korvale_bootstrapper::installer] " in warning[0], result.stderr
    assert "the Korvale bundle's parts could not be unpacked (" in warning[0]
    assert warning[0].endswith("); downloading it whole"), warning[0]
    assert "launch pipeline failed" not in result.stderr
    assert_v2_installed(profile)
    whole = [r for r in service.requests() if r["path"] == V2 and requested_spans(r, 0) is None]
    assert [(r["status"], r["sent"]) for r in whole] == [(200, installed_v1.stat().st_size)]


def test_a_record_that_lies_is_believed(wine, service, profile, installed_v1):
    # The accepted risk: a file changed with its size and last-write time kept passes for the recorded one.
    target = profile.root / "clients" / "2021" / "a.bin"
    before = target.stat()
    target.write_bytes(bytes(before.st_size))
    os.utime(target, ns=(before.st_atime_ns, before.st_mtime_ns))
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert target.read_bytes() == bytes(before.st_size)
    touched, _ = fetched_entries(service, installed_v1)
    assert touched == CHANGED


# A first install: many entries before the client (names sort before it), so the body arrives over many passes.
FIRST = {f"Asset{n:02d}.bin": data(100 + n, 96 * KIB) for n in range(24)}
V1_URL = "/setup/2021/v1-client.zip"
TAIL = 22 + 0xFFFF + 20  # the bytes asked for first: the end record, its longest comment, the ZIP64 locator


def assert_first_installed(profile, bundle):
    install = profile.root / "clients" / "2021"
    with zipfile.ZipFile(bundle) as z:
        for info in z.infolist():
            if not info.is_dir():
                assert (install / info.filename).read_bytes() == z.read(info), info.filename
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()


def test_a_first_install_streams_the_body_into_the_unpacking(wine, service, profile, publish, tmp_path):
    bundle = publish("v1", FIRST)
    spans, directory = entry_spans(bundle)
    size = bundle.stat().st_size
    go_on = tmp_path / "go-on"
    env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env,
           "KORVALE_TEST_PAUSE_AT": "download#12", "KORVALE_TEST_PAUSE_UNTIL": windows_path(go_on)}
    log_file = tmp_path / "run.txt"
    with open(log_file, "w") as log:
        process = wine.start(wine.launcher, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=log)
    try:
        deadline = time.monotonic() + 90
        while "test pause at download#12" not in log_file.read_text(errors="replace"):
            assert time.monotonic() < deadline and process.poll() is None, log_file.read_text(errors="replace")
            time.sleep(0.05)
        # The download waits after 12 x 64 KiB: the entries whose bytes are all there are unpacked meanwhile.
        install = profile.root / "clients" / "2021"
        arrived = [name for name, (_, end) in spans.items() if end <= 12 * 64 * KIB and name in FIRST]
        assert len(arrived) >= 4
        while not all((install / name).is_file() and (install / name).read_bytes() == FIRST[name]
                      for name in arrived):
            assert time.monotonic() < deadline, "no entry was unpacked while the download waited"
            time.sleep(0.05)
        assert not (install / "VantorPlayer.exe").exists() or spans["VantorPlayer.exe"][1] <= 12 * 64 * KIB
        go_on.touch()
        assert process.wait(timeout=120) == 0
    finally:
        if process.poll() is None:
            process.kill()
    stderr = log_file.read_text(errors="replace")
    assert "status Ready" in stderr, stderr
    assert_first_installed(profile, bundle)
    first = min(start for start, _ in spans.values())
    tail = size - min(size, TAIL)
    assert directory > tail  # the directory came with the archive's last bytes
    line = [line for line in stderr.splitlines() if "the bundle's body streams into the unpacking" in line]
    assert len(line) == 1 and " debug Korvale_bootstrapper::installer] " in line[0], stderr
    assert line[0].endswith(f"Korvale 2021: the bundle's body streams into the unpacking, bytes {first}-"
                            f"{tail - 1} in one range")
    assert "Korvale 2021: 25 of 25 files changed, downloading " in stderr
    # The archive's end, then the body before it once, in one answer: every byte asked for once.
    requests = [r for r in service.requests() if r["path"] == V1_URL]
    assert [requested_spans(r, size) for r in requests] == [[(tail, size)], [(first, tail)]]
    assert [(r["status"], r["sent"]) for r in requests] == [(206, size - tail), (206, tail - first)]
    assert "could not be read in parts" not in stderr


def test_a_streamed_first_install_that_breaks_off_goes_on_with_a_range_for_the_rest(wine, service, profile,
                                                                                    publish):
    bundle = publish("v1", FIRST)
    spans, _ = entry_spans(bundle)
    size = bundle.stat().st_size
    first = min(start for start, _ in spans.values())
    tail = size - min(size, TAIL)
    cut = size * 4 // 10
    # The archive's end comes whole; the body's answer ends at 40% of the bundle, as a dropped line would.
    service.set_fault(V1_URL, {"cut_after": [size, cut]})
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_first_installed(profile, bundle)
    assert "could not be read in parts" not in result.stderr
    broke = [line for line in result.stderr.splitlines() if " broke off at byte " in line]
    assert len(broke) == 1 and " warning Korvale_bootstrapper::installer] " in broke[0], result.stderr
    assert f"the download of https://localhost:18443{V1_URL} broke off at byte {cut} (" in broke[0], broke[0]
    assert broke[0].endswith("asking for the rest in 500 ms (1 of 3)"), broke[0]
    requests = [r for r in service.requests() if r["path"] == V1_URL]
    assert [requested_spans(r, size) for r in requests] == [[(tail, size)], [(first, tail)], [(cut, tail)]]
    # Every byte once: nothing of what arrived is asked for again.
    assert sum(r["sent"] for r in requests) == size - first


def test_a_streamed_first_install_killed_midway_is_continued_from_what_is_missing(wine, service, profile, publish,
                                                                                   tmp_path):
    bundle = publish("v1", FIRST)
    spans, _ = entry_spans(bundle)
    size = bundle.stat().st_size
    tail = size - min(size, TAIL)
    env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env,
           "KORVALE_TEST_PAUSE_AT": "download#12", "KORVALE_TEST_PAUSE_UNTIL": windows_path(tmp_path / "never")}
    log_file = tmp_path / "killed.txt"
    with open(log_file, "w") as log:
        process = wine.start(wine.launcher, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=log)
    install = profile.root / "clients" / "2021"
    with zipfile.ZipFile(bundle) as z:
        contents = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    on_disk = lambda name: (install / name).is_file() and (install / name).read_bytes() == contents[name]  # noqa: E731
    try:
        deadline = time.monotonic() + 90
        while "test pause at download#12" not in log_file.read_text(errors="replace"):
            assert time.monotonic() < deadline and process.poll() is None, log_file.read_text(errors="replace")
            time.sleep(0.05)
        arrived = [name for name, (_, end) in spans.items() if end <= 12 * 64 * KIB and name in FIRST]
        while not all(on_disk(name) for name in arrived):
            assert time.monotonic() < deadline, "no entry was unpacked while the download waited"
            time.sleep(0.05)
    finally:
        process.kill()
        process.wait(timeout=30)
    in_place = {name for name in contents if on_disk(name)}
    assert len(in_place) >= 4
    first_missing = min(start for name, (start, _) in spans.items() if name in contents and name not in in_place)
    assert first_missing > 0
    service.clear_requests()

    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert_first_installed(profile, bundle)
    assert "could not be read in parts" not in result.stderr
    # The next run asks for the archive's end, then only from the first entry not yet in place: what the
    # killed run unpacked is not fetched again.
    requests = [r for r in service.requests() if r["path"] == V1_URL]
    assert [requested_spans(r, size) for r in requests] == [[(tail, size)], [(first_missing, tail)]]
    assert sum(r["sent"] for r in requests) == size - first_missing


def test_a_first_install_without_ranges_is_downloaded_whole(wine, service, profile, publish):
    bundle = publish("v1", FIRST)
    service.set_fault(V1_URL, {"ignore_range": True})
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert "the Korvale bundle could not be read in parts (the server answered a range request with status " \
           "200); downloading it whole" in result.stderr
    assert "streams into the unpacking" not in result.stderr
    assert_first_installed(profile, bundle)
    whole = [r for r in service.requests() if r["path"] == V1_URL and requested_spans(r, 0) is None]
    assert [(r["status"], r["sent"]) for r in whole] == [(200, bundle.stat().st_size)]
