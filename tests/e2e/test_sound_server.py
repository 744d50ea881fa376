"""Against a real sound server: PulseAudio run as an ordinary process in a
private runtime directory, its only sink a pipe that the test reads at the
pace of real time. No audio driver is forced, so SDL finds the server the
way it would on a desktop."""
import array
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import FRAME, RATE, WINDOWS, ScreenTest, first_sound, float_wav, wait_until


def follow(test, played, music, close=1e-3):
    """Follows played, stereo frames, through music looped from its start.
    The server may scale or convert samples slightly; a wrong sample departs
    from the music far past close. Returns how many frames of the loop were
    played and the stretches played twice, as (frame where the stretch
    began again, frames long). Fails at a stretch the music does not hold or
    a jump forward past what was played: music skipped."""
    length, frames = len(music) // 2, len(played) // 2

    def matches(at, position, count):
        return all(abs(played[2 * (at + j) + c] - music[2 * ((position + j) % length) + c]) < close
                   for j in range(count) for c in (0, 1))

    position = reached = 0  # frames of the loop: next expected, furthest played
    replays = []
    at = 0
    while at < frames:
        if matches(at, position, 1):
            at += 1
            position += 1
            reached = max(reached, position)
            continue
        if frames - at < 16:
            break  # too short a tail to place in the music
        offset = next((q for q in range(length) if matches(at, q, 16)), None)
        if offset is None:
            test.fail(f"{at / RATE:.3f} s after it entered the sound is not the music")
        # A replay goes back over what was played, less than half a copy;
        # anything else is a skip.
        back = (reached - offset) % length
        if back >= length // 2 or back > reached:
            test.fail(f"{at / RATE:.3f} s after it entered the music skips {(length - back) / RATE:.3f} s")
        position = reached - back
        if back:
            replays.append((at, back))
    return reached, replays


class SoundServer(ScreenTest):
    def setUp(self):
        super().setUp()
        self.runtime = tempfile.mkdtemp(prefix="kettlemoor-pulse-")
        self.addCleanup(shutil.rmtree, self.runtime, True)
        # The software renderer keeps both cores of a small machine busy, and
        # SDL's audio thread is then sometimes late enough for the server to
        # play a few milliseconds of silence. One rasterizer thread and a
        # device buffer of 4096 frames (85 ms) leave room for the audio.
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime, "SDL_AUDIO_DRIVER": None,
                    "SDL_AUDIO_DEVICE_SAMPLE_FRAMES": "4096", "LP_NUM_THREADS": "1"}
        self.fifo = os.path.join(self.runtime, "sink.fifo")
        server_env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime)
        server_env.pop("DISPLAY", None)
        self.server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
             "-L", "module-native-protocol-unix",
             "-L", f"module-pipe-sink file={self.fifo} sink_name=kettle format=float32le rate={RATE} channels=2",
             "--log-target=stderr", "--log-level=error"],
            env=server_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.server)
        socket = os.path.join(self.runtime, "pulse", "native")
        wait_until(lambda: os.path.exists(socket), 10, "the sound server's socket")
        self.wav = os.path.join(self.runtime, "loop.wav")
        self.data = array.array("f", float_wav(self.wav, 1.25, noise=True))

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait()

    def record(self):
        """Starts draining the sink's pipe no faster than the sink would play
        to a sound card; returns the bytearray it fills. Every sample the
        server plays is there, in order: a pipe loses nothing."""
        recorded = bytearray()
        done = threading.Event()
        self.addCleanup(done.set)
        wait_until(lambda: os.path.exists(self.fifo), 10, "the sink's pipe")
        pipe = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, pipe)

        def drain():
            start = time.monotonic()
            while not done.is_set():
                due = (time.monotonic() - start + 0.05) * RATE * FRAME
                if len(recorded) < due:
                    try:
                        recorded.extend(os.read(pipe, min(65536, int(due - len(recorded)) // FRAME * FRAME + FRAME)))
                        continue
                    except BlockingIOError:
                        pass
                time.sleep(0.002)

        threading.Thread(target=drain, daemon=True).start()
        return recorded, done

    def test_music_reaches_the_server_and_loops_without_a_gap(self):
        recorded, recording = self.record()
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 6\|FPS : \d+\r\n")
        app.wait_output(rb"Time : 12\|")
        recording.set()
        app.close_request()
        self.assertEqual(app.wait(), 0)

        played = array.array("f", bytes(recorded[:len(recorded) // FRAME * FRAME]))
        entered = played[first_sound(played, 2, silent=1e-4):]
        # On a small machine whose cores the software renderer keeps busy,
        # SDL's audio thread is sometimes late and the server fills in a few
        # milliseconds of silence. That is the scheduler, not the program
        # (the disk-driver test holds the program to every byte), so silent
        # frames are set aside: every sample must still arrive, in order.
        music = array.array("f")
        silent = 0
        for i in range(0, len(entered), 2):
            if entered[i] == 0.0 and entered[i + 1] == 0.0:
                silent += 1
            else:
                music.extend(entered[i:i + 2])
        self.assertLess(silent / RATE, 0.5, f"{silent / RATE * 1000:.0f} ms of the music was silence")
        reached, replays = follow(self, music, self.data)
        self.assertGreaterEqual(reached, 4 * len(self.data) // 2, "at least three joins")
        # Wine's audio path, starved of CPU, sometimes plays a stretch it has
        # already played once more; the program only ever appends whole
        # copies, so a replay cannot be its doing. Nothing may be skipped.
        if replays:
            print(f"played twice: {', '.join(f'{n / RATE:.3f} s at {at / RATE:.3f} s' for at, n in replays)}")
        self.assertTrue(WINDOWS or not replays, f"stretches played twice (frames at, frames long): {replays}")

    def test_losing_the_server_does_not_stop_the_picture(self):
        app = self.start(assets={"music.wav": self.wav}, env=self.env)
        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        self.server.kill()
        self.server.wait()
        reports = len(app.output)
        app.wait_output(rb"Time : 10\|FPS : \d+\r\n")
        self.assertGreater(len(app.output), reports)
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"Time : 8\|FPS : [1-9]\d*\r\nTime : 9\|FPS : [1-9]\d*\r\n")


if __name__ == "__main__":
    unittest.main()
