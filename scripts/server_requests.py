#!/usr/bin/env python3
"""Reads a wine server's request trace (wineserver -d1) and prints, for each
named program, how many requests its processes made (median over its runs,
the first run left out as the warm-up), and then the difference between two
of them request by request.
  server_requests.py TRACE PROGRAM... [--against A B]..."""
import collections
import re
import statistics
import sys

FIRST = re.compile(r'^([0-9a-f]{4}): init_first_thread\(\) = 0 \{ pid=([0-9a-f]+), tid=([0-9a-f]+)')
NEW_THREAD = re.compile(r'^([0-9a-f]{4}): new_thread\(\) = 0 \{ tid=([0-9a-f]+)')
REQUEST = re.compile(r'^([0-9a-f]{4}): ([a-z_]+)\((?!\) =)')
IMAGE = re.compile(r'name=L"[^"]*\\\\([^"\\]+\.exe)"', re.IGNORECASE)


def read(path):
    thread_process = {}
    image = {}
    counts = collections.defaultdict(collections.Counter)
    order = []
    with open(path, errors='replace') as trace:
        for line in trace:
            m = FIRST.match(line)
            if m:
                thread_process[m.group(3)] = m.group(2)
                order.append(m.group(2))
                continue
            m = NEW_THREAD.match(line)
            if m and m.group(1) in thread_process:
                thread_process[m.group(2)] = thread_process[m.group(1)]
                continue
            m = REQUEST.match(line)
            if not m or m.group(1) not in thread_process:
                continue
            process = thread_process[m.group(1)]
            counts[process][m.group(2)] += 1
            # A process's first open of an .exe is its own image.
            if process not in image and m.group(2) == 'create_file':
                found = IMAGE.search(line)
                if found:
                    image[process] = found.group(1).lower()
    runs = collections.defaultdict(list)
    for process in order:
        if process in image:
            runs[image[process]].append(counts[process])
    return runs


def main(argv):
    pairs = []
    while '--against' in argv:
        at = argv.index('--against')
        pairs.append([p.lower() for p in argv[at + 1:at + 3]])
        argv = argv[:at] + argv[at + 3:]
    trace, programs = argv[0], [p.lower() for p in argv[1:]]
    runs = read(trace)
    kept = {}
    for program in programs:
        measured = runs.get(program, [])[1:]
        if not measured:
            print(f'{program}: no run in the trace after the warm-up')
            return 1
        totals = [sum(c.values()) for c in measured]
        kept[program] = measured
        print(f'  {program:32s} {statistics.median(totals):8.0f} requests   '
              f'(runs: {" ".join(str(t) for t in totals)})')
    for a, b in pairs:
        rows = []
        for name in sorted(set().union(*kept[a], *kept[b])):
            x = statistics.median(c[name] for c in kept[a])
            y = statistics.median(c[name] for c in kept[b])
            if x != y:
                rows.append((x - y, name, x, y))
        total = sum(r[0] for r in rows)
        print(f'  {a} - {b}: {total:+.0f}, request by request (medians)')
        for difference, name, x, y in sorted(rows, key=lambda r: (-r[0], r[1])):
            print(f'    {difference:+6.0f}  {name:32s} {x:6.0f} {y:6.0f}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
