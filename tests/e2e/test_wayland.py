"""The program as a Wayland client, in one headless sway that the suite
starts: no XWayland, no DISPLAY, so X11 is not there to fall back on.
Screenshots come from grim, the window's state from swaymsg, and keys from
send_keys, which presses them by their Linux key codes through the
compositor's virtual-keyboard protocol, as a real keyboard's reach GLFW."""
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import FRAME, RATE, ROOM, App, DiskRecording, Screen, assert_loops, first_sound, float_wav, wait_until

SEND_KEYS = os.environ["KETTLEMOOR_SEND_KEYS"]
CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
# sway refuses to run as root: a root test run starts it as this account
# (scripts/setup makes it).
ACCOUNT = "kettlemoor-sway"
OUTPUT = "HEADLESS-1"
OUTPUT_SIZE = (2560, 1440)
ESCAPE, F11 = 1, 87
CLEAR = (51, 77, 77)
REPORTS = rb"((?:Time : \d+\|FPS : \d+\r\n)+)"

CONFIG = """\
xwayland disable
output {output} mode {width}x{height} position 0 0 scale 1
default_border none
default_floating_border none
# Floating, a window keeps the size it asks for, so returning from full
# screen to its size is a change the compositor does not make for it.
for_window [app_id=".*"] floating enable
"""


