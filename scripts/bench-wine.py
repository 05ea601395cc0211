#!/usr/bin/env python3
"""The composition and print benchmarks of the Linux build beside the same
benchmarks of the Windows build under Wine, in one run:

  scripts/bench-wine.py LINUX_BUILD WINDOWS_BUILD [benchmark arguments]

Each program runs once per platform, Linux first, then Wine, with the
benchmarks' own defaults (the median of repetitions in random order). The
table gives each benchmark's median on both and the Wine time as a multiple of
the Linux time; below it, each platform's own in-run ratios (composition
against the frame copy, our print engine against libvterm), which a loaded
machine moves far less than the absolute times. No targets: a report only.

The code is the same native x86-64 code on both (Wine runs it, it does not
emulate it); what differs is what it calls. The C library's memcmp, memcpy
and memset are glibc's vector code on Linux and Wine's msvcrt, plain C, under
Wine: compose_nothing_changed, which is mostly one memcmp of the page, is the
case where that shows, and page_compare measures that memcmp alone on each
platform beside it. Allocation is the Windows heap under Wine, which the
print engine's string work meets.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

PROGRAMS = ("compose_bench", "print_bench")


def run(command, cwd):
    """Runs one benchmark program; returns its medians (name -> seconds) and
    the report it prints after the table."""
    out = os.path.join(cwd, "result.json")
    if os.path.exists(out):
        os.remove(out)
    completed = subprocess.run(
        command + ["--benchmark_color=false", "--benchmark_out=result.json", "--benchmark_out_format=json"],
        cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    if completed.returncode != 0 or not os.path.exists(out):
        sys.stderr.write(completed.stdout + completed.stderr)
        raise SystemExit(f"bench-wine: {' '.join(command)} failed ({completed.returncode})")
    with open(out, encoding="utf-8") as f:
        data = json.load(f)
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    # The medians; a run of one repetition (given on the command line) has
    # none, and its single run stands for it.
    medians, single = {}, {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]) + (f" [{b['label']}]" if b.get("label") else "")
        seconds = b["real_time"] * unit[b["time_unit"]]
        if b.get("aggregate_name") == "median":
            medians[name] = seconds
        elif b.get("run_type") == "iteration":
            single[name] = seconds
    medians = medians or single
    # The program's own closing report: what follows the table's last row
    # (the table holds the repetitions' aggregates only).
    # (Colour codes go: the programs' own reporters colour the table.)
    lines = re.sub(r"\x1b\[[0-9;]*m", "", completed.stdout).rstrip("\n").split("\n")
    last_row = max((i for i, line in enumerate(lines)
                    if line.split() and line.split()[0].endswith(("_median", "_mean", "_stddev", "_cv"))),
                   default=-1)
    report = "\n".join(lines[last_row + 1:]).strip("\n")
    return medians, report


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    linux, windows, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    wine_run = os.path.join(root, "cmake", "wine-run.sh")
    with tempfile.TemporaryDirectory() as scratch:
        for program in PROGRAMS:
            linux_exe = os.path.abspath(os.path.join(linux, "bench", program))
            windows_exe = os.path.abspath(os.path.join(windows, "bench", program + ".exe"))
            for exe in (linux_exe, windows_exe):
                if not os.path.exists(exe):
                    raise SystemExit(f"bench-wine: {exe} is not built")
            on_linux, linux_report = run([linux_exe] + extra, scratch)
            on_wine, wine_report = run([wine_run, windows_exe] + extra, scratch)
            print(f"\n== {program}: medians, Linux beside Wine (same run)")
            print(f"{'benchmark':44} {'Linux (us)':>12} {'Wine (us)':>12} {'Wine/Linux':>11}")
            for name in sorted(set(on_linux) | set(on_wine)):
                a, b = on_linux.get(name), on_wine.get(name)
                ratio = f"{b / a:10.2f}x" if a and b else ""
                cells = [f"{v * 1e6:12.3f}" if v else f"{'-':>12}" for v in (a, b)]
                print(f"{name:44} {cells[0]} {cells[1]} {ratio:>11}")
            print(f"\n-- Linux's own ratios\n{linux_report}\n\n-- Wine's own ratios\n{wine_report}")


if __name__ == "__main__":
    main()
