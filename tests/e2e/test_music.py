"""Start-up failures of the audio side, and what the device really plays."""
import os
import re
import signal
import subprocess
import time
import unittest

from harness import (FRAME, RATE, ROOM, App, DiskRecording, ScreenTest, assert_loops, first_sound, fixture,
                     float_wav, wait_until)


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
        # No sound server and no sound card: the audio system starts, but
        # there is no device to play on (ALSA on Linux, WASAPI under Wine).
        ("no audio device", {}, {"SDL_AUDIO_DRIVER": None, "PULSE_SERVER": "unix:/nonexistent"},
         b"Failed to open music"),
    ]

    def test_each_writes_its_message_and_exits_255(self):
        for name, assets, env, message in self.cases:
            with self.subTest(name):
                app = App(assets=assets, env=env, stderr=subprocess.DEVNULL)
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
    def test_music_enters_after_the_sixth_report_and_loops_byte_for_byte(self):
        wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"loop-{os.getpid()}.wav")
        data = float_wav(wav, 1.25)
        self.addCleanup(os.remove, wav)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(assets={"music.wav": wav}, env=recording.env())
        sixth = app.wait_output(rb"Time : 6\|FPS : (\d+)\r\n")
        app.wait_output(rb"Time : 12\|")
        app.close_request()
        self.assertEqual(app.wait(), 0)
        played = recording.read()

        # The gate opens at the start of the iteration after the sixth
        # report: the first sound follows it by one frame and the device's
        # buffering, not by a second.
        reported = app.arrival(sixth.end())
        frame = 1.0 / max(1, int(sixth[1]))
        delay = recording.first_sound_at - reported
        self.assertTrue(-0.05 < delay < frame + 0.25,
                        f"first sound {delay:.3f} s after the sixth report (a frame is {frame:.3f} s)")

        first = first_sound(played, FRAME)
        assert_loops(self, played[first:], data,
                     describe=lambda i: f"{i / (RATE * FRAME):.3f} s after it entered")


class Reports(ScreenTest):
    def test_a_report_counts_the_frames_of_its_own_second(self):
        """A program stopped just after a report draws nothing until it is
        let go: the next report holds only the frames of the moment between,
        where a running total would only have grown. (Comparing seconds of
        a run does not tell: the machine's other work can change the frame
        rate fourfold mid-run.)"""
        app = self.start()
        before = app.wait_output(rb"Time : 3\|FPS : (\d+)\r\n")
        os.kill(app.process.pid, signal.SIGSTOP)
        lag = time.monotonic() - app.arrival(before.end())
        time.sleep(2)
        os.kill(app.process.pid, signal.SIGCONT)
        after = wait_until(lambda: re.match(rb"Time : \d+\|FPS : (\d+)\r\n", app.output[before.end():]), ROOM,
                           "the report after the stop")
        self.assertLess(int(after[1]), int(before[1]),
                        f"{before[0]!r} then, stopped {lag:.3f} s after it for 2 s, {after[0]!r}")
        app.close_request()
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
