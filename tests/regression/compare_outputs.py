#!/usr/bin/env python3
"""Compares output files with their stored references, number by number.

usage: compare_outputs.py <reference dir> <run dir> <relative tolerance> <file>...

Each line is split at blanks and tabs; two fields that both read as numbers
agree when |a - b| <= tolerance * max(|a|, |b|), any other field must be the
same text, and the files must have the same lines and fields. Prints one line
per difference (file, line, field, both values; at most 10 per file) and
exits 1 when there is any.
"""
import math
import sys

MAX_REPORTED = 10


def number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def compare(name, reference_path, actual_path, tolerance):
    try:
        with open(reference_path) as f:
            expected = f.read().splitlines()
    except OSError as e:
        return [f"{name}: no reference ({e.strerror})"]
    try:
        with open(actual_path) as f:
            actual = f.read().splitlines()
    except OSError as e:
        return [f"{name}: not written by the run ({e.strerror})"]
    problems = []
    if len(expected) != len(actual):
        problems.append(f"{name}: {len(actual)} lines, reference {len(expected)}")
    for number_of_line, (want, got) in enumerate(zip(expected, actual), start=1):
        want_fields, got_fields = want.split(), got.split()
        if len(want_fields) != len(got_fields):
            problems.append(f"{name}:{number_of_line}: {len(got_fields)} fields, "
                            f"reference {len(want_fields)}")
            continue
        for field, (w, g) in enumerate(zip(want_fields, got_fields), start=1):
            a, b = number(w), number(g)
            if a is not None and b is not None:
                if abs(a - b) <= tolerance * max(abs(a), abs(b)):
                    continue
                relative = abs(a - b) / max(abs(a), abs(b))
                problems.append(f"{name}:{number_of_line}: field {field}: reference {w}, "
                                f"got {g} (relative difference {relative:.3g})")
            elif w != g:
                problems.append(f"{name}:{number_of_line}: field {field}: reference '{w}', got '{g}'")
    if len(problems) > MAX_REPORTED:
        problems = problems[:MAX_REPORTED] + [f"{name}: ... {len(problems) - MAX_REPORTED} more"]
    return problems


def main(argv):
    if len(argv) < 5:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    reference_dir, run_dir, tolerance = argv[1], argv[2], float(argv[3])
    problems = []
    for name in argv[4:]:
        problems += compare(name, f"{reference_dir}/{name}", f"{run_dir}/{name}", tolerance)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
