"""The starts of programs that were lost and made again: by the test harness (a program Wine ended with exit code
1 before it ran, an Xvfb that met another on its display number), by scripts/wine-run (the unit tests under CTest)
and by the launcher itself (its record "Wine lost the start of ..."). Each is one line of the run's record, the
file that KORVALE_LOST_STARTS names; scripts/run-tests lists them at the end of the run and fails the run when one
test lost two starts or the whole run more than a handful. A start made again hides a fault of the program as well
as one of Wine's: only a few may pass, and none unseen.

    python3 lost_starts.py RECORD    lists the record's lost starts; exit code 1 when there are too many
"""

import collections
import os
import sys

RECORD = "KORVALE_LOST_STARTS"
# The most lost starts a run may have, and the fewest of one test that fail the run.
HANDFUL = 5
TEST_LIMIT = 2
# The launcher's own record of a start it made again.
PRODUCT_RECORD = "Wine lost the start of "


def note(kind: str, program: str, test: str):
    """Adds one lost start to the run's record (nothing when the run keeps none)."""
    path = os.environ.get(RECORD)
    if not path:
        return
    # Some parametrized test ids carry megabytes of hostile input: a few hundred characters name the test.
    fields = [" ".join(str(f).split())[:300] for f in (kind, program, test)]
    # One short write in append mode: the workers' lines do not mix.
    with open(path, "a", encoding="utf-8") as record:
        record.write("\t".join(fields) + "\n")


def read(path: str):
    try:
        with open(path, encoding="utf-8") as record:
            return [tuple(line.rstrip("\n").split("\t", 2)) for line in record if line.count("\t") >= 2]
    except FileNotFoundError:
        return []


def report(entries):
    """The summary's lines, and whether the run fails for them."""
    lines = [f"lost start {i}: {kind}: {program}, in {test}" for i, (kind, program, test) in enumerate(entries, 1)]
    per_test = collections.Counter(test for _, _, test in entries)
    too_many = sorted(test for test, count in per_test.items() if count >= TEST_LIMIT)
    for test in too_many:
        lines.append(f"{test} lost {per_test[test]} starts: at most {TEST_LIMIT - 1} may be made again")
    failed = bool(too_many) or len(entries) > HANDFUL
    if len(entries) > HANDFUL:
        lines.append(f"the run lost {len(entries)} starts: at most {HANDFUL} may be made again")
    lines.append(f"{len(entries)} lost start(s) made again in this run" + ("; too many" if failed else ""))
    return lines, failed


def main(argv):
    lines, failed = report(read(argv[1]))
    for line in lines:
        print(line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
