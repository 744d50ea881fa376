#!/usr/bin/env python3
"""Measures kettlemoor against the bare reference loop and writes RESULTS.md.

Both programs run under a fresh Xvfb at 1920x1080 with the same shader and
the timing hooks preloaded (bench/hooks.c); runs alternate between the two
so drifting load on this shared machine falls on both alike. kettlemoor
plays through SDL's dummy driver: the machine has no sound card.
"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

from common import BUILD, ROOT, App, Screen

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SECONDS = 10
HOOKS = os.path.join(BUILD, "libbench_hooks.so")
SHIPPED = os.path.join(ROOT, "assets", "shader.frag")
VERTEX = os.path.join(ROOT, "assets", "shader.vert")
WINDOWS_EXE = os.path.join(ROOT, "build-windows", "kettlemoor.exe")
WINE_PREFIX = os.path.join(BUILD, "bench-wine-prefix")
MUSIC = os.path.join(ROOT, "assets", "music.wav")


def trivial_shader(directory):
    path = os.path.join(directory, "trivial.frag")
    with open(path, "w") as f:
        f.write("#version 330 core\nuniform vec2 viewportSize;\nuniform vec4 time;\nout vec4 c;\n"
                "void main() { c = vec4(gl_FragCoord.xy / viewportSize, fract(time.y), 1.0); }\n")
    return path


def music_seconds():
    with wave.open(MUSIC, "rb") as music:
        return music.getnframes() / music.getframerate()


def long_music(directory, seconds=180):
    """The shipped music tiled out (or cut) to the given length."""
    path = os.path.join(directory, f"music-{seconds}s.wav")
    with wave.open(MUSIC, "rb") as source:
        params = source.getparams()
        frames = source.readframes(params.nframes)
    wanted = seconds * params.framerate * params.nchannels * params.sampwidth
    data = (frames * (wanted // len(frames) + 1))[:wanted]
    with wave.open(path, "wb") as out:
        out.setparams(params)
        out.writeframes(data)
    return path, len(data)


def peak_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run(program, shader, music, workdir):
    """One run; returns the hooks' events and what was seen from outside."""
    log = os.path.join(workdir, f"events-{time.monotonic_ns()}.log")
    screen = Screen(1920, 1080)
    env = {"SDL_AUDIO_DRIVER": "dummy", "LD_PRELOAD": HOOKS, "KETTLEMOOR_BENCH_LOG": log}
    command = [os.path.join(BUILD, "bare_loop"), str(SECONDS)] if program == "bare" else None
    app = App(screen, assets={"shader.vert": VERTEX, "shader.frag": shader, "music.wav": music}, env=env,
              command=command)
    try:
        rss = None
        end = app.started + SECONDS + 0.2
        while app.process.poll() is None and time.monotonic() < end:
            rss = peak_rss_kib(app.process.pid) or rss
            time.sleep(0.1)
        if program == "kettlemoor":
            app.close_request()
        status = app.wait(30)
    finally:
        app.close()
        screen.close()
    if status != 0:
        raise RuntimeError(f"{program} exited with {status}")
    events = {}
    with open(log) as f:
        for line in f:
            name, enter, exit_ = line.split()
            events.setdefault(name, []).append((float(enter), float(exit_)))
    os.remove(log)
    first_report = None
    if program == "kettlemoor":
        first_line = app.output.find(b"Time : ")
        first_report = next(t for t, n in app.arrivals if n > first_line) - app.started
    return {"events": events, "started": app.started, "rss": rss, "first_report": first_report,
            "output": app.output}


