"""The music texture, musicSpectrum: the song's spectrum and waveform at the
picture's own t. A fixture shader (tests/fixtures/music_texture_probe.frag)
paints the texture's two rows and the bits of t at the picture's foot, so
one screenshot of any program reads which t it drew and what it was given;
a capture still at that t must give the same bytes."""
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from harness import ASSETS, LAUNCHER, ROOM, WINDOWS, App, Screen, ScreenTest, fixture, wait_until

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
STUDIO = os.environ.get("KETTLEMOOR_STUDIO")
WALL = os.environ.get("KETTLEMOOR_WALL")
ENTRY = 6.04
STEPS = 60  # analysis steps in a second of music
SMOOTHED = 56  # steps the smoothing remembers
PROBE = {"shader.frag": fixture("music_texture_probe.frag"), "music.wav": os.path.join(ASSETS, "music.wav")}


def mono_wav(path, samples, rate=48000):
    with wave.open(path, "wb") as song:
        song.setnchannels(1)
        song.setsampwidth(2)
        song.setframerate(rate)
        song.writeframes(struct.pack(f"<{len(samples)}h", *(round(32767 * s) for s in samples)))


def tones(path):
    """440 Hz for 2 s, then 3 kHz for 2 s, at -26 dB."""
    rate = 48000
    mono_wav(path, [0.05 * math.sin(2 * math.pi * (440 if i < 2 * rate else 3000) * i / rate)
                    for i in range(4 * rate)])


def silence(path):
    mono_wav(path, [0.0] * 48000)


def no_samples(path):
    mono_wav(path, [])


def as_float32(t):
    return struct.unpack("<f", struct.pack("<f", t))[0]


class Picture:
    """What the fixture painted: the t drawn (as the float the shader saw)
    and the texture's rows, read from an image whose pixel (x, y) from the
    top is pixel(x, y), height rows tall."""

    def __init__(self, pixel, height):
        foot = height - 1
        self.spectrum = bytes(pixel(x, foot)[0] for x in range(512))
        self.wave = bytes(pixel(x, foot - 1)[0] for x in range(512))
        high, low = pixel(0, foot - 2), pixel(1, foot - 2)
        self.t = struct.unpack(">f", bytes([*high, low[0]]))[0]
        self.painted = pixel(0, foot - 3) == (0, 255, 0)


class Spectrum(ScreenTest):

    def still(self, t, assets=PROBE):
        """The capture tool's still of the fixture at t."""
        out = tempfile.mkdtemp(prefix="kettlemoor-spectrum-")
        self.addCleanup(shutil.rmtree, out, True)
        path = os.path.join(out, "still.png")
        app = App(self.screen, assets=assets, command=[CAPTURE, "--still", repr(t), "--size", "512x4",
                                                        "--output", path])
        self.addCleanup(app.close)
        self.assertEqual(app.wait(), 0, app.output)
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, capture_output=True, timeout=ROOM).stdout
        picture = Picture(lambda x, y: tuple(rgb[(y * 512 + x) * 3:(y * 512 + x) * 3 + 3]), 4)
        self.assertEqual(picture.t, as_float32(t))
        return picture

    def on_screen(self, window, after=None):
        """The fixture's picture in window, once it is painted (and, with
        after, once it shows a t past that)."""
        def read():
            x, y, width, height = self.screen.geometry(window)
            # A window still being placed may reach past the screen.
            if x < 0 or y < 0 or x + 512 > self.screen.width or y + height > self.screen.height:
                return False
            pixel = self.screen.pixels()
            picture = Picture(lambda px, py: pixel(x + px, y + py), height)
            return picture.painted and (after is None or picture.t > after) and picture
        return wait_until(read, ROOM * 2, "the fixture's picture")

    def assertSameAsStill(self, picture, what, assets=PROBE):
        still = self.still(picture.t, assets)
        self.assertEqual((picture.spectrum, picture.wave), (still.spectrum, still.wave),
                         f"{what} at t {picture.t!r} differs from the capture's still")


