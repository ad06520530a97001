#!/usr/bin/env python3
"""Runs every benchmark (native Google Benchmark, the Windows programs under Wine, the memory
measurement in the stand-in game) and prints one table: our time, the reference measured in the
same run, the ratio, and the goal. Nothing here passes or fails; a figure that could not be
measured is shown as such.

usage: bench/collect.py NATIVE_BUILD_DIR WIN_BUILD_DIR [--markdown FILE]
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Native figures: (figure, ours, reference name, reference benchmark, goal). CPU time per
# iteration, which a loaded machine disturbs less than wall time.
NATIVE = [
    ("native: tick, CSV off", "BM_OnEngineTickCsvOff", "counter read", "BM_CounterRead", "x<=3"),
    ("native: tick, CSV on", "BM_OnEngineTickCsvOn", "counter read", "BM_CounterRead", "-"),
    ("native: tick, sampler publication on", "BM_OnEngineTickSamplerOn", "counter read", "BM_CounterRead", "-"),
    ("native: log call with fields (stamp, format, append)", "BM_LogLineFromGameThread", "local-time read",
     "BM_LocalTimeRead", "x<=3"),
    ("summary over 8192 frames", "BM_Summary8192Frames", "full sort of the same window", "BM_FullSort8192Frames",
     "faster>=3"),
    ("discovery, 3 patterns, 256 MiB (setters present)", "BM_OnePass_WithSetters", "read every byte",
     "BM_Floor_ReadEveryByte", "x<=1.5"),
    ("discovery, 3 patterns, 256 MiB (no setters)", "BM_OnePass_NoSetters", "read every byte",
     "BM_Floor_ReadEveryByte", "x<=1.5"),
    ("discovery, straightforward search (setters present)", "BM_Straightforward_WithSetters", "read every byte",
     "BM_Floor_ReadEveryByte", "-"),
    ("hitch report from full buffers (table symbols)", "BM_HitchReportFromFullBuffers", "-", None, "abs<=10"),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

MEMORY_INI = (
    "[General]\nFrameTimeCsv=1\nHitchSampler=1\nWatchCVars=r.Watched\n"
    "[Fixes]\nDisplayModeCache=1\nStreamingPools=1\nRenderTargetPool=1\n"
    "[CVars]\nr.Extra=0.25\n")
MEMORY_ARGS = ["--seconds", "6", "--memory-report", "--engine", "--engine-threads",
               "--cvar", "r.Streaming.PoolSize=i:4096", "--cvar", "r.RenderTargetPoolMin=i:500",
               "--cvar", "r.Extra=f:1", "--cvar", "r.Watched=f:0",
               "--display-enum-loop", "30", "--long", "120:90"]


def native_rows(native_dir):
    exe = os.path.join(native_dir, "bench", "native_bench")
    if not os.access(exe, os.X_OK):
        return [("native benchmarks", None, "-", "-", None, "-", "not built")]
    out = os.path.join(tempfile.mkdtemp(prefix="hw-bench-"), "native.json")
    subprocess.run([exe, "--benchmark_counters_tabular=true", "--benchmark_out=" + out,
                    "--benchmark_out_format=json"], check=False)
    try:
        with open(out) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return [("native benchmarks", None, "-", "-", None, "-", "no output")]
    # Keyed by the function's name: Google Benchmark appends options such as "/min_time:1.000".
    by_name = {b["name"].split("/")[0]: b for b in data.get("benchmarks", []) if not b.get("error_occurred")}

    def value(name):
        b = by_name.get(name)
        return None if b is None else b["cpu_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)

    rows = []
    for figure, ours, ref_name, ref, goal in NATIVE:
        v = value(ours)
        unit = "ns"
        r = value(ref) if ref else 0.0
        if goal.startswith("abs") and v is not None:
            v, unit = v / 1e6, "ms"
        rows.append((figure, v, unit, ref_name, r, goal, None))
    return rows


def parse_bench_lines(text):
    rows = []
    for line in text.splitlines():
        parts = line.rstrip("\r").split("\t")
        if len(parts) == 7 and parts[0] == "BENCH":
            try:
                rows.append((parts[1], float(parts[2]), parts[3], parts[4], float(parts[5]), parts[6], None))
            except ValueError:
                pass
    return rows


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def windows_rows(win_dir):
    rows = []
    for exe in sorted(glob.glob(os.path.join(win_dir, "bench", "*_bench_win.exe"))):
        name = os.path.basename(exe)
        try:
            p = subprocess.run(["timeout", "-k", "5", "600", "wine", name], cwd=os.path.dirname(exe),
                               capture_output=True, text=True, errors="replace", env=wine_env())
            sys.stdout.write(p.stdout)
            found = parse_bench_lines(p.stdout)
            rows += found or [(name, None, "-", "-", None, "-", "no figures (exit %d)" % p.returncode)]
        except OSError as e:
            rows.append((name, None, "-", "-", None, "-", str(e)))
    return rows


def private_bytes(folder, extra):
    p = subprocess.run(["timeout", "-k", "5", "120", "wine", "game.exe"] + MEMORY_ARGS + extra, cwd=folder,
                       capture_output=True, text=True, errors="replace", env=wine_env())
    m = re.search(r"game: private bytes (\d+)", p.stdout)
    return (int(m.group(1)) if m else None), p.stdout


def memory_rows(win_dir):
    figure = "win: private bytes with every feature on, above the game alone"
    sources = {"Hitchwarden.dll": os.path.join(win_dir, "Hitchwarden.dll"),
               "UE4SS.dll": os.path.join(win_dir, "tests", "e2e", "UE4SS.dll"),
               "game.exe": os.path.join(win_dir, "tests", "e2e", "game.exe")}
    missing = [n for n, s in sources.items() if not os.path.exists(s)]
    if missing:
        return [(figure, None, "-", "-", None, "abs<=4", "not built: " + ", ".join(missing))]
    folder = tempfile.mkdtemp(prefix="hw-memory-")
    try:
        for n, s in sources.items():
            shutil.copy(s, os.path.join(folder, n))
        with open(os.path.join(folder, "Hitchwarden.ini"), "w") as f:
            f.write(MEMORY_INI)
        alone, alone_out = private_bytes(folder, ["--no-mod", "--wait-registration-ms", "0"])
        with_mod, mod_out = private_bytes(folder, [])
        print("memory: game alone %s bytes, with the mod %s bytes" % (alone, with_mod))
        if alone is None or with_mod is None:
            sys.stdout.write(alone_out + mod_out)
            return [(figure, None, "-", "-", None, "abs<=4", "not measured")]
        mib = 1024.0 * 1024.0
        return [(figure, (with_mod - alone) / mib, "MiB", "game alone", alone / mib, "abs<=4", None)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def judge(ours, ref, goal):
    """(ratio text, goal text, verdict)"""
    ratio = "" if ours is None or not ref else "%.2fx" % (ours / ref)
    if ours is None:
        return ratio, goal, "not measured"
    m = re.match(r"(x<=|faster>=|abs<=)([0-9.]+)$", goal)
    if not m:
        return ratio, "-", "(information)"
    kind, limit = m.group(1), float(m.group(2))
    if kind == "x<=":
        return ratio, "<= %gx" % limit, "met" if ref and ours / ref <= limit else "missed"
    if kind == "faster>=":
        ok = ours > 0 and ref / ours >= limit
        return ratio + " (%.1fx faster)" % (ref / ours) if ours > 0 else ratio, ">= %gx faster" % limit, \
            "met" if ok else "missed"
    return ratio, "<= %g" % limit, "met" if ours <= limit else "missed"


def fmt(v, unit):
    if v is None:
        return "-"
    if unit == "count":
        return "%g" % v
    if unit == "ns" and v >= 1e6:
        v, unit = v / 1e6, "ms"
    elif unit == "ns" and v >= 1e4:
        v, unit = v / 1e3, "us"
    return ("%.3g %s" % (v, unit)) if v < 100 else ("%.0f %s" % (v, unit))


def table(rows):
    head = ("figure", "ours", "reference (same run)", "reference", "ratio", "goal", "")
    body = []
    for figure, ours, unit, ref_name, ref, goal, note in rows:
        ratio, goal_text, verdict = judge(ours, ref, goal)
        ref_text = fmt(ref, unit) if ref_name != "-" else "-"
        body.append((figure, fmt(ours, unit), ref_name, ref_text, ratio, goal_text, note or verdict))
    return head, body


def print_table(head, body):
    widths = [max(len(r[i]) for r in [head] + body) for i in range(len(head))]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print()
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in body:
        print(line(r))


def markdown(head, body):
    out = ["| " + " | ".join(head[:-1]) + " | met |", "|" + "---|" * len(head)]
    for r in body:
        out.append("| " + " | ".join(c.replace("|", "/") for c in r) + " |")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    md = None
    if "--markdown" in args:
        i = args.index("--markdown")
        md = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    native_dir, win_dir = args
    rows = native_rows(native_dir) + windows_rows(win_dir) + memory_rows(win_dir)
    head, body = table(rows)
    print_table(head, body)
    if md:
        with open(md, "w") as f:
            f.write(markdown(head, body))
    return 0


if __name__ == "__main__":
    sys.exit(main())
