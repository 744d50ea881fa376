#!/usr/bin/env python3
"""The same program as an X11 client of Xvfb and as a Wayland client of a
headless sway, both 1920x1080 on this machine's software GL, into
bench/RESULTS-wayland.md: the frame rate (the median of the once-a-second
reports from second 3 to 10) and the start-up time (from starting the
process to its start-up lines, written just before the first frame: audio,
window, context and shaders). Runs alternate between the two so drifting
load falls on both alike. The compositor is the end-to-end suite's."""
import os
import platform
import re
import statistics
import subprocess

from common import BUILD, ROOT, App, Screen

os.environ.setdefault("KETTLEMOOR_SEND_KEYS", os.path.join(BUILD, "tests", "send_keys"))
os.environ.setdefault("KETTLEMOOR_CAPTURE", os.path.join(BUILD, "kettlemoor-capture"))
from test_wayland import Sway  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SIZE = (1920, 1080)
SHADERS = {"shader.vert": os.path.join(ROOT, "assets", "shader.vert"),
           "shader.frag": os.path.join(ROOT, "assets", "shader.frag")}


def measure(screen=None, env=None):
    app = App(screen, assets=SHADERS, env=env, stderr=subprocess.DEVNULL)
    try:
        lines = app.wait_output(rb"shaderID:-?\d+\r\n", timeout=180)
        started = app.arrival(lines.end()) - app.started
        app.wait_output(rb"Time : 10\|FPS : \d+\r\n", timeout=180)
        app.process.terminate()
        app.wait(dies_of=15)
        fps = {int(s): int(n) for s, n in re.findall(rb"Time : (\d+)\|FPS : (\d+)", app.output)}
        return statistics.median(n for s, n in fps.items() if 3 <= s <= 10), started
    finally:
        app.close()


def glfw_version():
    config = "/opt/kettlemoor-glfw-shared/lib/cmake/glfw3/glfw3ConfigVersion.cmake"
    with open(config) as f:
        return re.search(r'PACKAGE_VERSION "([^"]+)"', f.read())[1]


def main():
    load = os.getloadavg()[1]
    sway = Sway(SIZE)
    runs = {"x11": [], "wayland": []}
    try:
        for _ in range(ROUNDS):
            screen = Screen(*SIZE)
            try:
                runs["x11"].append(measure(screen))
            finally:
                screen.close()
            runs["wayland"].append(measure(env=sway.env()))
    finally:
        sway.close()

    def cell(kind, index, scale, digits):
        values = [run[index] * scale for run in runs[kind]]
        return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"
    cpu = platform.processor() or platform.machine()
    with open(os.path.join(ROOT, "bench", "RESULTS-wayland.md"), "w") as out:
        out.write("# X11 and Wayland\n\n")
        out.write(f"`bench/wayland.py`: {ROUNDS} rounds, each one run under Xvfb and one under headless sway "
                  f"(pixman), {SIZE[0]}x{SIZE[1]}, the shipped shaders, GLFW {glfw_version()}, "
                  f"{os.cpu_count()} cores ({cpu}), software GL, a load average of {load:.1f} over the five "
                  f"minutes before; median (lowest–highest).\n\n")
        out.write("| | X11 (Xvfb) | Wayland (sway) |\n| --- | --- | --- |\n")
        out.write(f"| frame rate (frames a second, seconds 3–10) | {cell('x11', 0, 1, 0)} | "
                  f"{cell('wayland', 0, 1, 0)} |\n")
        out.write(f"| start-up to the first frame (ms) | {cell('x11', 1, 1000, 0)} | "
                  f"{cell('wayland', 1, 1000, 0)} |\n")
    print(open(os.path.join(ROOT, "bench", "RESULTS-wayland.md")).read())


main()
