"""kettlemoor-capture, run for real with ffmpeg: the video it writes, its
sound track and colour, its errors, how it fails when ffmpeg or the disk
does, how it stops on a signal, and the golden stills of the shipped
shader. Stand-in ffmpeg scripts stand for encoders that fail or stall."""
import array
import glob
import json
import math
import os
import pty
import resource
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import ASSETS, FIXTURES, MISSING_FFMPEG, ROOM, Screen, float_wav, wait_until

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
GOLDEN = os.path.join(FIXTURES, "golden")


def decode_rgb(path, extra=()):
    """The first (or selected) frame of an image or video as rgb24 bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, *extra, "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True, timeout=ROOM).stdout


def decode_frame_as(path, n, matrix="bt709"):
    """Frame n of a video, converted to RGB with matrix in TV range, whatever
    the file says: with BT.709 as a player does HD video."""
    return decode_rgb(path, ["-vf", rf"select=eq(n\,{n}),scale=in_color_matrix={matrix}:in_range=tv"
                                    ":flags=accurate_rnd+full_chroma_int"])


def decode_sound(path, rate, channels):
    return array.array("f", subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", str(channels), "-ar", str(rate), "-"],
        check=True, capture_output=True, timeout=ROOM).stdout)


def probe_streams(path):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
        check=True, capture_output=True, timeout=ROOM).stdout)
    return {s["codec_type"]: s for s in probe["streams"]}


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


def stand_in(directory, name, script):
    """An executable script called name in directory, standing for ffmpeg."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)


