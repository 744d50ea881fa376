#!/usr/bin/env python3
"""Measures the music's recovery when the sound system changes under the
running show, and how the picture fares meanwhile; appends its table to
RESULTS.md (bench.py writes the rest first).

The shipped show plays to a real PulseAudio, run as an ordinary process in
a private runtime directory with two pipe sinks, the timing hooks preloaded
(bench/hooks.c). Each round: the default sink switched (time until the
music is on the new one), the server killed for SERVER_GONE seconds, then
started again (time until the music is back). The frames come from the
swap times the hooks record: the median and the longest frame of a stretch
with nothing happening against the longest frame while no server runs and
while it comes back.
"""
import array
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

from common import BUILD, ROOT, App, Screen
from harness import wait_until

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
SERVER_GONE = 6.0
HOOKS = os.path.join(BUILD, "libbench_hooks.so")
RATE, FRAME = 48000, 8
# The SDL calls the frame loop makes for the music (the refill, the events,
# starting and collecting the worker that opens a device); the worker's own
# calls are other names.
MAIN_THREAD_CALLS = {"SDL_PutAudioStreamData", "SDL_GetAudioStreamQueued", "SDL_PollEvent",
                     "SDL_CreateThreadRuntime", "SDL_WaitThread"}


class Server:
    """PulseAudio with the pipe sinks kettle (the default) and other."""

    def __init__(self, runtime):
        self.runtime = runtime
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime)
        self.env.pop("DISPLAY", None)
        self.process = None

    def fifo(self, name):
        return os.path.join(self.runtime, f"{name}.fifo")

    def start(self):
        sink = f"format=float32le rate={RATE} channels=2"
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "-L", "module-native-protocol-unix",
             "-L", f"module-pipe-sink file={self.fifo('kettle')} sink_name=kettle {sink}",
             "-L", f"module-pipe-sink file={self.fifo('other')} sink_name=other {sink}",
             "--log-target=stderr", "--log-level=error"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                   10, "the sound server")
        self.pactl("set-default-sink", "kettle")

    def pactl(self, *args):
        subprocess.run(["pactl", *args], env=self.env, capture_output=True, check=True)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Sink:
    """Drains a sink's pipe at the pace of real time and notes when sound
    arrives."""

    def __init__(self, fifo):
        self.heard = []  # times of reads that carried sound
        self.done = threading.Event()
        wait_until(lambda: os.path.exists(fifo), 10, "the sink's pipe")
        self.pipe = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        start, count = time.monotonic(), 0
        while not self.done.is_set():
            due = count + (time.monotonic() - start + 0.05) * RATE * FRAME
            chunk = None
            if count < due:
                try:
                    chunk = os.read(self.pipe, min(65536, int(due - count) // FRAME * FRAME + FRAME))
                except BlockingIOError:
                    pass
            if chunk:
                count += len(chunk)
                if any(abs(v) > 1e-4 for v in array.array("f", chunk[:len(chunk) // 4 * 4])):
                    self.heard.append(time.monotonic())
                continue
            if chunk == b"":
                start, count = time.monotonic(), 0
            time.sleep(0.002)

    def sound_since(self, t):
        return next((h for h in self.heard if h >= t), None)

    def close(self):
        self.done.set()
        self.thread.join(5)
        os.close(self.pipe)


def one_round(workdir):
    runtime = tempfile.mkdtemp(prefix="kettlemoor-bench-pulse-")
    server = Server(runtime)
    screen = Screen(1920, 1080)
    sinks = []
    app = None
    log = os.path.join(workdir, f"events-{time.monotonic_ns()}.log")
    try:
        server.start()
        sinks = [Sink(server.fifo("kettle")), Sink(server.fifo("other"))]
        env = {"XDG_RUNTIME_DIR": runtime, "HOME": runtime, "SDL_AUDIO_DRIVER": None,
               "SDL_AUDIO_DEVICE_SAMPLE_FRAMES": "4096", "LD_PRELOAD": HOOKS, "KETTLEMOOR_BENCH_LOG": log}
        app = App(screen, assets={"shader.vert": os.path.join(ROOT, "assets", "shader.vert"),
                                  "shader.frag": os.path.join(ROOT, "assets", "shader.frag"),
                                  "music.wav": os.path.join(ROOT, "assets", "music.wav")}, env=env)
        app.wait_output(rb"Time : 9\|", 60)
        wait_until(lambda: sinks[0].sound_since(0), 10, "the music")
        # As long a stretch with nothing happening, for comparison.
        calm = time.monotonic()
        time.sleep(SERVER_GONE)
        switched = time.monotonic()
        server.pactl("set-default-sink", "other")
        moved = wait_until(lambda: sinks[1].sound_since(switched), 10, "the music on the new default") - switched
        time.sleep(2)
        for sink in sinks:
            sink.close()
        sinks = []
        killed = time.monotonic()
        server.kill()
        time.sleep(SERVER_GONE)
        returned = time.monotonic()
        server.start()
        server.pactl("set-default-sink", "other")
        sinks = [Sink(server.fifo("other"))]
        back = wait_until(lambda: sinks[0].sound_since(returned), 30, "the music after the return") - returned
        time.sleep(2)
        ended = time.monotonic()
        app.close_request()
        status = app.wait(30)
    finally:
        for sink in sinks:
            sink.close()
        if app is not None:
            app.close()
        server.kill()
        screen.close()
        shutil.rmtree(runtime, ignore_errors=True)
    if status != 0:
        raise RuntimeError(f"kettlemoor exited with {status}")
    swaps, music = [], []
    with open(log) as f:
        for line in f:
            name, enter, exit_ = line.split()
            if name == "glfwSwapBuffers":
                swaps.append(float(exit_))
            elif name in MAIN_THREAD_CALLS:
                music.append((float(enter), float(exit_)))
    os.remove(log)
    frames = list(zip(swaps, swaps[1:]))

    def longest(start, end):
        return max(b - a for a, b in frames if start <= b and a <= end)

    def longest_music(start, end):
        """The most time one frame spent in SDL calls for the music."""
        return max(sum(x - n for n, x in music if a <= n < b) for a, b in frames if start <= b and a <= end)

    steady = [b - a for a, b in frames if calm <= a and b <= switched]
    return {"move": moved, "back": back, "median": statistics.median(steady), "calm": longest(calm, switched),
            "gone": longest(killed, returned), "return": longest(returned, ended),
            "music_calm": longest_music(calm, switched), "music_recovery": longest_music(killed, ended)}


def spread(runs, key, scale=1000.0):
    values = sorted(r[key] * scale for r in runs)
    return f"{statistics.median(values):.1f} ({values[0]:.1f}–{values[-1]:.1f})"


def main():
    runs = []
    with tempfile.TemporaryDirectory() as workdir:
        for round_ in range(ROUNDS):
            print(f"round {round_ + 1}/{ROUNDS}: sound system changes", flush=True)
            runs.append(one_round(workdir))
    median = statistics.median(r["median"] for r in runs)
    lines = [
        "",
        "## The sound system changing under the show",
        "",
        f"Method: `bench/recovery.py` (run by `bench/run`); {ROUNDS} rounds of the shipped show against a real "
        f"PulseAudio with two pipe sinks: the default sink switched, then the server killed for {SERVER_GONE:.0f} s "
        "and started again. Times to the first sound the new sink's pipe gives out (the pipe adds up to 170 ms); "
        "frames from the swap times the hooks record.",
        "",
        "| figure | value (ms) | against |",
        "| --- | --- | --- |",
        f"| default sink switched: music on the new sink after | {spread(runs, 'move')} | within 2000 |",
        f"| server back: music back after | {spread(runs, 'back')} | within 5000 |",
        f"| median frame, {SERVER_GONE:.0f} s with nothing happening | {spread(runs, 'median')} | |",
        f"| longest frame in those {SERVER_GONE:.0f} s | {spread(runs, 'calm')} | "
        f"{statistics.median(r['calm'] for r in runs) / median:.2f} × the median frame |",
        f"| longest frame while no server runs | {spread(runs, 'gone')} | "
        f"{statistics.median(r['gone'] for r in runs) / median:.2f} × the median frame |",
        f"| longest frame while the server comes back, to 2 s after the music | {spread(runs, 'return')} | "
        f"{statistics.median(r['return'] for r in runs) / median:.2f} × the median frame |",
        f"| most a frame spent in the music's SDL calls, nothing happening | {spread(runs, 'music_calm')} | |",
        f"| most a frame spent in the music's SDL calls, server gone to 2 s after the music is back | "
        f"{spread(runs, 'music_recovery')} | includes the put that resumes the music and the whole copy after it |",
    ]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "a") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
