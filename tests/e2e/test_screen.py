"""The screen stays on while the show runs: the X screen saver (and DPMS,
where the server has it) held off under one Xvfb, windowed and full screen,
with the owner's saver timeout standing throughout and the saver back after
every way out, SIGKILL included; and the desktop's idle timer inhibited on
a private session bus, given back on Escape and SIGTERM, dropped by the bus
after SIGKILL, with a service that never answers holding nothing up."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, Xutil
from Xlib.ext import screensaver

from harness import ROOM, App, Screen, wait_until

SAVER_TIMEOUT = 2
# How long after the program lets go the saver may take to come on: its
# timeout, and some room for the server's timer and a busy machine.
SAVER_BACK = SAVER_TIMEOUT + 1.5
REPORTS = rb"((?:Time : \d+\|FPS : \d+\r\n)+)"
CONSOLE = rb"viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n" + REPORTS
SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "screensaver_service.py")


class X11Saver(unittest.TestCase):
    """One Xvfb for the suite, with openbox to minimise the window; the
    harness's own connection to it stays open, so the server never resets
    the settings made here."""

    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(1920, 1080, window_manager=True)
        cls.x = cls.screen.x

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def setUp(self):
        # Each case starts from the owner's timeout, a saver that is off and
        # a fresh idle time, whatever a failed case before it left.
        self.x.set_screen_saver(SAVER_TIMEOUT, 0, X.DefaultBlanking, X.DefaultExposures)
        self.x.force_screen_saver(X.ScreenSaverReset)
        self.x.sync()

    def saver_on(self):
        return self.screen.root.screensaver_query_info().state == screensaver.StateOn

    def timeout(self):
        return self.x.get_screen_saver().timeout

    def dpms_on(self):
        """Whether the monitor is on by DPMS; None for a server without it."""
        query = subprocess.run(["xset", "q"], env=self.screen.env(), stdout=subprocess.PIPE, check=True, text=True)
        if "does not have the DPMS Extension" in query.stdout or "not capable of DPMS" in query.stdout:
            return None
        return "Monitor is On" in query.stdout

    def assertStaysAwake(self, seconds, what):
        """For seconds, the saver never comes on, the owner's timeout stands
        and DPMS (where the server has it) keeps the monitor on."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertFalse(self.saver_on(), f"the screen saver came on {what}")
            self.assertEqual(self.timeout(), SAVER_TIMEOUT, what)
            self.assertNotEqual(self.dpms_on(), False, f"DPMS turned the monitor off {what}")
            time.sleep(0.1)

    def assertSaverReturns(self, what):
        start = time.monotonic()
        wait_until(self.saver_on, ROOM, f"the saver to come on {what}")
        self.assertLess(time.monotonic() - start, SAVER_BACK, what)
        self.assertEqual(self.timeout(), SAVER_TIMEOUT, what)

    def start_show(self):
        app = App(self.screen)
        self.addCleanup(app.close)
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        return app, window

    def full_screen(self, app, window):
        self.screen.key("key", "F11")
        wait_until(lambda: self.screen.geometry(window)[2:] == (1920, 1080) and
                   self.screen.geometry(window)[:2] == (0, 0), ROOM, "full screen")
        # GLFW sets the timeout to 0 inside its switch, and the show puts
        # the owner's back as soon as the switch returns: a few milliseconds
        # on a quiet machine, which the window may have been moved within.
        wait_until(lambda: self.timeout() == SAVER_TIMEOUT, 1, "the owner's saver timeout back after the switch")

    def minimise_and_restore(self, app, window):
        # GLFW gives the owner's timeout back as a full-screen window is
        # minimised and zeroes it again as the window comes back.
        for action, state in (("windowminimize", Xutil.IconicState), ("windowactivate", Xutil.NormalState)):
            self.screen.key(action, str(window.id))
            wait_until(lambda: getattr(window.get_wm_state(), "state", None) == state, ROOM, action)
            # Two report lines more: the show has handled the change. GLFW
            # reads the window's state as it handles the event, so a
            # window back before it looked was never minimised for it.
            lines = app.output.count(b"Time : ")
            wait_until(lambda: app.output.count(b"Time : ") >= lines + 2, ROOM, f"the show to go on after {action}")

    def test_windowed_and_full_screen_then_escape(self):
        if self.dpms_on() is not None:
            subprocess.run(["xset", "dpms", "2", "2", "2"], env=self.screen.env(), check=True)
            self.addCleanup(subprocess.run, ["xset", "-dpms"], env=self.screen.env())
        app, window = self.start_show()
        self.assertStaysAwake(8, "while the show runs in a window")
        self.full_screen(app, window)
        self.assertStaysAwake(8, "while the show runs full screen")
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, b"^" + CONSOLE + b"$")
        self.assertSaverReturns("after Escape")

    def test_killed_in_full_screen_leaves_the_saver_as_it_was(self):
        app, window = self.start_show()
        self.full_screen(app, window)
        self.minimise_and_restore(app, window)
        self.assertStaysAwake(SAVER_TIMEOUT + 1, "while the show runs full screen")
        app.process.kill()
        app.process.wait()
        self.assertSaverReturns("after SIGKILL")


