#!/usr/bin/python3
"""A warm start against the straight run:
compare_warm_start.py STRAIGHT FIRST SECOND [TABLE...] [--without-routing].

STRAIGHT ran the whole period, FIRST its first part (writing its state at
its end), SECOND the rest from that state. Every dated row of every table
(*.stat and the lake tables named in FIRST/plain.txt) of either half must be
the straight run's row of that date, byte for byte; the storage content file
of instance 0 (the soil model's, or the glacier storages' own) at the end of
SECOND and every grid of the last day that both
write must be the straight run's files. Prints what differs; exit status 1
when anything does.
"""
import os, re, sys

straight, first, second = sys.argv[1:4]
extra = sys.argv[4:]  # further dated tables (e.g. control point files)
# A set-up without the channel routing writes no routed discharge.
without_routing = "--without-routing" in extra
extra = [a for a in extra if a != "--without-routing"]
bad = []


def dated_rows(path):
    """Header lines and {(YY, MM, DD, HH): line} of a table of dated rows."""
    head, rows = [], {}
    for line in open(path).read().splitlines():
        f = line.split("\t")
        if len(f) > 4 and re.fullmatch(r" *\d{4}", f[0]):
            rows[tuple(int(x) for x in f[:4])] = line
        elif not rows:
            head.append(line)
    return head, rows


lakes = re.findall(r"SP [0-9]+ \(file = ([^ ,)]+)", open(os.path.join(first, "plain.txt")).read())


def tables(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(".stat") or n in lakes or n in extra)


# The first half is the straight run's first half, the second half its
# second half: row by row, every table.
for half in (first, second):
    names = tables(half)
    if tables(straight) != names:
        bad.append("%s writes the tables %s, the straight run %s" % (half, names, tables(straight)))
    for name in names:
        head_s, rows_s = dated_rows(os.path.join(straight, name))
        head_h, rows_h = dated_rows(os.path.join(half, name))
        if head_s != head_h:
            bad.append("%s/%s: header lines differ from the straight run's" % (half, name))
        if not rows_h:
            bad.append("%s/%s: no rows" % (half, name))
        for date, line in sorted(rows_h.items()):
            if rows_s.get(date) != line:
                columns = head_h[0].split("\t") if head_h else []
                a, b = (rows_s.get(date) or "").split("\t"), line.split("\t")
                where = next(("%s: %s, warm %s" % (columns[i] if i < len(columns) else "column %d" % (i + 1),
                                                   a[i] if i < len(a) else "-", b[i])
                              for i in range(len(b)) if i >= len(a) or a[i] != b[i]), "")
                bad.append("%s/%s: row %s differs from the straight run's (%s)" % (half, name, date, where))
                break
if not any(n.startswith("routed") for n in tables(straight)) and not without_routing:
    bad.append("no routed discharge to compare")

# The storage content file at the end, byte for byte: the soil model's, or
# the glacier storages' own where the soil model is off.
kept = [n for n in ("storage.txt_0", "glacier_storage.txt_0") if os.path.isfile(os.path.join(straight, n))]
if not kept:
    bad.append("no storage content file storage.txt_0 at the end of %s" % straight)
for name in kept:
    storage = [os.path.join(d, name) for d in (straight, second)]
    if not os.path.isfile(storage[1]):
        bad.append("no storage content file %s at the end of %s" % (name, second))
    elif open(storage[0], "rb").read() != open(storage[1], "rb").read():
        bad.append("%s differs from the straight run's at the end" % name)

# Every grid the straight run writes at its end that the second half writes
# too, byte for byte. Sums, means and maxima over the run, a year or a month
# cover other periods and are left out, and so is their state at the end
# (period_sums.state; tests/e2e/test_period_outputs.sh carries it across).
for name in sorted(os.listdir(straight)):
    path = os.path.join(straight, name)
    if not os.path.isfile(path) or not os.path.exists(os.path.join(second, name)):
        continue
    if name.endswith((".stat", ".log", ".xml", ".sum", ".mit", ".max", ".txt", ".lock")) or \
            name.startswith(("storage.txt_", "glacier_storage.txt_", "MPIRegions_", "short.txt", "period_sums.state")):
        continue
    # A file of instance 0 alone (name_000) holds its strip's cells: on more
    # instances in the second part it is a part of the straight run's file.
    if re.fullmatch(r".*_000", name) and os.path.exists(os.path.join(second, name[:-3] + "001")):
        continue
    if open(path, "rb").read() != open(os.path.join(second, name), "rb").read():
        bad.append("%s: the grid of the last day differs from the straight run's" % name)

for line in bad:
    print(line)
sys.exit(1 if bad else 0)
