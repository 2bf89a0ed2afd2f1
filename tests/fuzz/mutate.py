#!/usr/bin/env python3
"""Writes mutants of a few input files, one directory per mutant.

usage: mutate.py [--classes=<a,b,...>] [--numbers=<w,w,...>] <seed> <count> <out dir> <setup>...

--classes picks mutation classes by name (all but header-damaged by default);
--numbers gives the words a number is replaced by.

Each setup is "<source dir>:<control file>:<file to mutate>,<file to mutate>...":
the files of the source dir that a run of the control file needs are listed in
the control file's own directory; every mutant directory holds a copy of the
setup's files with exactly one of them damaged by one mutation. The mutant
count is spread over the setups and their files in turn. Writes
<out dir>/mutants.txt: one line per mutant "<dir> <control file> <class>
<file>". The same seed gives the same mutants, byte for byte.
"""
import os
import re
import shutil
import sys
import random

NUMBER = re.compile(rb"(?<![A-Za-z_.\d])-?\d+(\.\d+)?([eE][-+]?\d+)?(?![A-Za-z_\d])")
REPLACEMENTS = [b"0", b"-1", b"1e308", b"nan", b"word", b"inf", b"99999999999"]


def lines_of(data):
    return data.splitlines(keepends=True)


def line_deleted(rng, data):
    lines = lines_of(data)
    if len(lines) < 2:
        return None
    del lines[rng.randrange(len(lines))]
    return b"".join(lines)


def line_duplicated(rng, data):
    lines = lines_of(data)
    if not lines:
        return None
    i = rng.randrange(len(lines))
    line = lines[i] if lines[i].endswith(b"\n") else lines[i] + b"\n"
    lines.insert(i, line)
    return b"".join(lines)


def lines_swapped(rng, data):
    lines = lines_of(data)
    if len(lines) < 2:
        return None
    i, j = rng.sample(range(len(lines)), 2)
    if lines[i] == lines[j]:
        return None
    a, b = lines[i].rstrip(b"\n") + b"\n", lines[j].rstrip(b"\n") + b"\n"
    lines[i], lines[j] = b, a
    return b"".join(lines)


def number_replaced(rng, data):
    found = list(NUMBER.finditer(data))
    if not found:
        return None
    m = rng.choice(found)
    return data[:m.start()] + rng.choice(REPLACEMENTS) + data[m.end():]


HEADER = re.compile(rb"(?m)^[ \t]*\[[^\]\n]*\]")


def header_damaged(rng, data):
    found = list(HEADER.finditer(data))
    if not found:
        return None
    m = rng.choice(found)
    header = m.group(0).lstrip()
    start = m.end() - len(header)
    name = header[1:-1]
    choice = rng.randrange(4)
    if choice == 0:
        damaged = header[:-1]                   # "]" lost
    elif choice == 1:
        damaged = header[1:]                    # "[" lost
    elif choice == 2 and len(name) > 1:         # two letters swapped
        i = rng.randrange(len(name) - 1)
        damaged = b"[" + name[:i] + name[i + 1:i + 2] + name[i:i + 1] + name[i + 2:] + b"]"
    else:                                       # a letter lost
        i = rng.randrange(len(name))
        damaged = b"[" + name[:i] + name[i + 1:] + b"]"
    return data[:start] + damaged + data[m.end():]


def cut_at_byte(rng, data):
    if len(data) < 2:
        return None
    return data[:rng.randrange(1, len(data))]


def garbage_bytes(rng, data):
    at = rng.randrange(len(data) + 1)
    junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))
    return data[:at] + junk + data[at:]


def long_line(rng, data):
    lines = lines_of(data)
    i = rng.randrange(len(lines) + 1)
    lines.insert(i, rng.choice([b"x", b"7", b" "]) * 100000 + b"\n")
    return b"".join(lines)


def brace_damage(rng, data):
    braces = [i for i, c in enumerate(data) if c in b"{}"]
    if not braces:
        return None
    i = rng.choice(braces)
    choice = rng.randrange(3)
    if choice == 0:
        return data[:i] + data[i + 1:]            # brace removed
    if choice == 1:
        return data[:i] + data[i:i + 1] * 2 + data[i + 1:]  # brace doubled
    return data[:i] + (b"}" if data[i:i + 1] == b"{" else b"{") + data[i + 1:]  # turned round


CLASSES = [("line-deleted", line_deleted), ("line-duplicated", line_duplicated),
           ("lines-swapped", lines_swapped), ("number-replaced", number_replaced),
           ("cut-at-byte", cut_at_byte), ("garbage-bytes", garbage_bytes),
           ("long-line", long_line), ("brace-damage", brace_damage)]
# Only by name (--classes), so that the default mutants of a seed stay the same.
EXTRA_CLASSES = [("header-damaged", header_damaged)]


def main():
    global REPLACEMENTS
    args = sys.argv[1:]
    classes = CLASSES
    while args and args[0].startswith("--"):
        option, _, value = args.pop(0).partition("=")
        if option == "--classes":
            wanted = value.split(",")
            classes = [c for c in CLASSES + EXTRA_CLASSES if c[0] in wanted]
            if len(classes) != len(wanted):
                sys.exit(f"unknown class in {value}")
        elif option == "--numbers":
            REPLACEMENTS = [w.encode() for w in value.split(",")]
        else:
            sys.exit(f"unknown option {option}")
    seed, count, out = int(args[0]), int(args[1]), args[2]
    setups = []
    for spec in args[3:]:
        source, control, targets = spec.split(":")
        setups.append((source, control, targets.split(",")))
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    manifest = []
    targets = [(s, t) for s in setups for t in s[2]]
    n = 0
    attempt = 0
    while n < count:
        (source, control, _), target = targets[attempt % len(targets)]
        name, mutate = classes[(attempt // len(targets)) % len(classes)]
        attempt += 1
        with open(os.path.join(source, target), "rb") as f:
            original = f.read()
        mutant = mutate(rng, original)
        if mutant is None or mutant == original:
            continue
        n += 1
        directory = os.path.join(out, f"m{n:04d}")
        if os.path.exists(directory):
            shutil.rmtree(directory)
        os.makedirs(directory)
        for entry in sorted(os.listdir(source)):
            shutil.copyfile(os.path.join(source, entry), os.path.join(directory, entry))
        with open(os.path.join(directory, target), "wb") as f:
            f.write(mutant)
        manifest.append(f"{directory} {control} {name} {target}\n")
    with open(os.path.join(out, "mutants.txt"), "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
