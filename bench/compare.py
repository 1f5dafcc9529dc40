#!/usr/bin/env python3
"""Whole-process comparison of tessera with its floor, the mandated work,
and the peers a user would otherwise reach for.

    python3 bench/compare.py [--runs N] [--startup-runs N] [--no-callgrind]

Builds the bench preset (and a build that links libstdc++ shared), compiles
the two reference programs in C next to the build tree, then times every
program run by run, interleaved (A B A B ...), after a warm-up. Prints
medians and the median of the per-run ratios. Ratios measured in one run
are the figures that count; absolute times are noise on a shared machine.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
SHARED_BUILD = os.path.join(ROOT, "build", "bench-shared")
REF = os.path.join(BUILD, "ref")

PYTHON_PEER = (
    "import os, sys, uuid\n"
    "for _ in range(int(sys.argv[1])):\n"
    "    os.write(1, ('{%s}\\n' % str(uuid.uuid4()).upper()).encode())\n"
)
NODE_PEER = (
    "const crypto = require('crypto'), fs = require('fs');\n"
    "const n = Number(process.argv[1]);\n"
    "for (let i = 0; i < n; ++i)\n"
    "  fs.writeSync(1, '{' + crypto.randomUUID().toUpperCase() + '}\\n');\n"
)


def sh(*cmd, **kw):
    subprocess.run(cmd, check=True, cwd=ROOT, **kw)


def build():
    quiet = {"stdout": subprocess.DEVNULL}
    sh("cmake", "--workflow", "--preset", "bench", **quiet)
    sh("cmake", "-S", ROOT, "-B", SHARED_BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=OFF", "-DTESSERA_STATIC_RUNTIME=OFF", **quiet)
    sh("cmake", "--build", SHARED_BUILD, "--target", "tessera", **quiet)
    os.makedirs(REF, exist_ok=True)
    cc = shutil.which("cc") or "gcc"
    for name in ("floor", "mandated"):
        sh(cc, "-O2", "-o", os.path.join(REF, name), os.path.join(ROOT, "bench", name + ".c"))
    sh(cc, "-O2", "-static", "-o", os.path.join(REF, "peak_rss"),
       os.path.join(ROOT, "bench", "peak_rss.c"))


def programs():
    progs = {
        "floor": [os.path.join(REF, "floor")],
        "mandated": [os.path.join(REF, "mandated")],
        "tessera": [os.path.join(BUILD, "tessera")],
    }
    progs["python"] = [sys.executable, "-c", PYTHON_PEER]
    node = shutil.which("node") or shutil.which("nodejs")
    if node:
        progs["node"] = [node, "-e", NODE_PEER]
    return progs


def peak_kib(argv):
    """Peak resident set of one run of argv with stdout to /dev/null, taken
    through the static launcher so that no parent's pages are counted."""
    with open(os.devnull, "wb") as null:
        done = subprocess.run([os.path.join(REF, "peak_rss")] + argv, stdout=null,
                              stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.split()[-1])


def measure(argv, sink):
    """Runs argv once; returns (wall seconds, user+system seconds)."""
    drain = None
    if sink == "pipe":
        read_end, write_end = os.pipe()
        drain = subprocess.Popen(["cat"], stdin=read_end, stdout=subprocess.DEVNULL)
        os.close(read_end)
        out = write_end
    else:
        out = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(out)
    if drain:
        drain.wait()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def series(progs, names, args, sink, runs):
    """Interleaved runs of progs[name] + args after one warm-up each:
    {name: [(wall, cpu)]}."""
    results = {name: [] for name in names}
    for name in names:
        measure(progs[name] + args, sink)
    for _ in range(runs):
        for name in names:
            results[name].append(measure(progs[name] + args, sink))
    return results


def median(values):
    return statistics.median(values)


def ratio(results, name, base, field):
    return median([a[field] / b[field] for a, b in zip(results[name], results[base])])


