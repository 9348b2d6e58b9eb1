#!/usr/bin/env python3
"""Benchmark of the release program on batches of 1 000, 8 000 and 32 767 records.

    python3 bench/run_bench.py [--build-dir DIR] [--runs N] [--sizes A,B,...] [--keep]

Builds the release program in DIR (default: build) when it or mkbatch is
missing, makes the batches with mkbatch (seed 1) in a private temporary
directory, and runs the program on each batch with the default sort
(-SP 0), with -SP 3 -SS 2 and with -HIST. Beside it runs the pipeline a
user could reach for to sort the same records,

    tail -c +129 t.dat | dd conv=unblock cbs=128 status=none |
        LC_ALL=C sort -s -k1.91,1.94 -k1.10,1.15 -k1.5,1.8 > sorted.txt

(the records after the first, one per line, sorted by server, date and
time), the same pipeline for every mode. Every figure comes from the same
run of this script:

  program, pipeline  median wall time of N runs each (default 21), the two
                     started in turn (program, pipeline, program, ...) so
                     that both meet the same load; each run is started with
                     posix_spawn (the pipeline through /bin/sh -c) and timed
                     from the spawn to the end of wait4
  ratio              program median / pipeline median
  qindex, trans, out system calls per record that read (r) or write (w)
                     "qindex.xxx", the transaction file and the output file,
                     from one run under `strace -f -y`; "-" without strace
  all                every system call of that run, per record
  peak RSS           ru_maxrss of one more run, started by /bin/sh from
                     which it is reaped by this script (made a subreaper):
                     a child forked straight from Python would carry
                     Python's own memory in its peak
"""

import argparse
import ctypes
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
PIPELINE = ("tail -c +129 {batch} | dd conv=unblock cbs=128 status=none | "
            "LC_ALL=C sort -s -k1.91,1.94 -k1.10,1.15 -k1.5,1.8 > sorted.txt")
MODES = [("default", ["-SP", "0"]), ("-SP 3 -SS 2", ["-SP", "3", "-SS", "2"]),
         ("-HIST", ["-HIST", "x"])]
READS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
CALL = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\((\d+)<([^>]*)>")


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
    """Wall time and exit status of one run started with posix_spawn. Its
    output goes to /dev/null, its notes on standard error too (a large batch
    has totals too wide for some columns, which the program notes)."""
    devnull = os.open(os.devnull, os.O_RDWR)
    old = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                           (os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, _ = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(old)
        os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"run failed ({code}): {' '.join(argv)}")
    return wall


def alternating_medians(first, second, cwd, env, runs):
    """Median wall times of first and second, run in turn runs times each."""
    a, b = [], []
    for _ in range(runs):
        a.append(timed(first, cwd, env))
        b.append(timed(second, cwd, env))
    return statistics.median(a), statistics.median(b)


def peak_rss_kib(argv, cwd, env):
    """ru_maxrss of a run forked by /bin/sh, so that it is the run's own."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    r, w = os.pipe()
    shell = subprocess.Popen(["/bin/sh", "-c", f'"$@" {w}>&- >/dev/null 2>&1 & echo $! >&{w}', "sh"]
                             + argv, cwd=cwd, env=env, pass_fds=(w,))
    os.close(w)
    with os.fdopen(r) as said:
        pid = int(said.readline())
    shell.wait()
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"run failed: {' '.join(argv)}")
    return usage.ru_maxrss


def syscalls(argv, cwd, env, files):
    """System calls of one run under strace -f -y: the reads and writes of
    each named file (name: path) and the total; None without strace."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    counts = {name: [0, 0] for name in files}
    total = 0
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        subprocess.run([strace, "-f", "-y", "-qq", "-o", out.name] + argv, cwd=cwd, env=env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out.read().splitlines():
            if "resumed>" in line or line.startswith(("+++", "---")):
                continue
            total += 1
            m = CALL.match(line)
            if m is None:
                continue
            call, path = m.group(1), m.group(3)
            for name, want in files.items():
                if path == want:
                    if call in READS:
                        counts[name][0] += 1
                    elif call in WRITES:
                        counts[name][1] += 1
    return counts, total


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
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--sizes", default="1000,8000,32767")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("--runs must be at least 1")

    program, mkbatch = ensure_build(source, os.path.abspath(args.build_dir))
    work = os.path.realpath(tempfile.mkdtemp(prefix="korvane_bench."))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TZ": "UTC0",
           "SOURCE_DATE_EPOCH": "1709647620"}
    rows = []
    try:
        for size in [int(s) for s in args.sizes.split(",")]:
            batch = os.path.join(work, f"b{size}.dat")
            subprocess.run([mkbatch, "--records", str(size), "--seed", "1", batch], check=True)
            pipeline = ["/bin/sh", "-c", PIPELINE.format(batch=batch)]
            files = {"qindex": os.path.join(work, "qindex.xxx"), "trans": batch,
                     "out": os.path.join(work, "out.txt")}
            for label, options in MODES:
                argv = [program, batch, "out.txt"] + options
                wall, pwall = alternating_medians(argv, pipeline, work, env, args.runs)
                rss = peak_rss_kib(argv, work, env)
                calls = syscalls(argv, work, env, files)
                rows.append((size, label, wall, pwall, calls, rss))
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"korvane32 benchmark, medians of {args.runs} alternating runs; {machine()}")
    print()
    print("| Records | Sort | Program (ms) | Pipeline (ms) | Ratio | qindex r/w per record "
          "| trans r/w per record | out r/w per record | All calls per record | Peak RSS (KiB) |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size, label, wall, pwall, calls, rss in rows:
        if calls is None:
            ix = tr = out = total = "-"
        else:
            counts, all_calls = calls
            ix = f"{counts['qindex'][0] / size:.3f} / {counts['qindex'][1] / size:.3f}"
            tr = f"{counts['trans'][0] / size:.3f} / {counts['trans'][1] / size:.3f}"
            out = f"{counts['out'][0] / size:.3f} / {counts['out'][1] / size:.3f}"
            total = f"{all_calls / size:.2f}"
        print(f"| {size} | {label} | {wall * 1000:.1f} | {pwall * 1000:.1f} | "
              f"{wall / pwall:.2f} | {ix} | {tr} | {out} | {total} | {rss} |")


if __name__ == "__main__":
    main()
