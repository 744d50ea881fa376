"""The shipped music and shader: rebuilt bit for bit, loop-safe, in range."""
import array
import math
import os
import re
import resource
import signal
import subprocess
import tempfile
import unittest
import wave

from harness import ASSETS, FIXTURES


def channels(path):
    """Sample arrays per channel and the WAV's parameters."""
    with wave.open(path, "rb") as w:
        params = w.getparams()
        samples = array.array("h", w.readframes(params.nframes))
    n = params.nchannels
    return [samples[c::n] for c in range(n)], params


def ffmpeg_filter(path, chain):
    """What ffmpeg reports while running the audio filter chain over path."""
    return subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", chain, "-f", "null", "-"],
                          capture_output=True, text=True, check=True).stderr


def mean_volume(path, chain):
    report = ffmpeg_filter(path, chain + ",volumedetect")
    return float(re.search(r"mean_volume: (-?[\d.]+) dB", report)[1])


class Music(unittest.TestCase):
    path = os.path.join(ASSETS, "music.wav")

    def test_committed_file_is_the_generators_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "music.wav")
            subprocess.run([os.environ["KETTLEMOOR_MAKE_MUSIC"], made], check=True)
            with open(made, "rb") as a, open(self.path, "rb") as b:
                self.assertTrue(a.read() == b.read(), "rebuild assets/music.wav with make_music")

    def test_generator_reports_a_failed_write_and_leaves_nothing(self):
        def file_size_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "music.wav")
            for name, path, limit in [("a full device", "/dev/full", None),
                                      ("the disk filling up", made, file_size_limit)]:
                with self.subTest(name):
                    result = subprocess.run([os.environ["KETTLEMOOR_MAKE_MUSIC"], path], capture_output=True,
                                            text=True, preexec_fn=limit, timeout=120)
                    self.assertEqual(result.returncode, 1)
                    self.assertRegex(result.stderr, rf"^make_music: cannot (write|sync|close) {re.escape(path)}: ")
                    self.assertEqual(os.listdir(tmp), [], "a partial file was left behind")

    def test_generator_writes_through_links_and_keeps_to_the_umask(self):
        """A link stays a link and the file at the end of its chain takes the
        music; a new file gets what the umask leaves, and a file written over
        keeps its own mode."""
        with open(self.path, "rb") as f:
            music = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            for folder in ("real", "links"):
                os.mkdir(os.path.join(tmp, folder))
            with open(os.path.join(tmp, "real", "old.wav"), "wb") as f:
                f.write(b"an older take")
            os.chmod(os.path.join(tmp, "real", "old.wav"), 0o640)
            # Relative links, each read from its own folder.
            os.symlink("../real/old.wav", os.path.join(tmp, "links", "old.wav"))
            os.symlink("links/old.wav", os.path.join(tmp, "chain.wav"))
            os.symlink("../real/new.wav", os.path.join(tmp, "links", "dangling.wav"))
            links = {name: os.readlink(os.path.join(tmp, name)) for name in ("chain.wav", "links/old.wav",
                                                                             "links/dangling.wav")}
            # (name, path given, umask, the file that takes the music, its mode)
            cases = [("a chain of links to a file", "chain.wav", 0o022, "real/old.wav", 0o640),
                     ("a link to no file yet", "links/dangling.wav", 0o077, "real/new.wav", 0o600),
                     ("a new file", "plain.wav", 0o077, "plain.wav", 0o600)]
            for name, given, umask, written, mode in cases:
                with self.subTest(name):
                    result = subprocess.run([os.environ["KETTLEMOOR_MAKE_MUSIC"], given], cwd=tmp,
                                            capture_output=True, text=True, timeout=120,
                                            preexec_fn=lambda: os.umask(umask))
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    with open(os.path.join(tmp, written), "rb") as f:
                        self.assertTrue(f.read() == music, f"{written} does not hold the music")
                    self.assertEqual(oct(os.stat(os.path.join(tmp, written)).st_mode & 0o7777), oct(mode))
            self.assertEqual({name: os.readlink(os.path.join(tmp, name)) for name in links}, links)
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "real"))), ["new.wav", "old.wav"])
            self.assertEqual(sorted(os.listdir(tmp)), ["chain.wav", "links", "plain.wav", "real"])

    def test_format_length_and_headroom(self):
        tracks, params = channels(self.path)
        self.assertEqual((params.nchannels, params.sampwidth), (2, 2))
        self.assertIn(params.framerate, (44100, 48000))
        self.assertTrue(20 <= params.nframes / params.framerate <= 60)
        peak = max(max(abs(min(t)), max(t)) for t in tracks)
        self.assertLess(peak, 32767, "the mix clips")
        self.assertGreater(peak, 16384, "the mix is needlessly quiet")

    def test_loudness_and_true_peak(self):
        # ITU-R BS.1770 as ffmpeg measures it: streaming loudness with a
        # true peak at least 1 dB under full scale.
        report = ffmpeg_filter(self.path, "ebur128=peak=true")
        integrated = float(re.findall(r"I:\s+(-?[\d.]+) LUFS", report)[-1])
        true_peak = float(re.findall(r"Peak:\s+(-?[\d.]+) dBFS", report)[-1])
        self.assertLess(abs(integrated + 14.0), 1.0, f"integrated loudness {integrated} LUFS")
        self.assertLessEqual(true_peak, -1.0)

    def test_stereo_has_width(self):
        (left, right), _ = channels(self.path)
        product = sum(a * b for a, b in zip(left, right))
        correlation = product / math.sqrt(sum(a * a for a in left) * sum(b * b for b in right))
        self.assertLessEqual(correlation, 0.9)

    def test_nothing_rings_at_the_top_of_the_band(self):
        # Real hats and cymbals fade out well below 20 kHz; clicks do not.
        whole = mean_volume(self.path, "anull")
        top = mean_volume(self.path, "highpass=f=16000,highpass=f=16000,highpass=f=16000")
        self.assertGreater(whole - top, 50.0, f"{whole - top:.1f} dB between the mix and what lies above 16 kHz")

    def test_the_two_halves_contrast(self):
        # The storm half (bars 8-15) has a kick on every beat, claps and a
        # lead; the moor half does not.
        def band(span, chain):
            return mean_volume(self.path, f"atrim={span}," + chain)
        mids = "highpass=f=1500,highpass=f=1500,lowpass=f=5000,lowpass=f=5000"
        lows = "lowpass=f=120,lowpass=f=120"
        self.assertGreater(band("16:32", mids) - band("0:16", mids), 4.0)
        self.assertGreater(band("16:32", lows) - band("0:16", lows), 2.0)

    def test_join_is_no_larger_than_an_ordinary_step(self):
        # The step from the last frame back to the first must look like any
        # step inside the file: within its 99th percentile.
        tracks, _ = channels(self.path)
        for track in tracks:
            steps = sorted(abs(b - a) for a, b in zip(track, track[1:]))
            typical = steps[int(0.99 * len(steps))]
            self.assertLessEqual(abs(track[0] - track[-1]), typical)


