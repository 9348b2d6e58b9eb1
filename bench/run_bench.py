#!/usr/bin/env python3
"""Benchmark of the release program on batches of 1 000, 8 000 and 32 767 records.

    python3 bench/run_bench.py [--build-dir DIR] [--runs N] [--sizes A,B[:SEED],...]
                               [--batches N] [--batch-runs N] [--keep]

Builds the release program in DIR (default: build) when it or mkbatch is
missing, makes the batches with mkbatch in a private temporary directory
(each size with seed 1, or the seed written after it: by default 1 000,
8 000 and 32 767 records, and 32 767 records again with seeds 2 and 3),
and runs the program on each batch with the default sort (-SP 0), with
-SP 3 -SS 2 and with -HIST. Beside it runs the pipeline a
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
                     from one run under `strace -f -y` (for qindex and
                     trans also the calls of the run in parentheses); "-"
                     without strace
  all                every system call of that run, per record
  peak RSS           ru_maxrss of one more run, started by /bin/sh from
                     which it is reaped by this script (made a subreaper):
                     a child forked straight from Python would carry
                     Python's own memory in its peak

A last row runs many small batches the way a nightly job might: --batches
(default 1 000) batches of 300 records, each in a directory of its own
(the runs of one directory take turns with its "qindex.xxx"), sorted with
-SP 3 -SS 2 by `xargs -P 2`, against the pipeline run the same way; its
times are the medians of --batch-runs (default 5) alternating runs of the
whole set, divided by the number of batches.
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
    """Wall time and system time of one run started with posix_spawn, which
    must succeed. Its output goes to /dev/null, its notes on standard error
    too (a large batch has totals too wide for some columns, which the
    program notes)."""
    devnull = os.open(os.devnull, os.O_RDWR)
    old = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                           (os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(old)
        os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"run failed ({code}): {' '.join(argv)}")
    return wall, usage.ru_stime


def alternating_medians(first, second, cwd, env, runs):
    """Median wall and system times of first and second, run in turn runs
    times each: (wall first, wall second, sys first, sys second)."""
    a, b = [], []
    for _ in range(runs):
        a.append(timed(first, cwd, env))
        b.append(timed(second, cwd, env))
    return (statistics.median(w for w, _ in a), statistics.median(w for w, _ in b),
            statistics.median(t for _, t in a), statistics.median(t for _, t in b))


def many_batches(program, mkbatch, work, env, count, runs):
    """Medians per batch of count batches of 300 records run by xargs -P 2,
    the program and the pipeline in turn: (wall, pipeline wall, sys,
    pipeline sys), in seconds per batch."""
    top = os.path.join(work, "many")
    os.mkdir(top)
    seeds = 10  # ten different batches, copied round the directories
    for seed in range(1, seeds + 1):
        subprocess.run([mkbatch, "--records", "300", "--seed", str(seed),
                        os.path.join(top, f"seed{seed}.dat")], check=True)
    names = []
    for i in range(count):
        name = f"d{i:05d}"
        os.mkdir(os.path.join(top, name))
        shutil.copyfile(os.path.join(top, f"seed{i % seeds + 1}.dat"),
                        os.path.join(top, name, "t.dat"))
        names.append(name)
    with open(os.path.join(top, "dirs.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    prog = f'cd "$1" && exec {program} t.dat out.txt -SP 3 -SS 2'
    pipe = 'cd "$1" && ' + PIPELINE.format(batch="t.dat")
    first = ["/bin/sh", "-c", f"xargs -P 2 -n 1 sh -c '{prog}' sh < dirs.txt"]
    second = ["/bin/sh", "-c", f"xargs -P 2 -n 1 sh -c '{pipe}' sh < dirs.txt"]
    medians = alternating_medians(first, second, top, env, runs)
    return tuple(m / count for m in medians)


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
    parser.add_argument("--sizes", default="1000,8000,32767,32767:2,32767:3")
    parser.add_argument("--batches", type=int, default=1000,
                        help="small batches of the last row (0: no such row)")
    parser.add_argument("--batch-runs", type=int, default=5)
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
        for item in args.sizes.split(","):
            size, _, seed = item.partition(":")
            size, seed = int(size), int(seed or "1")
            batch = os.path.join(work, f"b{size}-{seed}.dat")
            subprocess.run([mkbatch, "--records", str(size), "--seed", str(seed), batch],
                           check=True)
            pipeline = ["/bin/sh", "-c", PIPELINE.format(batch=batch)]
            files = {"qindex": os.path.join(work, "qindex.xxx"), "trans": batch,
                     "out": os.path.join(work, "out.txt")}
            for label, options in MODES:
                argv = [program, batch, "out.txt"] + options
                times = alternating_medians(argv, pipeline, work, env, args.runs)
                rss = peak_rss_kib(argv, work, env)
                calls = syscalls(argv, work, env, files)
                name = str(size) if seed == 1 else f"{size} (seed {seed})"
                rows.append((name, size, label, times, calls, rss))
        if args.batches > 0:
            times = many_batches(program, mkbatch, work, env, args.batches, args.batch_runs)
            rows.append((f"{args.batches} × 300", None, "-SP 3 -SS 2, xargs -P 2", times, None,
                         None))
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"korvane32 benchmark, medians of {args.runs} alternating runs; {machine()}")
    print()
    print("| Records | Sort | Program (ms) | Pipeline (ms) | Ratio | Program sys (ms) "
          "| Pipeline sys (ms) | qindex r/w per record | trans r/w per record "
          "| out r/w per record | All calls per record | Peak RSS (KiB) |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, n, label, (wall, pwall, stime, pstime), calls, rss in rows:
        if calls is None:
            ix = tr = out = total = "-"
        else:
            counts, all_calls = calls
            ix = (f"{counts['qindex'][0] / n:.3f} / {counts['qindex'][1] / n:.3f} "
                  f"({counts['qindex'][0]} / {counts['qindex'][1]})")
            tr = (f"{counts['trans'][0] / n:.3f} / {counts['trans'][1] / n:.3f} "
                  f"({counts['trans'][0]} / {counts['trans'][1]})")
            out = f"{counts['out'][0] / n:.3f} / {counts['out'][1] / n:.3f}"
            total = f"{all_calls / n:.2f}"
        print(f"| {name} | {label} | {wall * 1000:.1f} | {pwall * 1000:.1f} | "
              f"{wall / pwall:.2f} | {stime * 1000:.1f} | {pstime * 1000:.1f} | {ix} | {tr} | "
              f"{out} | {total} | {rss if rss is not None else '-'} |")
    if args.batches > 0:
        print()
        print(f"The last row: medians of {args.batch_runs} alternating runs of all "
              f"{args.batches} batches, per batch.")


if __name__ == "__main__":
    main()
