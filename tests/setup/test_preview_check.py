"""The preview check turns away a run that went wrong: a headless run can
leave every file in place and still have shown nothing or played silence,
and the fresh-root check trusts this verdict alone."""
import array
import os
import subprocess
import tempfile
import unittest
import wave

import preview_check

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MUSIC = os.path.join(ROOT, "assets", "music.wav")


def write_wav(path, data, params):
    channels, width, rate = params
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def console(seconds):
    lines = b"viewportSizeLoc:0\r\nshaderID:3\r\n"
    return lines + b"".join(b"Time : %d|FPS : 60\r\n" % s for s in seconds)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


class PreviewCheck(unittest.TestCase):
    def assert_verdicts(self, name, cases, write, checker):
        """Each case: (what it is, what to write, None where the check must
        pass, else a phrase its one problem must hold)."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, name)
            for case, data, says in cases:
                with self.subTest(case):
                    write(path, data)
                    problems = checker(path)
                    if says is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertEqual(len(problems), 1, problems)
                        self.assertIn(says, problems[0])

    @classmethod
    def setUpClass(cls):
        cls.params, cls.music = preview_check.samples(MUSIC)
        channels, _, rate = cls.params
        start = preview_check.first_sound(cls.music)
        cls.silence = array.array("h", bytes(2 * 6 * channels * rate))
        # The disk driver's file: six seconds of silence, then the music
        # from its entry.
        cls.played = cls.silence + cls.music[start:start + 3 * channels * rate]

    def test_audio(self):
        departed = array.array("h", self.played)
        departed[len(self.silence) + channels_rate(self.params)] ^= 1  # a second after the entry
        cases = [
            ("the music six seconds in", self.played, None),
            ("silence", self.silence + self.silence, "audio.wav is silent"),
            ("the music at once", self.played[len(self.silence):], "not about six seconds in"),
            ("a wrong sample", departed, "departs from the music"),
        ]
        self.assert_verdicts("audio.wav", cases, lambda path, data: write_wav(path, data, self.params),
                             lambda path: preview_check.check_audio(path, MUSIC))

    def test_screenshot(self):
        cases = [
            ("a picture", ("gradient:black-gray40", "1920x1080"), None),
            ("one flat colour", ("xc:#101828", "1920x1080"), "does not show the picture"),
            ("black", ("xc:black", "1920x1080"), "does not show the picture"),
            ("the wrong size", ("gradient:black-gray40", "800x600"), "not 1920x1080"),
        ]
        self.assert_verdicts("screenshot.png", cases, lambda path, image: subprocess.run(
            ["convert", "-size", image[1], image[0], path], check=True), preview_check.check_screenshot)

    def test_console(self):
        cases = [
            ("ten report lines", console(range(1, 11)), None),
            ("no report lines", console([]), "not the start-up lines"),
            ("a second missing", console([1, 2, 4, 5, 6, 7, 8, 9, 10]), "not 1, 2, 3"),
            ("too short a run", console(range(1, 5)), "not 1, 2, 3"),
        ]
        self.assert_verdicts("console.txt", cases, write_bytes, preview_check.check_console)

    def test_missing_files_are_each_named(self):
        with tempfile.TemporaryDirectory() as folder:
            problems = preview_check.check(folder, MUSIC)
        for name in ("console.txt", "screenshot.png", "audio.wav", "preview.mp4"):
            self.assertTrue(any(name in p for p in problems), (name, problems))


def channels_rate(params):
    return params[0] * params[2]


if __name__ == "__main__":
    unittest.main()
