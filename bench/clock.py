"""How closely the picture keeps to the music the device has played: the
end-to-end clock test's probe, run longer, at the disk driver's own pace and
at timescales 1.03 and 0.97, for this build and for one that runs the
picture on the system clock (an earlier version, built apart: BENCH_BASELINE
names its executable). Prints, per build and pace, the largest gap between
the picture and the music written, the largest beyond what the device's own
pace made unavoidable for a picture held to 5 %, and how far the picture's pace strayed
from the system clock's over each two seconds.

    BENCH_BUILD=build BENCH_BASELINE=/tmp/base/build/kettlemoor \\
        BENCH_CLOCK_SECONDS=600 /usr/bin/python3 bench/clock.py

Not run in CI: ten minutes a pace and build is an hour."""
import os
import sys
import time

from common import Cleanups  # also sets up the paths and the harness
from harness import ROOM, float_wav
from test_clock import MUSIC_RATE, Run, beyond_unavoidable, unavoidable_gaps

SECONDS = float(os.environ.get("BENCH_CLOCK_SECONDS", "600"))


def measure(binary, wav, timescale):
    os.environ["KETTLEMOOR_BIN"] = binary
    import harness
    harness.BIN = binary
    cleanups = Cleanups()
    try:
        run = Run(cleanups, wav, timescale)
        run.start_sampling()
        run.app.wait_output(rb"Time : 14\|", ROOM)
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            run.sample()
            time.sleep(0.2)
        run.app.close_request()
        run.app.wait()
        samples = run.samples
        gaps = [picture - played for picture, played, *_ in samples]
        beyond = [beyond_unavoidable(gap, pair) for gap, pair in zip(gaps, unavoidable_gaps(samples))]
        # Read every 0.2 s, a picture of a few frames a second moves in
        # jumps; over two seconds its pace shows. Frame by frame it is held
        # within 5 % by construction (and by the unit tests).
        paces = [(b[0] - a[0]) / (b[2] - a[2]) for a, b in zip(samples, samples[10:]) if b[2] > a[2]]
        played = samples[-1][1] - samples[0][1]
        device = played / (samples[-1][2] - samples[0][2])
        return (f"{run.name:34} | {played:7.1f} s | {device:.4f} | {max(gaps, key=abs) * 1000:+8.0f} ms | "
                f"{max(beyond, key=abs) * 1000:+8.0f} ms | "
                f"{min(paces):.3f} .. {max(paces):.3f}")
    finally:
        cleanups.run()


def main():
    wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"bench-clock-{os.getpid()}.wav")
    float_wav(wav, 2.0, noise=True, rate=MUSIC_RATE)
    builds = [("music clock", os.environ["KETTLEMOOR_BIN"])]
    if os.environ.get("BENCH_BASELINE"):
        builds.append(("system clock", os.environ["BENCH_BASELINE"]))
    print(f"{SECONDS:.0f} s of sampling a pace, every 0.2 s")
    print("build        | pace                               | music   | device | largest gap | "
          "beyond what a 5 % pace made unavoidable | picture's pace per 2 s")
    try:
        for name, binary in builds:
            for timescale in (None, "1.03", "0.97"):
                print(f"{name:12} | {measure(binary, wav, timescale)}", flush=True)
    finally:
        os.remove(wav)


if __name__ == "__main__":
    sys.exit(main())
