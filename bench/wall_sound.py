"""How closely the wall's music keeps to the shared clock: the end-to-end
wall-sound test's two machines, run longer, side by side, on SDL's disk
driver at timescales 1.03 and 0.97 (4 to 5 % slow and fast). Prints, per
pace, the largest distance between the place heard and the clock over the
whole run and once the device's pace is learnt (the test's SETTLED
seconds), the largest rate adjustment the recording shows (the ramp's own
slope over each tenth of a second, against its rate), and where the ramp
breaks (a re-seek, faded to a level near 0).

    BENCH_BUILD=build BENCH_WALL_SOUND_SECONDS=600 xvfb-run -a /usr/bin/python3 bench/wall_sound.py

Not run in CI: it takes ten minutes."""
import os
import struct
import sys
import time

import common

os.environ.setdefault("KETTLEMOOR_WALL", os.path.abspath(os.path.join(common.BUILD, "kettlemoor-wall")))
from harness import FRAME, Screen  # noqa: E402
from test_wall_sound import (BUFFER, COPY_FRAMES, LEVEL, RATE, SETTLED, SoundRun, breaks,  # noqa: E402
                             place, ramp_wav)
SECONDS = float(os.environ.get("BENCH_WALL_SOUND_SECONDS", "600"))
# Each rate is read over this many frames of the recording, away from the
# wrap by this many.
SPAN = RATE // 10
WRAP_ROOM = 64


def rates(path, first_frame):
    """The ratio the music was played at over each SPAN frames from
    first_frame on, skipping spans across the loop's wrap (and the
    resampler's ringing either side of it) or a fade."""
    found = []
    size = os.path.getsize(path) // FRAME
    with open(path, "rb") as f:
        for start in range(first_frame, size - SPAN, SPAN):
            frames = []
            for at in (start, start + SPAN):
                f.seek(at * FRAME)
                frames.append(struct.unpack("<ff", f.read(FRAME)))
            if any(abs(right - LEVEL) > 0.001 for _, right in frames):
                continue
            a, b = (place(left, right) for left, right in frames)
            if WRAP_ROOM < a < b < COPY_FRAMES - WRAP_ROOM:
                found.append((b - a) / SPAN)
    return found


def first_level(path):
    """The first frame that plays the music at its level."""
    with open(path, "rb") as f:
        i = 0
        while True:
            chunk = f.read(FRAME * 4096)
            if len(chunk) < FRAME:
                return None
            for j in range(0, len(chunk) // FRAME * FRAME, FRAME):
                if abs(struct.unpack_from("<ff", chunk, j)[1] - LEVEL) < 0.001:
                    return i + j // FRAME
            i += len(chunk) // FRAME


def main():
    wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"bench-wall-ramp-{os.getpid()}.wav")
    ramp_wav(wav)
    cleanups = common.Cleanups()
    try:
        screen = Screen(320, 240)
        cleanups.addCleanup(screen.close)
        runs = [SoundRun(cleanups, screen, wav, scale) for scale in ("1.03", "0.97")]
        for run in runs:
            run.app.wait_output(rb"Time : 1\|")
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            for run in runs:
                run.sample()
            time.sleep(0.05)
        for run in runs:
            run.app.process.terminate()
            run.app.wait(dies_of=15)
        print(f"{SECONDS:.0f} s side by side, the place heard read every 0.05 s; the file runs up to "
              f"{BUFFER * 1000:.1f} ms (a buffer) ahead of the sound")
        print("pace           | samples | heard less clock, whole run | once learnt (from "
              f"{SETTLED} s)   | largest rate adjustment, whole run | once learnt")
        for run in runs:
            first = first_level(run.recording.path)
            settled_frame = first + SETTLED * RATE
            ratios = rates(run.recording.path, first)
            settled = rates(run.recording.path, settled_frame)
            whole = [gap for _, gap in run.samples]
            learnt = run.since(SETTLED)
            worst = max((sample for sample in run.samples if sample[0] >= SETTLED), key=lambda s: abs(s[1]))
            print(f"{run.name:14} | {len(whole):7} | {min(whole) * 1000:+7.1f} .. {max(whole) * 1000:+7.1f} ms "
                  f"     | {min(learnt) * 1000:+7.1f} .. {max(learnt) * 1000:+7.1f} ms | "
                  f"{max(abs(r - 1) for r in ratios) * 100:.2f} % ({min(ratios):.4f} .. {max(ratios):.4f})"
                  f"           | {max(abs(r - 1) for r in settled) * 100:.2f} % "
                  f"({min(settled):.4f} .. {max(settled):.4f})", flush=True)
            print(f"    the largest once learnt {worst[1] * 1000:+.1f} ms at {worst[0]:.1f} s; "
                  f"{sum(abs(gap) > BUFFER + 0.010 for gap in learnt)} samples beyond a buffer and 10 ms")
        for run in runs:
            found = breaks(run.recording.path)
            print(f"{run.name}: {len(found)} breaks in the ramp (at s, lowest level): "
                  + ", ".join(f"({first / RATE:.2f}, {lowest:.3f})" for first, _, lowest, _ in found[:10]))
    finally:
        cleanups.run()
        os.remove(wav)
    return 0


if __name__ == "__main__":
    sys.exit(main())