class X11WithoutTheSaverExtension(unittest.TestCase):
    def test_glfws_zero_timeout_stands_in_full_screen(self):
        """Where the saver cannot be suspended, GLFW's zero timeout is all
        that holds it off in full screen, so the show leaves it there."""
        # Larger than the window, so that full screen shows in its size.
        screen = Screen(2560, 1440, arguments=["-extension", "MIT-SCREEN-SAVER"])
        self.addCleanup(screen.close)
        self.assertFalse(screen.x.has_extension("MIT-SCREEN-SAVER"))
        screen.x.set_screen_saver(SAVER_TIMEOUT, 0, X.DefaultBlanking, X.DefaultExposures)
        screen.x.sync()
        app = App(screen)
        self.addCleanup(app.close)
        window = app.window()
        app.wait_output(rb"Time : 1\|")
        for times, timeout in ((1, 0), (2, SAVER_TIMEOUT)):
            screen.key("key", "F11")
            wait_until(lambda: (screen.geometry(window)[2:] == (2560, 1440)) == (timeout == 0), ROOM,
                       f"F11 pressed {times} times")
            lines = app.output.count(b"Time : ")
            wait_until(lambda: app.output.count(b"Time : ") >= lines + 2, ROOM, "the show to go on")
            self.assertEqual(screen.x.get_screen_saver().timeout, timeout, f"F11 pressed {times} times")
        screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)


class Bus:
    """A private session bus and the stand-in screen saver service on it;
    with runtime, its socket is "bus" in a folder that stands for a user
    session's runtime directory, with a comma (a separator in a bus
    address) in its name."""

    def __init__(self, silent=False, runtime=False):
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-run,bus-" if runtime else "kettlemoor-bus-")
        listen = f"unix:dir={self.dir}"
        if runtime:
            listen = "unix:path=" + "".join(c if c.isalnum() or c in "-_/." else f"%{ord(c):02x}"
                                            for c in os.path.join(self.dir, "bus"))
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.lines = []
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.service = subprocess.Popen([sys.executable, SERVICE] + (["--silent"] if silent else []), env=env,
                                        stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: "ready" in self.lines, ROOM, "the screen saver service")

    def _read(self):
        for line in self.service.stdout:
            self.lines.append(line.rstrip("\n"))

    def events(self):
        return [line.split("\t") for line in self.lines if line != "ready"]

    def close(self):
        for process in (self.service, self.daemon):
            process.terminate()
            process.wait()
            process.stdout.close()
        self.reader.join(5)
        shutil.rmtree(self.dir, ignore_errors=True)


class SessionBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(1920, 1080)

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def start_show(self, silent=False, runtime=False):
        bus = Bus(silent, runtime)
        self.addCleanup(bus.close)
        # A session that names no bus leaves the show to find the runtime
        # directory's.
        where = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": bus.dir} if runtime else \
            {"DBUS_SESSION_BUS_ADDRESS": bus.address}
        app = App(self.screen, env=where)
        self.addCleanup(app.close)
        app.window()
        app.wait_output(rb"Time : 2\|")
        return bus, app

    def assertInhibitedOnce(self, bus):
        """The one Inhibit call so far, as (sender, cookie)."""
        inhibits = [e for e in bus.events() if e[0] == "inhibit"]
        self.assertEqual(len(inhibits), 1, bus.events())
        self.assertEqual(inhibits[0][2].split("|")[0], "Kettlemoor")
        return inhibits[0][1], inhibits[0][3]

    def test_inhibit_then_uninhibit_on_escape_and_on_sigterm(self):
        for how, runtime in (("Escape", False), ("SIGTERM", False), ("Escape", True)):
            with self.subTest(how, bus="the runtime directory's" if runtime else "the session's"):
                bus, app = self.start_show(runtime=runtime)
                sender, cookie = wait_until(lambda: bus.events() and self.assertInhibitedOnce(bus), ROOM,
                                            "an Inhibit call")
                if how == "Escape":
                    self.screen.key("key", "Escape")
                    self.assertEqual(app.wait(), 0)
                else:
                    app.process.terminate()
                    self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)
                self.assertRegex(app.output, b"^" + CONSOLE + b"$")
                wait_until(lambda: ["gone", sender] in bus.events(), ROOM, "the show to leave the bus")
                self.assertEqual(bus.events()[1:], [["uninhibit", sender, cookie], ["gone", sender]])

    def test_sigkill_leaves_the_bus_to_drop_it(self):
        bus, app = self.start_show()
        sender, _ = wait_until(lambda: bus.events() and self.assertInhibitedOnce(bus), ROOM, "an Inhibit call")
        app.process.kill()
        app.process.wait()
        wait_until(lambda: ["gone", sender] in bus.events(), ROOM, "the bus to see the show gone")
        self.assertEqual(bus.events()[1:], [["gone", sender]])

    def assertHeldNothingUp(self, app):
        # GLFW's clock starts before the window opens: a start held up by
        # the bus would make the first report name a later second.
        self.assertTrue(app.output.split(b"Time : ")[1].startswith(b"1|"), app.output)
        start = time.monotonic()
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        self.assertLess(time.monotonic() - start, 1)
        self.assertRegex(app.output, b"^" + CONSOLE + b"$")

    def test_a_service_that_never_answers_holds_nothing_up(self):
        bus, app = self.start_show(silent=True)
        self.assertInhibitedOnce(bus)
        self.assertHeldNothingUp(app)

    def test_an_address_that_leads_to_no_bus_holds_nothing_up(self):
        folder = tempfile.mkdtemp(prefix="kettlemoor-nobus-")
        self.addCleanup(shutil.rmtree, folder, True)
        # A socket that takes every connection and never says a word, so
        # the show's greeting waits for an answer that never comes.
        mute = socket.socket(socket.AF_UNIX)
        self.addCleanup(mute.close)
        mute.bind(os.path.join(folder, "mute"))
        mute.listen()
        taken = []
        self.addCleanup(lambda: [c.close() for c in taken])

        def take():
            try:
                while True:
                    taken.append(mute.accept()[0])
            except OSError:  # closed as the case ends
                pass
        threading.Thread(target=take, daemon=True).start()
        # A stalled daemon's socket: nothing is taken, and once its queue
        # is full a connection waits in the kernel for room.
        full = socket.socket(socket.AF_UNIX)
        self.addCleanup(full.close)
        full.bind(os.path.join(folder, "full"))
        full.listen(0)
        queued = socket.socket(socket.AF_UNIX)
        self.addCleanup(queued.close)
        queued.connect(os.path.join(folder, "full"))
        open(os.path.join(folder, "plain"), "w").close()
        for what, name in (("a socket that never answers", "mute"), ("a stalled daemon's socket", "full"),
                           ("a file that is not a socket", "plain")):
            with self.subTest(what):
                app = App(self.screen, env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={os.path.join(folder, name)}"})
                self.addCleanup(app.close)
                app.window()
                app.wait_output(rb"Time : 2\|")
                self.assertHeldNothingUp(app)
        self.assertTrue(taken, "the show never knocked on the mute socket")

    def test_a_bus_gone_mid_run_leaves_the_show_to_end_as_ever(self):
        bus, app = self.start_show()
        wait_until(lambda: bus.events() and self.assertInhibitedOnce(bus), ROOM, "an Inhibit call")
        bus.daemon.kill()
        bus.daemon.wait()
        lines = app.output.count(b"Time : ")
        wait_until(lambda: app.output.count(b"Time : ") >= lines + 2, ROOM, "the show to go on without its bus")
        self.screen.key("key", "Escape")
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, b"^" + CONSOLE + b"$")


if __name__ == "__main__":
    unittest.main()
