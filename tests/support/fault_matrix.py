"""The fault matrix: every kind of request the bootstrapper makes against every fault the service can show.

A cell is one kind and one fault. Its outcome is "pass", "n/a: <reason>" for a fault the kind cannot meet, or
the surprise a run showed. tests/e2e/test_fault_matrix.py runs the cells and records the outcomes in
the build folder (a file per test worker); fault_matrix_report.py prints them as a table.
"""

import json
import os
import pathlib

KINDS = ("version file", "global version", "bundle", "launcher version", "launcher executable",
         "ticket redemption", "presence", "place name", "WebView2 installer")

FAULTS = ("connection refused", "reset mid-body", "stall after head", "stall mid-body", "404", "500",
          "HTML instead", "truncated ZIP", "ZIP with a bad CRC", "11 redirects", "redirect to plain http",
          "untrusted CA", "other host name")

_TEXT = "a text answer has no archive to damage; any other body is the HTML cell"
NOT_APPLICABLE = {
    **{(kind, fault): _TEXT for kind in ("version file", "global version", "launcher version")
       for fault in ("truncated ZIP", "ZIP with a bad CRC")},
    **{("launcher executable", fault): "an executable is accepted by its first two bytes; it has no archive "
       "structure to damage" for fault in ("truncated ZIP", "ZIP with a bad CRC")},
    **{("ticket redemption", fault): "only the status and the cookies of the answer count; it has no body "
       "to damage" for fault in ("truncated ZIP", "ZIP with a bad CRC")},
    **{(kind, fault): _TEXT for kind in ("presence", "place name")
       for fault in ("truncated ZIP", "ZIP with a bad CRC")},
    **{("WebView2 installer", fault): "the installer is accepted by its first two bytes and its signature; it "
       "has no archive structure to damage" for fault in ("truncated ZIP", "ZIP with a bad CRC")},
}


def results_file(build) -> pathlib.Path:
    # Each test worker records into a file of its own; the report reads them all.
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    return pathlib.Path(build) / (f"fault-matrix.{worker}.json" if worker else "fault-matrix.json")


def read_results(build) -> dict:
    results = {}
    for path in sorted(pathlib.Path(build).glob("fault-matrix*.json")):
        for kind, cells in json.loads(path.read_text("utf-8")).items():
            results.setdefault(kind, {}).update(cells)
    return results


def record_result(build, kind, fault, outcome):
    path = results_file(build)
    results = json.loads(path.read_text("utf-8")) if path.exists() else {}
    results.setdefault(kind, {})[fault] = outcome
    path.write_text(json.dumps(results, indent=1, sort_keys=True), "utf-8")