def callgrind_instructions(argv):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in open(out):
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in callgrind output")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per program and case")
    parser.add_argument("--startup-runs", type=int, default=300, help="runs for the N=1 figures")
    parser.add_argument("--memory-runs", type=int, default=15, help="runs for each memory figure")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    parser.add_argument("--no-build", action="store_true", help="use the programs as built")
    args = parser.parse_args()

    if not args.no_build:
        build()
    progs = programs()
    progs["tessera (shared libstdc++)"] = [os.path.join(SHARED_BUILD, "tessera")]

    print(f"# tessera benchmark, {time.strftime('%Y-%m-%d')}")
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}")
    print(f"peers: python {platform.python_version()}"
          + (", node " + subprocess.run(progs["node"][:1] + ["--version"], capture_output=True,
                                         text=True).stdout.strip() if "node" in progs else ""))
    print()

    print(f"## Whole runs: median of {args.runs} interleaved runs; ratios are medians of per-run ratios")
    print()
    rows = []
    names = [n for n in ("floor", "mandated", "tessera", "node", "python") if n in progs]
    for count in (1, 10000, 1000000):
        for sink in ("pipe", "null"):
            results = series(progs, names, [str(count)], sink, args.runs)
            for name in names:
                wall = median([r[0] for r in results[name]])
                cpu = median([r[1] for r in results[name]])
                rows.append([f"{count:,}", sink, name, f"{wall * 1e3:.2f}", f"{cpu * 1e3:.2f}",
                             f"{ratio(results, name, 'mandated', 0):.2f}",
                             f"{ratio(results, name, 'mandated', 1):.2f}" if cpu > 0 else "-",
                             f"{ratio(results, 'tessera', name, 0):.3f}"])
    print(table(["N", "stdout", "program", "wall ms", "cpu ms",
                 "wall / mandated", "cpu / mandated", "tessera wall / this"], rows))
    print()

    print(f"## Start-up: no argument, stdout to /dev/null, {args.startup_runs} interleaved runs;"
          f" peak memory median of {args.memory_runs}")
    print()
    names = ["floor", "tessera", "tessera (shared libstdc++)"]
    results = series(progs, names, [], "null", args.startup_runs)
    peaks = {name: [] for name in names}
    for _ in range(args.memory_runs):
        for name in names:
            peaks[name].append(peak_kib(progs[name]))
    rows = []
    for name in names:
        rows.append([name, f"{median([r[0] for r in results[name]]) * 1e6:.0f}",
                     f"{ratio(results, name, 'floor', 0):.2f}",
                     median(peaks[name]),
                     f"{median([a / b for a, b in zip(peaks[name], peaks['floor'])]):.2f}"])
    print(table(["program", "wall us", "wall / floor", "peak KiB", "peak / floor"], rows))
    print()

    print(f"## Peak memory against N: stdout to /dev/null, median of {args.memory_runs} runs")
    print()
    rows = []
    names = [n for n in ("floor", "mandated", "tessera", "node", "python") if n in progs]
    for name in names:
        small = median([peak_kib(progs[name] + ["1"]) for _ in range(args.memory_runs)])
        large = median([peak_kib(progs[name] + ["1000000"]) for _ in range(3)])
        rows.append([name, small, large, large - small])
    print(table(["program", "peak KiB at N=1", "peak KiB at N=1,000,000", "difference KiB"], rows))
    print()

    if not args.no_callgrind and shutil.which("valgrind"):
        print("## User-space instructions (callgrind), N = 1,000,000")
        print()
        counts = {name: callgrind_instructions(progs[name] + ["1000000"])
                  for name in ("floor", "mandated", "tessera")}
        rows = [[name, f"{n:,}", f"{n / 1e6:.0f}", f"{n / counts['mandated']:.3f}"]
                for name, n in counts.items()]
        print(table(["program", "instructions", "per line", "/ mandated"], rows))
        print()


if __name__ == "__main__":
    main()
