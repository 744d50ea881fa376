"""The shipped music and shader: rebuilt bit for bit, loop-safe, in range."""
import array
import os
import subprocess
import tempfile
import unittest
import wave

from harness import ASSETS


def channels(path):
    """Sample arrays per channel and the WAV's parameters."""
    with wave.open(path, "rb") as w:
        params = w.getparams()
        samples = array.array("h", w.readframes(params.nframes))
    n = params.nchannels
    return [samples[c::n] for c in range(n)], params


class Music(unittest.TestCase):
    path = os.path.join(ASSETS, "music.wav")

    def test_committed_file_is_the_generators_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "music.wav")
            subprocess.run([os.environ["KETTLEMOOR_MAKE_MUSIC"], made], check=True)
            with open(made, "rb") as a, open(self.path, "rb") as b:
                self.assertTrue(a.read() == b.read(), "rebuild assets/music.wav with make_music")

    def test_format_length_and_headroom(self):
        tracks, params = channels(self.path)
        self.assertEqual((params.nchannels, params.sampwidth), (2, 2))
        self.assertIn(params.framerate, (44100, 48000))
        self.assertTrue(20 <= params.nframes / params.framerate <= 40)
        peak = max(max(abs(min(t)), max(t)) for t in tracks)
        self.assertLess(peak, 32767, "the mix clips")
        self.assertGreater(peak, 16384, "the mix is needlessly quiet")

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
        self.assertRegex(fragment, r"uniform\s+vec2\s+viewportSize;")
        self.assertRegex(fragment, r"uniform\s+vec4\s+time;")
        self.assertNotRegex(fragment, r"sampler")


if __name__ == "__main__":
    unittest.main()
