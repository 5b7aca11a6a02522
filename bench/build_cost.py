#!/usr/bin/env python3
"""The cost of a cold build, as CI pays it.

Clones the committed HEAD into a temporary folder, configures it as `make test`
does, with no compiler cache, builds everything with the given number of jobs,
and prints the wall time and the CPU time (user and system) of the configure
and build together. Run it pinned to the cores it may use, e.g.
`taskset -c 0,1 make build-cost JOBS=2`; the CPU time is the figure that holds
on a busy machine.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def minutes(seconds: float) -> str:
    return f"{int(seconds // 60)}m{seconds % 60:04.1f}s"


def print_longest_steps(ninja_log: str, count: int = 12) -> None:
    """Where the time went: the longest steps, one line per step (a step with
    several outputs is listed under its first)."""
    steps = {}
    with open(ninja_log) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            steps.setdefault((int(start), int(end)), output)
    longest = sorted(steps.items(), key=lambda step: step[0][0] - step[0][1])[:count]
    print(f"{len(steps)} steps; the longest:")
    for (start, end), output in longest:
        print(f"  {(end - start) / 1000:7.1f} s  {output}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--keep", action="store_true", help="keep the clone and its build folder")
    args = parser.parse_args()

    source = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--show-toplevel"],
                            check=True, capture_output=True, text=True).stdout.strip()
    commit = subprocess.run(["git", "-C", source, "rev-parse", "--short", "HEAD"],
                            check=True, capture_output=True, text=True).stdout.strip()
    work = tempfile.mkdtemp(prefix="norvo-build-cost-")
    clone, build = os.path.join(work, "src"), os.path.join(work, "build")
    env = dict(os.environ, CCACHE_DISABLE="1")
    try:
        subprocess.run(["git", "clone", "--quiet", source, clone], check=True)
        subprocess.run(["git", "-C", clone, "checkout", "--quiet", commit], check=True)
        log = open(os.path.join(work, "build.log"), "w")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        # `make deps` unpacks the arm64 keeper's libraries into the source tree;
        # the clone uses those, so the cross-built keeper is counted as CI pays it.
        sysroot = os.path.join(source, ".deps", "sysroot-arm64")
        if not os.path.exists(os.path.join(sysroot, ".packages")):
            print("the arm64 keeper's libraries are missing (run `make deps`): not counted", file=sys.stderr)
        for step in (["cmake", "-S", clone, "-B", build, "-G", "Ninja", "-DNORVO_WERROR=ON",
                      "-DCMAKE_C_COMPILER_LAUNCHER=", "-DCMAKE_CXX_COMPILER_LAUNCHER=",
                      f"-DNORVO_ARM64_SYSROOT={sysroot}"],
                     ["cmake", "--build", build, "-j", str(args.jobs)]):
            if subprocess.run(step, env=env, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                print(f"build failed; see {log.name}", file=sys.stderr)
                args.keep = True
                return 1
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        user, system = after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime
        print(f"cold build of {commit} with {args.jobs} jobs: wall {minutes(wall)}, "
              f"CPU {minutes(user + system)} (user {minutes(user)}, system {minutes(system)})")
        print_longest_steps(os.path.join(build, ".ninja_log"))
        return 0
    finally:
        if args.keep:
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