def run_reported(command, env):
    """One run of the shipped pair judged from outside, as a user sees it:
    the frame rate the program reports over seconds 3 to 10, and the time
    from exec to its start-up lines (window, GL and shaders ready)."""
    screen = Screen(1920, 1080)
    app = App(screen, assets={"shader.vert": VERTEX, "shader.frag": SHIPPED, "music.wav": MUSIC},
              env=dict(env, SDL_AUDIO_DRIVER="dummy"), command=command)
    try:
        app.wait_output(rb"Time : 10\|FPS : \d+\r\n", 60)
        app.close_request()
        app.wait(30)
    finally:
        app.close()
        if command[0] == "wine":
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, **env), stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, **env), stderr=subprocess.DEVNULL)
        screen.close()
    counts = {int(s): int(n) for s, n in re.findall(rb"Time : (\d+)\|FPS : (\d+)", app.output)}
    started = app.arrival(app.output.index(b"shaderID:")) - app.started
    return {"fps": statistics.mean(counts[s] for s in range(3, 11)), "startup": started}


def wine_rows():
    """The Windows build under Wine against the Linux build, alternating."""
    if not os.path.exists(WINDOWS_EXE):
        return []
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), WINE_PREFIX], check=True)
    wine_env = {"WINEPREFIX": WINE_PREFIX, "WINEDEBUG": "-all"}
    linux, windows = [], []
    for round_ in range(ROUNDS):
        print(f"round {round_ + 1}/{ROUNDS}: Linux and Windows builds", flush=True)
        pair = [(linux, [os.path.join(BUILD, "kettlemoor")], {}), (windows, ["wine", WINDOWS_EXE], wine_env)]
        for results, command, env in (pair if round_ % 2 == 0 else pair[::-1]):
            results.append(run_reported(command, env))
    ratios = sorted(w["fps"] / l["fps"] for l, w in zip(linux, windows))
    ms = 1000.0
    return [
        f"| frame rate from the reports, shipped shader (FPS) | "
        f"{spread(linux, 'fps')} | {spread(windows, 'fps')} | ratio {statistics.median(ratios):.3f} "
        f"({ratios[0]:.3f}–{ratios[-1]:.3f}), reported, no budget |",
        f"| exec to start-up lines (ms) | {spread(linux, 'startup', ms)} | "
        f"{spread(windows, 'startup', ms)} | reported, no budget (Wine starts its own processes) |",
    ]


def capture_rows(shipped_fps):
    """A 1080p60 capture of the shipped show against its two parts: the
    shader drawing (the program's own frame rate, from the rows above) and
    ffmpeg encoding the same frames alone, from raw frames on disk."""
    capture = os.path.join(BUILD, "kettlemoor-capture")
    work = tempfile.mkdtemp(prefix="kettlemoor-bench-capture-")
    os.mkdir(os.path.join(work, "wd"))
    os.symlink(os.path.join(ROOT, "assets"), os.path.join(work, "assets"))
    screen = Screen(640, 480)
    rendered, encoded = [], []
    frames = 300
    try:
        for round_ in range(ROUNDS):
            print(f"round {round_ + 1}/{ROUNDS}: capture", flush=True)
            video = os.path.join(work, "capture.mp4")
            start = time.monotonic()
            subprocess.run([capture, "--duration", "5", "--output", video], cwd=os.path.join(work, "wd"),
                           env=dict(os.environ, **screen.env()), check=True, capture_output=True)
            rendered.append({"fps": frames / (time.monotonic() - start)})
            raw = os.path.join(work, "frames.rgba")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgba", raw],
                           check=True)
            start = time.monotonic()
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "1920x1080",
                            "-r", "60", "-i", raw, "-vf", "vflip", "-c:v", "libx264", "-preset", "veryfast",
                            "-crf", "18", "-pix_fmt", "yuv420p", "-f", "mp4", os.path.join(work, "again.mp4")],
                           check=True)
            encoded.append({"fps": frames / (time.monotonic() - start)})
    finally:
        screen.close()
        shutil.rmtree(work, ignore_errors=True)
    both = 1.0 / (1.0 / shipped_fps + 1.0 / median_of(encoded, "fps"))
    return [
        f"| 1080p60 capture, shipped show (frames rendered a second) | {spread(rendered, 'fps')} | – | "
        f"{median_of(rendered, 'fps') / both:.3f} of the {both:.1f} that drawing ({shipped_fps:.1f}) and encoding "
        f"alone ({median_of(encoded, 'fps'):.1f}) allow one after the other |",
    ]


