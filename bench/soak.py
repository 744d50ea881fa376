#!/usr/bin/env python3
"""Ten minutes of kettlemoor with a one-second WAV, so the music is refilled
every second: peak RSS must be flat after the first minute and a report
must come every second. Beside it, soak_queue drives the music unit as
the frame loop does and checks the stream never holds more than a copy
past its two-second floor.
SOAK_SECONDS shortens the run."""
import os
import re
import subprocess
import sys
import tempfile
import time
import wave

from common import BUILD, ROOT, App, Screen

SECONDS = int(os.environ.get("SOAK_SECONDS", "600"))


def one_second_wav(path):
    with wave.open(os.path.join(ROOT, "assets", "music.wav"), "rb") as source:
        params = source.getparams()
        frames = source.readframes(params.framerate)
    with wave.open(path, "wb") as out:
        out.setparams(params)
        out.writeframes(frames)


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        music = os.path.join(tmp, "music.wav")
        one_second_wav(music)
        screen = Screen(1920, 1080)
        app = App(screen, assets={"music.wav": music, "shader.frag": os.path.join(ROOT, "assets", "shader.frag")})
        queue = subprocess.Popen([os.path.join(BUILD, "soak_queue"), str(SECONDS)],
                                 cwd=os.path.join(app.dir, "wd"), stdout=subprocess.PIPE, text=True)
        samples = []
        try:
            while time.monotonic() - app.started < SECONDS:
                time.sleep(5)
                samples.append((time.monotonic() - app.started, rss_kib(app.process.pid, "VmRSS"),
                                rss_kib(app.process.pid, "VmHWM")))
            app.close_request()
            status = app.wait(30)
            queue_report = queue.communicate(timeout=60)[0].strip()
        finally:
            app.close()
            screen.close()

    seconds = [int(s) for s in re.findall(rb"Time : (\d+)\|", app.output)]
    after_minute = [s for s in samples if s[0] >= 60]
    print(f"exit status {status}; soak_queue exit {queue.returncode}: {queue_report}")
    print(f"reports: {len(seconds)}, seconds {seconds[0]}..{seconds[-1]}, "
          f"consecutive: {seconds == list(range(1, len(seconds) + 1))}")
    print(f"RSS at 1 min {after_minute[0][1] / 1024:.1f} MiB, at end {samples[-1][1] / 1024:.1f} MiB; "
          f"peak (VmHWM) at 1 min {after_minute[0][2] / 1024:.1f} MiB, at end {samples[-1][2] / 1024:.1f} MiB")
    flat = samples[-1][2] - after_minute[0][2] <= 1024
    ok = status == 0 and queue.returncode == 0 and seconds == list(range(1, len(seconds) + 1)) and flat
    print("soak passed" if ok else "soak FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
