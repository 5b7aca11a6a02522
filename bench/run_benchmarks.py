#!/usr/bin/env python3
"""Runs every benchmark in turn, each to its end whatever the others did, and
ends with a summary: each benchmark's state and its verdicts against its goals.

The benchmarks print a verdict ("met", or "MISSED") on the line of each
figure that has a goal. A benchmark that fails (a non-zero status, a signal,
or no end within its time limit) does not stop the run: its last lines of
output say why in the summary. The status is non-zero when any failed,
after all have run; a missed goal is a figure, not a failure of the run.
"""
import os
import subprocess
import sys
import time

# A benchmark that runs this long is stopped and counted as failed.
TIME_LIMIT_S = 45 * 60
# How many of a failed benchmark's last lines the summary repeats.
TAIL_LINES = 12
VERDICTS = ("met", "MISSED", "missed")


def verdict_of(line):
    """The verdict a figure's line gives, or None when it gives none."""
    words = line.replace(":", " ").replace(",", " ").replace(")", " ").split()
    for word in reversed(words):
        if word in VERDICTS:
            return "met" if word == "met" else "MISSED"
    return None


def run_one(program):
    name = os.path.basename(program)
    print(f"\n===== {name} =====", flush=True)
    started = time.monotonic()
    lines = []
    try:
        child = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace", bufsize=1)
    except OSError as e:
        return {"name": name, "state": f"could not start: {e.strerror}", "lines": [], "seconds": 0}
    deadline = started + TIME_LIMIT_S
    timed_out = False
    for line in child.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        lines.append(line.rstrip("\n"))
        if time.monotonic() > deadline:
            timed_out = True
            child.kill()
            break
    status = child.wait()
    if timed_out:
        state = f"stopped after {TIME_LIMIT_S // 60} minutes"
    elif status < 0:
        state = f"ended by signal {-status}"
    elif status > 0:
        state = f"failed with status {status}"
    else:
        state = "ran"
    return {"name": name, "state": state, "lines": lines, "seconds": time.monotonic() - started}


def summary(results):
    print("\n===== summary =====")
    failed = missed = 0
    for r in results:
        verdicts = [(v, line) for line in r["lines"] if (v := verdict_of(line)) is not None]
        n_met = sum(1 for v, _ in verdicts if v == "met")
        n_missed = len(verdicts) - n_met
        ok = r["state"] == "ran"
        failed += not ok
        missed += n_missed
        goals = f"{n_met} met, {n_missed} missed" if verdicts else "no goals"
        print(f"{r['name']:<32} {r['state']:<40} {goals:<20} {r['seconds']:7.1f} s")
        for v, line in verdicts:
            if v != "met":
                print(f"    MISSED: {line.strip()}")
        if not ok:
            for line in r["lines"][-TAIL_LINES:]:
                print(f"    | {line}")
    print(f"\n{len(results)} benchmarks: {failed} failed, {missed} goals missed")
    return 1 if failed else 0


def main(programs):
    if not programs:
        print("no benchmarks given", file=sys.stderr)
        return 2
    return summary([run_one(p) for p in programs])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
