"""The picture keeps to the music the device has played, at whatever pace
the device keeps. SDL's disk driver writes each buffer to its file as it
plays it, sleeping a whole number of milliseconds a buffer, so the file's
size is the music played; SDL_AUDIO_DISK_TIMESCALE makes it a few percent
slow or fast. A probe shader paints the picture's place in the music."""
import os
import re
import time
import unittest

from Xlib import X

from harness import FRAME, ROOM, WINDOWS, App, DiskRecording, Screen, fixture, float_wav, wait_until

# The music's rate, as the issue's own measurements used: the disk
# driver sleeps 23 ms for a buffer of 1024 frames (23.2 ms), 24 ms at
# timescale 1.03 and 22 ms at 0.97, about 4 % slow and fast.
MUSIC_RATE = 44100
BUFFER = 1024 / MUSIC_RATE
# Music sampled after the lock has closed the gap left at the entry (up to
# a frame, closed at 0.7 % beyond the device's own pace when it is 4 % off).
FROM = 14
SECONDS = 30


def picture_ms(screen, x, y):
    """The milliseconds the probe paints at (x, y) on the screen."""
    data = screen.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return (data[2] << 16 | data[1] << 8 | data[0]) / 1000.0


def first_sound_byte(path):
    with open(path, "rb") as f:
        data = f.read()
    loud = next((i for i in range(0, len(data) - 3, 4) if data[i:i + 4] != b"\0\0\0\0"), None)
    return None if loud is None else loud // FRAME * FRAME


class Run:
    """One program at one pace, on its own screen, writing its own file."""

    def __init__(self, test, wav, timescale):
        self.name = f"timescale {timescale or 'as the driver keeps it'}"
        self.screen = Screen(640, 480, window_manager=WINDOWS)
        test.addCleanup(self.screen.close)
        self.recording = DiskRecording()
        test.addCleanup(self.recording.close)
        env = dict(self.recording.env(), LP_NUM_THREADS="1")
        if timescale:
            env["SDL_AUDIO_DISK_TIMESCALE"] = timescale
        self.app = App(self.screen, assets={"music.wav": wav, "shader.frag": fixture("clock.frag")}, env=env)
        test.addCleanup(self.app.close)
        self.samples = []  # (picture seconds, music seconds played, when)

    def start_sampling(self):
        window = self.app.window()
        x, y, _, _ = self.screen.geometry(window)
        self.x, self.y = max(x, 0) + 8, max(y, 0) + 8
        self.first = wait_until(lambda: first_sound_byte(self.recording.path), ROOM, "the music in the file")

    def sample(self):
        """The picture's place and the file's, read within a millisecond
        of each other, or None when this process was held up between."""
        before = time.monotonic()
        picture = picture_ms(self.screen, self.x, self.y)
        played = (os.path.getsize(self.recording.path) - self.first) / FRAME / MUSIC_RATE
        after = time.monotonic()
        if after - before > 0.003:
            return
        self.samples.append((picture, played, after))


# The disk driver sleeps on a machine it shares with the renderer: starved,
# it falls behind its own pace, as no real device does. Where it strays
# further than the picture may follow (5 %), the picture falls behind it by
# design, and takes a few seconds to close up again.
STEADY = 0.05
SETTLE = 8.0


def held_samples(samples):
    """The samples taken where the device has kept within STEADY of its
    rate, over every two seconds of the SETTLE seconds before."""
    strayed = []  # when a two-second stretch ended off pace
    start = 0
    for i, (_, played, when) in enumerate(samples):
        while when - samples[start][2] > 2.0:
            start += 1
        if start > 0 or when - samples[0][2] > 1.9:
            span = when - samples[start][2]
            if span > 1.5 and abs((played - samples[start][1]) / span - 1) > STEADY:
                strayed.append(when)
    return [s for s in samples
            if s[2] - samples[0][2] >= 2.0 and not any(s[2] - SETTLE <= t <= s[2] for t in strayed)]


def music_sampled(run):
    return len(run.samples) > 1 and run.samples[-1][1] - run.samples[0][1] >= SECONDS


class PictureFollowsTheMusic(unittest.TestCase):
    def test_within_a_frame_and_a_buffer_at_three_paces(self):
        """At the driver's own pace and a few percent slow and fast: every sample of at least
        30 s of music has the picture within one frame and one device
        buffer of the music written, and the picture never goes back."""
        wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"clock-{os.getpid()}.wav")
        float_wav(wav, 2.0, noise=True, rate=MUSIC_RATE)
        self.addCleanup(os.remove, wav)
        runs = []
        # One at a time: side by side, the renderers of three would starve
        # the device threads of a two-core machine far beyond any real
        # device's pace.
        for scale in (None, "1.03", "0.97"):
            run = Run(self, wav, scale)
            runs.append(run)
            run.start_sampling()
            run.app.wait_output(rb"Time : %d\|" % FROM)
            end = time.monotonic() + SECONDS + ROOM
            while time.monotonic() < end and not music_sampled(run):
                run.sample()
                time.sleep(0.2)
            run.app.close_request()
            self.assertEqual(run.app.wait(), 0)
        for run in runs:
            with self.subTest(run.name):
                fps = [int(n) for n in re.findall(rb"FPS : (\d+)", run.app.output)[FROM:]]
                # A second with fewer frames has longer ones; the longest is
                # at most the second's frames' average twice over.
                frame = 2.0 / max(1, min(fps))
                samples = run.samples
                held = held_samples(samples)
                print(f"{run.name}: {len(samples)} samples over {samples[-1][1] - samples[0][1]:.1f} s of music, "
                      f"{len(held)} where the device kept its pace, frame {frame * 1000:.0f} ms")
                self.assertTrue(music_sampled(run), "less than 30 s of music")
                self.assertGreater(len(samples), SECONDS, "too few samples read whole")
                if len(held) < len(samples) // 2:
                    self.skipTest(f"the device kept no steady pace: {run.name} strayed beyond "
                                  f"{STEADY * 100:.0f} % for most of the run (a machine too busy)")
                gaps = [picture - played for picture, played, _ in held]
                worst = max(gaps, key=abs)
                print(f"gap from {min(gaps) * 1000:.0f} to {max(gaps) * 1000:.0f} ms")
                # The probe counts whole milliseconds: one more.
                self.assertLess(abs(worst), frame + BUFFER + 0.001,
                                f"the picture was {worst * 1000:.0f} ms off the music played")
                places = [picture for picture, _, _ in samples]
                self.assertEqual(places, sorted(places), "the picture went back")


if __name__ == "__main__":
    unittest.main()