def file_size_limit(size):
    """For preexec_fn: the disk takes size bytes a file, and a write past
    that fails with EFBIG instead of killing the writer."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


def ignore_sigchld():
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)


def relative_error(played, expected, span, shift=0):
    """Root mean square of played - expected over span, against the root
    mean square of expected (shifted by shift values)."""
    error = math.sqrt(sum((played[i] - expected[i - shift]) ** 2 for i in span) / len(span))
    level = math.sqrt(sum(expected[i] ** 2 for i in span) / len(span))
    return error / level


class Running:
    """One capture run in the background, its standard error on a
    terminal (so the progress bar shows) read by a thread: every wait on it
    has a timeout and says what it waited for."""

    def __init__(self, args, cwd, env):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen([CAPTURE, *args], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                        stderr=slave)
        os.close(slave)
        self.said = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # EIO once the last writer has gone
                return
            if not chunk:
                return
            self.said += chunk

    def wait_said(self, pattern, what):
        wait_until(lambda: re.search(pattern, self.said), ROOM, f"{what}; it said {self.said[-300:]!r}")

    def wait(self, timeout, what):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"kettlemoor-capture did not exit within {timeout} s of {what}; "
                                 f"it said {self.said[-300:]!r}") from None
        self.reader.join(5)
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        os.close(self.master)


class Capture(unittest.TestCase):
    def setUp(self):
        self.screen = Screen(640, 480)
        self.addCleanup(self.screen.close)
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-capture-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in ("assets", "wd", "out", "bin"):
            os.mkdir(os.path.join(self.dir, name))
        for name in ("shader.vert", "shader.frag"):
            shutil.copyfile(os.path.join(ASSETS, name), self.asset(name))
        self.music = float_wav(self.asset("music.wav"), 0.5)

    def asset(self, name):
        return os.path.join(self.dir, "assets", name)

    def out(self, name):
        """A path in out/, which holds only what the capture leaves."""
        return os.path.join(self.dir, "out", name)

    def left_behind(self):
        return sorted(os.listdir(os.path.join(self.dir, "out")))

    def env(self, extra=None, stand_ins=False):
        # A sanitizer build checks memory errors here, not leaks: the leak
        # check needs the GL driver preloaded, and a preload would reach
        # ffmpeg too. Stand-ins in bin/ come before the real ffmpeg.
        env = dict(self.screen.env(), ASAN_OPTIONS="detect_leaks=0")
        if stand_ins:
            env["PATH"] = os.path.join(self.dir, "bin") + ":" + env["PATH"]
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def capture(self, *args, env=None, stand_ins=False, preexec_fn=None):
        try:
            return subprocess.run([CAPTURE, *args], cwd=os.path.join(self.dir, "wd"),
                                  env=self.env(env, stand_ins), capture_output=True, timeout=ROOM * 3,
                                  preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"kettlemoor-capture {' '.join(args)} did not exit within {ROOM * 3} s; "
                                 f"it said {e.stderr!r}") from None

    def start(self, *args, stand_ins=False):
        running = Running(args, os.path.join(self.dir, "wd"), self.env(stand_ins=stand_ins))
        self.addCleanup(running.close)
        return running

    def still(self, t, size="160x90"):
        path = os.path.join(self.dir, f"still-{t}.png")
        result = self.capture("--still", str(t), "--size", size, "--output", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return decode_rgb(path)

    def test_video_has_its_frames_colours_and_the_music_where_the_program_plays_it(self):
        video = self.out("short.mp4")
        result = self.capture("--duration", "8", "--size", "320x180", "--fps", "10", "--output", video)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, rb"^kettlemoor-capture: wrote .*short\.mp4, 80 frames \(8 s at 10 fps, "
                                        rb"320x180\) in [\d.]+ s, [\d.]+ frames a second\n$")
        self.assertEqual(self.left_behind(), ["short.mp4"])

        streams = probe_streams(video)
        v, a = streams["video"], streams["audio"]
        self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"], v["r_frame_rate"],
                          v["nb_read_frames"]), ("h264", "yuv420p", 320, 180, "10/1", "80"))
        self.assertEqual((a["codec_name"], int(a["sample_rate"]), a["channels"]), ("aac", 48000, 2))
        # Tagged as what it is, so players need not guess.
        self.assertEqual({k: v.get(k) for k in ("color_space", "color_primaries", "color_transfer", "color_range")},
                         {"color_space": "bt709", "color_primaries": "bt709", "color_transfer": "bt709",
                          "color_range": "tv"})
        with open(video, "rb") as f:
            head = f.read()
        self.assertLess(head.find(b"moov"), head.find(b"mdat"), "faststart puts the index first")

        # Frame 61 is t = 6.1 s, where the picture moves fast: it must be
        # closest to the still at 6.1 s, not to those a frame either side,
        # and decoded as a player decodes HD, within a level or two of it.
        pulled = decode_frame_as(video, 61)
        stills = {t: self.still(t, "320x180") for t in (6.0, 6.1, 6.2)}
        distances = {t: mean_difference(pulled, still) for t, still in stills.items()}
        self.assertEqual(min(distances, key=distances.get), 6.1, f"mean differences from the stills: {distances}")
        self.assertLess(distances[6.1], 2.0, "colours shift between the still and the video")
        # This frame is dark and little saturated, where BT.601 and BT.709
        # part by a fraction of a level, inside the bound above; but decoded
        # with the other matrix it must land further from the still.
        other = mean_difference(decode_frame_as(video, 61, "bt601"), stills[6.1])
        self.assertLess(distances[6.1], other, "the picture was converted with a matrix other than BT.709")

        # The program queues the music at the start of the frame after the
        # report of second 6: at 10 fps, frame 62, 6.2 s. Then whole copies,
        # to the end of the picture.
        played = decode_sound(video, 48000, 2)
        self.assertLess(abs(len(played) // 2 - 8 * 48000), 1024, "the sound track's length is not the picture's")
        music = array.array("f", self.music)
        entry = int(6.2 * 48000) * 2
        quiet = max(abs(v) for v in played[:entry - 4800])
        self.assertLess(quiet, 0.002, "sound before the music's entry")
        expected = array.array("f", bytes(entry * 4)) + music * 4
        span = range(entry - 4800, len(played) - 4800)
        # AAC keeps the shape, not the samples: the track must follow the
        # music far more closely than the music follows itself shifted.
        self.assertLess(relative_error(played, expected, span), 0.1, "the track departs from the music")
        self.assertGreater(relative_error(played, expected, span, 96), 0.3, "a millisecond off should not pass")

    def test_music_of_each_sample_format_reaches_the_sound_track(self):
        """The shipped music is 16-bit; the track is fed as float, so each
        format must be converted, at its own rate and channel count."""
        cases = [("pcm_s16_stereo.wav", 44100, 2), ("float32_stereo.wav", 48000, 2), ("pcm_u8_mono.wav", 8000, 1)]
        for name, rate, channels in cases:
            with self.subTest(name):
                fixture = os.path.join(FIXTURES, "wav", name)
                shutil.copyfile(fixture, self.asset("music.wav"))
                video = self.out("sound.mp4")
                result = self.capture("--duration", "7", "--size", "32x18", "--fps", "10", "--output", video)
                self.assertEqual(result.returncode, 0, result.stderr)
                a = probe_streams(video)["audio"]
                self.assertEqual((int(a["sample_rate"]), a["channels"]), (rate, channels))
                played = decode_sound(video, rate, channels)
                music = decode_sound(fixture, rate, channels)
                entry = int(6.2 * rate) * channels
                expected = array.array("f", bytes(entry * 4)) + music * (len(played) // len(music) + 1)
                tenth = rate // 10 * channels
                span = range(entry + tenth, len(played) - tenth)
                self.assertLess(relative_error(played, expected, span), 0.15, "the track departs from the music")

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

    def test_bad_command_lines_are_refused_before_rendering(self):
        os.mkdir(self.out("a-directory"))
        os.mkfifo(self.out("a-pipe"))
        os.symlink("/dev/null", self.out("a-device"))
        cases = [
            ("bad size", ["--size", "641x480"], 2, rb"bad value '641x480' for --size; see --help\n"),
            ("bad frame rate", ["--fps", "0"], 2, rb"bad value '0' for --fps"),
            ("bad duration", ["--duration", "ten"], 2, rb"bad value 'ten' for --duration"),
            ("under one frame", ["--duration", "0.005"], 2,
             rb"--duration 0.005 is shorter than one frame at 60 fps; see --help\n"),
            ("unknown option", ["--colour", "red"], 2, rb"unknown option --colour"),
            ("missing value", ["--still"], 2, rb"--still needs a value"),
            ("positional argument", [self.out("x.mp4")], 2, rb"unexpected argument '.*x\.mp4'; options only"),
            ("option as a value", ["--output", "--fps", "30"], 2,
             rb"--output needs a value, not the option --fps; see --help\n"),
            ("no such directory", ["--output", "/nonexistent/x.mp4"], 1, rb"no directory /nonexistent for"),
            ("a directory as output", ["--output", self.out("a-directory")], 1,
             rb".*/a-directory is a directory; name a file to write\n"),
            ("a pipe as output", ["--output", self.out("a-pipe")], 1,
             rb".*/a-pipe is not a regular file; name a file to write\n"),
            ("a link to a device as output", ["--output", self.out("a-device")], 1,
             rb".*/a-device is not a regular file; name a file to write\n"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                result = self.capture(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertRegex(result.stderr, b"^kettlemoor-capture: " + message)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.left_behind(), ["a-device", "a-directory", "a-pipe"])
                self.assertTrue(stat.S_ISFIFO(os.stat(self.out("a-pipe")).st_mode))
                self.assertEqual(os.readlink(self.out("a-device")), "/dev/null")
                self.assertEqual(os.listdir(os.path.join(self.dir, "wd")), [])

    def test_what_stops_the_set_up_is_named(self):
        cases = [
            # Nor a compositor's socket where GLFW looks for one by default.
            ("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": "/nonexistent"}, [
                b"kettlemoor-capture: GLFW: Failed to detect any supported platform\n",
                b"kettlemoor-capture: cannot open a GL 3.3 core context; an X display or a Wayland compositor "
                b"is needed"]),
            # No runtime directory: no compositor's socket to look for, and no
            # word from the Wayland library about it.
            ("no display, no runtime directory", {"DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": None}, [
                b"kettlemoor-capture: GLFW: X11: The DISPLAY environment variable is missing\n",
                b"kettlemoor-capture: cannot open a GL 3.3 core context; an X display or a Wayland compositor "
                b"is needed"]),
        ]
        for name, env, messages in cases:
            with self.subTest(name):
                result = self.capture("--still", "1", "--size", "32x18", "--output", self.out("x.png"), env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                for message in messages:
                    self.assertIn(message, result.stderr)
                for line in result.stderr.splitlines():
                    self.assertTrue(line.startswith(b"kettlemoor-capture: "), result.stderr)
                self.assertTrue(result.stderr.endswith(b"kettlemoor-capture: nothing written to "
                                                       + self.out("x.png").encode() + b"\n"), result.stderr)
                self.assertEqual(self.left_behind(), [])

    def test_without_ffmpeg_it_says_so_before_rendering(self):
        # Only what PATH names counts: a folder with no ffprobe, or with
        # both but neither executable, is no ffmpeg either.
        bin_dir = os.path.join(self.dir, "bin")
        for name in ("ffprobe-elsewhere", "not-executable"):
            os.mkdir(os.path.join(bin_dir, name))
        stand_in(bin_dir, "ffmpeg", "exit 0\n")
        for name in ("ffmpeg", "ffprobe"):
            with open(os.path.join(bin_dir, "not-executable", name), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
        cases = [
            ("a still, no ffmpeg", ["--still", "1", "--output", self.out("x.png")], {"PATH": "/nonexistent"}),
            ("a video, ffmpeg without ffprobe", ["--output", self.out("x.mp4")], {"PATH": bin_dir}),
            ("a video, neither executable", ["--output", self.out("x.mp4")],
             {"PATH": os.path.join(bin_dir, "not-executable")}),
            # Said before the display is looked for.
            ("a video, no ffmpeg and no display", ["--output", self.out("x.mp4")],
             {"PATH": "/nonexistent", "DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": None}),
        ]
        for name, args, env in cases:
            with self.subTest(name):
                result = self.capture(*args, "--size", "32x18", env=env)
                self.assertEqual((result.returncode, result.stderr, result.stdout), (1, MISSING_FFMPEG, b""))
                self.assertEqual(self.left_behind(), [])
        # The flash check runs no ffmpeg.
        result = self.capture("--check-flashes", "--duration", "0.5", "--size", "32x18",
                              env={"PATH": "/nonexistent"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, rb"^flash check of 0\.000 s to 0\.500 s: within the thresholds;")

    def test_assets_that_cannot_load(self):
        cases = [
            ("music.wav", None, [b"kettlemoor-capture: cannot load ../assets/music.wav: "]),
            ("shader.frag", b"#version 330 core\nvoid main() { oops }\n",
             [b"kettlemoor-capture: ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n",
              b"kettlemoor-capture: the shaders in ../assets/ did not load\n"]),
        ]
        for name, content, messages in cases:
            with self.subTest(name):
                with open(self.asset(name), "rb") as f:
                    saved = f.read()
                if content is None:
                    os.remove(self.asset(name))
                else:
                    with open(self.asset(name), "wb") as f:
                        f.write(content)
                result = self.capture("--duration", "1", "--size", "32x18", "--output", self.out("x.mp4"))
                with open(self.asset(name), "wb") as f:
                    f.write(saved)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                for message in messages:
                    self.assertIn(message, result.stderr)
                self.assertEqual(self.left_behind(), [])

    def test_file_names_are_only_names(self):
        """ffmpeg reads "12:30.mp4" as a protocol and "-x.mp4" as an option;
        and a still without --output goes to still.png, never into an MP4's
        name."""
        cases = [
            ("colon", ["--duration", "0.2", "--fps", "10", "--output", "12:30.mp4"], "12:30.mp4", "mov,mp4"),
            ("leading dash", ["--duration", "0.2", "--fps", "10", "--output", "-x.mp4"], "-x.mp4", "mov,mp4"),
            ("still without --output", ["--still", "1"], "still.png", "png"),
        ]
        wd = os.path.join(self.dir, "wd")
        for name, args, written, kind in cases:
            with self.subTest(name):
                result = self.capture(*args, "--size", "32x18")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(wd), [written])
                probe = json.loads(subprocess.run(
                    ["ffprobe", "-v", "error", "-show_format", "-of", "json", "file:" + os.path.join(wd, written)],
                    check=True, capture_output=True, timeout=ROOM).stdout)
                self.assertTrue(probe["format"]["format_name"].startswith(kind), probe)
                os.remove(os.path.join(wd, written))

    def test_a_broken_video_is_a_failure_and_nothing_is_left(self):
        args = ["--duration", "1", "--size", "32x18", "--fps", "10", "--output", self.out("x.mp4")]
        # The size of the whole file, so the disk can fill up just as ffmpeg
        # writes its index at the end.
        whole = self.capture(*args)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        size = os.path.getsize(self.out("x.mp4"))
        os.remove(self.out("x.mp4"))
        stand_in(os.path.join(self.dir, "bin"), "ffmpeg", "echo 'stand-in: cannot encode' >&2\nexit 3\n")
        # (name, stand-in ffmpeg, preexec_fn, what it must say)
        cases = [
            ("disk full at the end", False, file_size_limit(size - 64),
             rb"ffmpeg (failed with status \d+|reported errors):\n(.*\n)*Error writing trailer"),
            ("encoder fails", True, None, rb"ffmpeg failed with status 3:\nstand-in: cannot encode\n"),
            ("parent ignores SIGCHLD", True, ignore_sigchld,
             rb"ffmpeg failed with status 3:\nstand-in: cannot encode\n"),
        ]
        for name, stand_ins, preexec_fn, message in cases:
            with self.subTest(name):
                result = self.capture(*args, stand_ins=stand_ins, preexec_fn=preexec_fn)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, b"kettlemoor-capture: " + message)
                self.assertTrue(result.stderr.endswith(b"nothing written to " + self.out("x.mp4").encode() + b"\n"),
                                result.stderr)
                self.assertEqual(self.left_behind(), [])
        # Stand-ins that exit 0 all the same; the last argument is the file.
        last = 'eval out=\\${$#}; out=${out#file:}\n'
        cases = [
            ("says an error", "echo 'Error writing trailer' >&2\nexit 0\n",
             rb"ffmpeg reported errors:\nError writing trailer\n"),
            ("writes nothing", "exit 0\n", rb"ffmpeg exited 0 but wrote nothing to .*x\.mp4\.part\d+\n"),
            ("writes what is not a video", last + "echo junk > \"$out\"\nexit 0\n",
             rb"ffmpeg exited 0 but its file is not whole: 0 of 10 frames, 0 sound packets; ffprobe says:\n"),
        ]
        for name, script, message in cases:
            with self.subTest("encoder exits 0 but " + name):
                stand_in(os.path.join(self.dir, "bin"), "ffmpeg", script)
                result = self.capture(*args, stand_ins=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, b"kettlemoor-capture: " + message)
                self.assertEqual(self.left_behind(), [])

    def test_a_signal_stops_it_at_once_and_nothing_is_left(self):
        """Whatever ffmpeg does: encoding, or stalled (a stand-in that
        never reads, as on a hung disk or share)."""
        stall = os.path.join(self.dir, "bin", "stalled")
        os.mkdir(stall)
        # It makes its output file, as ffmpeg does, and never reads.
        stand_in(stall, "ffmpeg", 'eval out=\\${$#}; : > "${out#file:}"\n'
                 f"touch {self.dir}/stalled-started\nexec sleep 1000\n")
        # (name, stalled encoder, signal, status, message)
        cases = [
            ("Ctrl+C", False, signal.SIGINT, 130, b"stopped by SIGINT"),
            ("terminal closed", False, signal.SIGHUP, 129, b"stopped by SIGHUP"),
            ("stalled encoder, Ctrl+C", True, signal.SIGINT, 130, b"stopped by SIGINT"),
            ("stalled encoder, SIGTERM", True, signal.SIGTERM, 143, b"stopped by SIGTERM"),
            ("stalled encoder, SIGQUIT", True, signal.SIGQUIT, 131, b"stopped by SIGQUIT"),
        ]
        output = self.out("long.mp4")
        for name, stalled, number, status, message in cases:
            with self.subTest(name):
                env = self.env()
                if stalled:
                    env["PATH"] = stall + ":" + env["PATH"]
                running = Running(["--duration", "600", "--size", "320x180", "--output", output],
                                  os.path.join(self.dir, "wd"), env)
                self.addCleanup(running.close)
                if stalled:
                    # A frame is bigger than a pipe holds: the first write waits.
                    marker = os.path.join(self.dir, "stalled-started")
                    wait_until(lambda: os.path.exists(marker), ROOM, "the stand-in ffmpeg to start")
                    os.remove(marker)
                    self.assertEqual(len(glob.glob(self.out("long.mp4.part*"))), 1, "the partial file")
                    time.sleep(0.5)
                else:
                    running.wait_said(rb"\r\[#*-*\] \d+/36000 frames, [\d.]+ fps, \d+:\d\d left", "the progress bar")
                encoder = children(running.process.pid)
                self.assertEqual(len(encoder), 1)
                running.process.send_signal(number)
                # Tight: ending is what is under test.
                got = running.wait(5, f"SIG{number.name[3:]}")
                self.assertEqual(got, status, running.said)
                # A terminal ends lines with \r\n.
                self.assertRegex(running.said, b"(^|\n)kettlemoor-capture: " + message + b"; nothing written to "
                                 + re.escape(output.encode()) + b"\r\n$",
                              running.said)
                wait_until(lambda: not process_group_alive(encoder[0]), ROOM, "ffmpeg's process group to go")
                self.assertEqual(self.left_behind(), [])

    def test_an_ffprobe_that_never_answers_is_ended_at_its_limit(self):
        """ffmpeg makes the file; the check that counts its frames hangs,
        as on a hung share. 10 s is the limit for a capture this short."""
        pid_file = os.path.join(self.dir, "ffprobe.pid")
        stand_in(os.path.join(self.dir, "bin"), "ffprobe", f"echo $$ > {pid_file}\nexec sleep 1000\n")
        output = self.out("x.mp4")
        started = time.monotonic()
        result = self.capture("--duration", "1", "--size", "32x18", "--fps", "10", "--output", output,
                              stand_ins=True)
        took = time.monotonic() - started
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, b"(^|\n)kettlemoor-capture: ffprobe did not finish within 10 s; "
                                        b"it was ended\nkettlemoor-capture: nothing written to "
                                        + re.escape(output.encode()) + b"\n$")
        # The whole limit, and not much more: rendering ten tiny frames
        # takes a few seconds at most.
        self.assertTrue(10 <= took < 10 + ROOM / 2, f"took {took:.1f} s")
        with open(pid_file) as f:
            stand_in_pid = int(f.read())
        self.assertFalse(process_group_alive(stand_in_pid), "the stand-in ffprobe is still running")
        self.assertEqual(self.left_behind(), [])

    def test_encoder_killed_under_it(self):
        output = self.out("long.mp4")
        running = self.start("--duration", "600", "--size", "320x180", "--output", output)
        running.wait_said(rb"\r\[#*-*\] \d+/36000 frames", "the progress bar")
        encoder = children(running.process.pid)
        self.assertEqual(len(encoder), 1)
        os.kill(encoder[0], signal.SIGKILL)
        self.assertEqual(running.wait(ROOM, "ffmpeg's death"), 1)
        self.assertRegex(running.said, b"left \r\nkettlemoor-capture: ffmpeg failed by signal 9, saying nothing\r\n"
                                      b"kettlemoor-capture: nothing written to " + re.escape(output.encode()) + b"\r\n$")
        self.assertEqual(self.left_behind(), [])

    def test_closed_standard_streams(self):
        """Started with standard error closed (a daemon, a cron job), the X
        connection must not take its number: a complaint written there
        breaks the X protocol and the tool hangs as it closes the display."""
        stand_in(os.path.join(self.dir, "bin"), "ffmpeg", "echo 'stand-in: cannot encode' >&2\nexit 3\n")
        for name, closed in (("standard error", (2,)), ("all three", (0, 1, 2))):
            with self.subTest(name):
                result = self.capture("--duration", "1", "--size", "32x18", "--fps", "10", "--output",
                                      self.out("x.mp4"), stand_ins=True,
                                      preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.left_behind(), [])

    def test_a_partial_name_already_taken_is_left_alone(self):
        """Another capture with the same pid (in another container, writing
        to the same directory) may hold the partial file's name: that file
        is not ours to write over or remove."""
        def take_the_name():  # runs in the child, whose pid the capture names its file by
            with open(self.out(f"x.mp4.part{os.getpid()}"), "w") as f:
                f.write("another capture's\n")

        result = self.capture("--duration", "1", "--size", "32x18", "--fps", "10", "--output", self.out("x.mp4"),
                              preexec_fn=take_the_name)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rb"kettlemoor-capture: cannot create .*x\.mp4\.part\d+: File exists\n")
        [taken] = self.left_behind()
        with open(self.out(taken)) as f:
            self.assertEqual(f.read(), "another capture's\n")


def process_group_alive(group):
    """Whether a process of the group is still running (not a zombie)."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


if __name__ == "__main__":
    unittest.main()
