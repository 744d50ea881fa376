"""The wall's music held to the shared clock. SDL's disk driver plays a few
percent slow (timescale 1.03) and fast (0.97), and writes each buffer to
its file as it starts to play it; the music is a ramp whose left channel
counts its own place in the copy (a straight line survives resampling, so
any sample says where it is) and whose right channel holds one level (a
fade shows on it). The last sample in the file, read with the file's size
and the system clock, says where the music stood then."""
import array
import os
import struct
import time
import unittest

from harness import FRAME, LAUNCHER, ROOM, App, DiskRecording, Screen, wait_until

WALL = os.environ.get("KETTLEMOOR_WALL", "")
RATE = 44100
COPY = 4.0
COPY_FRAMES = int(RATE * COPY)
# The disk driver's buffer at this rate, played whole after it is written.
BUFFER = 1024 / RATE
LOW, SPAN, LEVEL = 0.1, 0.8, 0.5
ENTRY = 6.04
# From this far into a run the device's pace is learnt (the rate glides to
# it at 2 % a second and settles within ten seconds)...
SETTLED = 15
# ...and is then held for this long.
HELD = 60
# The ramp is followed this many frames at a time, at a rate at most this
# far off its own (the wall's clamp).
WINDOW = 16
RATE_ROOM = 0.06
# How far off the clock the place heard may be, beyond a buffer: the file
# runs up to a buffer ahead of the sound, and a disk driver starved by a
# busy machine falls behind as no sound card does, until the rate has
# caught it up.
SLACK = 0.010
# The clock is stepped this far ahead, this far into the step run.
STEP_AT, STEP_BY = 20, 1.0
STEP_RUN = 35


def ramp_wav(path):
    samples = array.array("f")
    for i in range(COPY_FRAMES):
        samples.append(LOW + SPAN * i / COPY_FRAMES)
        samples.append(LEVEL)
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * FRAME, FRAME, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)


def place(left, right):
    """The frame in the copy a sample frame stands for. The resampler's
    gain ripples by a few parts in a hundred thousand with the phase it
    reads at, a few frames of the ramp; both channels ripple alike, so the
    level's channel takes it out."""
    return (left * LEVEL / right - LOW) / SPAN * COPY_FRAMES


def folded(seconds):
    """seconds folded into half a copy either side of 0."""
    return (seconds + COPY / 2) % COPY - COPY / 2


class SoundRun:
    """One wall machine with --sound, writing its own file at its own pace,
    on a clock whose epoch is a little before now (so t does not fold)."""

    def __init__(self, test, screen, wav, timescale, env=None):
        self.name = f"timescale {timescale}"
        self.recording = DiskRecording()
        test.addCleanup(self.recording.close)
        self.epoch = int(time.time()) - 100
        # One renderer thread each: the picture is not under test here, and
        # three renderers of a whole core count each would starve the
        # device threads.
        full_env = dict(self.recording.env(), SDL_AUDIO_DISK_TIMESCALE=timescale, LP_NUM_THREADS="1",
                        **(env or {}))
        self.app = App(screen, assets={"music.wav": wav}, env=full_env,
                       command=LAUNCHER + [WALL, "--wall", "1x1", "--screen", "0,0", "--epoch", str(self.epoch),
                                                   "--sound"])
        test.addCleanup(self.app.close)
        self.started = time.monotonic()
        # (seconds into the run, the place heard less the clock's, in seconds)
        self.samples = []

    def keep_pace(self):
        """Gives this wall machine the processor it would have to itself:
        its device's thread on a realtime policy, as a sound server's is,
        and its other threads ahead of the rest of a test run. Left to the
        scheduler among a whole run's work, the disk driver fell 12 %
        behind its own pace (beyond what the wall's rate can follow, where
        a card keeps its clock) and the rate's steps came late. Left as it
        is where the machine does not allow it."""
        pid = self.app.process.pid
        threads = {}
        for thread in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{thread}/comm") as f:
                threads[int(thread)] = f.read()
        device = [thread for thread, name in threads.items() if name.startswith("SDLAudio")]
        assert device, f"{self.name}: no audio thread among {sorted(threads.values())}"
        try:
            for thread in threads:
                os.setpriority(os.PRIO_PROCESS, thread, -10)
            for thread in device:
                os.sched_setscheduler(thread, os.SCHED_FIFO, os.sched_param(10))
        except PermissionError:
            pass

    def sample(self):
        """The last sample written against the system clock as the file's
        size was read; nothing when this process was held up between, or
        the last two frames are not one step of the ramp at its level (a
        fade, the wrap, a read torn by a write)."""
        before = time.time_ns()
        with open(self.recording.path, "rb") as f:
            size = os.fstat(f.fileno()).st_size // FRAME * FRAME
            if size < 2 * FRAME:
                return
            f.seek(size - 2 * FRAME)
            frames = struct.unpack("<ffff", f.read(2 * FRAME))
        if time.time_ns() - before > 2_000_000 or any(abs(level - LEVEL) > 0.001 for level in frames[1::2]):
            return
        last = place(frames[2], frames[3])
        if not 0.5 < last - place(frames[0], frames[1]) < 1.5:
            return
        wanted = (before / 1e9 - self.epoch) - ENTRY
        self.samples.append((time.monotonic() - self.started, folded(last / RATE - wanted)))

    def since(self, start, end=None):
        return [gap for at, gap in self.samples if at >= start and (end is None or at < end)]


