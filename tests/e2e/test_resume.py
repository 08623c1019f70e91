"""Resumed bundle downloads with the real executable under Wine: a download cut off in one run continues in
the next, breaks within a run are resumed, and whatever cannot be continued safely starts from the beginning."""

import os
import random
import re
import shutil

import pytest

from publish_bundle import publish_bundle

BUNDLE = "/setup/2021/v1-client.zip"


@pytest.fixture
def publish(wine, service, tmp_path):
    """Publishes a player bundle of the stand-in client and an incompressible file; returns the bundle and the
    folder it was made of."""

    def publish_files(version="v1", seed=1):
        folder = tmp_path / f"bundle-{version}-{seed}"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "content").mkdir(parents=True)
        shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
        (folder / "content" / "data.bin").write_bytes(random.Random(seed).randbytes(3 * 1024 * 1024))
        return publish_bundle(str(service.root), "player", "2021", version, str(folder)), folder

    return publish_files


def launch(wine, profile):
    extra = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env}
    return wine.run(wine.launcher, env=extra, timeout=120)


def bundle_requests(service):
    """The whole-file path's requests of the bundle. A run without a resume record first tries the streamed
    install (the directory by a suffix range, then the body by a closed range) and falls back to the whole
    file when its body breaks off; those requests are left out."""
    return [r for r in service.requests() if r["path"].endswith(".zip")
            and re.fullmatch(r"bytes=\d+-", header(r, "Range") or "bytes=0-")]


def header(request, name):
    values = [v for k, v in request["headers"] if k.lower() == name.lower()]
    return values[0] if values else None


def resume_warnings(stderr):
    """The warnings of the resumes within a run, each checked to be a warning record of the installer that
    announces a pause twice as long as the one before."""
    lines = [line for line in stderr.splitlines() if "the download of https://localhost:18443" in line
             and " broke off at byte " in line]
    for n, line in enumerate(lines, 1):
        assert " warning Korvale_bootstrapper::installer] " in line, line
        assert line.endswith(f"; resuming in {500 * 2 ** (n - 1)} ms ({n} of 3)"), line
    return lines


def assert_paused(requests):
    """Each resume of a run waited at least its announced pause after the break before it asked again."""
    gaps = [later["time"] - earlier["time"] for earlier, later in zip(requests, requests[1:])]
    assert all(gap >= 0.5 * 2 ** n for n, gap in enumerate(gaps)), gaps


def assert_installed(profile, folder, version="v1"):
    install = profile.root / "clients" / "2021"
    for name in ("VantorPlayer.exe", "content/data.bin"):
        assert (install / name).read_bytes() == (folder / name).read_bytes(), name
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == version.encode()
    assert not (profile.root / "clients" / "2021.zip.partial").exists()
    assert not (profile.root / "clients" / "2021.zip.partial.resume").exists()


def assert_not_installed(profile):
    assert not (profile.root / "state" / "LATEST-2021").exists()
    assert not (profile.root / "clients" / "2021" / "VantorPlayer.exe").exists()


def cut_first_run(wine, service, profile, bundle, share=0.4, fault=None):
    """A first run whose download breaks off at the share of the bundle every time it is asked for."""
    cut = int(bundle.stat().st_size * share)
    service.set_fault(BUNDLE, {"cut_after": cut, **(fault or {})})
    failed = launch(wine, profile)
    assert "launch pipeline failed: downloading Korvale bundle: " in failed.stderr, failed.stderr
    partial = profile.root / "clients" / "2021.zip.partial"
    assert partial.stat().st_size == cut
    assert (profile.root / "clients" / "2021.zip.partial.resume").exists()
    assert_not_installed(profile)
    failed.requests = bundle_requests(service)
    service.clear_faults()
    service.clear_requests()
    return cut, failed


def test_a_download_cut_off_in_one_run_is_continued_by_the_next(wine, service, profile, publish):
    bundle, folder = publish()
    size = bundle.stat().st_size
    cut, failed = cut_first_run(wine, service, profile, bundle)
    # The run itself resumed three times, each answered with nothing more, before it gave up.
    warnings = resume_warnings(failed.stderr)
    assert len(warnings) == 3
    assert all(f"{BUNDLE} broke off at byte {cut} of {size} (" in line for line in warnings), warnings
    assert [header(r, "Range") for r in failed.requests] == [None] + [f"bytes={cut}-"] * 3
    assert [(r["status"], r["sent"]) for r in failed.requests] == [(200, cut)] + [(206, 0)] * 3
    assert_paused(failed.requests)

    second = launch(wine, profile)
    assert "status Ready" in second.stderr, second.stderr
    assert f"continuing the download of https://localhost:18443{BUNDLE} at byte {cut} of {size}" in second.stderr
    [request] = bundle_requests(service)
    assert header(request, "Range") == f"bytes={cut}-"
    assert header(request, "If-Range").startswith('"')
    assert (request["status"], request["sent"]) == (206, size - cut)
    assert_installed(profile, folder)


