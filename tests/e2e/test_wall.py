"""kettlemoor-wall: screens of one wall, each on an X server of its own,
draw their own rectangles of one canvas and agree on t by the system clock
alone. A fixture shader paints each pixel's place on the canvas and, along
the bottom row, t in milliseconds and the canvas's size (tests/fixtures/
wall.frag), so a screenshot of each screen reads both exactly."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import wave

from harness import LAUNCHER, ROOM, WINDOWS, App, Screen, fixture, wait_until

WALL = os.environ["KETTLEMOOR_WALL"]
WIDTH, HEIGHT = 480, 270
GAP = 40
NS = 1_000_000_000


def epoch_ago(seconds):
    """An epoch that many seconds ago, so t is small and exact as a float."""
    return time.time_ns() // NS - seconds


def expected(column, row, rows, x, y, width=WIDTH, height=HEIGHT):
    """The colour wall.frag paints at (x, y) of a window (y down) of
    width x height on the screen at column, row."""
    cx = column * (width + GAP) + x
    cy = (rows - 1 - row) * (height + GAP) + (height - 1 - y)
    return cx & 255, cy & 255, (cx >> 8) | ((cy >> 8) << 4)


def odd_song(path):
    """0.3 s of silence, whose copies fill 12799.8 s of the fold's 12800."""
    with wave.open(path, "wb") as song:
        song.setnchannels(1)
        song.setsampwidth(2)
        song.setframerate(8000)
        song.writeframes(bytes(2 * 2400))


ODD_SONG_PERIOD = 42666 * 0.3


