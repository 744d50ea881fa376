"""The shipped picture as a show: it always moves, it follows the music's
beats and sections, it stays crisp for hours, keeps its shape in any
window and does not band. Stills come from the capture tool, whose time is
exact, so each check lands where it means to on the music's map (120 BPM, a
bar every 2 s, the storm from 16 s into each 32 s loop, the music entering
6.04 s after start-up)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ASSETS, Screen

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
START, LOOP, BEAT = 6.04, 32.0, 0.5


def music_time(position, loop=0):
    """Seconds since start-up at which the music is at position."""
    return START + loop * LOOP + position


class Show(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(640, 480)
        cls.dir = tempfile.mkdtemp(prefix="kettlemoor-show-")
        os.mkdir(os.path.join(cls.dir, "assets"))
        os.mkdir(os.path.join(cls.dir, "wd"))
        for name in ("shader.vert", "shader.frag", "music.wav"):
            shutil.copyfile(os.path.join(ASSETS, name), os.path.join(cls.dir, "assets", name))

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def still(self, t, width=640, height=360):
        """The frame at t as rows of (r, g, b)."""
        path = os.path.join(self.dir, "still.png")
        result = subprocess.run([CAPTURE, "--still", repr(t), "--size", f"{width}x{height}", "--output", path],
                                cwd=os.path.join(self.dir, "wd"), capture_output=True,
                                env=dict(self.screen.env(), ASAN_OPTIONS="detect_leaks=0"))
        self.assertEqual(result.returncode, 0, result.stderr)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, capture_output=True).stdout
        return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                for y in range(height)]

    @staticmethod
    def grid(image):
        """The 64 x 36 grid of sample points, at the centres of its cells."""
        height, width = len(image), len(image[0])
        return [image[(2 * j + 1) * height // 72][(2 * i + 1) * width // 128] for j in range(36) for i in range(64)]

    def changed(self, a, b):
        """Share of grid points where some channel moved by more than 4."""
        pairs = list(zip(self.grid(a), self.grid(b)))
        return sum(max(abs(p - q) for p, q in zip(x, y)) > 4 for x, y in pairs) / len(pairs)

    @staticmethod
    def mean_difference(a, b):
        total = count = 0
        for row_a, row_b in zip(a, b):
            for x, y in zip(row_a, row_b):
                total += sum(abs(p - q) for p, q in zip(x, y))
                count += 3
        return total / count

    def test_something_large_always_moves(self):
        # Across the first ten minutes: the dusk, both halves of the music,
        # their changes, and many loops in.
        for t in [0.0, 3.0, 9.0, 15.5, 21.0, 27.3, 36.0, 47.0, 70.0, 101.0, 150.0, 233.0, 377.0, 512.0, 597.0]:
            with self.subTest(t=t):
                share = self.changed(self.still(t), self.still(t + 2.0))
                self.assertGreaterEqual(share, 0.10, f"{share:.1%} of the grid changed from {t} s to {t + 2} s")

    def test_the_beat_shows(self):
        # A frame on a kick against one an eighth later must differ far more
        # than two frames an eighth apart away from any kick: the picture
        # moves all the time, the beat must show above that.
        # The moor has a kick every second beat, the storm every beat.
        for name, kick, between in [("moor", 4.0, 4.4), ("storm", 20.0, 20.15)]:
            with self.subTest(name):
                on_beat = self.mean_difference(self.still(music_time(kick)),
                                               self.still(music_time(kick + BEAT / 2)))
                off_beat = self.mean_difference(self.still(music_time(between)),
                                                self.still(music_time(between + BEAT / 2)))
                self.assertGreater(on_beat, 2.0 * off_beat, f"kick {on_beat:.2f}, elsewhere {off_beat:.2f}")

    def test_each_section_start_shows(self):
        # Half a second across the start of each half against half a second
        # across the start of an ordinary bar before it, both pairs taken at
        # the same distance from their kicks (and the storm pair away from
        # its lightning, which strikes every second bar).
        for name, start, ordinary in [("storm", 16.0, 12.0), ("moor, next loop", 32.0, 26.0)]:
            with self.subTest(name):
                across = self.mean_difference(self.still(music_time(start - 0.35)),
                                              self.still(music_time(start + 0.15)))
                within = self.mean_difference(self.still(music_time(ordinary - 0.35)),
                                              self.still(music_time(ordinary + 0.15)))
                self.assertGreater(across, 3.0 * within, f"section {across:.2f}, bar {within:.2f}")

    def test_ten_hours_in_is_as_crisp(self):
        # The same place in the music, a few loops in and ten hours in: as
        # much fine detail (neighbouring pixels differing), no more, no less.
        late = 36000.0
        position = (late - START) % LOOP
        early = music_time(position, loop=1)

        def detail(image):
            return sum(abs(a[c] - b[c]) for row in image for a, b in zip(row, row[1:]) for c in range(3))

        ratio = detail(self.still(late)) / detail(self.still(early))
        self.assertTrue(0.75 < ratio < 1.33, f"detail at ten hours is {ratio:.2f} of that at {early:.1f} s")

    def test_keeps_its_shape_in_any_window(self):
        # The moon on a clear night: round, and at the same place relative
        # to the window's height, from 4:3 to 16:9.
        t = music_time(4.3)
        places = []
        for width, height in [(800, 600), (1280, 720), (2560, 1440)]:
            image = self.still(t, width, height)
            bright = [(x, y) for y, row in enumerate(image) for x, p in enumerate(row) if p[0] > 225 and p[1] > 220]
            self.assertGreater(len(bright), 100, f"no moon at {width}x{height}")
            # The moon is most of what is this bright; a star may be too.
            mx = sorted(x for x, _ in bright)[len(bright) // 2]
            my = sorted(y for _, y in bright)[len(bright) // 2]
            moon = [(x, y) for x, y in bright if abs(x - mx) < 0.08 * height and abs(y - my) < 0.08 * height]
            xs, ys = [x for x, _ in moon], [y for _, y in moon]
            across, down = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
            self.assertLess(abs(across - down), 3, f"the moon is {across}x{down} at {width}x{height}")
            centre = ((min(xs) + max(xs)) / 2 - width / 2) / height, ((min(ys) + max(ys)) / 2) / height
            places.append(centre)
        for place in places[1:]:
            self.assertLess(max(abs(a - b) for a, b in zip(place, places[0])), 0.01, places)

    def test_dark_gradients_do_not_band(self):
        # Dithered: a night sky shows many more colours than its gradient
        # has levels, and no long runs of one colour down a column.
        image = self.still(music_time(5.3), 1920, 1080)
        colours = len(set(self.grid(image)))
        self.assertGreater(colours, 1000, f"{colours} distinct colours on the grid")
        column = [row[1700] for row in image[:300]]
        longest = run = 1
        for a, b in zip(column, column[1:]):
            run = run + 1 if a == b else 1
            longest = max(longest, run)
        self.assertLess(longest, 12, f"{longest} pixels of one colour down the sky")


if __name__ == "__main__":
    unittest.main()
