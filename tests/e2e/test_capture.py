"""kettlemoor-capture, run for real with ffmpeg: the video it writes, its
sound track, its errors, and the golden stills of the shipped shader."""
import array
import glob
import json
import math
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import ASSETS, FIXTURES, ROOM, Screen, float_wav, wait_until

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
GOLDEN = os.path.join(FIXTURES, "golden")


def decode_rgb(path, extra=()):
    """The first (or selected) frame of an image or video as rgb24 bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, *extra, "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout


def differences(a, b, levels):
    """Share of channel values of two equally sized rgb24 images that differ
    by more than levels."""
    assert len(a) == len(b) and a, (len(a), len(b))
    return sum(abs(x - y) > levels for x, y in zip(a, b)) / len(a)


def mean_difference(a, b):
    assert len(a) == len(b) and a, (len(a), len(b))
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


# Golden stills survive another Mesa version: its arithmetic may round the
# smooth gradients a level or two apart, and where another LLVM fuses a
# multiply-add differently a hash may land elsewhere and move a star or a
# grain. So at most 1 % of channel values may differ by more than 4 levels,
# and at most 0.5 % by more than 24. A picture that changed fails: the frame
# on the beat and the one half a beat later must not pass for each other
# (checked below).
def looks_alike(a, b):
    small, large = differences(a, b, 4), differences(a, b, 24)
    return small <= 0.01 and large <= 0.005, f"{small:.2%} of values off by more than 4, {large:.2%} by more than 24"


def children(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


class Capture(unittest.TestCase):
    def setUp(self):
        self.screen = Screen(640, 480)
        self.addCleanup(self.screen.close)
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-capture-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "assets"))
        os.mkdir(os.path.join(self.dir, "wd"))
        for name in ("shader.vert", "shader.frag"):
            shutil.copyfile(os.path.join(ASSETS, name), self.asset(name))
        self.music = float_wav(self.asset("music.wav"), 0.5)

    def asset(self, name):
        return os.path.join(self.dir, "assets", name)

    def out(self, name):
        return os.path.join(self.dir, name)

    def env(self, extra=None):
        # A sanitizer build checks memory errors here, not leaks: the leak
        # check needs the GL driver preloaded, and a preload would reach
        # ffmpeg too.
        return dict(self.screen.env(), ASAN_OPTIONS="detect_leaks=0", **(extra or {}))

    def capture(self, *args, env=None):
        return subprocess.run([CAPTURE, *args], cwd=os.path.join(self.dir, "wd"), env=self.env(env),
                              capture_output=True, timeout=ROOM * 3)

    def still(self, t, size="160x90"):
        path = self.out(f"still-{t}.png")
        result = self.capture("--still", str(t), "--size", size, "--output", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return decode_rgb(path)

    def test_video_has_its_frames_and_the_music_where_the_program_plays_it(self):
        video = self.out("short.mp4")
        result = self.capture("--duration", "8", "--size", "160x90", "--fps", "10", "--output", video)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, rb"^kettlemoor-capture: wrote .*short\.mp4, 80 frames \(8 s at 10 fps, "
                                        rb"160x90\) in [\d.]+ s, [\d.]+ frames a second\n$")
        self.assertEqual(glob.glob(self.out("*.part*")), [])

        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", video],
            check=True, capture_output=True).stdout)
        streams = {s["codec_type"]: s for s in probe["streams"]}
        v, a = streams["video"], streams["audio"]
        self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"], v["r_frame_rate"],
                          v["nb_read_frames"]), ("h264", "yuv420p", 160, 90, "10/1", "80"))
        self.assertEqual((a["codec_name"], int(a["sample_rate"]), a["channels"]), ("aac", 48000, 2))
        with open(video, "rb") as f:
            head = f.read()
        self.assertLess(head.find(b"moov"), head.find(b"mdat"), "faststart puts the index first")

        # Frame 25 is t = 2.5 s: the same picture as the still, within what
        # H.264 at this quality changes.
        pulled = decode_rgb(video, ["-vf", r"select=eq(n\,25)"])
        self.assertLess(mean_difference(pulled, self.still(2.5)), 4.0)

        # The program queues the music at the start of the frame after the
        # report of second 6: at 10 fps, frame 62, 6.2 s. Then whole copies.
        played = array.array("f", subprocess.run(
            ["ffmpeg", "-v", "error", "-i", video, "-f", "f32le", "-ac", "2", "-ar", "48000", "-"],
            check=True, capture_output=True).stdout)
        music = array.array("f", self.music)
        entry = int(6.2 * 48000) * 2
        quiet = max(abs(v) for v in played[:entry - 4800])
        self.assertLess(quiet, 0.002, "sound before the music's entry")
        expected = array.array("f", bytes(entry * 4)) + music * 4
        span = range(entry - 4800, len(played) - 4800)
        # AAC keeps the shape, not the samples: the track must follow the
        # music far more closely than the music follows itself shifted.
        error = math.sqrt(sum((played[i] - expected[i]) ** 2 for i in span) / len(span))
        level = math.sqrt(sum(expected[i] ** 2 for i in span) / len(span))
        self.assertLess(error / level, 0.1, "the track departs from the music")
        late = math.sqrt(sum((played[i] - expected[i - 96]) ** 2 for i in span) / len(span))
        self.assertGreater(late / level, 0.3, "a millisecond off should not pass")

    def test_golden_stills_of_the_shipped_shader(self):
        goldens = sorted(glob.glob(os.path.join(GOLDEN, "at-*.png")))
        self.assertEqual(len(goldens), 4, "regenerate with tests/fixtures/make_golden.sh")
        rendered = {}
        for golden in goldens:
            t = re.search(r"at-([\d.]+)\.png$", golden)[1]
            with self.subTest(t=t):
                rendered[t] = self.still(t, size="480x270")
                alike, how = looks_alike(rendered[t], decode_rgb(golden))
                self.assertTrue(alike, f"the still at {t} s is not the golden one: {how}")
        # The tolerance sees the beat: the frame on a kick (10.04 s) and the
        # frame an eighth later must not pass for each other.
        alike, how = looks_alike(rendered["10.04"], decode_rgb(os.path.join(GOLDEN, "at-10.29.png")))
        self.assertFalse(alike, f"the beat is invisible to the golden comparison: {how}")

    def test_errors_say_what_and_exit_non_zero(self):
        cases = [
            ("bad size", ["--size", "641x480"], 2, rb"bad value '641x480' for --size"),
            ("bad frame rate", ["--fps", "0"], 2, rb"bad value '0' for --fps"),
            ("bad duration", ["--duration", "ten"], 2, rb"bad value 'ten' for --duration"),
            ("unknown option", ["--colour", "red"], 2, rb"unknown option --colour"),
            ("missing value", ["--still"], 2, rb"--still needs a value"),
            ("no such directory", ["--output", "/nonexistent/x.mp4"], 1, rb"no directory /nonexistent for"),
            ("no ffmpeg", ["--still", "1"], 1, rb"cannot run ffmpeg: No such file or directory"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                env = {"PATH": "/nonexistent"} if name == "no ffmpeg" else None
                result = self.capture(*args, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)

    def test_assets_that_cannot_load(self):
        cases = [
            ("music.wav", None, b"Failed to Load WAV at ../assets/music.wav\n"),
            ("shader.frag", b"#version 330 core\nvoid main() { oops }\n",
             b"ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                saved = open(self.asset(name), "rb").read()
                if content is None:
                    os.remove(self.asset(name))
                else:
                    with open(self.asset(name), "wb") as f:
                        f.write(content)
                result = self.capture("--duration", "1", "--size", "32x18", "--output", self.out("x.mp4"))
                with open(self.asset(name), "wb") as f:
                    f.write(saved)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.startswith(message), result.stdout)
                self.assertFalse(os.path.exists(self.out("x.mp4")))

    def test_stopping_leaves_nothing_behind(self):
        """Ctrl+C, and ffmpeg dying under it: no file at the output path."""
        for how in ("interrupt", "encoder killed"):
            with self.subTest(how):
                output = self.out("long.mp4")
                # A terminal on standard error, so the progress bar shows.
                master, slave = pty.openpty()
                process = subprocess.Popen([CAPTURE, "--duration", "600", "--size", "320x180", "--output", output],
                                           cwd=os.path.join(self.dir, "wd"), env=self.env(),
                                           stdout=subprocess.DEVNULL, stderr=slave)
                os.close(slave)
                said = b""

                def progress():
                    nonlocal said
                    said += os.read(master, 4096)
                    return re.search(rb"\r\[#*-*\] \d+/36000 frames, [\d.]+ fps, \d+:\d\d left", said)

                wait_until(progress, ROOM, "the progress bar")
                if how == "interrupt":
                    process.send_signal(signal.SIGINT)
                else:
                    encoder = children(process.pid)
                    self.assertEqual(len(encoder), 1)
                    os.kill(encoder[0], signal.SIGKILL)
                status = process.wait(ROOM)
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    said += chunk
                os.close(master)
                if how == "interrupt":
                    self.assertEqual(status, 130)
                    self.assertIn(b"interrupted; nothing written to", said)
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(b"ffmpeg failed by a signal", said)
                self.assertEqual(sorted(os.listdir(self.dir)), ["assets", "wd"])


if __name__ == "__main__":
    unittest.main()