def tool_env():
    """The environment for a run that needs no display: the sanitizer
    build's runtime preloaded, as the harness does."""
    env = dict(os.environ)
    if os.environ.get("KETTLEMOOR_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["KETTLEMOOR_PRELOAD"]
    return env


def number(colour):
    return colour[0] << 16 | colour[1] << 8 | colour[2]


class Grab:
    """One screenshot of a screen: its pixels, and when it was taken."""

    def __init__(self, screen):
        self.before = time.time_ns()
        self.pixel = screen.pixels()
        self.after = time.time_ns()
        bottom = HEIGHT - 1
        self.t_ms = number(self.pixel(0, bottom))
        self.canvas = (number(self.pixel(16, bottom)), number(self.pixel(32, bottom)))

    def drawn(self, column, row, rows):
        """Whether the screen shows a frame of the fixture (not the root
        window, nor the clear colour before the first frame)."""
        return self.pixel(WIDTH // 2, HEIGHT // 2) == expected(column, row, rows, WIDTH // 2, HEIGHT // 2)


class Wall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Four screens, for the largest wall here; a 2 x 1 wall uses two.
        # Wine's programs in one prefix share one display, so under Wine
        # one screen stands for its wall.
        cls.screens = [Screen(WIDTH, HEIGHT, window_manager=WINDOWS) for _ in range(1 if WINDOWS else 4)]

    @classmethod
    def tearDownClass(cls):
        for screen in cls.screens:
            screen.close()

    def start(self, screen, *args, assets=None):
        app = App(screen, assets={"shader.frag": fixture("wall.frag"), **(assets or {})},
                  command=LAUNCHER + [WALL, "--gap", str(GAP), *args])
        self.addCleanup(app.close)
        return app

    def frame_seconds(self, app):
        """The longest frame of the program's last reported second."""
        counts = re.findall(rb"FPS : (\d+)\r\n", app.wait_output(rb"FPS : \d+\r\n").string)
        return 1 / max(1, int(counts[-1]))

    def assertCanvas(self, grab, column, row, rows):
        """Every pixel but the bottom row is this screen's place on the canvas."""
        for y in range(0, HEIGHT - 1, 3):
            for x in range(0, WIDTH, 3):
                want = expected(column, row, rows, x, y)
                if grab.pixel(x, y) != want:
                    self.fail(f"screen {column},{row} shows {grab.pixel(x, y)} at {x},{y}, not {want}")

    @staticmethod
    def off_clock(grab, epoch, frame, period=None):
        """Why the t painted is not the system clock's less the epoch when
        the frame was drawn (no later than the grab, no more than two frames
        before it), or None when it is. Given the fold's period, t may lie
        any whole number of periods below."""
        t_ns = grab.t_ms * 1_000_000
        if period is not None:
            t_ns += round(round((grab.before - epoch * NS - t_ns) / (period * NS)) * period * NS)
        latest = grab.after - epoch * NS + 1_000_000
        earliest = grab.before - epoch * NS - int(2 * frame * NS) - 2_000_000
        if earliest <= t_ns <= latest:
            return None
        return f"t {grab.t_ms} ms, the clock said {(grab.before - epoch * NS) // 1_000_000} ms"

    def assertOnClock(self, grab, epoch, frame):
        self.assertIsNone(self.off_clock(grab, epoch, frame))

    def assertInStep(self, apps, places, rows, epoch, columns=None, period=None):
        """Screenshots of every screen back to back: each shows its own part
        of the canvas, and the t they show are each on the clock and agree
        within two frames and the time the screenshots took. A busy machine
        can hold one frame on screen longer than two of its average, so the
        screens are read again (a clock that is off stays off)."""
        frame = max(self.frame_seconds(app) for app in apps)
        # A report says frames were drawn, not that one reached the screen:
        # a starved machine can still show the clear colour then.
        for i, (column, row) in enumerate(places):
            wait_until(lambda: Grab(self.screens[i]).drawn(column, row, rows), ROOM, f"screen {column},{row} drawn")
        columns = columns or max(c for c, _ in places) + 1
        canvas = (columns * WIDTH + (columns - 1) * GAP, rows * HEIGHT + (rows - 1) * GAP)
        end = time.monotonic() + ROOM
        while True:
            grabs = [Grab(self.screens[i]) for i in range(len(apps))]
            for grab, (column, row) in zip(grabs, places):
                self.assertEqual(grab.canvas, canvas)
                self.assertCanvas(grab, column, row, rows)
            times = [grab.t_ms for grab in grabs]
            spread = (grabs[-1].after - grabs[0].before) / NS + 2 * frame + 0.002
            faults = [fault for fault in (self.off_clock(grab, epoch, frame, period) for grab in grabs) if fault]
            if (max(times) - min(times)) / 1000 > spread:
                faults.append(f"the screens show {times} ms, more than {spread:.3f} s apart")
            if not faults or time.monotonic() > end:
                break
            time.sleep(0.1)
        self.assertEqual(faults, [])

    def test_one_screen_shows_its_place_at_the_wall_time(self):
        # The lower right of a 2 x 2 wall: past the gap across, and at the
        # canvas's foot though it is the second row from the top.
        epoch = epoch_ago(30)
        app = self.start(self.screens[0], "--wall", "2x2", "--screen", "1,1", "--epoch", str(epoch))
        wait_until(lambda: Grab(self.screens[0]).drawn(1, 1, 2), ROOM, "a frame of the fixture")
        self.assertInStep([app], [(1, 1)], 2, epoch, columns=2)
        # F11 to a window: the rectangle follows the new framebuffer, here
        # larger than the screen, whose top left shows the window's.
        screen = self.screens[0]
        window = app.window()
        screen.key("key", "F11")

        def follows(size=None):
            x, y, width, height = screen.geometry(window)
            if (width, height) == (WIDTH, HEIGHT) or size not in (None, (width, height)):
                return False
            pixel = screen.pixels()
            points = [(px, py) for px in range(0, min(width, WIDTH - x), 37)
                      for py in range(0, min(height - 1, HEIGHT - y), 23)]
            if not all(pixel(x + px, y + py) == expected(1, 1, 2, px, py, width, height) for px, py in points):
                return False
            # The canvas's size along the window's foot, where that is on the screen.
            foot = y + height - 1
            if foot >= HEIGHT or x + 32 >= WIDTH:
                return True
            return (number(pixel(x + 16, foot)), number(pixel(x + 32, foot))) == (2 * width + GAP, 2 * height + GAP)

        wait_until(follows, ROOM, "the canvas to follow the window's size")
        # Made smaller than the screen, the window's foot shows the canvas's size too.
        screen.key("windowsize", str(window.id), "300", "200")
        wait_until(lambda: follows((300, 200)), ROOM, "the canvas to follow a resized window")
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : \d+\r\n)+$")

    def test_years_on_the_picture_folds_by_whole_copies_of_the_song(self):
        # The default epoch, long enough ago that t has folded thousands of
        # times: by whole copies of the song, so the picture's music stays on
        # the music's, and never by the fold's limit alone.
        app = self.start(self.screens[0], "--wall", "1x1", "--screen", "0,0", assets={"music.wav": odd_song})
        wait_until(lambda: Grab(self.screens[0]).drawn(0, 0, 1), ROOM, "a frame of the fixture")
        self.assertInStep([app], [(0, 0)], 1, 1767225600, period=ODD_SONG_PERIOD)
        self.assertLess(Grab(self.screens[0]).t_ms, (7.04 + ODD_SONG_PERIOD) * 1000)

    def test_the_assets_folder_may_have_spaces_and_letters_beyond_ascii(self):
        # Windows reads the name as UTF-8, as SDL does, only by the
        # executable's manifest; the folder beside is left without the
        # shader and the song, so the picture can come from the named one alone.
        folder = tempfile.mkdtemp(prefix="kettlemoor wall ü ")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, source in (("shader.vert", "probe.vert"), ("shader.frag", "wall.frag"),
                             ("music.wav", "wav/pcm_s16_stereo.wav")):
            shutil.copyfile(fixture(source), os.path.join(folder, name))
        self.start(self.screens[0], "--wall", "1x1", "--screen", "0,0", "--assets", folder,
                   assets={"shader.frag": None, "music.wav": None})
        wait_until(lambda: Grab(self.screens[0]).drawn(0, 0, 1), ROOM, "a frame of the fixture from the folder")

    @unittest.skipIf(WINDOWS, "one display under Wine")
    def test_a_screen_started_later_is_in_step_from_its_first_frame(self):
        epoch = epoch_ago(100)
        first = self.start(self.screens[0], "--wall", "2x1", "--screen", "0,0", "--epoch", str(epoch))
        first.wait_output(rb"Time : 1\|")
        time.sleep(max(0.0, 10 - (time.monotonic() - first.started)))
        second = self.start(self.screens[1], "--wall=2x1", "--screen=1,0", f"--epoch={epoch}")
        # Its very first frames: the screen read as fast as it can be until
        # something is drawn; a frame is at most one frame of the loop.
        grab = wait_until(lambda: (lambda g: g.drawn(1, 0, 1) and g)(Grab(self.screens[1])), ROOM,
                          "a first frame")
        self.assertOnClock(grab, epoch, 0.25)
        self.assertInStep([first, second], [(0, 0), (1, 0)], 1, epoch)

    @unittest.skipIf(WINDOWS, "one display under Wine")
    def test_a_two_by_two_wall_is_one_canvas(self):
        epoch = epoch_ago(20)
        places = [(0, 0), (1, 0), (0, 1), (1, 1)]
        apps = [self.start(screen, "--wall", "2x2", "--screen", f"{c},{r}", "--epoch", str(epoch))
                for screen, (c, r) in zip(self.screens, places)]
        for app in apps:
            app.wait_output(rb"FPS : \d+\r\n")
        self.assertInStep(apps, places, 2, epoch)


@unittest.skipIf(WINDOWS, "the command line is the same program's under Wine")
class BadOptions(unittest.TestCase):
    def test_each_is_named_with_status_2(self):
        cases = [
            ([], b"--wall is needed"),
            (["--wall", "2x1"], b"--screen is needed"),
            (["--wall", "0x1", "--screen", "0,0"], b"'0x1' for --wall"),
            (["--wall", "2x1", "--screen", "2,0"], b"--screen 2,0 is not on a 2x1 wall"),
            (["--wall", "2x1", "--screen", "0,1"], b"--screen 0,1 is not on a 2x1 wall"),
            (["--wall", "2by1", "--screen", "0,0"], b"'2by1' for --wall"),
            (["--wall", "2x1", "--screen", "0;0"], b"'0;0' for --screen"),
            (["--wall", "2x1", "--screen", "-1,0"], b"'-1,0' for --screen"),
            (["--wall", "2x1", "--screen", "0,0", "--gap", "-4"], b"'-4' for --gap"),
            (["--wall", "2x1", "--screen", "0,0", "--epoch", "soon"], b"'soon' for --epoch"),
            (["--wall", "2x1", "--screen", "0,0", "--epoch", "1.5"], b"'1.5' for --epoch"),
            (["--wall", "2x1", "--screen", "0,0", "--sound=yes"], b"--sound takes no value"),
            (["--wall", "2x1", "--screen", "0,0", "--colour", "red"], b"unknown option --colour"),
            (["--wall", "2x1", "--screen", "0,0", "--assets", "/nonexistent"], b"no folder /nonexistent"),
        ]
        env = tool_env()
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([WALL, *args], env=env, capture_output=True, timeout=ROOM)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith(b"kettlemoor-wall: "), result.stderr)
        result = subprocess.run([WALL, "--help"], env=env, capture_output=True, timeout=ROOM)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(b"Usage: kettlemoor-wall --wall COLSxROWS --screen COL,ROW"))

    def test_a_missing_song_is_the_shows_failure(self):
        # The song is read for the fold's length even without --sound.
        assets = tempfile.mkdtemp(prefix="kettlemoor-wall-")
        self.addCleanup(shutil.rmtree, assets, True)
        result = subprocess.run([WALL, "--wall", "1x1", "--screen", "0,0", "--assets", assets], env=tool_env(),
                                capture_output=True, timeout=ROOM)
        message = f"Failed to Load WAV at {assets}/music.wav".encode()
        self.assertEqual((result.returncode, result.stdout), (255, message))

    def test_sound_without_a_device_is_the_shows_failure(self):
        # No display is given: a wall that went on past its sound would
        # write its window message instead.
        cases = [
            ({"SDL_AUDIO_DRIVER": "nonexistent"}, b"Failed to Initialize SDL with Audio\r\n"),
            ({"SDL_AUDIO_DRIVER": None, "PULSE_SERVER": "unix:/nonexistent"}, b"Failed to open music"),
        ]
        for changes, message in cases:
            with self.subTest(message):
                env = tool_env()
                for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                    env.pop(name, None)
                for name, value in changes.items():
                    if value is None:
                        env.pop(name, None)
                    else:
                        env[name] = value
                result = subprocess.run([WALL, "--wall", "1x1", "--screen", "0,0", "--sound", "--assets",
                                         os.environ["KETTLEMOOR_ASSETS"]], env=env, capture_output=True,
                                        timeout=ROOM)
                self.assertEqual((result.returncode, result.stdout), (255, message))


if __name__ == "__main__":
    unittest.main()
