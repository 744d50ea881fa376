"""The window, the console bytes and the close request, end to end."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import ASSETS, ROOM, TITLE, WINDOWS, App, ScreenTest, sound_server_env, wait_until

REPORTS = rb"((?:Time : \d+\|FPS : \d+\r\n)*)"


class Startup(ScreenTest):
    def test_runs_reports_and_closes_on_request(self):
        app = self.start()
        window = app.window()
        second = app.wait_output(rb"Time : 2\|FPS : \d+\r\n")
        # The report of second 2 comes with the first frame past t = 2.
        origin = app.arrival(second.end()) - 2.0
        self.assertEqual(window.get_wm_name(), TITLE)
        x, y, width, height = self.screen.geometry(window)
        self.assertEqual((width, height), (1920, 1080))

        # The probe paints red and green by position over the viewport and
        # viewportSize, and blue by time: fract(t / 16), about 16 levels a
        # second.
        first_taken = time.monotonic()
        first = self.screen.pixels()
        first_at = time.monotonic() - origin
        for px, py in [(0, 0), (959, 539), (1919, 1079), (100, 1000)]:
            want = (255 * (px + 0.5) / 1920, 255 * (1080 - py - 0.5) / 1080)
            self.assertColour(first(x + px, y + py)[:2], want, slack=2)
        self.assertLess(abs(first(x + 10, y + 10)[2] - 255 * first_at / 16), 20)
        first_done = time.monotonic()
        time.sleep(1)
        second_taken = time.monotonic()
        second = self.screen.pixels()
        second_done = time.monotonic()
        rise = second(x + 10, y + 10)[2] - first(x + 10, y + 10)[2]
        # Each screenshot holds the picture of some moment while it was
        # taken (on a busy machine that is a good part of a second), and a
        # frame or two of lag either side on a slow build.
        least, most = (255 * (second_taken - first_done) / 16 - 8, 255 * (second_done - first_taken) / 16 + 8)
        self.assertTrue(least < rise < most, f"blue rose by {rise}, not {least:.0f} to {most:.0f}: screenshots "
                        f"taken over {first_done - first_taken:.2f} s and {second_done - second_taken:.2f} s")

        app.wait_output(rb"Time : 3\|FPS : \d+\r\n")
        app.close_request()
        self.assertEqual(app.wait(), 0)
        match = re.fullmatch(rb"viewportSizeLoc:(\d+)\r\nshaderID:(\d+)\r\n" + REPORTS, app.output)
        self.assertIsNotNone(match, app.output)
        self.assertGreater(int(match[2]), 0)
        seconds = [int(s) for s in re.findall(rb"Time : (\d+)\|", match[3])]
        self.assertEqual(seconds, list(range(1, len(seconds) + 1)))
        self.assertTrue(all(int(n) > 0 for n in re.findall(rb"FPS : (\d+)", match[3])))

    def test_missing_vertex_shader_shows_the_clear_colour(self):
        app = self.start(assets={"shader.vert": None})
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        self.assertTrue(app.output.startswith(
            b"Cannot open ../assets/shader.vertviewportSizeLoc:-1\r\nshaderID:-1\r\n"), app.output)
        self.assertShows(window, [(5, 5), (960, 540), (1900, 1070)], (51, 77, 77), slack=2)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"^Cannot open ../assets/shader.vertviewportSizeLoc:-1\r\n"
                                     rb"shaderID:-1\r\n" + REPORTS + rb"$")

    def test_shipped_shaders_draw_a_picture(self):
        app = self.start(assets={"shader.vert": os.path.join(ASSETS, "shader.vert"),
                                 "shader.frag": os.path.join(ASSETS, "shader.frag")})
        window = app.window()
        app.wait_output(rb"Time : 2\|")
        self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n" + REPORTS + rb"$")
        x, y, width, height = self.screen.geometry(window)
        pixel = self.screen.pixels()
        grid = [pixel(x + (2 * i + 1) * width // 32, y + (2 * j + 1) * height // 18)
                for i in range(16) for j in range(9)]
        painted = [p for p in grid if max(abs(a - b) for a, b in zip(p, (51, 77, 77))) > 8]
        self.assertGreater(len(painted), len(grid) // 2, "the picture is mostly the clear colour")
        self.assertGreater(len(set(painted)), 10, "the picture is flat")
        app.close_request()
        self.assertEqual(app.wait(), 0)

    def test_interrupt_and_terminate_close_then_end_by_the_signal(self):
        # Windows has no signals: Ctrl+C ends a program with its own status,
        # and under Wine a Unix SIGINT arrives as Ctrl+C (SIGTERM simply
        # kills the process). The low byte is what reaches a Unix parent.
        for sig, expected in [(signal.SIGINT, 0xC000013A & 0xFF if WINDOWS else -signal.SIGINT),
                              (signal.SIGTERM, -signal.SIGTERM)]:
            with self.subTest(sig.name):
                if WINDOWS and sig == signal.SIGTERM:
                    self.skipTest("Windows has no SIGTERM: under Wine the Unix signal simply kills the process")
                app = self.start()
                app.window()
                app.wait_output(rb"Time : 2\|FPS : \d+\r\n")
                app.process.send_signal(sig)
                self.assertLess(app.wait_window_gone(), 1.0)
                self.assertEqual(app.wait(dies_of=sig), expected)
                self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:\d+\r\n" + REPORTS + rb"$")


class NoDisplay(unittest.TestCase):
    """With no display the window fails after the music has opened its
    stream on a real sound server (PulseAudio with a null sink). The audio
    must end as on a normal close: under Wine, its sound driver's threads
    fault when they outlive the process's libraries."""

    def setUp(self):
        runtime = tempfile.mkdtemp(prefix="kettlemoor-pulse-")
        self.addCleanup(shutil.rmtree, runtime, True)
        self.env = dict(sound_server_env(runtime), SDL_AUDIO_DRIVER=None)
        server_env = sound_server_env(runtime, os.environ)
        server = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                   "-L", "module-native-protocol-unix", "-L", "module-null-sink"],
                                  env=server_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        wait_until(lambda: subprocess.run(["pactl", "info"], env=server_env, capture_output=True).returncode == 0,
                   ROOM, "the sound server")

    def test_exits_255_with_its_message_and_no_fault_run_after_run(self):
        for run in range(3):
            with self.subTest(run=run):
                app = App(env=self.env)
                self.addCleanup(app.close)
                # wait() fails on a fault Wine reports, whatever the status.
                self.assertEqual(app.wait(), 255)
                self.assertEqual(app.output, b"Failed to create GLFW window\r\n")

    @unittest.skipUnless(WINDOWS, "a host process that wineserver ends by SIGKILL is Wine's")
    def test_the_status_holds_when_wine_kills_a_host_slow_to_leave(self):
        # The host held past the second wineserver gives it, as a loaded
        # machine holds it: the status is still the program's.
        app = App(env=dict(self.env, LD_PRELOAD=os.environ["KETTLEMOOR_SLOW_EXIT"]))
        self.addCleanup(app.close)
        self.assertEqual(app.wait(), 255)
        self.assertEqual(app.process.returncode, -signal.SIGKILL)
        self.assertEqual(app.output, b"Failed to create GLFW window\r\n")


if __name__ == "__main__":
    unittest.main()