class Sway:
    def __init__(self, size=OUTPUT_SIZE):
        self.runtime = tempfile.mkdtemp(prefix="kettlemoor-sway-")
        self.log = self.process = self.keyboard = None
        try:
            self._start(size)
        except BaseException:
            # setUpClass failing is not followed by tearDownClass: a sway
            # that did not start or never became ready is cleaned up here.
            self.close()
            raise

    def _start(self, size):
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write(CONFIG.format(output=OUTPUT, width=size[0], height=size[1]))
        user = {}
        if os.geteuid() == 0:
            try:
                account = pwd.getpwnam(ACCOUNT)
            except KeyError:
                raise AssertionError(f"no account {ACCOUNT} to run sway as: scripts/setup --tests makes it") from None
            for path in (self.runtime, config):
                os.chown(path, account.pw_uid, account.pw_gid)
            user = {"user": account.pw_uid, "group": account.pw_gid, "extra_groups": []}
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.log = open(os.path.join(tempfile.gettempdir(), f"kettlemoor-sway-{os.getpid()}.log"), "w+")
        self.process = subprocess.Popen(["sway", "-c", config], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        **user)

        def sockets():
            if self.process.poll() is not None:
                self.log.seek(0)
                raise AssertionError(f"sway ended with {self.process.returncode}: {self.log.read()[-2000:]}")
            names = os.listdir(self.runtime)
            display = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return display and ipc and (display[0], os.path.join(self.runtime, ipc[0]))
        self.display, self.ipc = wait_until(sockets, ROOM, "sway's sockets")
        wait_until(lambda: self.output(), ROOM, f"sway's output {OUTPUT}")
        # One keyboard for the suite, on the seat before any window opens.
        env = dict(os.environ, **{k: v for k, v in self.env().items() if v is not None})
        self.keyboard = subprocess.Popen([SEND_KEYS], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True)

    def env(self):
        """What a client of this compositor runs with."""
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.display, "SWAYSOCK": self.ipc,
                "DISPLAY": None}

    def msg(self, *args):
        done = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args], stdout=subprocess.PIPE, check=True)
        return json.loads(done.stdout)

    def output(self):
        return next((o for o in self.msg("-t", "get_outputs") if o["name"] == OUTPUT and o["active"]), None)

    def windows(self):
        """Every client window in the tree."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.msg("-t", "get_tree"))
        return found

    def pixels(self):
        """The whole output as grim captures it, in device pixels, as
        (width, height, function (x, y) -> (r, g, b))."""
        env = dict(os.environ, **{k: v for k, v in self.env().items() if v is not None})
        data = subprocess.run(["grim", "-t", "ppm", "-"], env=env, stdout=subprocess.PIPE, check=True).stdout
        magic, width, height, depth, pixels = data.split(maxsplit=4)
        assert (magic, depth) == (b"P6", b"255"), data[:20]
        width, height = int(width), int(height)

        def pixel(x, y):
            i = (y * width + x) * 3
            return tuple(pixels[i:i + 3])
        return width, height, pixel

    def keys(self, *codes):
        """Presses and releases each key in turn; returns once the
        compositor has taken them."""
        self.keyboard.stdin.write(" ".join(map(str, codes)) + "\n")
        self.keyboard.stdin.flush()
        answer = self.keyboard.stdout.readline()
        assert answer == "sent\n", f"send_keys answered {answer!r} (status {self.keyboard.poll()})"

    def close(self):
        if self.keyboard is not None:
            self.keyboard.stdin.close()
            self.keyboard.wait(ROOM)
            self.keyboard.stdout.close()
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
        if self.log is not None:
            self.log.close()
            os.remove(self.log.name)
        shutil.rmtree(self.runtime, ignore_errors=True)


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sway = Sway()

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    def start(self, env=None, **kwargs):
        errors = open(os.path.join(tempfile.gettempdir(), f"kettlemoor-stderr-{os.getpid()}"), "w+b")
        self.addCleanup(os.remove, errors.name)
        self.addCleanup(errors.close)
        app = App(env=dict(self.sway.env(), **(env or {})), stderr=errors, **kwargs)
        self.addCleanup(app.close)
        app.errors = errors
        return app

    def assertQuiet(self, app):
        """Nothing reached the error stream: nothing beneath GLFW (the
        decorations library, the GL driver) complained. (SDL's disk driver
        writes notices there, so runs that record the music are not
        asked.)"""
        app.errors.seek(0)
        self.assertEqual(app.errors.read(), b"")

    def window(self, app, predicate=lambda w: True, what="the window"):
        def found():
            mine = [w for w in self.sway.windows() if w["pid"] == app.process.pid]
            return mine and predicate(mine[0]) and mine[0]
        return wait_until(found, ROOM, what)

    def assertShows(self, app, probe, scale=1):
        """The window comes to show the probe's gradients spanning its area
        in device pixels (its size in the compositor's units times scale),
        or the clear colour. Red follows the viewport, green viewportSize,
        so each matches only when both are the framebuffer's. The window's
        place and size are read again each time, as the compositor may
        still be settling them."""
        def shown():
            rect = self.window(app)["rect"]
            x, y, width, height = (rect[k] * scale for k in ("x", "y", "width", "height"))
            points = [(0, 0), (width // 2, height // 2), (width - 1, height - 1), (width // 5, height * 4 // 5)]
            screen_width, screen_height, pixel = self.sway.pixels()
            if x + width > screen_width or y + height > screen_height:
                return (rect, screen_width, screen_height), False
            got = [pixel(x + px, y + py) for px, py in points]
            if probe:
                want = [(255 * (px + 0.5) / width, 255 * (height - py - 0.5) / height) for px, py in points]
            else:
                want = [CLEAR[:2]] * len(points)
            return (rect, got), all(abs(g - w) <= 2 for colour, goal in zip(got, want) for g, w in zip(colour, goal))
        end = time.monotonic() + ROOM
        got, ok = shown()
        while not ok and time.monotonic() < end:
            time.sleep(0.2)
            got, ok = shown()
        self.assertTrue(ok, f"window and pixels: {got}")

    def test_window_full_screen_and_back_music_and_escape(self):
        wav = os.path.join(tempfile.gettempdir(), f"loop-{os.getpid()}.wav")
        data = float_wav(wav, 1.25)
        self.addCleanup(os.remove, wav)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(assets={"music.wav": wav}, env=recording.env())
        window = self.window(app)
        self.assertEqual(window["app_id"], "kettlemoor")
        self.assertEqual(window["name"], "Solvarine - Kettlemoor")
        rect = window["rect"]
        before = (rect["x"], rect["y"], rect["width"], rect["height"])
        self.assertEqual(before[2:], (1920, 1080))
        self.assertShows(app, probe=True)

        self.sway.keys(F11)
        full = self.window(app, lambda w: w["fullscreen_mode"] == 1, "full screen")["rect"]
        self.assertEqual((full["x"], full["y"], full["width"], full["height"]), (0, 0, *OUTPUT_SIZE))
        self.assertShows(app, probe=True)

        self.sway.keys(F11)
        back = self.window(app, lambda w: w["fullscreen_mode"] == 0, "back from full screen")["rect"]
        self.assertEqual((back["width"], back["height"]), before[2:])
        self.assertShows(app, probe=True)

        app.wait_output(rb"Time : 12\|FPS : \d+\r\n")
        self.sway.keys(ESCAPE)
        self.assertEqual(app.wait(), 0)
        match = re.fullmatch(rb"viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n" + REPORTS, app.output)
        self.assertIsNotNone(match, app.output)
        # One a second; a frame held back past a whole second by the busy
        # machine (the compositor drawing, grim reading) skips a number.
        seconds = [int(s) for s in re.findall(rb"Time : (\d+)\|", match[1])]
        self.assertEqual(seconds, sorted(set(seconds)))
        self.assertTrue(all(int(n) > 0 for n in re.findall(rb"FPS : (\d+)", match[1])))
        played = recording.read()
        assert_loops(self, played[first_sound(played, FRAME):], data,
                     describe=lambda i: f"{i / (RATE * FRAME):.3f} s after it entered")

    def idle_watch(self):
        """swayidle on the suite's compositor, writing a line each time the
        seat has been idle for 2 s; returns a function giving the lines."""
        events = os.path.join(tempfile.mkdtemp(prefix="kettlemoor-idle-"), "events")
        self.addCleanup(shutil.rmtree, os.path.dirname(events), True)
        open(events, "w").close()
        env = dict(os.environ, **{k: v for k, v in self.sway.env().items() if v is not None})
        watcher = subprocess.Popen(["swayidle", "-w", "timeout", "2", f"echo idle >> {events}",
                                    "resume", f"echo resume >> {events}"], env=env, stderr=subprocess.DEVNULL)

        def stop():
            watcher.terminate()
            watcher.wait()
        self.addCleanup(stop)

        def lines():
            with open(events) as f:
                return f.read().split()
        return lines

    def test_no_idle_while_the_show_runs_windowed_or_full_screen(self):
        app = self.start()
        self.window(app)
        # The watch starts once the show has taken its inhibitor.
        app.wait_output(rb"Time : 1\|")
        idle = self.idle_watch()
        time.sleep(8)
        self.assertEqual(idle(), [], "idle while the show runs in a window")
        self.sway.keys(F11)
        self.window(app, lambda w: w["fullscreen_mode"] == 1, "full screen")
        time.sleep(8)
        self.assertNotIn("idle", idle(), "idle while the show runs full screen")
        self.sway.keys(ESCAPE)
        self.assertEqual(app.wait(), 0)
        gone = time.monotonic()
        wait_until(lambda: "idle" in idle(), ROOM, "the seat to go idle after the show")
        self.assertLess(time.monotonic() - gone, 3.5)

    def assertOutputOutage(self, full_screen):
        """The output is disabled for 3 s and enabled again. Full screen,
        the window is full screen on it again within 2 s of its return;
        windowed, it stays the window it was. The picture never stops
        meanwhile: a report a second throughout. (This sway keeps a disabled
        output's wl_output, so GLFW hears of no disconnection and the
        compositor itself holds the window full screen; the show's own way
        back, for a monitor that is really gone, is in the unit tests.)"""
        self.addCleanup(self.sway.msg, "output", OUTPUT, "enable")
        app = self.start()
        self.window(app)
        app.wait_output(rb"Time : 1\|")
        if full_screen:
            self.sway.keys(F11)
            self.window(app, lambda w: w["fullscreen_mode"] == 1, "full screen")
        off = time.monotonic()
        self.sway.msg("output", OUTPUT, "disable")
        time.sleep(3)
        self.sway.msg("output", OUTPUT, "enable")
        on = time.monotonic()
        if full_screen:
            window = wait_until(lambda: [w for w in self.sway.windows()
                                         if w["pid"] == app.process.pid and w["fullscreen_mode"] == 1],
                                2, "full screen again")[0]
            rect = window["rect"]
            self.assertEqual((rect["x"], rect["y"], rect["width"], rect["height"]), (0, 0, *OUTPUT_SIZE))
            self.assertShows(app, probe=True)
        else:
            time.sleep(2)
            window = self.window(app)
            self.assertEqual((window["fullscreen_mode"], window["rect"]["width"], window["rect"]["height"]),
                             (0, 1920, 1080))
        wait_until(lambda: app.arrivals[-1][0] > on + 2.5, ROOM, "a report after the output came back")
        self.assertReportsThroughout(app, off, on + 2)

    def assertReportsThroughout(self, app, since, until):
        """Ends the running show and checks its console: a report every
        second, none more than 2 s after the last, at least 4 between since
        and until. Returns the reported frame rates."""
        app.process.terminate()
        self.assertEqual(app.wait(dies_of=15), -15)
        match = re.fullmatch(rb"viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n" + REPORTS, app.output)
        self.assertIsNotNone(match, app.output)
        reports = [app.arrival(m.end()) for m in re.finditer(rb"\r\n", app.output)][2:]
        gaps = [b - a for a, b in zip(reports, reports[1:])]
        self.assertGreaterEqual(len([t for t in reports if since <= t <= until]), 4, (since, until, reports))
        self.assertLess(max(gaps), 2, gaps)
        return [int(n) for n in re.findall(rb"FPS : (\d+)", match[1])]

    def test_full_screen_comes_back_with_its_output(self):
        self.assertOutputOutage(full_screen=True)

    def test_a_window_stays_a_window_when_the_output_comes_back(self):
        self.assertOutputOutage(full_screen=False)

    def test_a_hidden_window_keeps_the_show_going_and_shown_it_keeps_the_refresh(self):
        """On a workspace that is not shown the window hears no frame
        callbacks from the compositor; the loop, and its report a second,
        goes on all the same for the 5 s there, and the picture is back when
        the window is. Meanwhile it draws no faster than the output
        refreshes."""
        refresh = self.sway.output()["current_mode"]["refresh"] / 1000
        shown = next(w["name"] for w in self.sway.msg("-t", "get_workspaces") if w["focused"])
        self.addCleanup(self.sway.msg, "workspace", shown)
        app = self.start()
        self.window(app)
        self.assertShows(app, probe=True)
        app.wait_output(rb"Time : 2\|")
        off = time.monotonic()
        self.sway.msg(f"[pid={app.process.pid}]", "move", "container", "to", "workspace", "hidden")
        self.window(app, lambda w: not w["visible"], "the window on a hidden workspace")
        time.sleep(5)
        self.sway.msg("workspace", "hidden")
        on = time.monotonic()
        self.window(app, lambda w: w["visible"], "the window shown again")
        self.assertShows(app, probe=True)
        wait_until(lambda: app.arrivals[-1][0] > on + 1.5, ROOM, "a report after the window came back")
        rates = self.assertReportsThroughout(app, off, on)
        self.assertLessEqual(max(rates), refresh + 2, (refresh, rates))

    def test_a_driver_without_robustness_still_opens_the_window(self):
        # softpipe gives EGL no robust context, which GLFW asks EGL for all
        # the same; the show asks again without.
        app = self.start(env={"GALLIUM_DRIVER": "softpipe"})
        self.window(app)
        app.wait_output(rb"Time : 1\|")
        self.assertShows(app, probe=True)
        self.sway.keys(ESCAPE)
        self.assertEqual(app.wait(), 0)

    def test_missing_shader_shows_the_clear_colour(self):
        app = self.start(assets={"shader.vert": None})
        self.window(app)
        self.assertShows(app, probe=False)
        self.sway.keys(ESCAPE)
        self.assertEqual(app.wait(), 0)
        self.assertQuiet(app)
        self.assertRegex(app.output, rb"^Cannot open ../assets/shader.vertviewportSizeLoc:-1\r\nshaderID:-1\r\n"
                                     + REPORTS + rb"?$")

    def test_at_scale_two_the_framebuffer_is_twice_the_window(self):
        self.sway.msg("output", OUTPUT, "scale", "2")
        self.addCleanup(self.sway.msg, "output", OUTPUT, "scale", "1")
        app = self.start()
        self.window(app)
        # The probe's gradients span twice the window's size in device
        # pixels: viewport and viewportSize follow the framebuffer.
        self.assertShows(app, probe=True, scale=2)
        self.sway.keys(ESCAPE)
        self.assertEqual(app.wait(), 0)
        self.assertQuiet(app)

    def test_an_x_server_named_alone_gets_the_window(self):
        # Without WAYLAND_DISPLAY, GLFW left to itself would still find this
        # compositor by the default socket name in the runtime directory.
        runtime = tempfile.mkdtemp(prefix="kettlemoor-runtime-")
        self.addCleanup(shutil.rmtree, runtime)
        os.symlink(os.path.join(self.sway.runtime, self.sway.display), os.path.join(runtime, "wayland-0"))
        screen = Screen()
        self.addCleanup(screen.close)
        app = self.start(screen=screen, env={"WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": runtime,
                                             "DISPLAY": screen.name})
        app.window()
        app.wait_output(rb"Time : 1\|")
        self.assertEqual([w for w in self.sway.windows() if w["pid"] == app.process.pid], [])
        self.assertQuiet(app)

    def test_capture_renders_with_the_compositor_alone(self):
        app_dir = App(env={"SDL_AUDIO_DRIVER": None}, command=["true"])
        self.addCleanup(app_dir.close)
        app_dir.wait()
        still = app_dir.path("still.png")
        # As in the capture suite, a sanitizer build checks memory errors
        # here, not leaks: the preload the leak check needs would reach
        # ffmpeg too.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0",
                   **{k: v for k, v in self.sway.env().items() if v is not None})
        env.pop("DISPLAY", None)
        done = subprocess.run([CAPTURE, "--still", "2", "--size", "64x36", "--output", still],
                              cwd=app_dir.path("wd"), env=env, capture_output=True, timeout=ROOM)
        self.assertEqual(done.returncode, 0, done.stderr)
        pixels = subprocess.run(["convert", still, "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
        # The probe's red and green run across the whole frame: the corners.
        self.assertLess(max(abs(a - b) for a, b in zip(pixels[:2], (2, 251))), 3, pixels[:3])
        self.assertLess(max(abs(a - b) for a, b in zip(pixels[-3:-1], (253, 4))), 3, pixels[-3:])


if __name__ == "__main__":
    unittest.main()
