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
# The three paces play side by side where each program's renderer, X
# server and device thread, and this sampler, have a core of their own
# (the suite runs alone: see tests/CMakeLists.txt). On fewer, three
# renderers would starve the device threads far beyond any real device's
# pace, so they play one after another.
CORES_FOR_THREE = 10


def picture_ms(screen, x, y):
    """The milliseconds the probe paints at (x, y) on the screen."""
    data = screen.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return (data[2] << 16 | data[1] << 8 | data[0]) / 1000.0


def first_sound_byte(path):
    """Where the first frame that is not silent starts in the file. Asked
    every 20 ms until the music enters, over megabytes of silence, so the
    bytes are not looked at one by one in Python: that kept a core busy,
    and the machine may have only two for the program and its device."""
    with open(path, "rb") as f:
        data = f.read()
    quiet = len(data) - len(data.lstrip(b"\0"))
    return None if quiet == len(data) else quiet // FRAME * FRAME


class Run:
    """One program at one pace, on its own screen, writing its own file.
    A subclass plays through another device by giving the program's audio
    environment (device_env), the first sound (wait_for_sound), the music
    played (played) and the device's buffer in seconds (buffer)."""

    buffer = BUFFER

    def __init__(self, test, wav, timescale):
        self.name = f"timescale {timescale or 'as the driver keeps it'}"
        self.screen = Screen(640, 480, window_manager=WINDOWS)
        test.addCleanup(self.screen.close)
        env = dict(self.device_env(test, timescale), LP_NUM_THREADS="1")
        self.app = App(self.screen, assets={"music.wav": wav, "shader.frag": fixture("clock.frag")}, env=env)
        test.addCleanup(self.app.close)
        # (picture seconds, music seconds played, when, frame before, how late the read may be)
        self.samples = []

    def device_env(self, test, timescale):
        """SDL's disk driver, writing this run's own file at the pace given."""
        self.recording = DiskRecording()
        test.addCleanup(self.recording.close)
        env = self.recording.env()
        if timescale:
            env["SDL_AUDIO_DISK_TIMESCALE"] = timescale
        return env

    def wait_for_sound(self):
        """Where the music starts in what the device played."""
        return wait_until(lambda: first_sound_byte(self.recording.path), ROOM, "the music in the file")

    def start_sampling(self):
        window = self.app.window()
        x, y, _, _ = self.screen.geometry(window)
        self.x, self.y = max(x, 0) + 8, max(y, 0) + 8
        self.first = self.wait_for_sound()

    def played(self):
        """Seconds of music the device has played: what the file holds."""
        return (os.path.getsize(self.recording.path) - self.first) / FRAME / MUSIC_RATE

    def sample(self):
        """The picture's place the moment a new frame shows, the music
        played read within a few milliseconds of it, how long the frame
        before it showed, and how late the read may be: the frame arrived
        some time after the look before. Nothing when no frame came within
        a second or this process was held up between. Read as a frame
        arrives, the place is not thrown off by how long the frame then
        stays on the screen."""
        changes = []
        looked = time.monotonic()
        shown = picture_ms(self.screen, self.x, self.y)
        end = time.monotonic() + 2.0
        while time.monotonic() < end and len(changes) < 2:
            before = time.monotonic()
            picture = picture_ms(self.screen, self.x, self.y)
            if picture != shown:
                shown = picture
                played = self.played()
                now = time.monotonic()
                changes.append((picture, played, now, now - before <= 0.003, now - looked))
            looked = before
            time.sleep(0.001)
        if len(changes) == 2 and changes[1][3]:
            picture, played, when, _, late = changes[1]
            self.samples.append((picture, played, when, when - changes[0][2], late))


# The disk driver sleeps on a machine it shares with the renderer: starved,
# it falls behind its own pace, as no real device does, and further than
# the picture may follow (5 % off the system clock). So each reading is
# held against the best a picture held to 5 % could have done: one that
# follows the music exactly wherever the music's pace allows.
STEER = 0.05
# Nor does the picture follow a device that stands still or races (a pace
# more than a quarter off): over such a stretch it may run on at up to
# 5 % fast where the music stood, or at 5 % slow where it raced.
IMPLAUSIBLE = 0.25
# A picture further than this off the music is put on it at once, back or
# ahead: a device starved well past 5 % slow leaves the steered picture that
# far ahead within seconds.
JUMP = 0.25


def unavoidable_gaps(samples, reach=0.0):
    """For each sample, the least and the most a picture running at 95 % to
    105 % of the system clock's pace must have stood from the music played:
    one that follows the music as closely as that allows, except across a
    stretch where the music stood still or raced, over which it may have
    run on. Both start where the picture was at the first sample (a device
    starved before then may have left a gap that takes a while to close).
    Where a picture within reach of them was more than JUMP off the music,
    the music's own place is allowed too: the clock puts it there."""
    gaps = []
    low = high = None
    last = None
    for picture, played, when, *_ in samples:
        if low is None:
            low = high = picture
        else:
            step = when - last
            pace = (played - last_played) / step
            low = min(max(played, low + (1 - STEER) * step), low + (1 + STEER) * step)
            high = min(max(played, high + (1 - STEER) * step), high + (1 + STEER) * step)
            if pace > 1 + IMPLAUSIBLE:
                low = min(low, last_low + (1 - STEER) * step)
            if pace < 1 - IMPLAUSIBLE:
                high = last_high + (1 + STEER) * step
            if high + reach - played > JUMP:
                low = min(low, played)
            if low - reach - played < -JUMP:
                high = max(high, played)
        last, last_played, last_low, last_high = when, played, low, high
        gaps.append((low - played, high - played))
    return gaps


