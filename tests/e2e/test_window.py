"""F11, resizes and Escape in a real window, with and without a window
manager. The screen is larger than the window, so full screen is a change."""
import os
import re
import subprocess
import time
import unittest

from Xlib import X
from Xlib.ext import randr

from harness import ROOM, WINDOWS, ScreenTest, wait_until

ICON = os.environ["KETTLEMOOR_ICON"]


class Window(ScreenTest):
    window_manager = False

    def assertProbeFills(self, geometry):
        """The probe's gradients span exactly the given area: red follows
        the viewport, green viewportSize."""
        x, y, width, height = geometry
        # A slow build may take a few frames to draw at the new size.
        end = time.monotonic() + 10
        while True:
            pixel = self.screen.pixels()
            try:
                for px, py in [(0, 0), (width // 2, height // 2), (width - 1, height - 1)]:
                    want = (255 * (px + 0.5) / width, 255 * (height - py - 0.5) / height)
                    self.assertColour(pixel(x + px, y + py)[:2], want, slack=2)
                return
            except AssertionError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)

    def wait_geometry(self, window, predicate, what):
        end = time.monotonic() + ROOM
        while time.monotonic() < end:
            geometry = self.screen.geometry(window)
            if predicate(geometry):
                time.sleep(0.3)  # let the window system settle
                return self.screen.geometry(window)
            time.sleep(0.05)
        self.fail(f"{what}: window stayed at {geometry}")

    def full_screen(self, geometry):
        return geometry == (0, 0, self.screen.width, self.screen.height)

    def test_f11_goes_full_screen_and_back(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        before = self.screen.geometry(window)
        self.assertEqual(before[2:], (1920, 1080))

        self.screen.key("key", "F11")
        full = self.wait_geometry(window, self.full_screen, "F11 into full screen")
        self.assertProbeFills(full)

        self.screen.key("key", "F11")
        after = self.wait_geometry(window, lambda g: not self.full_screen(g), "F11 out of full screen")
        self.assertEqual(after, before)
        self.assertProbeFills(after)

        self.screen.key("key", "Escape")
        self.assertLess(app.wait_window_gone(), 1.0)
        self.assertEqual(app.wait(), 0)

    def wait_cursor(self, x, y, shows, what):
        end = time.monotonic() + ROOM
        while self.screen.cursor_shows(x, y) != shows:
            if time.monotonic() > end:
                self.fail(f"{what}: the mouse arrow {'stayed hidden' if shows else 'still shows'}")
            time.sleep(0.1)

    def test_full_screen_hides_the_mouse_arrow(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        x, y, width, height = self.screen.geometry(window)
        self.wait_cursor(x + width // 2, y + height // 2, True, "in the window")

        self.screen.key("key", "F11")
        self.wait_geometry(window, self.full_screen, "F11 into full screen")
        self.wait_cursor(self.screen.width // 2, self.screen.height // 2, False, "in full screen")
        # Held still over the picture, it stays hidden.
        time.sleep(1)
        self.assertFalse(self.screen.cursor_shows(self.screen.width // 2, self.screen.height // 2))

        self.screen.key("key", "F11")
        x, y, width, height = self.wait_geometry(window, lambda g: not self.full_screen(g), "F11 out of full screen")
        self.wait_cursor(x + width // 2, y + height // 2, True, "back in the window")

    def test_window_carries_the_icon(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        atom = self.screen.x.intern_atom("_NET_WM_ICON")
        values = list(wait_until(lambda: window.get_full_property(atom, X.AnyPropertyType), ROOM,
                                 "_NET_WM_ICON on the window").value)
        images = {}
        while values:
            width, height = values[:2]
            images[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        if not WINDOWS:
            # Windows chooses its own sizes from the executable's icon.
            self.assertEqual(sorted(images), [(n, n) for n in (16, 32, 48, 64, 128)])
        # The 16 px one is the icon's own picture, made as the build makes it.
        want = subprocess.run(["convert", ICON, "-alpha", "on", "-resize", "16x16", "-depth", "8", "rgba:-"],
                              stdout=subprocess.PIPE, check=True).stdout
        got = bytes(channel for argb in images[(16, 16)]
                    for channel in (argb >> 16 & 255, argb >> 8 & 255, argb & 255, argb >> 24 & 255))
        differences = [abs(a - b) for a, b in zip(got, want)]
        if WINDOWS:
            # Wine draws the icon resource into its own 16 px image.
            self.assertLess(sum(differences) / len(differences), 3, "the 16 px window icon is not the icon's picture")
        else:
            self.assertEqual(max(differences), 0, "the 16 px window icon is not the icon's picture")

    def test_holding_f11_toggles_once(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        self.assertTrue(self.screen.x.get_keyboard_control().global_auto_repeat)
        # Held well past the server's key-repeat delay, so repeats arrive;
        # the window must switch once and stay.
        states = [self.full_screen(self.screen.geometry(window))]
        self.screen.key("keydown", "F11")
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            states.append(self.full_screen(self.screen.geometry(window)))
            time.sleep(0.01)
        self.screen.key("keyup", "F11")
        time.sleep(0.5)
        states.append(self.full_screen(self.wait_geometry(window, self.full_screen, "F11 held")))
        switches = sum(a != b for a, b in zip(states, states[1:]))
        self.assertEqual((states[-1], switches), (True, 1))

    def set_monitor(self, connected):
        """Takes the screen's one monitor away or gives it back as a pulled
        and replugged cable looks through RandR: its output loses its CRTC,
        and GLFW lists no monitor until it has one again."""
        x = self.screen.x
        resources = randr.get_screen_resources(self.screen.root)
        crtc = resources.crtcs[0]
        if not connected:
            info = randr.get_crtc_info(x, crtc, resources.config_timestamp)
            self.monitor = info.mode, list(info.outputs)
            self.addCleanup(self.set_monitor, True)
        mode, outputs = self.monitor if connected else (0, [])
        done = randr.set_crtc_config(x, crtc, resources.config_timestamp, 0, 0, mode, randr.Rotate_0, outputs)
        self.assertEqual(done.status, 0, "RandR refused the change")

    def is_full_screen(self, window):
        """Full screen as GLFW makes it: the whole screen, and the window
        manager told so, or with none, the window out of its reach."""
        if not self.full_screen(self.screen.geometry(window)):
            return False
        if self.screen.manager is None:
            return bool(window.get_attributes().override_redirect)
        state = window.get_full_property(self.screen.x.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
        return state is not None and self.screen.x.intern_atom("_NET_WM_STATE_FULLSCREEN") in state.value

    def assertFullScreenOutlivesItsMonitor(self, f11_meanwhile):
        """Full screen by F11, then the monitor away for 2 s: a window
        meanwhile, and full screen again within 2 s of the monitor's return,
        unless F11 took it back to its window while the monitor was away.
        The picture goes on throughout: a report a second."""
        if WINDOWS:
            # Seen through Wine, the display stays listed while X has no CRTC
            # for it: GLFW hears of no disconnection, and neither does the
            # show.
            self.skipTest("Wine keeps a monitor without a CRTC listed")
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        before = self.screen.geometry(window)
        self.screen.key("key", "F11")
        wait_until(lambda: self.is_full_screen(window), ROOM, "F11 into full screen")

        self.set_monitor(False)
        wait_until(lambda: not self.is_full_screen(window), ROOM, "a window while the monitor is away")
        if f11_meanwhile:
            self.screen.key("key", "F11")
            self.wait_geometry(window, lambda g: g == before, "F11 back to the window it was")
        time.sleep(2)
        self.set_monitor(True)
        back = time.monotonic()
        if f11_meanwhile:
            time.sleep(2.5)
            self.assertEqual(self.screen.geometry(window), before)
            self.assertFalse(self.is_full_screen(window))
        else:
            wait_until(lambda: self.is_full_screen(window), 2, "full screen again within 2 s")
            self.assertProbeFills(self.screen.geometry(window))
        wait_until(lambda: app.arrivals[-1][0] > back + 1.5, ROOM, "a report after the monitor came back")
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        reports = [app.arrival(m.end()) for m in re.finditer(rb"FPS : \d+\r\n", app.output)]
        gaps = [b - a for a, b in zip(reports, reports[1:])]
        self.assertLess(max(gaps), 2, gaps)

    def test_full_screen_comes_back_with_its_monitor(self):
        self.assertFullScreenOutlivesItsMonitor(f11_meanwhile=False)

    def test_f11_while_the_monitor_is_away_keeps_the_window(self):
        self.assertFullScreenOutlivesItsMonitor(f11_meanwhile=True)

    def test_resize_reaches_the_shader(self):
        app = self.start()
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        self.screen.key("windowsize", str(window.id), "800", "600")
        resized = self.wait_geometry(window, lambda g: g[2:] == (800, 600), "resize to 800x600")
        self.assertProbeFills(resized)

    def test_escape_ends_it_while_music_plays(self):
        app = self.start()
        app.window()
        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        self.screen.key("key", "Escape")
        self.assertLess(app.wait_window_gone(), 1.0)
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"(Time : \d+\|FPS : \d+\r\n)+$")


class WindowUnderOpenbox(Window):
    window_manager = True


if __name__ == "__main__":
    unittest.main()