@unittest.skipIf(WINDOWS, "the capture tool alone; it is built for Linux only")
class Numbers(Spectrum):
    def test_pure_tones_change_within_one_step(self):
        assets = {**PROBE, "music.wav": tones}
        bin_440, bin_3k = round(440 / (48000 / 1024)), round(3000 / (48000 / 1024))

        def brightest(tau):
            row = self.still(as_float32(ENTRY + tau), assets).spectrum
            return row.index(max(row)), row

        for tau in (1.0, 2.0 - 1 / STEPS):
            peak, row = brightest(tau)
            self.assertLessEqual(abs(peak - 440 / (48000 / 1024)), 1, f"at {tau}")
            self.assertLess(row[bin_3k], 40, f"3 kHz shows at {tau}, before it sounds")
        # One step after the change the new tone is lit; once the smoothing
        # has let the old one go, it is the brightest.
        _, row = brightest(2.0 + 1 / STEPS)
        self.assertGreater(row[bin_3k], 120)
        self.assertGreater(row[bin_440], 150)
        peak, _ = brightest(2.0 + 10 / STEPS)
        self.assertLessEqual(abs(peak - 3000 / (48000 / 1024)), 1)

    def test_silence_and_the_time_before_the_entry_are_zero_and_middle(self):
        quiet = (bytes(512), bytes([128]) * 512)
        # A song of no samples plays as silence in the show, so it paints so here.
        for t, song in ((3.0, tones), (ENTRY - 0.001, tones), (ENTRY + 0.6, silence), (ENTRY + 0.6, no_samples)):
            still = self.still(t, {**PROBE, "music.wav": song})
            self.assertEqual((still.spectrum, still.wave), quiet, f"at t {t}")

    def test_the_shipped_song_matches_a_reference(self):
        # numpy's FFT on the definitions: the mono mix, a block of 1024
        # ending at the place, the Blackman window, |X| / N, smoothing 0.8
        # from rest over the steps on the copy's grid, then the decibels.
        import numpy
        with wave.open(os.path.join(ASSETS, "music.wav")) as song:
            rate, channels = song.getframerate(), song.getnchannels()
            frames = numpy.frombuffer(song.readframes(song.getnframes()), "<i2").reshape(-1, channels)
        mono = frames.astype(numpy.float64).mean(axis=1) / 32768
        length, step = len(mono), rate // STEPS
        n = numpy.arange(1024)
        window = 0.42 - 0.5 * numpy.cos(2 * numpy.pi * n / 1024) + 0.08 * numpy.cos(4 * numpy.pi * n / 1024)

        def magnitudes(end):
            index = numpy.arange(end - 1024, end)
            block = numpy.where(index < 0, 0.0, mono[index % length])
            return numpy.abs(numpy.fft.rfft(block * window))[:512] / 1024

        def reference(t):
            end = int(numpy.floor((as_float32(t) - ENTRY) * rate))
            start = end // length * length
            grid = start + (end - start) // step * step
            smoothed = numpy.zeros(512)
            for at in range(grid - (SMOOTHED - 1) * step, grid + 1, step):
                smoothed = 0.8 * smoothed + 0.2 * magnitudes(at)
            if end != grid:
                smoothed = 0.8 * smoothed + 0.2 * magnitudes(end)
            with numpy.errstate(divide="ignore"):
                decibels = 20 * numpy.log10(smoothed)
            spectrum = numpy.clip(numpy.floor(255 / 70 * (decibels + 100)), 0, 255)
            wave_row = numpy.clip(numpy.floor(128 * (1 + mono[numpy.arange(end - 512, end) % length])), 0, 255)
            return spectrum.astype(int), wave_row.astype(int)

        for t in (ENTRY + 0.25, 9.37, 23.5, ENTRY + length / rate + 0.5):
            still = self.still(as_float32(t))
            spectrum, wave_row = reference(t)
            worst = max(abs(int(a) - int(b)) for a, b in zip(still.spectrum, spectrum))
            self.assertLessEqual(worst, 1, f"the spectrum at t {t} is {worst} steps off the reference")
            self.assertEqual(list(still.wave), list(wave_row), f"the waveform at t {t}")