def figures(result):
    e, t0 = result["events"], result["started"]
    clock0 = e["glfwInit"][0][0]
    swaps = [x for _, x in e["glfwSwapBuffers"]]
    counted = [s for s in swaps if 2.0 <= s - clock0 < SECONDS]
    intervals = [b - a for a, b in zip(swaps, swaps[1:]) if a - clock0 >= 2.0]
    procs = e["glfwGetProcAddress"]
    f = {
        "fps": (len(counted) - 1) / (counted[-1] - counted[0]),
        "first_frame": swaps[0] - t0,
        "first_report": result["first_report"],
        "gl_loading": procs[-1][1] - procs[0][0],
        "window": e["glfwCreateWindow"][0][1] - e["glfwInit"][0][0],
        "shader_first_draw": e["glfwSwapBuffers"][0][0] - procs[-1][1],
        "median_frame": statistics.median(intervals),
        # What jitter alone does to a frame on this machine, for reading the
        # refill frame against.
        "p90_frame": statistics.quantiles(intervals, n=10)[-1],
        "rss_mib": result["rss"] / 1024,
    }
    for name, key in [("SDL_Init", "audio_init"), ("SDL_LoadWAV", "wav_decode"),
                      ("SDL_OpenAudioDeviceStream", "stream_open")]:
        if name in e:
            f[key] = e[name][0][1] - e[name][0][0]
    puts = e.get("SDL_PutAudioStreamData", []) + e.get("SDL_PutAudioStreamDataNoCopy", [])
    if puts:
        # The frame that carried each put: from the swap before it to the next.
        longest = 0.0
        for enter, _ in puts:
            before = max((s for s in swaps if s <= enter), default=None)
            after = min((s for s in swaps if s > enter), default=None)
            if before is not None and after is not None:
                longest = max(longest, after - before)
        f["refill_frame"] = longest
        f["refill_ratio"] = longest / f["median_frame"]
        f["put_time"] = max(x - n for n, x in puts)
    # The music enters in the frame after the report of second 6, so the
    # report of second 7 counts the frames of the second it starts in.
    start = re.search(rb"Time : 7\|FPS : (\d+)", result.get("output") or b"")
    if start:
        f["start_frames"] = int(start.group(1))
    return f


def median_of(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else float("nan")


def spread(runs, key, scale=1.0, unit="", digits=1):
    values = sorted(r[key] * scale for r in runs if r.get(key) is not None)
    return f"{statistics.median(values):.{digits}f}{unit} ({values[0]:.{digits}f}–{values[-1]:.{digits}f})"


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    mesa = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libgl1-mesa-dri"],
                          capture_output=True, text=True).stdout
    return (f"{cpu}, {os.cpu_count()} cores, {memory / 1048576:.0f} GiB; {platform.platform()}; "
            f"Xvfb with Mesa llvmpipe {mesa}; SDL3 dummy audio driver")


