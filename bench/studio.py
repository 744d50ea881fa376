#!/usr/bin/env python3
"""Measures the studio: how long a save takes to reach the screen, and what
reloading a three-minute WAV costs the frames around it.

The studio runs under Xvfb at 1920x1080 with the timing hooks preloaded
(bench/hooks.c) and SDL's dummy audio driver, on a probe shader whose blue
channel each save changes; the screen is read from outside until the new
blue shows."""
import os
import shutil
import statistics
import sys
import tempfile
import time

from Xlib import X

from bench import long_music
from common import BUILD, ROOT, App, Screen

HOOKS = os.path.join(BUILD, "libbench_hooks.so")
STUDIO = os.path.join(BUILD, "kettlemoor-studio")
VERTEX = os.path.join(ROOT, "tests", "fixtures", "probe.vert")
with open(os.path.join(ROOT, "tests", "fixtures", "studio", "probe_time.frag")) as template:
    PROBE = template.read()
SAVES = 20


def blue(screen):
    image = screen.root.get_image(200, 200, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    return image.data[0]


def save_to_picture(app, screen):
    """Seconds from each save's close to the first screen read showing it."""
    frag = app.asset("shader.frag")
    times = []
    for n in range(SAVES):
        mark = 10 + 10 * n
        # Written beside and renamed over, as most editors save.
        with open(frag + ".tmp", "w") as out:
            out.write(PROBE.replace("MARK", f"{mark}.0"))
        os.replace(frag + ".tmp", frag)
        saved = time.monotonic()
        while blue(screen) != mark:
            if time.monotonic() - saved > 10:
                raise RuntimeError(f"save {n} never reached the screen: {app.output[-300:]!r}")
            time.sleep(0.001)
        times.append(time.monotonic() - saved)
        # Settle between saves, as an author would.
        time.sleep(0.3)
    return times


def wav_reload(app, workdir, log):
    """The longest frame from the WAV's save until a second after the new
    music took over, against the median frame of the second before."""
    path, _ = long_music(workdir, 180)
    time.sleep(2.5)
    before = len(app.output)
    saved = time.monotonic()
    os.replace(path, app.asset("music.wav"))
    app.wait_output(rb"reloaded music\.wav\r\n")
    taken = app.arrival(app.output.index(b"reloaded music.wav\r\n", before) + len(b"reloaded music.wav\r\n"))
    time.sleep(1.0)
    return saved, taken


def main():
    if not os.path.exists(HOOKS) or not os.path.exists(STUDIO):
        sys.exit(f"build {BUILD} first (bench/setup)")
    workdir = tempfile.mkdtemp(prefix="kettlemoor-bench-studio-")
    log = os.path.join(workdir, "events.log")
    screen = Screen(1920, 1080)
    env = {"SDL_AUDIO_DRIVER": "dummy", "LD_PRELOAD": HOOKS, "KETTLEMOOR_BENCH_LOG": log}
    app = App(screen, assets={"shader.vert": VERTEX, "shader.frag": lambda p: open(p, "w").write(
        PROBE.replace("MARK", "5.0"))}, env=env, command=[STUDIO, "--at", "10"])
    try:
        app.wait_output(rb"loaded shader\.vert and shader\.frag\r\n")
        time.sleep(1.0)
        saves = save_to_picture(app, screen)
        saved, taken = wav_reload(app, workdir, log)
        screen.key("key", "Escape")
        status = app.wait(30)
    finally:
        app.close()
        screen.close()
    if status != 0:
        sys.exit(f"the studio exited with {status}")
    swaps = []
    with open(log) as f:
        for line in f:
            name, _, exit_ = line.split()
            if name == "glfwSwapBuffers":
                swaps.append(float(exit_))
    shutil.rmtree(workdir, ignore_errors=True)
    if not swaps:
        sys.exit(f"no frames in the hooks' log; is {HOOKS} preloaded?")
    frames = list(zip(swaps, swaps[1:]))
    # A quiet stretch as long as the reload's, for the frames this busy
    # machine takes anyway.
    span = taken + 1.0 - saved
    quiet = [b - a for a, b in frames if saved - span <= a and b < saved]
    reload = [b - a for a, b in frames if b >= saved and a <= taken + 1.0]
    worst = max((f for f in frames if f[1] >= saved and f[0] <= taken + 1.0), key=lambda f: f[1] - f[0])
    print(f"save to picture over {SAVES} saves: median {statistics.median(saves) * 1000:.0f} ms, "
          f"worst {max(saves) * 1000:.0f} ms")
    print(f"three-minute WAV: saved to taken over {(taken - saved) * 1000:.0f} ms; from the save to a second "
          f"after: median frame {statistics.median(reload) * 1000:.1f} ms, longest {max(reload) * 1000:.1f} ms "
          f"(ending {(worst[1] - taken) * 1000:+.0f} ms from the swap); as long a stretch before: median "
          f"{statistics.median(quiet) * 1000:.1f} ms, longest {max(quiet) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