def breaks(path):
    """Where the ramp in the recording does not run on (its wrap aside) or
    the level is not held (a fade), from where the music first plays at
    its level: (first frame, last frame, lowest level, largest change of
    level between two frames) for each stretch of breaks within a tenth of
    a second of each other. The resampler leaves each sample's place a
    tenth of a frame or so off, so the ramp is followed WINDOW frames at a
    time."""
    with open(path, "rb") as f:
        raw = f.read()
    data = array.array("f")
    data.frombytes(raw[:len(raw) // FRAME * FRAME])
    left, right = data[0::2], data[1::2]
    start = next(i for i, level in enumerate(right) if abs(level - LEVEL) < 0.001)
    found = []
    for i in range(start, len(left) - WINDOW, WINDOW):
        levels = right[i:i + WINDOW + 1]
        faded = any(abs(level - LEVEL) > 0.001 for level in levels)
        a, b = (place(left[j], right[j]) if right[j] > 0 else 0 for j in (i, i + WINDOW))
        step = (b - a + COPY_FRAMES / 2) % COPY_FRAMES - COPY_FRAMES / 2
        # The resampler rings for a few frames around the wrap.
        wrap = min(a, b) < 64 or max(a, b) > COPY_FRAMES - 64
        if faded or (not wrap and not (1 - RATE_ROOM) * WINDOW - 1 < step < (1 + RATE_ROOM) * WINDOW + 1):
            lowest = min(levels)
            change = max(abs(b - a) for a, b in zip(levels, levels[1:]))
            if found and i - found[-1][1] < RATE // 10:
                first, _, was_lowest, was_largest = found[-1]
                found[-1] = (first, i + WINDOW, min(lowest, was_lowest), max(change, was_largest))
            else:
                found.append((i, i + WINDOW, lowest, change))
    return found


def report(run, gaps):
    print(f"{run.name}: {len(gaps)} samples, the place heard {min(gaps) * 1000:+.1f} to "
          f"{max(gaps) * 1000:+.1f} ms off the clock (the buffer is {BUFFER * 1000:.1f} ms)")


def assert_on_clock(test, run, gaps):
    """Every sample within a buffer and SLACK of the clock."""
    test.assertGreater(len(gaps), 10, "too few samples read whole")
    off = [gap for gap in gaps if abs(gap) > BUFFER + SLACK]
    test.assertTrue(not off, f"{run.name}: the place heard off the clock by more than a buffer and "
                     f"{SLACK * 1000:.0f} ms (s): {[round(g, 4) for g in off[:20]]}")


class WallSoundHoldsTheClock(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WALL:
            raise unittest.SkipTest("KETTLEMOOR_WALL names no wall executable")
        cls.screen = Screen(320, 240)
        cls.wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"wall-ramp-{os.getpid()}.wav")
        ramp_wav(cls.wav)

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()
        os.remove(cls.wav)

    def test_paces_held_and_a_clock_step_reseeked_once(self):
        """Side by side: a device 4 % slow and one 4 % fast each heard
        within a buffer and 10 ms of the clock for 60 s once learnt, with
        no break in the ramp; and one whose clock steps a second ahead
        re-seeks once, faded, then holds the clock again."""
        runs = [SoundRun(self, self.screen, self.wav, scale) for scale in ("1.03", "0.97")]
        step = SoundRun(self, self.screen, self.wav, "1.03",
                        env={"KETTLEMOOR_WALL_TEST_STEP": f"{STEP_AT},{STEP_BY}"})
        step.name += ", the clock stepped"
        everyone = runs + [step]
        for run in everyone:
            run.app.wait_output(rb"Time : 1\|")
            run.keep_pace()
        end = time.monotonic() + SETTLED + HELD
        while time.monotonic() < end:
            for run in everyone:
                if run is not step or time.monotonic() - step.started < STEP_RUN:
                    run.sample()
            time.sleep(0.05)
        for run in everyone:
            run.app.process.terminate()
            run.app.wait(dies_of=15)

        for run in runs:
            with self.subTest(run.name):
                gaps = run.since(SETTLED)
                report(run, gaps)
                assert_on_clock(self, run, gaps)
                self.assertEqual(breaks(run.recording.path), [], "the ramp broke")

        with self.subTest(step.name):
            # The clock the music follows is STEP_BY ahead of this one then.
            before = step.since(SETTLED, STEP_AT)
            after = [folded(gap - STEP_BY) for gap in step.since(STEP_AT + 5)]
            report(step, before + after)
            assert_on_clock(self, step, before)
            assert_on_clock(self, step, after)
            found = breaks(step.recording.path)
            self.assertEqual(len(found), 1, f"not one re-seek: {found}")
            first, last, lowest, largest = found[0]
            # Faded out to silence and in again over a few milliseconds,
            # with no jump in level between two frames.
            self.assertLess(lowest, 0.05, "the re-seek was not faded")
            self.assertLess(largest, 0.01, "the re-seek clicks")
            # About STEP_AT seconds in (the file starts as the music does).
            self.assertAlmostEqual(first / RATE, STEP_AT, delta=3)


if __name__ == "__main__":
    unittest.main()
