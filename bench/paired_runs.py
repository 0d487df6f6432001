#!/usr/bin/python3
"""Times two commands in pairs, one after the other and in turns (A B, B A, A B, ...), so that
whatever else the machine does falls on both alike; a pair's ratio is A's time over B's. Each run
is checked before its time counts: its exit status, then the caller's check of its output. The
times are the process's own, taken with wait4 as the shell's `time` takes them: wall time from
start to end, and processor time (user + system) of the process and the children it waited for,
which counts the host's worker processes too.

Usage: paired_runs.py --name NAME --pairs N --a 'COMMAND' --b 'COMMAND'
                      [--check-a 'COMMAND'] [--check-b 'COMMAND'] [--target RATIO] [--json FILE]
A COMMAND is a shell command line; a check is a shell command that exits 0 when the output is
right (it runs after each run, untimed). Prints one line: the median of the pairs' wall-time
ratios with their range, the median processor-time ratio, the medians of both sides, and the
load average. Exits 1 when a run or a check fails, with its error output.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command, check):
    """Runs one command through the shell; returns (wall, cpu, minor faults, max rss kB) or
    raises RuntimeError with what went wrong."""
    with open(os.devnull, "rb") as stdin:
        start = time.perf_counter()
        process = subprocess.Popen(["/bin/sh", "-c", command], stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The error output is read only once the process has ended: runs here write little.
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        errors = process.stderr.read().decode(errors="replace")
        process.stderr.close()
    if process.returncode != 0:
        raise RuntimeError(f"exit status {process.returncode}: {command}\n{errors[-2000:]}")
    if check:
        checked = subprocess.run(["/bin/sh", "-c", check], capture_output=True, text=True)
        if checked.returncode != 0:
            raise RuntimeError(f"output check failed: {check}\n{checked.stdout}{checked.stderr}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, usage.ru_maxrss


def spread(values):
    return f"{min(values):.2f}-{max(values):.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--check-a", default="")
    parser.add_argument("--check-b", default="")
    parser.add_argument("--target", type=float, default=0.0)
    parser.add_argument("--json", default="")
    args = parser.parse_args()

    sides = {"a": (args.a, args.check_a), "b": (args.b, args.check_b)}
    # One untimed run of each first: the files are read once into the page cache for both.
    times = {"a": [], "b": []}
    loads = [os.getloadavg()[0]]
    try:
        for side in ("a", "b"):
            run_once(*sides[side])
        for pair in range(args.pairs):
            order = ("a", "b") if pair % 2 == 0 else ("b", "a")
            for side in order:
                times[side].append(run_once(*sides[side]))
            loads.append(os.getloadavg()[0])
    except RuntimeError as error:
        print(f"{args.name}: FAILED: {error}", file=sys.stderr)
        return 1

    wall = [a[0] / b[0] for a, b in zip(times["a"], times["b"])]
    cpu = [a[1] / b[1] for a, b in zip(times["a"], times["b"])]
    ratio = statistics.median(wall)
    verdict = ""
    if args.target > 0:
        verdict = "" if ratio <= args.target else f"  MISSED (target {args.target:.2f})"
    median = {side: statistics.median(t[0] for t in times[side]) for side in times}
    cpu_median = {side: statistics.median(t[1] for t in times[side]) for side in times}
    print(f"{args.name:<30} {ratio:5.2f} ({spread(wall)})  processor {statistics.median(cpu):4.2f}"
          f"  [{median['a']:6.2f} s / {median['b']:6.2f} s wall,"
          f" {cpu_median['a']:6.2f} / {cpu_median['b']:6.2f} s processor]"
          f"  load {min(loads):.1f}-{max(loads):.1f}{verdict}", flush=True)
    if args.json:
        with open(args.json, "a") as out:
            out.write(json.dumps({
                "name": args.name, "pairs": args.pairs, "wall_ratios": wall, "cpu_ratios": cpu,
                "a": times["a"], "b": times["b"], "loads": loads, "target": args.target}) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
