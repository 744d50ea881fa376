"""kettlemoor-capture --check-flashes, run for real: fixture shaders that
flash on either side of the general and red flash thresholds, the shipped
show over its default stretch, the progress bar on a terminal, and the
command lines it refuses."""
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import ASSETS, FIXTURES, ROOM, Screen, float_wav

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]

# Every fixture is one expression for the colour at time t of the point p,
# whose height spans 0 to 1 and whose width follows the frame's shape;
# centre is the frame's centre, and on the first half of each period.
FIXTURE = """#version 330 core
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 fragColor;

bool square(vec2 p, vec2 centre, float side)
{
    return all(lessThan(abs(p - centre), vec2(0.5 * side)));
}

void main()
{
    float t = time.y;
    vec2 p = gl_FragCoord.xy / viewportSize.y;
    vec2 centre = 0.5 * viewportSize / viewportSize.y;
    bool on = fract(t * %(rate)s) < 0.5;
    fragColor = vec4(%(colour)s, 1.0);
}
"""

VERDICT = (rb"flash check of ([\d.]+) s to ([\d.]+) s: (within the thresholds|over the threshold); "
           rb"the worst second from [\d.]+ s has (\d+) general and (\d+) red flashes \(at most 3 of each\)\n")
RUN = (rb"flashes: (general|red), (\d+) in the second from [\d.]+ s, over (\d+)% of the 10-degree field at "
       rb"(\d+)-(\d+)% across, (\d+)-(\d+)% down; over the threshold in the seconds from ([\d.]+) s to ([\d.]+) s\n")


