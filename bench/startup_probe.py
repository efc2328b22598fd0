#!/usr/bin/env python3
"""Runs one start of a program that prints "page loaded <ms> ms rss <kB> kB longest-stall <ms> ms" and
exits, and samples the resident memory of its whole process tree (the program and its web and
network processes; not the X server) every 10 ms until that line appears.
Prints: <ms to first page> <program rss kB> <tree rss kB at first page> <longest stall ms>."""
import os
import subprocess
import sys
import threading
import time


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def tree_rss(root):
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        kids = children(pid)
        stack.extend(kids)
        # xvfb-run's shell and the X server are the harness, not the program.
        if name(pid) not in ("Xvfb", "xvfb-run", "sh", "bash", "timeout"):
            total += rss_kb(pid)
    return total


def main():
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    last = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            value = tree_rss(proc.pid)
            if value:
                last[0] = value
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    line = ""
    for out in proc.stdout:
        if out.startswith("page loaded"):
            line = out.split()
            break
    done.set()
    tree = last[0]
    proc.wait()
    if not line:
        print("failed", file=sys.stderr)
        sys.exit(1)
    print(line[2], line[5], tree, line[8])


if __name__ == "__main__":
    main()
