#!/usr/bin/python3
"""Prints the fault matrix (request kind x fault) from the outcomes the last matrix run recorded.

    /usr/bin/python3 tests/fault_matrix_report.py [BUILD_DIR]

Each cell is "pass", "n/a" (the reason is listed below the table), "not run", or the surprise. Exits non-zero
when a cell holds a surprise or did not run."""

import pathlib
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "support"))
from fault_matrix import FAULTS, KINDS, NOT_APPLICABLE, read_results  # noqa: E402


def main(argv):
    build = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "build/dev")
    results = read_results(build)
    width = max(map(len, KINDS)) + 2
    print(f"{'':{width}}" + " | ".join(f"{n + 1:>2}" for n in range(len(FAULTS))))
    surprises = []
    for kind in KINDS:
        cells = []
        for n, fault in enumerate(FAULTS):
            outcome = results.get(kind, {}).get(fault, "not run")
            if (kind, fault) in NOT_APPLICABLE:
                cells.append("na")
            elif outcome == "pass":
                cells.append("ok")
            else:
                cells.append(" !")
                surprises.append(f"{kind} x {fault}: {outcome}")
        print(f"{kind:{width}}" + " | ".join(f"{c:>2}" for c in cells))
    print()
    for n, fault in enumerate(FAULTS):
        print(f"{n + 1:>2} {fault}")
    print("\nnot applicable:")
    for (kind, fault), reason in NOT_APPLICABLE.items():
        print(f"  {kind} x {fault}: {reason}")
    if surprises:
        print("\nsurprises:")
        for line in surprises:
            print(textwrap.indent(textwrap.fill(line, 110), "  "))
    return 1 if surprises else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
