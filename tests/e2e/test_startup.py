"""The window, the console bytes and the close request, end to end."""
import os
import re
import signal
import time
import unittest

from harness import ASSETS, TITLE, WINDOWS, ScreenTest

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
        time.sleep(1)
        second = self.screen.pixels()
        elapsed = time.monotonic() - first_taken
        rise = second(x + 10, y + 10)[2] - first(x + 10, y + 10)[2]
        # A frame or two of lag either side, on a slow build.
        self.assertLess(abs(rise - 255 * elapsed / 16), 8, f"blue rose by {rise} in {elapsed:.2f} s")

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


if __name__ == "__main__":
    unittest.main()
