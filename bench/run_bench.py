#!/usr/bin/env python3
"""Benchmark of the release program on batches of 1 000, 8 000 and 32 767 records.

    python3 bench/run_bench.py [--build-dir DIR] [--runs N] [--sizes A,B,...] [--keep]

Builds the release program in DIR (default: build) when it or mkbatch is
missing, makes the batches with mkbatch (seed 1) in a private temporary
directory, and runs the program on each batch with the default sort
(-SP 0) and with -SP 3 -SS 2. Every figure comes from the same run of this
script:

  wall      median wall time of N runs (default 5), each started with
            posix_spawn and timed from the spawn to the end of wait4
  rec/s     records after the first divided by that median
  peak RSS  ru_maxrss of one more run, started by /bin/sh from which it is
            reaped by this script (made a subreaper): a child forked
            straight from Python would carry Python's own memory in its peak
  sys/rec   system calls of one run under `strace -c -f`, divided by the
            records; "-" when strace is missing

Beside each program row stands the reference a user could reach for:
`LC_ALL=C sort` over the accepted records of the same batch written one per
line, each line the sort key followed by a blank and the record's first 126
bytes (its CR LF dropped). For the default sort the key is the record
number in six digits; for -SP 3 -SS 2 it is the server (4 characters), the
authorisation date (6) and time (4) and the record number, as the program
composes it. The lines are written before the timing starts, and only the
sort itself is timed, with its output to a file.
"""

import argparse
import ctypes
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
RECORD = 128


def ensure_build(source, build):
    program = os.path.join(build, "korvane32")
    mkbatch = os.path.join(build, "tools", "mkbatch")
    if not (os.access(program, os.X_OK) and os.access(mkbatch, os.X_OK)):
        subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DKORVANE_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2),
                        "--target", "korvane32", "mkbatch"], check=True, stdout=subprocess.DEVNULL)
    return program, mkbatch


def timed(argv, cwd, env):
    """Wall time, exit status and rusage of one run started with posix_spawn."""
    devnull = os.open(os.devnull, os.O_RDWR)
    old = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                           (os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(old)
        os.close(devnull)
    return wall, os.waitstatus_to_exitcode(status), usage


def peak_rss_kib(argv, cwd, env):
    """ru_maxrss of a run forked by /bin/sh, so that it is the run's own."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    r, w = os.pipe()
    shell = subprocess.Popen(["/bin/sh", "-c", f'"$@" {w}>&- >/dev/null & echo $! >&{w}', "sh"]
                             + argv, cwd=cwd, env=env, pass_fds=(w,))
    os.close(w)
    with os.fdopen(r) as said:
        pid = int(said.readline())
    shell.wait()
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"run failed: {' '.join(argv)}")
    return usage.ru_maxrss


def syscalls(argv, cwd, env):
    """Total system calls of one run under strace -c -f, or None."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        subprocess.run([strace, "-c", "-f", "-o", out.name] + argv, cwd=cwd, env=env,
                       check=True, stdout=subprocess.DEVNULL)
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return None


def accepted(rec):
    return (len(rec) == RECORD and rec[8:9] == b"1" and rec[29:30] != b"V"
            and rec[79:80] == b"6" and rec[66:67] == b".")


def sort_lines(batch, keyed, path):
    """Writes the accepted records of batch as lines for sort(1); returns their count."""
    with open(batch, "rb") as f:
        data = f.read()
    lines = []
    for n in range(1, len(data) // RECORD):
        rec = data[n * RECORD:(n + 1) * RECORD]
        if not accepted(rec):
            continue
        key = b"%06d" % n
        if keyed:
            key = rec[90:94] + rec[9:15] + rec[4:8] + key
        lines.append(key + b" " + rec[:126] + b"\n")
    with open(path, "wb") as f:
        f.writelines(lines)
    return len(lines)


def median_wall(argv, cwd, env, runs):
    walls = []
    for _ in range(runs):
        wall, code, _ = timed(argv, cwd, env)
        if code != 0:
            sys.exit(f"run failed ({code}): {' '.join(argv)}")
        walls.append(wall)
    return statistics.median(walls)


def machine():
    """One line on the host: CPU model, CPUs, memory, kernel."""
    model = platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    memory = f", {int(line.split()[1]) / 1048576:.1f} GiB memory"
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} CPUs{memory}, Linux {platform.release()}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(source, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1000,8000,32767")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("--runs must be at least 1")

    program, mkbatch = ensure_build(source, os.path.abspath(args.build_dir))
    sort = shutil.which("sort")
    work = tempfile.mkdtemp(prefix="korvane_bench.")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TZ": "UTC0",
           "SOURCE_DATE_EPOCH": "1709647620"}
    modes = [("default", ["-SP", "0"], False), ("-SP 3 -SS 2", ["-SP", "3", "-SS", "2"], True)]
    rows = []
    try:
        for size in [int(s) for s in args.sizes.split(",")]:
            batch = os.path.join(work, f"b{size}.dat")
            subprocess.run([mkbatch, "--records", str(size), "--seed", "1", batch], check=True)
            for label, options, keyed in modes:
                argv = [program, batch, "out.txt"] + options
                wall = median_wall(argv, work, env, args.runs)
                rss = peak_rss_kib(argv, work, env)
                calls = syscalls(argv, work, env)
                rows.append((size, label, "korvane32", wall, rss, calls, size))

                lines = os.path.join(work, f"lines{size}.txt")
                count = sort_lines(batch, keyed, lines)
                sargv = [sort, "-o", os.path.join(work, "sorted.txt"), lines]
                swall = median_wall(sargv, work, env, args.runs)
                srss = peak_rss_kib(sargv, work, env)
                scalls = syscalls(sargv, work, env)
                rows.append((size, label, f"sort ({count} lines)", swall, srss, scalls, size))
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"korvane32 benchmark, median of {args.runs} runs; {machine()}")
    print()
    header = ("| Records | Sort | Program | Wall (ms) | Records/s | Peak RSS (KiB) | Syscalls/record |")
    print(header)
    print("|---:|---|---|---:|---:|---:|---:|")
    for size, label, what, wall, rss, calls, n in rows:
        per = "-" if calls is None else f"{calls / n:.2f}"
        print(f"| {size} | {label} | {what} | {wall * 1000:.1f} | {n / wall:,.0f} | {rss} | {per} |")


if __name__ == "__main__":
    main()
