"""The window, the console bytes and the close request, end to end."""
import re
import time
import unittest

from harness import TITLE, ScreenTest

REPORTS = rb"((?:Time : \d+\|FPS : \d+\r\n)*)"


class Startup(ScreenTest):
    def test_runs_reports_and_closes_on_request(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 2\|FPS : \d+\r\n")
        self.assertEqual(window.get_wm_name(), TITLE)
        x, y, width, height = self.screen.geometry(window)
        self.assertEqual((width, height), (1920, 1080))

        # The probe paints red and green by position over viewportSize, and
        # blue by time: fract(t / 16), about 16 levels a second.
        first = self.screen.pixels()
        first_at = time.monotonic() - app.started
        for px, py in [(0, 0), (959, 539), (1919, 1079), (100, 1000)]:
            want = (255 * (px + 0.5) / 1920, 255 * (1080 - py - 0.5) / 1080)
            self.assertColour(first(x + px, y + py)[:2], want, slack=2)
        self.assertLess(abs(first(x + 10, y + 10)[2] - 255 * first_at / 16), 20)
        time.sleep(1)
        second = self.screen.pixels()
        rise = second(x + 10, y + 10)[2] - first(x + 10, y + 10)[2]
        self.assertTrue(8 <= rise <= 24, f"blue rose by {rise} in a second")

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
        x, y, _, _ = self.screen.geometry(window)
        pixel = self.screen.pixels()
        for px, py in [(5, 5), (960, 540), (1900, 1070)]:
            self.assertColour(pixel(x + px, y + py), (51, 77, 77), slack=2)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"^Cannot open ../assets/shader.vertviewportSizeLoc:-1\r\n"
                                     rb"shaderID:-1\r\n" + REPORTS + rb"$")


if __name__ == "__main__":
    unittest.main()