def sdl_version(program):
    """The SDL3 the program loads, from the library file the loader picks."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    path = next((line.split("=>")[1].split()[0] for line in linked.splitlines() if "libSDL3.so" in line), None)
    match = re.search(r"libSDL3\.so\.0\.(\d+)\.(\d+)$", os.path.realpath(path)) if path else None
    return f"3.{match.group(1)}.{match.group(2)}" if match else "unknown"


MUSIC_HEADING = "## Music with a long song"


def verdict(met):
    return "met" if met else "**missed**"


def music_rows():
    """What a long song costs the picture and the memory: the 3-minute WAV
    against the bare loop, and the second the music starts in with a 3-minute
    and a 3-second WAV (trivial shader, where a stalled frame shows most)."""
    runs = {"long": [], "bare": [], "start_long": [], "start_short": []}
    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as workdir:
        trivial = trivial_shader(workdir)
        long_wav, decoded = long_music(workdir, 180)
        short_wav, _ = long_music(workdir, 3)
        plan = [("long", "kettlemoor", SHIPPED, long_wav), ("bare", "bare", SHIPPED, long_wav),
                ("start_long", "kettlemoor", trivial, long_wav), ("start_short", "kettlemoor", trivial, short_wav)]
        for round_ in range(ROUNDS):
            for key, program, shader, music in (plan if round_ % 2 == 0 else plan[::-1]):
                print(f"round {round_ + 1}/{ROUNDS}: {program}, {key}", flush=True)
                runs[key].append(figures(run(program, shader, music, workdir)))
    load_after = os.getloadavg()[0]
    k, ms = runs["long"], 1000.0
    mib = decoded / 1048576
    rss_budget = median_of(runs["bare"], "rss_mib") + mib + 64
    ratio = median_of(k, "refill_ratio")
    starts = sorted(x["start_frames"] / y["start_frames"] for x, y in zip(runs["start_long"], runs["start_short"]))
    return [
        MUSIC_HEADING,
        "",
        f"SDL3 {sdl_version(os.path.join(BUILD, 'kettlemoor'))}; {ROUNDS} alternating rounds of {SECONDS} s runs "
        "per row, medians with the range in brackets. The music enters about 6 s in, so each run holds the "
        "first two puts of whole copies, in consecutive frames. The machine's load average (1 minute) was "
        f"{load_before:.1f} at the start and {load_after:.1f} at the end; on a loaded machine frames vary "
        "so much that one long frame carrying a refill says little.",
        "",
        "| figure | kettlemoor | bare loop | budget |",
        "| --- | --- | --- | --- |",
        f"| peak RSS, 3-minute WAV ({mib:.1f} MiB decoded) (MiB) | {spread(k, 'rss_mib')} | "
        f"{spread(runs['bare'], 'rss_mib')} | ≤ {rss_budget:.1f} (bare + 1 × decoded + 64): "
        f"{verdict(median_of(k, 'rss_mib') <= rss_budget)} |",
        f"| longest frame carrying a refill, 3-minute WAV (ms) | {spread(k, 'refill_frame', ms)} | – | "
        f"{spread(k, 'refill_ratio', digits=2)} × the median frame {spread(k, 'median_frame', ms)}, per run; "
        f"≤ 1.25 ×: {verdict(ratio <= 1.25)}; for scale, the 90th-percentile frame "
        f"{spread(k, 'p90_frame', ms)} |",
        f"| longest single put of a whole copy (ms) | {spread(k, 'put_time', ms, digits=3)} | – | |",
        f"| frames in the second the music starts, trivial shader: 3-minute WAV | "
        f"{spread(runs['start_long'], 'start_frames')} | – | 3-second WAV {spread(runs['start_short'], 'start_frames')}; "
        f"ratio {statistics.median(starts):.3f} ({starts[0]:.3f}–{starts[-1]:.3f}), reported, no budget |",
    ]


def write_music_section(rows):
    """Puts the music section in place of the one in RESULTS.md, keeping the rest."""
    path = os.path.join(ROOT, "bench", "RESULTS.md")
    with open(path) as f:
        text = f.read()
    if MUSIC_HEADING in text:
        text = text[:text.index(MUSIC_HEADING)]
    text = text.rstrip("\n") + "\n\n" + "\n".join(rows) + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    if sys.argv[1:] == ["--music"]:
        rows = music_rows()
        write_music_section(rows)
        print("\n".join(rows))
        return
    with tempfile.TemporaryDirectory() as workdir:
        trivial = trivial_shader(workdir)
        shaders = {"shipped": SHIPPED, "trivial": trivial}
        results = {(p, s): [] for p in ("kettlemoor", "bare") for s in shaders}
        for round_ in range(ROUNDS):
            order = ["kettlemoor", "bare"] if round_ % 2 == 0 else ["bare", "kettlemoor"]
            for name, shader in shaders.items():
                for program in order:
                    print(f"round {round_ + 1}/{ROUNDS}: {program}, {name}", flush=True)
                    results[(program, name)].append(figures(run(program, shader, MUSIC, workdir)))

    wine = wine_rows()
    k = lambda s: results[("kettlemoor", s)]  # noqa: E731
    b = lambda s: results[("bare", s)]  # noqa: E731
    ms = 1000.0
    # Each round's two runs sit side by side in time, so their ratio cancels
    # most of the machine's drift; the table gives the median of the ratios.
    ratios = {s: sorted(x["fps"] / y["fps"] for x, y in zip(k(s), b(s))) for s in shaders}
    startup_budget = median_of(b("shipped"), "first_frame") + median_of(k("shipped"), "wav_decode") + 0.050

    lines = [
        "# Benchmark results",
        "",
        f"Machine: {machine()}.",
        f"Method: `bench/run`; {ROUNDS} alternating rounds of {SECONDS} s runs per row, medians with the range "
        "in brackets; frame rate over seconds 2 to 10 of each run, from the swap times the hooks record; "
        "frame-rate ratios are taken per round, between the two runs of that round.",
        "",
        "| figure | kettlemoor | bare loop | ratio or budget |",
        "| --- | --- | --- | --- |",
    ]
    for s in shaders:
        lines.append(f"| frame rate, {s} shader (FPS) | {spread(k(s), 'fps')} | {spread(b(s), 'fps')} | "
                     f"{statistics.median(ratios[s]):.3f} ({ratios[s][0]:.3f}–{ratios[s][-1]:.3f}) "
                     f"(budget ≥ 0.98: {verdict(statistics.median(ratios[s]) >= 0.98)}) |")
    shipped = median_of(k("shipped"), "fps")
    lines.append(f"| frame rate of the shipped show at 1920x1080 (FPS) | {spread(k('shipped'), 'fps')} | – | "
                 f"floor ≥ 30: {verdict(shipped >= 30.0)} |")
    lines += [
        f"| exec to first frame (ms) | {spread(k('shipped'), 'first_frame', ms)} | "
        f"{spread(b('shipped'), 'first_frame', ms)} | budget ≤ {startup_budget * ms:.1f} "
        f"(bare + WAV decode + 50): {verdict(median_of(k('shipped'), 'first_frame') <= startup_budget)} |",
        f"| exec to first report line (ms) | {spread(k('shipped'), 'first_report', ms)} | – | "
        "due after the first frame drawn past 1 s of the clock |",
        f"| of which audio start-up, `SDL_Init` (ms) | {spread(k('shipped'), 'audio_init', ms)} | – | |",
        f"| of which WAV decode, {music_seconds():.0f} s music (ms) | {spread(k('shipped'), 'wav_decode', ms)} | – | |",
        f"| of which stream open (ms) | {spread(k('shipped'), 'stream_open', ms)} | – | |",
        f"| of which GLFW init and window (ms) | {spread(k('shipped'), 'window', ms)} | "
        f"{spread(b('shipped'), 'window', ms)} | |",
        f"| of which GL loading (ms) | {spread(k('shipped'), 'gl_loading', ms)} | "
        f"{spread(b('shipped'), 'gl_loading', ms)} | |",
        f"| of which shader compile, quad and first draw (ms) | {spread(k('shipped'), 'shader_first_draw', ms)} | "
        f"{spread(b('shipped'), 'shader_first_draw', ms)} | |",
    ]
    lines += capture_rows(median_of(k("shipped"), "fps"))
    if wine:
        lines += ["", "| figure | Linux build | Windows build under Wine | ratio |", "| --- | --- | --- | --- |"]
        lines += wine
    lines += [""] + music_rows()
    text = "\n".join(lines) + "\n"
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
