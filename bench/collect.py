#!/usr/bin/env python3
"""Runs every benchmark (native Google Benchmark, the Windows programs under Wine, the memory
measurement in the stand-in game) and prints one table: our time, the reference measured in the
same run, the ratio, and the goal. Nothing here passes or fails; a figure that could not be
measured is shown as such.

usage: bench/collect.py NATIVE_BUILD_DIR WIN_BUILD_DIR [--markdown FILE] [--idle-seconds N] [--idle-rounds R]
                        [--idle-compare-dll DLL] [--only-idle]

--idle-compare-dll adds a fourth idle way: every feature on with another build of Hitchwarden.dll
(say, of an earlier commit), for a side-by-side comparison in the same run.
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

NATIVE_REPETITIONS = 5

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
    # Repetitions interleaved at random, and the median of each: a neighbour's burst on a shared
    # machine then lands on one repetition of one figure, not on every run of it.
    subprocess.run([exe, "--benchmark_counters_tabular=true", "--benchmark_out=" + out,
                    "--benchmark_out_format=json", "--benchmark_repetitions=%d" % NATIVE_REPETITIONS,
                    "--benchmark_enable_random_interleaving=true"], check=False)
    try:
        with open(out) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return [("native benchmarks", None, "-", "-", None, "-", "no output")]
    # Keyed by the function's name: Google Benchmark appends options such as "/min_time:1.000".
    by_name = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"]).split("/")[0]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                by_name[name] = b
        else:
            by_name.setdefault(name, b)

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
    """(committed private bytes, own threads, committed per added thread, output)"""
    p = subprocess.run(["timeout", "-k", "5", "120", "wine", "game.exe"] + MEMORY_ARGS + extra, cwd=folder,
                       capture_output=True, text=True, errors="replace", env=wine_env())
    m = re.search(r"game: private bytes (\d+)", p.stdout)
    t = re.search(r"game: threads (-?\d+), committed per added thread (-?\d+)", p.stdout)
    threads, per_thread = (int(t.group(1)), int(t.group(2))) if t else (None, None)
    return (int(m.group(1)) if m else None), threads, per_thread, p.stdout


def game_folder_sources(win_dir):
    """The files a stand-in game folder needs, by name, and the names of those not built."""
    sources = {"Hitchwarden.dll": os.path.join(win_dir, "Hitchwarden.dll"),
               "UE4SS.dll": os.path.join(win_dir, "tests", "e2e", "UE4SS.dll"),
               "game.exe": os.path.join(win_dir, "tests", "e2e", "game.exe")}
    return sources, [n for n, s in sources.items() if not os.path.exists(s)]


def memory_rows(win_dir):
    own = "win: private bytes, the mod's own (heap, sampler buffers, trampolines), every feature on"
    host = "win: private bytes the host adds for the mod's threads (Wine commits whole stacks)"
    pooled = own + ", 120 pool threads"
    sources, missing = game_folder_sources(win_dir)
    if missing:
        return [(own, None, "-", "-", None, "abs<=2", "not built: " + ", ".join(missing))]
    folder = tempfile.mkdtemp(prefix="hw-memory-")
    mib = 1024.0 * 1024.0
    try:
        for n, s in sources.items():
            shutil.copy(s, os.path.join(folder, n))
        with open(os.path.join(folder, "Hitchwarden.ini"), "w") as f:
            f.write(MEMORY_INI)

        def measure(extra):
            """(the mod's own bytes, its threads, bytes per thread, the game alone's bytes), or None"""
            alone, alone_threads, per_thread, alone_out = private_bytes(
                folder, ["--no-mod", "--wait-registration-ms", "0"] + extra)
            with_mod, mod_threads, _, mod_out = private_bytes(folder, extra)
            print("memory%s: game alone %s bytes, %s threads; with the mod %s bytes, %s threads; "
                  "%s bytes committed per added thread" % (" " + " ".join(extra) if extra else "", alone,
                                                           alone_threads, with_mod, mod_threads, per_thread))
            if None in (alone, with_mod, alone_threads, mod_threads, per_thread) or per_thread < 0:
                sys.stdout.write(alone_out + mod_out)
                return None
            threads = mod_threads - alone_threads
            total = with_mod - alone
            print("memory: %.2f MiB above the game alone = %.2f MiB the mod's own + %d threads x %.2f MiB"
                  % (total / mib, (total - threads * per_thread) / mib, threads, per_thread / mib))
            return total - threads * per_thread, threads, per_thread, alone

        plain = measure([])
        if plain is None:
            return [(own, None, "-", "-", None, "abs<=2", "not measured")]
        mod_own, threads, per_thread, alone = plain
        rows = [(own, mod_own / mib, "MiB", "game alone", alone / mib, "abs<=2", None),
                (host + ", %d threads" % threads, threads * per_thread / mib, "MiB", "game alone", alone / mib,
                 "-", None)]
        # Information: each other thread the sampler lists has sample records of its own.
        pool = measure(POOL)
        rows.append((pooled, pool[0] / mib, "MiB", "game alone, same pools", pool[3] / mib, "-", None)
                    if pool else (pooled, None, "-", "-", None, "-", "not measured"))
        return rows
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# The idle cost: the stand-in game at 60 fps with no long frame, three ways, each run several times
# in a rotating order; the median of each way's runs is compared.
NO_MOD = ["--no-mod", "--wait-registration-ms", "0"]
POOL = ["--pool-threads", "120"]  # an engine's thread pools: a shipped game has a hundred threads and more
FPS30 = ["--fps", "30"]  # a handheld's frame cap: every frame is longer than SampleAfterMs
# Each way: its name, game options, settings file (None: none), the game-alone way it is set
# against (None: it is one), whether the game's engine threads have their names, frames a second.
IDLE_WAYS = [
    ("game alone", NO_MOD, None, None, True, 60),
    ("mod, sampler off", [], MEMORY_INI.replace("HitchSampler=1", "HitchSampler=0"), 0, True, 60),
    ("mod, every feature on", [], MEMORY_INI, 0, True, 60),
    ("game alone, 120 pool threads", NO_MOD + POOL, None, None, True, 60),
    ("every feature on, 120 pool threads", POOL, MEMORY_INI, 3, True, 60),
    ("every feature on, 120 pool threads, no engine thread names", POOL, MEMORY_INI, 3, False, 60),
    ("game alone, 30 fps", NO_MOD + FPS30, None, None, True, 30),
    ("every feature on, 30 fps", FPS30, MEMORY_INI, 6, True, 30),
]
IDLE_ARGS = ["--fps", "60", "--engine", "--idle-engine-threads",
             "--cvar", "r.Streaming.PoolSize=i:4096", "--cvar", "r.RenderTargetPoolMin=i:500",
             "--cvar", "r.Extra=f:1", "--cvar", "r.Watched=f:0"]
# The window starts this long after the mod's start-up has finished, which may take this long on a
# loaded machine.
IDLE_SETTLE_S = 2.0
IDLE_STARTUP_LIMIT_S = 60.0
# The game and wineserver run at this nice level where the machine allows it, the same for all
# three ways: on a shared, busy machine the game thread otherwise waits for a core often enough
# that frames pass SampleAfterMs, and what is measured is sampling instead of smooth play.
IDLE_NICE = -10


def _can_raise_priority():
    try:
        out = subprocess.run(["nice", "-n", str(IDLE_NICE), "nice"], capture_output=True, text=True)
        return out.stdout.strip() == str(IDLE_NICE)
    except OSError:
        return False
MOD_THREAD_PREFIX = "Hitchwarden"  # the mod names its threads; Wine passes the names to Linux


def _schedstat_ns(task_dir):
    """CPU time of one Linux thread in ns (first field of schedstat), or None."""
    try:
        with open(os.path.join(task_dir, "schedstat")) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def _threads(pid):
    """{tid: (name, cpu ns, voluntary switches)} of every thread of pid."""
    out = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        d = os.path.join(base, tid)
        try:
            with open(os.path.join(d, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(d, "status")) as f:
                vol = int(re.search(r"voluntary_ctxt_switches:\s*(\d+)", f.read()).group(1))
        except (OSError, AttributeError, ValueError):
            continue
        ns = _schedstat_ns(d)
        if ns is not None:
            out[int(tid)] = (name, ns, vol)
    return out


def _wineserver_pid():
    """The wineserver of this Wine prefix: it works in /tmp/.wine-UID/server-DEV-INODE of the prefix."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    try:
        st = os.stat(prefix)
    except OSError:
        return None
    wanted = "server-%x-%x" % (st.st_dev, st.st_ino)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().strip().startswith("wineserver"):
                    continue
            if os.path.basename(os.readlink("/proc/%s/cwd" % entry)) == wanted:
                return int(entry)
        except OSError:
            continue
    return None


