"""Files a user might drop into assets/: each ends in its message and a
clean exit, or runs on; never a crash, an overflow or a hang."""
import array
import os
import struct
import tempfile
import unittest

from harness import App, ScreenTest

CLEAR = (51, 77, 77)
FAILED_SHADER = rb"viewportSizeLoc:-1\r\nshaderID:-1\r\n"


def write(data):
    def make(path):
        with open(path, "wb") as f:
            f.write(data)
    return make


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


def wav(chunks, riff_size=None):
    """A WAV of 16-bit stereo 8 kHz PCM built from (id, declared size, body)."""
    body = b"WAVE"
    for chunk_id, size, data in chunks:
        body += chunk_id + struct.pack("<I", len(data) if size is None else size) + data
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


FMT = (b"fmt ", None, struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16))
TONE = array.array("h", [(i * 1500) % 12000 - 6000 for i in range(1600)]).tobytes()


class BadShaders(ScreenTest):
    """The window opens and shows the clear colour; closing it exits 0."""

    cases = [
        ("vertex path is a directory", {"shader.vert": os.mkdir},
         rb"^Is a directory: \.\./assets/shader\.vert" + FAILED_SHADER),
        ("fragment path is a directory", {"shader.frag": os.mkdir},
         rb"^Is a directory: \.\./assets/shader\.frag" + FAILED_SHADER),
        ("fragment file over 2 GiB", {"shader.frag": sparse(2**31 + 16)},
         rb"^File too large: \.\./assets/shader\.frag" + FAILED_SHADER),
        ("vertex file of binary garbage", {"shader.vert": write(bytes(range(256)) * 4)},
         rb"^ERROR::SHADER::VERTEX::COMPILATION_FAILED\n[^\r]+\n" + FAILED_SHADER),
    ]

    def test_each_reports_and_runs_on(self):
        for name, assets, expected in self.cases:
            with self.subTest(name):
                app = self.start(assets=assets)
                window = app.window()
                app.wait_output(rb"Time : 1\|")
                self.assertRegex(app.output, expected)
                self.assertShows(window, [(960, 540)], CLEAR)
                app.close_request()
                self.assertEqual(app.wait(), 0)

    def test_latin1_comment_is_only_a_comment(self):
        # GLSL source is ASCII, but bytes inside a comment are skipped.
        with open(os.path.join(os.environ["KETTLEMOOR_ASSETS"], "shader.vert"), "rb") as f:
            vertex = b"// caf\xe9 cr\xe8me \xff\xfe\n" + f.read()
        app = self.start(assets={"shader.vert": write(vertex)})
        app.wait_output(rb"Time : 1\|")
        self.assertRegex(app.output, rb"^viewportSizeLoc:0\r\nshaderID:[1-9]\d*\r\n")
        app.close_request()
        self.assertEqual(app.wait(), 0)


class BadMusic(ScreenTest):
    def test_files_that_cannot_load_end_with_the_message(self):
        cases = [
            ("header chunk claiming 2 GiB", wav([(b"LIST", 0x7FFFFFF0, b"INFO"), FMT, (b"data", None, TONE)])),
            ("no format chunk", wav([(b"data", None, TONE)])),
            ("zero channels", wav([(b"fmt ", None, struct.pack("<HHIIHH", 1, 0, 8000, 0, 0, 16)),
                                   (b"data", None, TONE)])),
        ]
        for name, data in cases:
            with self.subTest(name):
                app = App(assets={"music.wav": write(data)})
                self.addCleanup(app.close)
                self.assertEqual(app.wait(), 255)
                self.assertEqual(app.output, b"Failed to Load WAV at ../assets/music.wav")

    def test_sizes_that_lie_are_cut_to_the_file(self):
        # SDL keeps what the file holds when the sizes promise more, but it
        # reserves the 4 GiB the data chunk claims first. A sanitizer build's
        # leak check would scan all of that at exit, for minutes on a busy
        # machine; the memory checks stay on.
        lying = wav([FMT, (b"data", 0xFFFFFFF0, TONE)], riff_size=0xFFFFFFFF)
        app = self.start(assets={"music.wav": write(lying)}, env={"ASAN_OPTIONS": "detect_leaks=0"})
        app.wait_output(rb"Time : 1\|")
        app.close_request()
        self.assertEqual(app.wait(), 0)

    def test_music_of_no_samples_runs_silently(self):
        recording = tempfile.NamedTemporaryFile(suffix=".raw", delete=False).name
        self.addCleanup(os.remove, recording)
        app = self.start(assets={"music.wav": write(wav([FMT, (b"data", None, b"")]))},
                         env={"SDL_AUDIO_DRIVER": "disk", "SDL_AUDIO_DISK_OUTPUT_FILE": recording})
        app.wait_output(rb"Time : 8\|")
        app.close_request()
        self.assertEqual(app.wait(), 0)
        with open(recording, "rb") as f:
            played = f.read()
        self.assertGreater(len(played), 0)
        self.assertEqual(played.count(0), len(played), "nothing but silence")


if __name__ == "__main__":
    unittest.main()