def test_two_breaks_within_one_run_are_resumed(wine, service, profile, publish):
    bundle, folder = publish()
    size = bundle.stat().st_size
    cuts = [int(size * 0.3), int(size * 0.6)]
    # The streamed install's directory read breaks off at once, so the run falls back to the whole file, which
    # then meets both cuts.
    service.set_fault(BUNDLE, {"cut_after": [0] + cuts})
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    requests = bundle_requests(service)
    assert [header(r, "Range") for r in requests] == [None, f"bytes={cuts[0]}-", f"bytes={cuts[1]}-"]
    assert [(r["status"], r["sent"]) for r in requests] == [(200, cuts[0]), (206, cuts[1] - cuts[0]),
                                                            (206, size - cuts[1])]
    assert_paused(requests)
    warnings = resume_warnings(result.stderr)
    assert len(warnings) == 2
    assert all(f" broke off at byte {cut} of {size} (" in line for line, cut in zip(warnings, cuts)), warnings
    assert_installed(profile, folder)


# What changed between the runs, and whether the second run still continues the first run's bytes.
@pytest.mark.parametrize("change, continued", [
    ("last_modified_only", True),   # without an ETag the date guards the range
    ("republished", False),         # another file under the same name: the If-Range no longer holds
    ("range_ignored", False),       # a server that answers a range with the whole file
    ("range_misplaced", False),     # a 206 for bytes other than the rest
    ("another_version", False),     # the record names v1, the run installs v2
])
def test_what_cannot_be_continued_starts_over(wine, service, profile, publish, change, continued):
    bundle, folder = publish()
    first_fault = {}
    if change == "last_modified_only":
        first_fault = {"no_etag": True}
        hour_ago = bundle.stat().st_mtime - 3600
        os.utime(bundle, (hour_ago, hour_ago))
    cut, _ = cut_first_run(wine, service, profile, bundle, fault=first_fault)
    path, version = BUNDLE, "v1"
    if change == "last_modified_only":
        service.set_fault(BUNDLE, {"no_etag": True})
    elif change == "republished":
        bundle, folder = publish(seed=2)
    elif change == "range_ignored":
        service.set_fault(BUNDLE, {"ignore_range": True})
    elif change == "range_misplaced":
        service.set_fault(BUNDLE, {"misplaced_range": True})
    elif change == "another_version":
        bundle, folder = publish("v2", seed=3)
        path, version = "/setup/2021/v2-client.zip", "v2"
    size = bundle.stat().st_size

    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    if change == "another_version":
        # Another version's leftovers are dropped: the run reads the new bundle in parts, its body streamed.
        assert bundle_requests(service) == []
        streamed = [r for r in service.requests() if r["path"] == path]
        assert [r["status"] for r in streamed] == [206, 206], [header(r, "Range") for r in streamed]
        assert "could not be read in parts" not in result.stderr
        assert_installed(profile, folder, version)
        return
    requests = bundle_requests(service)
    assert {r["path"] for r in requests} == {path}
    ranges = [header(r, "Range") for r in requests]
    answers = [(r["status"], r["sent"]) for r in requests]
    if continued:
        assert (ranges, answers) == ([f"bytes={cut}-"], [(206, size - cut)])
        assert not header(requests[0], "If-Range").startswith('"')
    elif change == "range_misplaced":
        # The answer is refused before a byte of it is kept; the rest comes whole on a request of its own.
        assert ranges == [f"bytes={cut}-", None] and answers[1] == (200, size)
        assert "the server did not continue the download" in result.stderr
    else:
        assert (ranges, answers) == ([f"bytes={cut}-"], [(200, size)])
    assert_installed(profile, folder, version)


def test_a_resumed_archive_failing_its_check_is_downloaded_again_from_the_beginning(wine, service, profile,
                                                                                    publish):
    bundle, folder = publish()
    size = bundle.stat().st_size
    cut, _ = cut_first_run(wine, service, profile, bundle, share=0.6)
    # Damage the kept bytes in the middle, inside the data of an entry.
    partial = profile.root / "clients" / "2021.zip.partial"
    data = bytearray(partial.read_bytes())
    middle = cut // 2
    data[middle:middle + 64] = bytes(b ^ 0x5A for b in data[middle:middle + 64])
    partial.write_bytes(bytes(data))

    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert "the resumed Korvale bundle could not be unpacked (" in result.stderr
    requests = bundle_requests(service)
    assert [header(r, "Range") for r in requests] == [f"bytes={cut}-", None]
    assert [(r["status"], r["sent"]) for r in requests] == [(206, size - cut), (200, size)]
    assert_installed(profile, folder)