class FlashCheck(unittest.TestCase):
    def setUp(self):
        self.screen = Screen(640, 480)
        self.addCleanup(self.screen.close)
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-flashes-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in ("assets", "wd"):
            os.mkdir(os.path.join(self.dir, name))

    def asset(self, name):
        return os.path.join(self.dir, "assets", name)

    def env(self):
        # As for captures: memory errors are checked, not leaks (the GL
        # driver is not preloaded).
        return dict(self.screen.env(), ASAN_OPTIONS="detect_leaks=0")

    def check(self, *args):
        try:
            return subprocess.run([CAPTURE, "--check-flashes", *args], cwd=os.path.join(self.dir, "wd"),
                                  env=self.env(), capture_output=True, timeout=ROOM * 3)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"the flash check {' '.join(args)} did not end within {ROOM * 3} s; "
                                 f"it said {e.stderr!r}") from None

    def test_fixtures_either_side_of_the_thresholds(self):
        shutil.copyfile(os.path.join(FIXTURES, "probe.vert"), self.asset("shader.vert"))
        # (name, flashes a second, colour, and when it breaks the
        # threshold: the kind, the number of flashes (None: not counted
        # here), where, and in how many runs of seconds; or None). At
        # 128x72 the 10-degree field is 32 x 24 pixels, a quarter of it 192:
        # a square 0.15 of the height on a side is about 120 pixels, one
        # 0.25 on a side 324.
        cases = [
            ("whole frame, black and white, 5 a second", 5, "vec3(on ? 1.0 : 0.0)", ("general", 5, "anywhere", 1)),
            ("whole frame, black and white, 2 a second", 2, "vec3(on ? 1.0 : 0.0)", None),
            ("a square under a quarter of a field, 5 a second", 5,
             "vec3(on && square(p, centre, 0.15) ? 1.0 : 0.0)", None),
            ("a square over a quarter of a field, 5 a second", 5,
             "vec3(on && square(p, centre, 0.25) ? 1.0 : 0.0)", ("general", 5, "centre", 1)),
            # Rows are read from the bottom; the field said must still be
            # the one near the top.
            ("a square over a quarter of a field near the top left, 5 a second", 5,
             "vec3(on && square(p, vec2(0.2, 0.8), 0.25) ? 1.0 : 0.0)", ("general", 5, "upper left", 1)),
            # Red 255 against 195: 0.097 apart in luminance, 145 in red.
            ("saturated red on dark red, 4 a second", 4, "vec3(on ? 1.0 : 195.0 / 255.0, 0.0, 0.0)",
             ("red", 4, "anywhere", 1)),
            ("a slow fade, black to white and back over 4 s", 1, "vec3(1.0 - abs(mod(t, 4.0) - 2.0) / 2.0)", None),
            ("a pulse once a second", 1, "vec3(0.5 + 0.5 * sin(6.2831853 * t))", None),
            ("the darker state above 0.8 in luminance, 5 a second", 5, "vec3(on ? 1.0 : 240.0 / 255.0)", None),
            ("two bursts of 5 a second, 1.5 s apart", 5, "vec3(on && (t < 0.95 || t > 2.45 && t < 3.45) ? 1.0 : 0.0)",
             ("general", None, "anywhere", 2)),
        ]
        for name, rate, colour, breaks in cases:
            with self.subTest(name):
                with open(self.asset("shader.frag"), "w") as f:
                    f.write(FIXTURE % {"rate": f"{rate:.1f}", "colour": colour})
                result = self.check("--duration", "4", "--size", "128x72")
                self.assertEqual(result.returncode, 1 if breaks else 0, result)
                self.assertRegex(result.stderr, rb"(^|\n)kettlemoor-capture: checked 240 frames \(128x72 at 60 fps\) "
                                                rb"in [\d.]+ s, [\d.]+ frames a second\n$")
                lines = result.stdout.splitlines(keepends=True)
                verdict = re.fullmatch(VERDICT, lines[-1])
                self.assertIsNotNone(verdict, result.stdout)
                self.assertEqual(verdict.group(1, 2), (b"0.000", b"4.000"))
                if breaks is None:
                    self.assertEqual(verdict[3], b"within the thresholds")
                    self.assertEqual(len(lines), 1, result.stdout)
                    continue
                kind, flashes, where, runs = breaks
                self.assertEqual(verdict[3], b"over the threshold")
                self.assertEqual(len(lines), runs + 1, result.stdout)
                spans = []
                for line in lines[:-1]:
                    run = re.fullmatch(RUN, line)
                    self.assertIsNotNone(run, result.stdout)
                    self.assertEqual(run[1].decode(), kind)
                    spans.append((float(run[8]), float(run[9])))
                    left, right, top, bottom = (int(run[i]) for i in range(4, 8))
                    if where == "anywhere":
                        self.assertEqual(int(run[3]), 100, line)
                        self.assertEqual((right - left, bottom - top), (25, 33), "a field's share of a 16:9 frame")
                    elif where == "centre":
                        # The field said is one where it flashed.
                        self.assertTrue(left < 50 < right and top < 50 < bottom, line)
                    else:
                        self.assertTrue(left + right < 100 and top + bottom < 100, line)
                if flashes is not None:
                    self.assertEqual(int(re.fullmatch(RUN, lines[0])[2]), flashes)
                    self.assertEqual(int(verdict[4 if kind == "general" else 5]), flashes)
                for (_, end), (start, _) in zip(spans, spans[1:]):
                    self.assertLess(end, start, f"runs apart and in order: {spans}")
                if runs == 2:
                    # The first burst: nine transitions from 0.1 s, 0.1 s apart,
                    # so the seconds from 0 to 0.2 s hold eight. The second:
                    # twelve from 2.467 s to 3.45 s, so the seconds from 2.117
                    # s to 2.8 s hold eight; a frame either way is allowed
                    # where a turn falls on a frame's time.
                    self.assertEqual(spans[0][0], 0.0, spans)
                    for said, expected in zip(spans[0][1:] + spans[1], (0.2, 2.117, 2.8)):
                        self.assertAlmostEqual(said, expected, delta=0.034, msg=spans)
                if kind == "red":
                    self.assertEqual(int(verdict[4]), 0, "a red under 0.1 in luminance is no general flash")

    def test_guard_for_every_future_show_the_shipped_show_stays_within_the_flash_thresholds(self):
        """Over the default stretch: from 0 s, the dusk, past the music's
        entry and its first join, to the end of its second copy. Run on a
        terminal, where the progress bar shows."""
        for name in ("shader.vert", "shader.frag", "music.wav"):
            shutil.copyfile(os.path.join(ASSETS, name), self.asset(name))
        master, slave = pty.openpty()
        process = subprocess.Popen([CAPTURE, "--check-flashes"], cwd=os.path.join(self.dir, "wd"), env=self.env(),
                                   stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        said = []

        def read():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO once the last writer has gone
                    return
                if not chunk:
                    return
                said.append(chunk)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            out, _ = process.communicate(timeout=ROOM * 4)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError(f"the flash check of the shipped show did not end within {ROOM * 4} s") from None
        finally:
            reader.join(5)
            os.close(master)
        said = b"".join(said)
        verdict = re.fullmatch(VERDICT, out)
        self.assertIsNotNone(verdict, out)
        self.assertEqual(verdict[3], b"within the thresholds", out)
        # The music enters at 6.033 s on the capture's clock; two copies of
        # 32 s end at 70.033 s.
        self.assertEqual(verdict.group(1, 2), (b"0.000", b"70.033"))
        self.assertEqual(process.returncode, 0, said)
        self.assertRegex(said, rb"\r\[#*-*\] \d+/4202 frames, [\d.]+ fps, \d+:\d\d left ")
        self.assertRegex(said, rb"\r\[#{30}\] 4202/4202 frames, [\d.]+ fps, 0:00 left \r\n"
                               rb"kettlemoor-capture: checked 4202 frames \(256x144 at 60 fps\) in [\d.]+ s, "
                               rb"[\d.]+ frames a second\r\n$")

    def test_command_lines_it_refuses(self):
        for name in ("shader.vert", "shader.frag"):
            shutil.copyfile(os.path.join(ASSETS, name), self.asset(name))
        float_wav(self.asset("music.wav"), 0.5)
        # The music's entry at 6.033 s and two copies of 0.5 s end at 7.033 s.
        cases = [
            ("an output", ["--check-flashes", "--output", "x.mp4"],
             b"--output cannot go with --check-flashes; see --help\n"),
            ("a still", ["--check-flashes", "--still", "1"], b"--still cannot go with --check-flashes; see --help\n"),
            ("another frame rate", ["--fps", "30", "--check-flashes"],
             b"--fps cannot go with --check-flashes; see --help\n"),
            ("a value", ["--check-flashes=yes"], b"--check-flashes takes no value; see --help\n"),
            ("--from without the check", ["--from", "3"], b"--from goes only with --check-flashes; see --help\n"),
            ("a bad start", ["--check-flashes", "--from", "-1"], b"bad value '-1' for --from; see --help\n"),
            ("a size larger than the check takes", ["--check-flashes", "--size", "16384x16384"],
             b"--size 16384x16384 is too large for --check-flashes, which takes at most 3840x2160 pixels in all; "
             b"see --help\n"),
            ("a start past the default stretch", ["--check-flashes", "--from", "7.1"],
             b"--from 7.1 is past the end of the music's second copy at 7.033 s; give --duration; see --help\n"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = subprocess.run([CAPTURE, *args], cwd=os.path.join(self.dir, "wd"), env=self.env(),
                                        capture_output=True, timeout=ROOM)
                self.assertEqual(result.returncode, 2, result)
                self.assertEqual(result.stderr, b"kettlemoor-capture: " + message)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(os.path.join(self.dir, "wd")), [])
        # With --duration, the stretch may start anywhere.
        result = self.check("--from", "100", "--duration", "0.5", "--size", "32x18")
        self.assertEqual(result.returncode, 0, result)
        self.assertRegex(result.stdout, rb"^flash check of 100\.000 s to 100\.500 s: within the thresholds;")

    def test_a_show_that_cannot_be_drawn_gets_no_verdict(self):
        """A blank screen is no proof of safety: a shader that does not
        compile, or music missing for the default stretch, ends the check
        with status 1 and nothing on standard output."""
        shutil.copyfile(os.path.join(ASSETS, "shader.vert"), self.asset("shader.vert"))
        with open(self.asset("shader.frag"), "w") as f:
            f.write("#version 330 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n")
        result = self.check("--duration", "1", "--size", "32x18")
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"kettlemoor-capture: the shaders in ../assets/ did not load\n", result.stderr)
        shutil.copyfile(os.path.join(ASSETS, "shader.frag"), self.asset("shader.frag"))
        result = self.check("--size", "32x18")
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"kettlemoor-capture: cannot load ../assets/music.wav", result.stderr)

    def test_a_stop_signal_ends_it_unfinished(self):
        shutil.copyfile(os.path.join(FIXTURES, "probe.vert"), self.asset("shader.vert"))
        shutil.copyfile(os.path.join(FIXTURES, "probe.frag"), self.asset("shader.frag"))
        process = subprocess.Popen([CAPTURE, "--check-flashes", "--duration", "3600", "--size", "32x18"],
                                   cwd=os.path.join(self.dir, "wd"), env=self.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(1)
        process.send_signal(signal.SIGTERM)
        try:
            out, err = process.communicate(timeout=ROOM)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise AssertionError("the flash check did not end on SIGTERM") from None
        self.assertEqual(process.returncode, 143, err)
        self.assertTrue(err.endswith(b"kettlemoor-capture: stopped by SIGTERM; the flash check did not finish\n"), err)
        self.assertEqual(out, b"", "no verdict for a stretch not checked")


if __name__ == "__main__":
    unittest.main()