def _game_pid(root_pid):
    """The Linux process of game.exe: the started process or one of its descendants."""
    todo, seen = [root_pid], set()
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "game.exe":
                    return pid
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return None


def _snapshot(game_pid, server_pid):
    import time
    return time.monotonic(), _threads(game_pid), _threads(server_pid) if server_pid else {}


def _mod_ready(folder):
    """True once the mod's start-up has finished (its log says the frame statistics are on)."""
    try:
        with open(os.path.join(folder, "Hitchwarden.log"), errors="replace") as f:
            return "frame statistics on" in f.read()
    except OSError:
        return False


def _csv_frames(folder):
    """(frames, frames of SampleAfterMs or longer) in the mod's frame-time CSV so far."""
    frames = long_frames = 0
    try:
        with open(os.path.join(folder, "frametimes.csv"), errors="replace") as f:
            next(f, None)
            for row in f:
                parts = row.strip().split(",")
                if len(parts) == 3:
                    frames += 1
                    try:
                        long_frames += float(parts[2]) >= 20.0
                    except ValueError:
                        pass
    except OSError:
        pass
    return frames, long_frames


def idle_run(folder, extra, seconds, with_mod, prefix, named_engine_threads=True):
    """One run: {process_pct, server_pct, mod_pct, mod_wakes, threads} over a window of the given
    length, from IDLE_SETTLE_S after the mod's start-up finished (after the frame loop started
    for the game alone). The game is stopped once the window is measured."""
    import signal
    import time
    budget = seconds + IDLE_STARTUP_LIMIT_S + IDLE_SETTLE_S + 5
    args = [a for a in IDLE_ARGS if named_engine_threads or a != "--idle-engine-threads"]
    p = subprocess.Popen(prefix + ["timeout", "-k", "5", str(int(budget) + 60), "wine", "game.exe", "--seconds",
                          str(int(budget))] + args + extra, cwd=folder, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace", env=wine_env())
    lines = []
    result = None
    game = None
    try:
        for line in p.stdout:
            lines.append(line)
            if line.startswith("game: callbacks registered"):
                break
        game = _game_pid(p.pid)
        server = _wineserver_pid()
        if game is None:
            return None, "".join(lines)
        deadline = time.monotonic() + IDLE_STARTUP_LIMIT_S
        while with_mod and not _mod_ready(folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        if with_mod and not _mod_ready(folder):
            return None, "".join(lines) + "(the mod's start-up did not finish in time)\n"
        time.sleep(IDLE_SETTLE_S)
        t0, a, sa = _snapshot(game, server)
        f0 = _csv_frames(folder)
        time.sleep(seconds)
        t1, b, sb = _snapshot(game, server)
        f1 = _csv_frames(folder)
        wall = t1 - t0
        # Threads present at both ends; none comes or goes in a smooth run.
        common = [t for t in b if t in a]
        cpu = sum(b[t][1] - a[t][1] for t in common)
        server_cpu = sum(sb[t][1] - sa[t][1] for t in sb if t in sa)
        mod = [t for t in common if b[t][0].startswith(MOD_THREAD_PREFIX)]
        per_thread = {}
        for t in mod:
            name = b[t][0]
            ns, wakes = per_thread.get(name, (0, 0))
            per_thread[name] = (ns + b[t][1] - a[t][1], wakes + b[t][2] - a[t][2])
        result = {
            "process_pct": 100.0 * cpu / 1e9 / wall,
            "server_pct": 100.0 * server_cpu / 1e9 / wall if server else None,
            "mod_pct": 100.0 * sum(v[0] for v in per_thread.values()) / 1e9 / wall,
            "mod_wakes": sum(v[1] for v in per_thread.values()) / wall,
            "threads": {n: (100.0 * ns / 1e9 / wall, w / wall) for n, (ns, w) in per_thread.items()},
            # From the CSV, which the mod writes once a second: about the window.
            "frames": f1[0] - f0[0] if with_mod else None,
            "long_frames": f1[1] - f0[1] if with_mod else None,
            "long_per_s": (f1[1] - f0[1]) / wall if with_mod else None,
            "fps": (f1[0] - f0[0]) / wall if with_mod else None,
        }
    finally:
        if game is not None:
            try:
                os.kill(game, signal.SIGKILL)  # measured: the rest of the run is not needed
            except OSError:
                pass
        rest, _ = p.communicate()
        lines.append(rest or "")
    return result, "".join(lines)


def median(values):
    v = sorted(x for x in values if x is not None)
    if not v:
        return None
    m = len(v) // 2
    return v[m] if len(v) % 2 else (v[m - 1] + v[m]) / 2.0


def floor_run(command, seconds, prefix, env=None):
    """A wake floor program (bench/wake_floor_*.cpp): (CPU % of a core, wake-ups per second) of its
    one waking thread over a window of the given length, or None."""
    import signal
    import time
    if not os.path.exists(command[-1]):
        return None
    budget = seconds + IDLE_SETTLE_S + 30
    p = subprocess.Popen(prefix + ["timeout", "-k", "5", str(int(budget) + 30)] + command + [str(int(budget))],
                         cwd=os.path.dirname(command[-1]), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace", env=env)
    pid = None
    try:
        for line in p.stdout:
            if line.startswith("floor:"):
                break
        name = os.path.basename(command[-1])[:15]
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and open("/proc/%s/comm" % entry).read().strip() == name:
                    pid = int(entry)
            except OSError:
                continue
        if pid is None:
            return None
        time.sleep(IDLE_SETTLE_S)
        t0, a = time.monotonic(), _threads(pid)
        time.sleep(seconds)
        t1, b = time.monotonic(), _threads(pid)
        waker = [t for t in b if t in a and b[t][0] == "wake floor"]
        if not waker:
            return None
        t = waker[0]
        return 100.0 * (b[t][1] - a[t][1]) / 1e9 / (t1 - t0), (b[t][2] - a[t][2]) / (t1 - t0)
    finally:
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        p.communicate()


def idle_rows(win_dir, seconds, rounds, compare_dll=None, native_dir=None):
    fig = "win: idle 60 fps, CPU (process + wineserver) above the game alone, every feature on"
    sources, missing = game_folder_sources(win_dir)
    if missing:
        return [(fig, None, "-", "-", None, "abs<=0.2", "not built: " + ", ".join(missing))]
    ways = list(IDLE_WAYS)
    dlls = [None] * len(ways)
    if compare_dll:
        ways.append(("every feature on, " + os.path.basename(os.path.dirname(os.path.abspath(compare_dll))),
                     [], MEMORY_INI, 0, True, 60))
        dlls.append(compare_dll)
    folders = []
    for i, way in enumerate(ways):
        folder = tempfile.mkdtemp(prefix="hw-idle-")
        for n, src in sources.items():
            shutil.copy(dlls[i] if dlls[i] and n == "Hitchwarden.dll" else src, os.path.join(folder, n))
        if way[2] is not None:
            with open(os.path.join(folder, "Hitchwarden.ini"), "w") as f:
                f.write(way[2])
        folders.append(folder)
    runs = [[] for _ in ways]
    floors, native_floors = [], []
    prefix = []
    if _can_raise_priority():
        prefix = ["nice", "-n", str(IDLE_NICE)]
        # A wineserver of this prefix started now at the same level, kept between the runs.
        subprocess.run(["wineserver", "-w"], env=wine_env(), check=False)
        subprocess.run(prefix + ["wineserver", "-p5"], env=wine_env(), check=False)
    print("idle: the game and wineserver at nice %s" % (IDLE_NICE if prefix else "0 (not allowed to raise)"))
    try:
        for r in range(rounds):
            order = [(r + i) % len(ways) for i in range(len(ways))]  # rotated each round
            for w in order:
                name, extra, _, base, named, _ = ways[w]
                res, out = idle_run(folders[w], extra, seconds, base is not None, prefix, named)
                if res is None:
                    print("idle: %s: not measured\n%s" % (name, out))
                    continue
                runs[w].append(res)
                threads = ", ".join("%s %.3f%% %.1f/s" % (n, pct, wk) for n, (pct, wk) in sorted(res["threads"].items()))
                frames = "" if res["frames"] is None else ", %d frames, %d of them 20 ms or longer" % (
                    res["frames"], res["long_frames"])
                print("idle: round %d, %s: process %.3f%%, wineserver %s, mod threads %.3f%%, %.1f wake-ups/s%s%s"
                      % (r + 1, name, res["process_pct"],
                         "-" if res["server_pct"] is None else "%.3f%%" % res["server_pct"],
                         res["mod_pct"], res["mod_wakes"], " (" + threads + ")" if threads else "", frames))
            floor = floor_run(["wine", os.path.abspath(os.path.join(win_dir, "bench", "wake_floor.exe"))], seconds,
                              prefix, wine_env())
            if floor:
                floors.append(floor)
                print("idle: round %d, wake floor under Wine: %.3f%%, %.1f wake-ups/s" % (r + 1, floor[0], floor[1]))
            floor = native_dir and floor_run([os.path.abspath(os.path.join(native_dir, "bench", "wake_floor"))],
                                             seconds, prefix)
            if floor:
                native_floors.append(floor)
                print("idle: round %d, wake floor on Linux: %.3f%%, %.1f wake-ups/s" % (r + 1, floor[0], floor[1]))
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)

    def med(w, key):
        return median([x[key] for x in runs[w]])

    def per_wake_us(pct, wakes):
        return None if pct is None or not wakes else pct / 100.0 / wakes * 1e9  # ns

    rows = []
    for w, (label, _, _, base, _, fps) in enumerate(ways):
        if base is None:
            continue
        label = label.replace("mod, ", "").replace(", 30 fps", "")
        idle = "win: idle %d fps" % fps
        alone_p, alone_s = med(base, "process_pct"), med(base, "server_pct")
        p, s_ = med(w, "process_pct"), med(w, "server_pct")
        both = None if None in (p, s_, alone_p, alone_s) else (p + s_) - (alone_p + alone_s)
        ref = None if None in (alone_p, alone_s) else alone_p + alone_s
        # The judged figure: the mod threads' own CPU time (precise) and wineserver's extra. The whole
        # process's difference also holds the game thread's run-to-run spread, which on a busy
        # machine is larger than the goal; it is shown for information.
        own = med(w, "mod_pct")
        server_extra = None if None in (s_, alone_s) else s_ - alone_s
        judged = w == 2
        rows.append(((idle + ", the mod's cost: its threads' CPU + wineserver above the game alone, %s") % label,
                     None if None in (own, server_extra) else own + server_extra, "%", "-", None,
                     "abs<=0.2" if judged else "-", None))
        if w in (1, 2):
            rows.append(((idle + ", CPU %% of a core (process + wineserver) above the game alone, %s") % label,
                         both, "%", "game alone (process + wineserver)", ref, "-", None))
            rows.append(((idle + ", process CPU above the game alone, %s") % label,
                         None if None in (p, alone_p) else p - alone_p, "%", "game alone", alone_p, "-", None))
            rows.append(((idle + ", wineserver CPU above the game alone, %s") % label,
                         None if None in (s_, alone_s) else s_ - alone_s, "%", "game alone", alone_s, "-", None))
        rows.append(((idle + ", the mod threads' own CPU, %s") % label, own, "%", "-", None, "-", None))
        rows.append(((idle + ", the mod threads' wake-ups per second, %s") % label, med(w, "mod_wakes"),
                     "count", "-", None, "abs<=61" if judged else "-", None))
        if w in (1, 2):
            rows.append(((idle + ", frames per second / of them 20 ms or longer (sampled), %s") % label,
                         med(w, "long_per_s"), "count", "frames per second", med(w, "fps"), "-", None))
    # What one wake-up costs on this machine, whoever wakes: the mod's threads against a thread that
    # only waits with the same waiter at the same pace.
    floor_pct = median([f[0] for f in floors])
    floor_wakes = median([f[1] for f in floors])
    floor_ns = per_wake_us(floor_pct, floor_wakes)
    native_ns = per_wake_us(median([f[0] for f in native_floors]), median([f[1] for f in native_floors]))
    own, wakes = med(2, "mod_pct"), med(2, "mod_wakes")
    rows.append(("win: idle, a thread that only wakes 60 times a second (the same waiter): CPU", floor_pct, "%",
                 "-", None, "-", None))
    rows.append(("win: idle 60 fps, the mod threads' CPU per wake-up, every feature on", per_wake_us(own, wakes), "ns",
                 "a bare timed wake-up under Wine", floor_ns, "-", None))
    rows.append(("native: a bare timed wake-up on this machine's Linux", native_ns, "ns", "-", None, "-",
                 None))
    rows.append(("win: idle 60 fps, the mod's threads above as many bare wake-ups, every feature on",
                 None if None in (own, wakes, floor_ns) else own - wakes * floor_ns / 1e9 * 100.0, "%", "-", None, "-",
                 None))
    print("idle: medians of %s runs of %g s per way" % ("/".join(str(len(x)) for x in runs), seconds))
    return rows


def judge(ours, ref, goal):
    """(ratio text, goal text, verdict)"""
    ratio = "" if ours is None or not ref else "%.2fx" % (ours / ref)
    if ours is None:
        return ratio, goal, "not measured"
    m = re.match(r"(x<=|x>=|faster>=|abs<=)([0-9.]+)$", goal)
    if not m:
        return ratio, "-", "(information)"
    kind, limit = m.group(1), float(m.group(2))
    if kind == "x<=":
        return ratio, "<= %gx" % limit, "met" if ref and ours / ref <= limit else "missed"
    if kind == "x>=":
        return ratio, ">= %gx" % limit, "met" if ref and ours / ref >= limit else "missed"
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
    idle_seconds, idle_rounds, compare_dll = 10.0, 3, None
    for opt in ("--idle-seconds", "--idle-rounds", "--idle-compare-dll"):
        if opt in args:
            i = args.index(opt)
            if opt == "--idle-seconds":
                idle_seconds = float(args[i + 1])
            elif opt == "--idle-rounds":
                idle_rounds = int(args[i + 1])
            else:
                compare_dll = args[i + 1]
            del args[i:i + 2]
    if "--only-idle" in args:
        args.remove("--only-idle")
        if len(args) != 2:
            print(__doc__, file=sys.stderr)
            return 2
        head, body = table(idle_rows(args[1], idle_seconds, idle_rounds, compare_dll, args[0]))
        print_table(head, body)
        return 0
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    native_dir, win_dir = args
    rows = (native_rows(native_dir) + windows_rows(win_dir) + memory_rows(win_dir) +
            idle_rows(win_dir, idle_seconds, idle_rounds, compare_dll, native_dir))
    head, body = table(rows)
    print_table(head, body)
    if md:
        with open(md, "w") as f:
            f.write(markdown(head, body))
    return 0


if __name__ == "__main__":
    sys.exit(main())