class Shader(unittest.TestCase):
    def test_declares_the_contract(self):
        with open(os.path.join(ASSETS, "shader.vert")) as f:
            vertex = f.read()
        with open(os.path.join(ASSETS, "shader.frag")) as f:
            fragment = f.read()
        for text in (vertex, fragment):
            self.assertTrue(text.startswith("#version 330 core\n"))
            self.assertNotIn("#extension", text)
        self.assertRegex(vertex, r"layout\s*\(\s*location\s*=\s*0\s*\)\s*in\s+vec3\s")
        # Either stage may declare the uniforms, with these types; the
        # shipped show spans a wall, so it places itself by viewportOrigin.
        self.assertRegex(vertex + fragment, r"uniform\s+vec2\s+viewportSize;")
        self.assertRegex(vertex + fragment, r"uniform\s+vec4\s+time;")
        self.assertRegex(vertex + fragment, r"uniform\s+vec2\s+viewportOrigin;")
        self.assertNotRegex(vertex + fragment,
                            r"uniform\s+(?!vec2\s+viewportSize;|vec4\s+time;|vec2\s+viewportOrigin;)")
        self.assertNotRegex(fragment, r"sampler")

    def test_the_reference_compiler_accepts_the_shaders(self):
        # Windows drivers hold shaders to the standard more strictly than
        # Mesa does: the Khronos reference compiler stands in for them.
        for path in [os.path.join(ASSETS, "shader.vert"), os.path.join(ASSETS, "shader.frag"),
                     os.path.join(FIXTURES, "probe.vert"), os.path.join(FIXTURES, "probe.frag"),
                     os.path.join(FIXTURES, "wall.frag")]:
            with self.subTest(os.path.basename(path)):
                result = subprocess.run(["glslangValidator", path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
