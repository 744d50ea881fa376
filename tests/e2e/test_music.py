"""Start-up failures of the audio side, and what the device really plays."""
import os
import time
import unittest

from harness import FRAME, RATE, App, ScreenTest, fixture, float_wav

class StartupFailures(unittest.TestCase):
    """Each ends before any window: no display is given, so a program that
    went on to GLFW would write its window message instead."""

    cases = [
        ("missing", {"music.wav": None}, {}, b"Failed to Load WAV at ../assets/music.wav"),
        ("corrupt header", {"music.wav": fixture("wav/corrupt_header.wav")}, {},
         b"Failed to Load WAV at ../assets/music.wav"),
        ("nine channels", {"music.wav": fixture("wav/nine_channels.wav")}, {}, b"Failed to open music"),
        ("no such audio driver", {}, {"SDL_AUDIO_DRIVER": "nonexistent"},
         b"Failed to Initialize SDL with Audio\r\n"),
    ]

    def test_each_writes_its_message_and_exits_255(self):
        for name, assets, env, message in self.cases:
            with self.subTest(name):
                app = App(assets=assets, env=env)
                self.addCleanup(app.close)
                self.assertEqual(app.wait(), 255)
                self.assertEqual(app.output, message)

    def test_truncated_data_chunk_still_loads(self):
        # SDL keeps the samples it has when the data chunk is cut short.
        app = App(assets={"music.wav": fixture("wav/truncated_data.wav")})
        self.addCleanup(app.close)
        self.assertEqual(app.wait(), 255)
        self.assertEqual(app.output, b"Failed to create GLFW window\r\n")


class Playback(ScreenTest):
    def test_music_enters_after_six_seconds_and_loops_byte_for_byte(self):
        wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"loop-{os.getpid()}.wav")
        data = float_wav(wav, 1.25)
        self.addCleanup(os.remove, wav)
        recording = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"disk-{os.getpid()}.raw")
        self.addCleanup(lambda: os.path.exists(recording) and os.remove(recording))
        app = self.start(assets={"music.wav": wav},
                         env={"SDL_AUDIO_DRIVER": "disk", "SDL_AUDIO_DISK_OUTPUT_FILE": recording})
        app.wait_output(rb"Time : 6\|FPS : \d+\r\n", timeout=30)
        six = time.monotonic() - app.started
        app.wait_output(rb"Time : 12\|", timeout=30)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertLess(six, 7.5)

        with open(recording, "rb") as f:
            played = f.read()
        first = next(i for i, b in enumerate(played) if b) // FRAME * FRAME
        silence = first / (RATE * FRAME)
        # The device starts just after the window opens, a little after launch.
        self.assertTrue(5.0 < silence < 7.5, f"music entered after {silence:.2f} s of silence")
        music = played[first:]
        copies = len(music) // len(data)
        self.assertGreaterEqual(copies, 4, "at least three joins")
        for n in range(copies):
            chunk = music[n * len(data):(n + 1) * len(data)]
            self.assertTrue(chunk == data, f"copy {n} differs from the file")
        tail = music[copies * len(data):]
        self.assertEqual(tail, data[:len(tail)])


if __name__ == "__main__":
    unittest.main()