class EveryProgram(Spectrum):
    """The same t gives the same bytes in the show, the studio, the capture
    tool and on the wall's screens; under Wine the Windows build's."""

    def test_the_show_at_the_music_clocks_t(self):
        app = self.start(assets=PROBE)
        # Past the entry, so the music clock leads t and the texture is the song's.
        picture = self.on_screen(app.window(), after=ENTRY + 1.5)
        self.assertNotEqual(picture.spectrum, bytes(512))
        self.assertSameAsStill(picture, "the show")

    @unittest.skipIf(STUDIO is None, "no studio to run")
    def test_the_studio_paused_and_moved(self):
        app, window = self.paused_studio(PROBE)
        paused = self.on_screen(window)
        self.assertSameAsStill(paused, "the studio paused")
        # A frame on, while paused: the texture moves with the picture.
        self.press_until(app, window, "period", rb"moved to \d+\.\d+\r\n")
        moved = wait_until(lambda: (lambda p: p.t != paused.t and p)(self.on_screen(window)), ROOM, "a frame on")
        self.assertAlmostEqual(moved.t - paused.t, 1 / 60, delta=0.001)
        self.assertSameAsStill(moved, "the studio a frame on")

    @unittest.skipIf(STUDIO is None, "no studio to run")
    def test_the_studio_takes_a_new_song_and_shader_but_not_a_broken_song(self):
        assets = {**PROBE, "music.wav": tones}
        app, window = self.paused_studio(assets)
        paused = self.on_screen(window)
        song = app.asset("music.wav")
        shown = lambda: (lambda p: (p.spectrum, p.wave))(self.on_screen(window))
        # The new song's texture at the same t, once the studio has taken it.
        chirp = {**PROBE, "music.wav": lambda path: mono_wav(
            path, [0.3 * math.sin(2 * math.pi * (200 + 300 * i / 48000) * i / 48000) for i in range(3 * 48000)])}
        want = self.still(paused.t, chirp)
        chirp["music.wav"](song + ".new")
        os.replace(song + ".new", song)
        app.wait_output(rb"reloaded music\.wav\r\n")
        wait_until(lambda: shown() == (want.spectrum, want.wave), ROOM, "the new song's texture")
        # A broken song is said and the texture stays the song's playing.
        with open(song + ".new", "w") as out:
            out.write("RIFF, but not really")
        os.replace(song + ".new", song)
        app.wait_output(rb"cannot decode [^\r\n]*music\.wav")
        self.assertEqual(shown(), (want.spectrum, want.wave))
        # A reloaded shader reads the same texture on its unit.
        shader = app.asset("shader.frag")
        with open(fixture("music_texture_probe.frag")) as probe, open(shader + ".new", "w") as out:
            out.write(probe.read() + "\n// edited\n")
        os.replace(shader + ".new", shader)
        app.wait_output(rb"reloaded shader\.frag\r\n")
        wait_until(lambda: shown() == (want.spectrum, want.wave), ROOM, "the texture after the shader's reload")

    def paused_studio(self, assets):
        """The studio started at 9.5 s on assets, paused once it has loaded."""
        app = self.start(assets=assets, command=LAUNCHER + [STUDIO, "--at", "9.5"])
        app.wait_output(rb"loaded shader\.vert and shader\.frag\r\n")
        window = wait_until(lambda: self.screen.find_window("Kettlemoor Studio", prefix=True), ROOM,
                            "the studio's window")
        self.press_until(app, window, "space", rb"paused at \d+\.\d+\r\n")
        return app, window

    def press_until(self, app, window, key, answer):
        """Presses key until the console answers (a window manager gives a
        window the keyboard a moment after it shows)."""
        cursor = len(app.output)
        end = time.monotonic() + ROOM
        while True:
            self.screen.key("key", "--window", str(window.id), key)
            try:
                return wait_until(lambda: re.search(answer, app.output[cursor:]), 2, "")
            except AssertionError:
                if time.monotonic() > end:
                    raise

    @unittest.skipIf(WALL is None, "no wall to run")
    def test_two_wall_screens(self):
        # Under Wine one display stands for the wall, one screen at a time.
        screens = [self.screen] if WINDOWS else [self.screen, Screen(640, 360)]
        for screen in screens[1:]:
            self.addCleanup(screen.close)
        epoch = time.time_ns() // 1_000_000_000 - 20
        pictures = []
        for column, screen in enumerate(screens):
            app = App(screen, assets=PROBE, command=LAUNCHER + [WALL, "--wall", "2x1", "--screen", f"{column},0",
                                                                "--epoch", str(epoch)])
            self.addCleanup(app.close)
            window = app.window()
            self.screen, own = screen, self.screen
            try:
                pictures.append(self.on_screen(window))
            finally:
                self.screen = own
        for column, picture in enumerate(pictures):
            self.assertNotEqual(picture.spectrum, bytes(512))
            self.assertSameAsStill(picture, f"wall screen {column}")


if __name__ == "__main__":
    unittest.main()
