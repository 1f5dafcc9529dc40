#!/usr/bin/env python3
"""Whole-process comparison of tessera with two floors (the output alone;
the output with the kernel's randomness, the design floor), the mandated
work, a build without hardening, and the peers a user would otherwise
reach for.

    python3 bench/compare.py [--rounds N] [--count N] [--no-build] [--no-callgrind]
                             [--extra NAME=PATH ...] [--svg PATH]

Builds the bench and bench-unhardened presets (every program it runs is a
target of those), then runs the programs in rounds. Each round runs every
program once, in an order that rotates from round to round and runs
backwards every other round (A B C, C B A, B C A, A C B, ...), so that no
program always follows the same one. Figures are medians over the rounds;
each ratio is the median of the per-round ratios, with the interquartile
range of those ratios beside it. Ratios measured side by side are the
figures that count; absolute times are noise on a shared machine.

--extra adds further builds of tessera (another commit, other flags) to
the CPU rounds and the instruction counts, so that a change is measured
side by side with what it changes. The CPU per line of every program, as
a multiple of the floor, is also drawn as an SVG chart (--svg).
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

if sys.version_info < (3, 9):
    sys.exit("compare.py: needs Python 3.9 or later (os.waitstatus_to_exitcode), not %d.%d" % sys.version_info[:2])

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
UNHARDENED = os.path.join(ROOT, "build", "bench-unhardened")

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


def build():
    quiet = {"stdout": subprocess.DEVNULL, "check": True, "cwd": ROOT}
    subprocess.run(["cmake", "--workflow", "--preset", "bench"], **quiet)
    subprocess.run(["cmake", "--workflow", "--preset", "bench-unhardened"], **quiet)


def programs():
    progs = {
        "floor": [os.path.join(BUILD, "bench", "floor")],
        "design floor": [os.path.join(BUILD, "bench", "design_floor")],
        "mandated": [os.path.join(BUILD, "bench", "mandated")],
        "tessera": [os.path.join(BUILD, "tessera")],
        "tessera, unhardened": [os.path.join(UNHARDENED, "tessera")],
        "tessera, shared libstdc++": [os.path.join(BUILD, "bench", "tessera_shared_runtime")],
        "tessera, portable (static-pie)": [os.path.join(BUILD, "tessera-static")],
        "python": [sys.executable, "-c", PYTHON_PEER],
    }
    node = shutil.which("node") or shutil.which("nodejs")
    if node:
        progs["node"] = [node, "-e", NODE_PEER]
    return progs


def measure(argv, sink):
    """Runs argv once with standard output into a pipe drained by cat, or
    into /dev/null. Returns (wall, user, system) seconds of the process."""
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
    return wall, usage.ru_utime, usage.ru_stime


def order(names, round_index):
    """The round's order: rotated by the round number, reversed on odd ones."""
    shift = (round_index // 2) % len(names)
    rotated = names[shift:] + names[:shift]
    return rotated[::-1] if round_index % 2 else rotated


def rounds(progs, names, args, sink, count, repeat=1):
    """count rounds after a warm-up; each program runs repeat times a round
    and the round keeps the mean. Returns {name: [(wall, user, sys)]}."""
    for name in names:
        measure(progs[name] + args, sink)
    results = {name: [] for name in names}
    for index in range(count):
        for name in order(names, index):
            runs = [measure(progs[name] + args, sink) for _ in range(repeat)]
            results[name].append(tuple(sum(r[i] for r in runs) / repeat for i in range(3)))
    return results


def quartiles(values):
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def ratio_quartiles(results, name, base, field):
    """Quartiles of the per-round ratios; field is 'wall', 'user', 'sys'
    or 'cpu' (user + system)."""
    def value(sample):
        wall, user, sys_ = sample
        return {"wall": wall, "user": user, "sys": sys_, "cpu": user + sys_}[field]
    return quartiles([value(a) / value(b) for a, b in zip(results[name], results[base])
                      if value(b) > 0])


def ratio(results, name, base, field):
    """Median and interquartile range of the per-round ratios, as text."""
    q1, q2, q3 = ratio_quartiles(results, name, base, field)
    return f"{q2:.2f} ({q1:.2f}–{q3:.2f})"


def svg_chart(figures, path):
    """Horizontal bars of CPU per line as a multiple of the floor, one pair
    a program (pipe, /dev/null), the interquartile range as a whisker.
    figures: {program: {sink: (q1, median, q3)}}."""
    sinks = (("pipe", "into a drained pipe", "#4c78a8"), ("null", "into /dev/null", "#f58518"))
    label_w, plot_w, bar_h, gap, top = 190, 420, 11, 10, 44
    names = list(figures)
    high = max(q3 for by_sink in figures.values() for _, _, q3 in by_sink.values())
    scale_max = max(1.0, float(int(high * 1.1) + 1))
    x = lambda v: label_w + v / scale_max * plot_w
    height = top + len(names) * (2 * bar_h + gap) + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{label_w + plot_w + 20}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           f'<text x="{label_w}" y="14" font-size="12" font-weight="bold">CPU per line, '
           'multiple of the floor (median, interquartile range)</text>']
    for i, (_, title, colour) in enumerate(sinks):
        out.append(f'<rect x="{label_w + i * 150}" y="22" width="10" height="10" fill="{colour}"/>'
                   f'<text x="{label_w + i * 150 + 14}" y="31">{title}</text>')
    tick = 0.0
    while tick <= scale_max + 1e-9:
        out.append(f'<line x1="{x(tick):.1f}" y1="{top - 4}" x2="{x(tick):.1f}" '
                   f'y2="{height - 26}" stroke="#ddd"/>'
                   f'<text x="{x(tick):.1f}" y="{height - 12}" text-anchor="middle">'
                   f'{tick:g}×</text>')
        tick += 0.5 if scale_max <= 4 else 1.0
    out.append(f'<line x1="{x(1):.1f}" y1="{top - 4}" x2="{x(1):.1f}" y2="{height - 26}" '
               'stroke="#333" stroke-dasharray="3,2"/>')
    for row, name in enumerate(names):
        y0 = top + row * (2 * bar_h + gap)
        out.append(f'<text x="{label_w - 6}" y="{y0 + bar_h + 4}" text-anchor="end">{name}</text>')
        for i, (sink, _, colour) in enumerate(sinks):
            if sink not in figures[name]:
                continue
            q1, q2, q3 = figures[name][sink]
            y = y0 + i * bar_h
            mid = y + bar_h / 2
            out.append(f'<rect x="{label_w}" y="{y}" width="{x(q2) - label_w:.1f}" '
                       f'height="{bar_h - 1}" fill="{colour}"/>'
                       f'<line x1="{x(q1):.1f}" y1="{mid}" x2="{x(q3):.1f}" y2="{mid}" '
                       'stroke="#000"/>'
                       f'<line x1="{x(q1):.1f}" y1="{y + 2}" x2="{x(q1):.1f}" y2="{y + bar_h - 3}" '
                       'stroke="#000"/>'
                       f'<line x1="{x(q3):.1f}" y1="{y + 2}" x2="{x(q3):.1f}" y2="{y + bar_h - 3}" '
                       'stroke="#000"/>'
                       f'<text x="{x(q3) + 4:.1f}" y="{y + bar_h - 2}" font-size="9">{q2:.2f}</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as chart:
        chart.write("\n".join(out) + "\n")


def med(results, name, index):
    return statistics.median(r[index] for r in results[name])


def cpu(results, name):
    """Median user + system seconds of name's runs."""
    return statistics.median(r[1] + r[2] for r in results[name])


def peak_kib(argv):
    """The child's own peak resident set (VmHWM) through the launcher."""
    with open(os.devnull, "wb") as null:
        done = subprocess.run([os.path.join(BUILD, "bench", "peak_rss")] + argv, stdout=null,
                              stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.split()[-1])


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
    parser.add_argument("--rounds", type=int, default=11, help="rounds per figure (at least 11)")
    parser.add_argument("--count", type=int, default=1000000, help="identifiers per run")
    parser.add_argument("--no-build", action="store_true", help="use the programs as built")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    parser.add_argument("--extra", action="append", default=[], metavar="NAME=PATH",
                        help="another tessera executable to measure beside the others")
    parser.add_argument("--svg", default=os.path.join(ROOT, "bench", "cpu_per_line.svg"),
                        help="where the chart goes")
    args = parser.parse_args()
    if args.rounds < 11:
        parser.error("--rounds must be at least 11")
    extras = {}
    for extra in args.extra:
        name, sep, path = extra.partition("=")
        if not sep or not os.access(path, os.X_OK):
            parser.error(f"--extra {extra}: not NAME=PATH of an executable")
        extras[name] = [os.path.abspath(path)]

    if not args.no_build:
        build()
    progs = programs()
    progs.update(extras)

    print(f"# tessera benchmark, {time.strftime('%Y-%m-%d')}")
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}")
    print(f"peers: python {platform.python_version()}"
          + (", node " + subprocess.run(progs["node"][:1] + ["--version"], capture_output=True,
                                         text=True).stdout.strip() if "node" in progs else ""))
    print(f"{args.rounds} rounds, order rotated and reversed; ratios: median (interquartile range)"
          " of the per-round ratios")
    print()

    names = [n for n in ("floor", "design floor", "tessera", *extras,
                         "tessera, portable (static-pie)", "tessera, unhardened", "mandated",
                         "node") if n in progs]
    chart = {name: {} for name in names if name != "floor"}
    for sink in ("pipe", "null"):
        print(f"## N = {args.count:,} into {'a pipe drained by cat' if sink == 'pipe' else '/dev/null'}")
        print()
        results = rounds(progs, names, [str(args.count)], sink, args.rounds)
        rows = []
        for name in names:
            rows.append([name,
                         f"{med(results, name, 1) * 1e3:.0f}", f"{med(results, name, 2) * 1e3:.0f}",
                         f"{cpu(results, name) * 1e3:.0f}",
                         ratio(results, name, "floor", "user"), ratio(results, name, "floor", "sys"),
                         ratio(results, name, "floor", "cpu"),
                         ratio(results, name, "design floor", "cpu"),
                         ratio(results, name, "tessera", "cpu")])
        print(table(["program", "user ms", "sys ms", "cpu ms", "user / floor", "sys / floor",
                     "cpu / floor", "cpu / design floor", "cpu / tessera"], rows))
        print()
        for name in chart:
            chart[name][sink] = ratio_quartiles(results, name, "floor", "cpu")
    svg_chart(chart, args.svg)
    print(f"chart: {os.path.relpath(args.svg, ROOT)}")
    print()

    peer_count = args.count // 10
    print(f"## Python's loop, N = {peer_count:,} into a pipe (a tenth of the count: it is slow)")
    print()
    results = rounds(progs, ["tessera", "python"], [str(peer_count)], "pipe", args.rounds)
    print(table(["program", "cpu ms", "cpu / tessera"],
                [[name, f"{cpu(results, name) * 1e3:.0f}",
                  ratio(results, name, "tessera", "cpu")] for name in ("tessera", "python")]))
    print()

    names = ["floor", "tessera", *extras, "tessera, portable (static-pie)", "tessera, unhardened",
             "tessera, shared libstdc++"]
    repeat = 20
    print(f"## Start-up: no argument, into /dev/null; each round the mean of {repeat} runs")
    print()
    results = rounds(progs, names, [], "null", max(args.rounds, 21), repeat)
    rows = [[name, f"{med(results, name, 0) * 1e6:.0f}", ratio(results, name, "floor", "wall"),
             ratio(results, name, "tessera", "wall")] for name in names]
    print(table(["program", "wall µs", "wall / floor", "wall / tessera"], rows))
    print()

    print("## Peak memory (the child's own VmHWM), median of 5 runs (3 at the largest count)")
    print()
    big = 10 * args.count
    rows = []
    for name, counts in (("floor", [None, "1"]), ("tessera", [None, "1", str(big)]),
                         ("tessera, unhardened", [None, "1"]), ("node", ["1"]), ("python", ["1"])):
        if name not in progs:
            continue
        for count in counts:
            argv = progs[name] + ([count] if count else [])
            runs = 3 if count == str(big) else 5
            rows.append([name, f"{int(count):,}" if count else "none",
                         statistics.median(peak_kib(argv) for _ in range(runs))])
    print(table(["program", "argument", "peak KiB"], rows))
    print()

    if not args.no_callgrind and shutil.which("valgrind"):
        print("## User-space instructions per identifier (callgrind: N = 101,000 minus N = 1,000)")
        print()
        rows = []
        for name in ("floor", "design floor", "mandated", "tessera", *extras, "tessera, portable (static-pie)",
                     "tessera, unhardened"):
            small = callgrind_instructions(progs[name] + ["1000"])
            large = callgrind_instructions(progs[name] + ["101000"])
            rows.append([name, f"{small:,}", f"{(large - small) / 100000:.0f}"])
        print(table(["program", "instructions at N = 1,000", "per identifier"], rows))
        print()


if __name__ == "__main__":
    main()
