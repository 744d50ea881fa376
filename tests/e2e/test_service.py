"""The show under a service manager: the notify protocol spoken to the
test's own datagram socket, as systemd would hear it. One X server for the
whole suite."""
import os
import re
import signal
import socket
import struct
import tempfile
import threading
import time
import unittest

from harness import ROOM, App, Screen, fixture, wait_until

REPORT = rb"Time : \d+\|FPS : \d+"
# Linux's number for it, where Python does not name it.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
CONSOLE = rb"viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n((?:" + REPORT + rb"\r\n)+)"


class Manager:
    """A datagram socket bound where NOTIFY_SOCKET will say, noting each
    message and when it came. On READY=1 it reads the whole screen at once,
    before anything else, so the picture can be checked as it was then."""

    def __init__(self, screen, abstract):
        self.screen = screen
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-notify-")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            self.name = f"@kettlemoor-notify-{os.getpid()}-{id(self)}"
            self.socket.bind("\0" + self.name[1:])
        else:
            self.name = os.path.join(self.dir, "notify")
            self.socket.bind(self.name)
        self.messages = []  # (time.monotonic(), bytes)
        self.ready_pixels = None
        self.stopped = False
        # The kernel dates each message as it arrives: the reader thread may
        # get round to it late (reading the screen, or on a busy machine),
        # and one read late would make the next gap look short by as much.
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.socket.settimeout(0.1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stopped:
            try:
                message, ancillary, _, _ = self.socket.recvmsg(4096, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            except OSError:  # closed under it
                return
            stamp = next(struct.unpack("qq", data[:16]) for level, kind, data in ancillary
                         if (level, kind) == (socket.SOL_SOCKET, SO_TIMESTAMPNS))
            when = time.monotonic() - (time.time() - stamp[0] - stamp[1] / 1e9)
            if message == b"READY=1" and self.ready_pixels is None:
                self.ready_pixels = self.screen.pixels()
            self.messages.append((when, message))

    def times(self, message):
        return [t for t, m in self.messages if m == message]

    def wait_for(self, message):
        wait_until(lambda: self.times(message), ROOM, f"{message!r} among {self.messages[-5:]!r}")
        return self.times(message)[0]

    def close(self):
        self.stopped = True
        self.reader.join(5)
        self.socket.close()
        if not self.name.startswith("@"):
            os.remove(self.name)
        os.rmdir(self.dir)


class Service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = Screen()

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def start(self, env, **kwargs):
        app = App(self.screen, env=env, **kwargs)
        self.addCleanup(app.close)
        return app

    def manager(self, abstract):
        manager = Manager(self.screen, abstract)
        self.addCleanup(manager.close)
        return manager

    def assertProbeAtReady(self, app, manager):
        """What was on the screen when READY=1 came is the probe's picture,
        not black and not the clear colour."""
        x, y, width, height = self.screen.geometry(app.window())
        pixel = manager.ready_pixels
        for px, py in [(0, 0), (width // 2, height // 2), (width - 1, height - 1)]:
            got = pixel(x + px, y + py)[:2]
            want = (255 * (px + 0.5) / width, 255 * (height - py - 0.5) / height)
            self.assertTrue(all(abs(g - w) <= 2 for g, w in zip(got, want)),
                            f"at READY=1 the screen showed {got} at {(px, py)}, not the probe's {want}")

    def test_ready_watchdog_status_and_stopping(self):
        cases = [
            # NOTIFY_SOCKET form, WATCHDOG_PID, pings expected, seconds watched, how it ends
            ("abstract", None, True, 10, "Escape"),
            # The test is the show's parent, as the kiosk compositor is.
            ("path", "parent", True, 3, "SIGTERM"),
            ("abstract", "1", False, 2, "Escape"),  # another process's watchdog
            ("path", None, True, 2, "close"),
            ("abstract", None, True, 2, "SIGINT"),
        ]
        app = None
        for form, owner, pings, seconds, end in cases:
            if app is not None:
                # A case that failed leaves its show running, which would
                # take the next case's keys and close request.
                app.close()
            with self.subTest(form=form, owner=owner, end=end):
                manager = self.manager(form == "abstract")
                env = {"NOTIFY_SOCKET": manager.name, "WATCHDOG_USEC": "1000000"}
                if owner is not None:
                    env["WATCHDOG_PID"] = str(os.getpid()) if owner == "parent" else owner
                app = self.start(env)
                ready = manager.wait_for(b"READY=1")
                self.assertEqual(manager.messages[0][1], b"READY=1")
                self.assertProbeAtReady(app, manager)
                time.sleep(seconds)
                watched = [t for t in manager.times(b"WATCHDOG=1") if ready <= t <= ready + seconds]
                if pings:
                    # One every half second, never a gap as long as the
                    # manager's timeout, never faster than asked.
                    self.assertGreaterEqual(len(watched), seconds * 2 - 2, watched)
                    self.assertLessEqual(len(watched), seconds * 2 + 1, watched)
                    gaps = [b - a for a, b in zip([ready] + watched, watched)]
                    self.assertLess(max(gaps), 1.0, gaps)
                    # Times are when each ping reached the socket, which the
                    # show's own frames can still hold back a little, so a
                    # burst is what this looks for; the count above holds the
                    # pace.
                    self.assertGreater(min(gaps[1:]), 0.25, gaps)
                else:
                    self.assertEqual(manager.times(b"WATCHDOG=1"), [])

                if end == "Escape":
                    self.screen.key("key", "Escape")
                    self.assertEqual(app.wait(), 0)
                elif end == "close":
                    app.close_request()
                    self.assertEqual(app.wait(), 0)
                else:
                    number = getattr(signal, end)
                    app.process.send_signal(number)
                    self.assertEqual(app.wait(dies_of=number), -number)
                # What it sent before it ended is all in the socket's queue.
                wait_until(lambda: manager.messages and manager.messages[-1][1] == b"STOPPING=1", 5,
                           f"STOPPING=1 last, not {manager.messages[-3:]!r}")
                self.assertEqual(len(manager.times(b"STOPPING=1")), 1)
                self.assertEqual(len(manager.times(b"READY=1")), 1)

                match = re.fullmatch(CONSOLE, app.output)
                self.assertIsNotNone(match, app.output)
                statuses = [m[len(b"STATUS="):] for _, m in manager.messages if m.startswith(b"STATUS=")]
                self.assertEqual(statuses, match[1].split(b"\r\n")[:-1])

    def test_frames_slower_than_the_pace_starve_the_watchdog(self):
        manager = self.manager(abstract=True)
        # A ping every 0.1 s is asked for; each frame takes about two
        # seconds on llvmpipe's two threads, and only a finished frame pings.
        app = self.start({"NOTIFY_SOCKET": manager.name, "WATCHDOG_USEC": "200000", "LP_NUM_THREADS": "2"},
                         assets={"shader.frag": fixture("slow_frame.frag")})
        ready = manager.wait_for(b"READY=1")
        seconds = 6
        time.sleep(seconds)
        watched = [t for t in manager.times(b"WATCHDOG=1") if ready <= t <= ready + seconds]
        self.assertLessEqual(len(watched), seconds * 10 // 4, watched)
        reports = re.findall(rb"FPS : (\d+)", app.output)
        self.assertTrue(reports and all(int(n) <= 2 for n in reports), app.output)
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)

    def test_a_manager_out_of_reach_changes_nothing(self):
        gone = self.manager(abstract=False)
        gone.socket.close()  # bound, then closed: sends are refused
        for name in [gone.name, "/nonexistent/notify", "@kettlemoor-nobody-listens", "not-a-socket-name"]:
            with self.subTest(name=name):
                app = self.start({"NOTIFY_SOCKET": name, "WATCHDOG_USEC": "100000"})
                app.window()
                app.wait_output(rb"Time : 2\|")
                self.screen.key("key", "Escape")
                self.assertEqual(app.wait(), 0)
                self.assertIsNotNone(re.fullmatch(CONSOLE, app.output), app.output)


if __name__ == "__main__":
    unittest.main()
