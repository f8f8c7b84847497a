#!/usr/bin/python3
"""Runs a command and reports the peak resident memory of the command and of
its descendants, each on its own and all together, by sampling /proc every
millisecond (so a peak shorter than that may be missed). Also the wall time
and the CPU time (user + system) of the whole tree.

usage: bench/peak_memory.py COMMAND [ARGUMENTS...]
prints: wall_s cpu_s peak_each_MB peak_together_MB
"""
import os
import resource
import subprocess
import sys
import time


def resident_kilobytes(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def main():
    start = time.monotonic()
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    peak_each = peak_together = 0
    while process.poll() is None:
        sizes = [resident_kilobytes(pid) for pid in descendants(process.pid)]
        peak_each = max([peak_each] + sizes)
        peak_together = max(peak_together, sum(sizes))
        time.sleep(0.001)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    peak_each = max(peak_each, usage.ru_maxrss)
    print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {peak_each / 1024:.1f} "
          f"{peak_together / 1024:.1f}")
    sys.exit(process.returncode)


if __name__ == "__main__":
    main()
