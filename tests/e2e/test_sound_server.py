"""Against a real sound server: PulseAudio with a null sink, run as an
ordinary process in a private runtime directory. No audio driver is forced,
so SDL finds the server the way it would on a desktop."""
import array
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import FRAME, RATE, ScreenTest, float_wav, wait_until


class SoundServer(ScreenTest):
    def setUp(self):
        super().setUp()
        self.runtime = tempfile.mkdtemp(prefix="kettlemoor-pulse-")
        self.addCleanup(shutil.rmtree, self.runtime, True)
        # The software renderer keeps both cores of a small machine busy, and
        # SDL's audio thread is then sometimes late enough for the server to
        # play a few milliseconds of silence. One rasterizer thread and a
        # device buffer of 4096 frames (85 ms) leave room for the audio, so a
        # gap in the recording points at the program, not at the scheduler.
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime, "SDL_AUDIO_DRIVER": None,
                    "SDL_AUDIO_DEVICE_SAMPLE_FRAMES": "4096", "LP_NUM_THREADS": "1"}
        server_env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime)
        server_env.pop("DISPLAY", None)
        self.server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "-L", "module-native-protocol-unix",
             "-L", f"module-null-sink sink_name=kettle format=float32le rate={RATE} channels=2",
             "--log-target=stderr", "--log-level=error"],
            env=server_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.server)
        socket = os.path.join(self.runtime, "pulse", "native")
        wait_until(lambda: os.path.exists(socket), 10, "the sound server's socket")
        self.wav = os.path.join(self.runtime, "loop.wav")
        self.data = array.array("f", float_wav(self.wav, 1.25))

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    def record(self):
        """Starts recording the sink's monitor; returns the file it fills."""
        path = os.path.join(self.runtime, "monitor.raw")
        out = open(path, "wb")
        self.addCleanup(out.close)
        recorder = subprocess.Popen(
            ["parec", "-d", "kettle.monitor", "--format=float32le", f"--rate={RATE}", "--channels=2",
             "--raw", "--latency-msec=200"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime), stdout=out,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, recorder)
        return path, recorder

    def test_music_reaches_the_server_and_loops_without_a_gap(self):
        path, recorder = self.record()
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 6\|FPS : \d+\r\n", timeout=30)
        six = time.monotonic() - app.started
        app.wait_output(rb"Time : 12\|", timeout=30)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(5)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertLess(six, 7.5)

        with open(path, "rb") as f:
            raw = f.read()
        played = array.array("f", raw[:len(raw) // FRAME * FRAME])
        first = next(i for i, v in enumerate(played) if abs(v) > 1e-4) // 2 * 2
        music = played[first:]
        length = len(self.data)
        copies = len(music) // length
        self.assertGreaterEqual(copies, 4, "at least three joins")
        # The server may scale or convert samples slightly; a gap or a
        # dropped block would shift everything after it far past this.
        wrong = next((i for i in range(copies * length) if abs(music[i] - self.data[i % length]) >= 1e-3), None)
        if wrong is not None:
            silent = 0
            while wrong + silent < len(music) and music[wrong + silent] == 0.0:
                silent += 1
            self.fail(f"the recording departs from the music {wrong // 2 / RATE:.3f} s after it entered, "
                      f"with {silent // 2 / RATE * 1000:.1f} ms of silence there")

    def test_losing_the_server_does_not_stop_the_picture(self):
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 7\|FPS : \d+\r\n", timeout=30)
        self.server.kill()
        self.server.wait()
        reports = len(app.output)
        app.wait_output(rb"Time : 10\|FPS : \d+\r\n", timeout=30)
        self.assertGreater(len(app.output), reports)
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"Time : 8\|FPS : [1-9]\d*\r\nTime : 9\|FPS : [1-9]\d*\r\n")


if __name__ == "__main__":
    unittest.main()