def beyond_unavoidable(gap, unavoidable):
    """How far gap lies past the unavoidable (least, most): below the
    least negative, past the most positive, between them nothing."""
    least, most = unavoidable
    return gap - min(max(gap, least), most)


def music_sampled(run):
    return len(run.samples) > 1 and run.samples[-1][1] - run.samples[0][1] >= SECONDS


def sample_music(*runs):
    """Samples the running programs, in turn, from the report of second
    FROM on, until SECONDS of music have been sampled in each, then closes
    them; returns their exit statuses."""
    for run in runs:
        run.start_sampling()
    for run in runs:
        run.app.wait_output(rb"Time : %d\|" % FROM)
    end = time.monotonic() + SECONDS + ROOM
    while time.monotonic() < end and not all(music_sampled(run) for run in runs):
        for run in runs:
            if not music_sampled(run):
                run.sample()
        time.sleep(0.2)
    for run in runs:
        run.app.close_request()
    return [run.app.wait() for run in runs]


def assert_keeps_to_the_music(test, run):
    """Every sample has the picture within one frame and one device buffer
    of the music played, beyond what the device's pace made unavoidable,
    over at least SECONDS of music, and the picture goes back only onto the
    music."""
    samples = run.samples
    test.assertTrue(music_sampled(run), "less than 30 s of music")
    test.assertGreater(len(samples), SECONDS, "too few samples read whole")
    # A frame shows some time after its time was taken (drawn, then copied
    # to the screen): a frame, taken as the average frame of the slowest
    # second twice over, or as long as the frame before it showed, if
    # longer (a frame held up after its time was taken shows that late).
    # This process sees it as late as the look before it, and reads the
    # music after. One device buffer more: the disk driver writes a buffer
    # as it starts to play it, so the file runs up to a buffer ahead of the
    # sound. And the probe's whole milliseconds. A frame shown late and a
    # late look only leave the picture further behind the music read,
    # never ahead: ahead of it, the picture has only the frame and the
    # buffer the bound itself allows, however loaded the machine was.
    fps = [int(n) for n in re.findall(rb"FPS : (\d+)", run.app.output)[FROM:]]
    frame = 2.0 / max(1, min(fps))
    gaps = [picture - played for picture, played, *_ in samples]
    behind = [max(frame, before) + late + run.buffer + 0.001 for _, _, _, before, late in samples]
    ahead = frame + run.buffer + 0.001
    unavoidable = unavoidable_gaps(samples, reach=ahead)
    print(f"{run.name}: {len(samples)} samples over {samples[-1][1] - samples[0][1]:.1f} s of music, "
          f"an unavoidable gap up to {max(abs(g) for pair in unavoidable for g in pair) * 1000:.0f} ms")
    room = min(min(bound + gap - least, ahead - gap + most)
               for gap, (least, most), bound in zip(gaps, unavoidable, behind))
    print(f"gap from {min(gaps) * 1000:.0f} to {max(gaps) * 1000:.0f} ms, "
          f"mean {sum(gaps) / len(gaps) * 1000:.0f} ms, frame {frame * 1000:.0f} ms, "
          f"least room left {room * 1000:.1f} ms")
    over = [(gap, least, most) for gap, (least, most), bound in zip(gaps, unavoidable, behind)
            if least - gap >= bound or gap - most >= ahead]
    test.assertFalse(over, "readings off the music by more than a frame and a buffer beyond what "
                     "the device's pace made unavoidable (gap, unavoidable from, to, in seconds): "
                     + ", ".join(f"({g:.3f}, {a:.3f}, {b:.3f})" for g, a, b in over))
    # Back only by the jump, which puts the picture on the music.
    backs = [(gaps[i - 1], gaps[i]) for i in range(1, len(samples)) if samples[i][0] < samples[i - 1][0]]
    test.assertFalse([(before, after) for before, after in backs if not -ahead < after < ahead],
                     f"the picture went back, not onto the music (gaps before and after): {backs}")


class PictureFollowsTheMusic(unittest.TestCase):
    def test_within_a_frame_and_a_buffer_at_three_paces(self):
        """At the driver's own pace and a few percent slow and fast: every sample of at least
        30 s of music has the picture within one frame and one device
        buffer of the music written, and the picture goes back only onto it."""
        wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"clock-{os.getpid()}.wav")
        float_wav(wav, 2.0, noise=True, rate=MUSIC_RATE)
        self.addCleanup(os.remove, wav)
        paces = (None, "1.03", "0.97")
        if len(os.sched_getaffinity(0)) >= CORES_FOR_THREE:
            runs = [Run(self, wav, scale) for scale in paces]
            self.assertEqual(sample_music(*runs), [0, 0, 0])
        else:
            runs = []
            for scale in paces:
                run = Run(self, wav, scale)
                runs.append(run)
                self.assertEqual(sample_music(run), [0])
        for run in runs:
            with self.subTest(run.name):
                assert_keeps_to_the_music(self, run)


if __name__ == "__main__":
    unittest.main()
