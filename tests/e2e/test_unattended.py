"""What a screen nobody watches brings: a console that stops taking text,
one that is closed or whose reader goes away, a terminal that hangs up, a
named pipe where the song should be. The show keeps drawing and playing
through each, and a stop request is obeyed the orderly way."""
import array
import os
import pty
import re
import signal
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

from harness import (BIN, FRAME, ROOM, TITLE, WINDOWS, App, DiskRecording, ScreenTest, first_sound, fixture,
                     float_wav, wait_until)
from test_service import Manager

REPORT = rb"Time : (\d+)\|FPS : \d+\r\n"
START = rb"viewportSizeLoc:-?\d+\r\nshaderID:[1-9]\d*\r\n"
NOT_WAV = b"Failed to Load WAV at ../assets/music.wav"
WALL = os.environ["KETTLEMOOR_WALL"]
STUDIO = os.environ["KETTLEMOOR_STUDIO"]


def reported(manager):
    """The last second the show has reported to its service manager."""
    return max([int(m[len(b"STATUS=Time : "):].split(b"|")[0]) for _, m in manager.messages
                if m.startswith(b"STATUS=Time : ")] or [0])


def can_mount():
    """Whether a file system of the test's own can be mounted, in a mount
    namespace of its own."""
    return subprocess.run(["unshare", "-rm", "mount", "-t", "tmpfs", "none", tempfile.gettempdir()],
                          stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipIf(WINDOWS, "terminals, descriptors and POSIX signals")
class Unattended(ScreenTest):

    def start(self, **kwargs):
        app = App(self.screen, **kwargs)
        self.addCleanup(app.close)
        return app

    def assertDraws(self, app):
        """The window comes to show the probe's picture: red across, green
        up, as the probe shader paints it."""
        window = app.window()
        _, _, width, height = self.screen.geometry(window)
        self.assertShows(window, [(width // 2, height // 2)], (128, 128), slack=4)

    def terminal(self):
        """A pseudo-terminal for the program's standard output, and what its
        other side has read so far."""
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as written, no "\r\r\n"
        self.addCleanup(os.close, master)
        console = bytearray()

        def read():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                console.extend(chunk)

        threading.Thread(target=read, daemon=True).start()
        return slave, console

    def test_stopped_terminal(self):
        """A terminal whose output is stopped (Ctrl+S, Scroll Lock) holds no
        frame and no sound; the report resumes whole when it is let go, and
        SIGTERM is obeyed while it is stopped."""
        slave, console = self.terminal()
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(assets={"shader.frag": fixture("clock.frag"),
                                 "music.wav": lambda path: float_wav(path, 1.0)},
                         env=recording.env(), stdout=slave)
        self.addCleanup(os.close, slave)
        wait_until(lambda: recording.first_sound_at, ROOM, "the music to enter")
        window = app.window()
        wait_until(lambda: re.search(START + REPORT, bytes(console)), ROOM, "a report line")

        # The program's side of the terminal, stopped as a keyboard's Ctrl+S
        # stops it: a write to it waits until it is started again.
        termios.tcflow(slave, termios.TCOOFF)
        pictures = []
        for _ in range(2):
            time.sleep(5)
            x, y, _, _ = self.screen.geometry(window)
            pictures.append(self.screen.pixels()(x + 1, y + 1))
        self.assertNotEqual(pictures[0], pictures[1], "the picture froze while the terminal was stopped")
        termios.tcflow(slave, termios.TCOON)
        before = len(re.findall(REPORT, bytes(console)))
        wait_until(lambda: len(re.findall(REPORT, bytes(console))) > before + 1, ROOM, "the report to resume")
        self.assertRegex(bytes(console), rb"^" + START + rb"(?:" + REPORT + rb")+$")

        termios.tcflow(slave, termios.TCOOFF)
        heard = os.path.getsize(recording.path)
        app.process.send_signal(signal.SIGTERM)
        self.assertLessEqual(app.wait_window_gone(), 1.0, "SIGTERM waited for the terminal")
        self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)

        # From the music's entry on there is no silent gap: the song never
        # has a zero sample, so a run of them is the stream running dry.
        samples = array.array("f", recording.read()[:heard // FRAME * FRAME])
        start = first_sound(samples, 2)
        zeros = max((len(run) for run in re.findall(rb"(?:\x00{8})+", samples[start:].tobytes())), default=0)
        self.assertLess(zeros, 480 * FRAME, "the music went silent while the terminal was stopped")


    def test_stopped_terminal_not_blocking(self):
        """A terminal made non-blocking by another program that shares it (a
        write to it then fails at once while it is stopped): the report
        still resumes whole when it is let go."""
        slave, console = self.terminal()
        self.addCleanup(os.close, slave)
        os.set_blocking(slave, False)
        self.start(stdout=slave)
        wait_until(lambda: re.search(START + REPORT, bytes(console)), ROOM, "a report line")
        termios.tcflow(slave, termios.TCOOFF)
        time.sleep(3)  # reports meet the stopped terminal
        termios.tcflow(slave, termios.TCOON)
        before = len(re.findall(REPORT, bytes(console)))
        wait_until(lambda: len(re.findall(REPORT, bytes(console))) > before + 1, ROOM, "the report to resume")
        self.assertRegex(bytes(console), rb"^" + START + rb"(?:" + REPORT + rb")+$")

    def test_closed_standard_streams(self):
        """Started with standard input, output or error closed, as some
        launchers do: nothing the program opens takes their place, so the
        show draws and ends on Escape as ever, and the wall and the studio
        obey a stop request."""
        for redirect in (">&-", "2>&-", "<&-"):
            with self.subTest(redirect):
                app = self.start(command=["sh", "-c", f'exec "$0" {redirect}', BIN])
                self.assertDraws(app)
                self.screen.key("keydown", "Escape")
                self.assertEqual(app.wait(), 0)
                self.screen.key("keyup", "Escape")
        for command, title in (([WALL, "--wall", "1x1", "--screen", "0,0"], TITLE), ([STUDIO], "Kettlemoor Studio")):
            with self.subTest(title):
                app = self.start(command=["sh", "-c", 'exec "$@" >&-', "sh", *command])
                wait_until(lambda: self.screen.find_window(title, prefix=True), ROOM, "the window")
                app.process.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)

    def test_reader_gone(self):
        """| head -n 3: the reader's going costs the console only; the
        show goes on, still reporting to its service manager, and ends
        the orderly way on SIGTERM."""
        manager = Manager(self.screen, abstract=True)
        self.addCleanup(manager.close)
        read_end, write_end = os.pipe()
        head = subprocess.Popen(["head", "-n", "3"], stdin=read_end, stdout=subprocess.PIPE)
        os.close(read_end)
        app = self.start(env={"NOTIFY_SOCKET": manager.name}, stdout=write_end)
        os.close(write_end)
        lines, _ = head.communicate(timeout=ROOM)
        self.assertRegex(lines, rb"^" + START + REPORT + rb"$")

        # Two more reports after head went: the first of them met no reader.
        seconds = reported(manager)
        wait_until(lambda: reported(manager) >= seconds + 2, ROOM, "the show to go on past its reader")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)
        manager.wait_for(b"STOPPING=1")

    @unittest.skipUnless(can_mount(), "no mount namespace to be had")
    def test_full_disk(self):
        """Standard output on a disk that fills: the lines that find no room
        are dropped, and those after them are written once there is room
        again, as after a log's rotation."""
        disk = tempfile.mkdtemp(prefix="kettlemoor-disk-")
        self.addCleanup(os.rmdir, disk)
        manager = Manager(self.screen, abstract=True)
        self.addCleanup(manager.close)
        # A console file of one whole page, so that a line needs a new one,
        # and the rest of the disk taken.
        app = self.start(env={"NOTIFY_SOCKET": manager.name}, stdout=subprocess.DEVNULL, command=[
            "unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=64k none "$1" && '
            'head -c 4096 /dev/zero > "$1/console" && cat /dev/zero > "$1/filler" 2>/dev/null; '
            'exec "$0" >> "$1/console"', BIN, disk])
        manager.wait_for(b"READY=1")
        seconds = reported(manager)
        wait_until(lambda: reported(manager) >= seconds + 2, ROOM, "reports while the disk is full")
        # The show's own view of the disk.
        seen = f"/proc/{app.process.pid}/root{disk}"

        def written():
            with open(f"{seen}/console", "rb") as console:
                return console.read()[4096:]

        self.assertEqual(written(), b"")
        os.remove(f"{seen}/filler")
        wait_until(lambda: len(re.findall(REPORT, written())) >= 2, ROOM, "the report to resume")
        self.assertRegex(written(), rb"^(?:" + REPORT + rb")+$")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)

    def test_hang_up(self):
        """SIGHUP, the terminal closed, is a stop request: the orderly
        close, then the end by the signal, as a shell expects."""
        manager = Manager(self.screen, abstract=True)
        self.addCleanup(manager.close)
        app = self.start(env={"NOTIFY_SOCKET": manager.name})
        manager.wait_for(b"READY=1")
        app.process.send_signal(signal.SIGHUP)
        self.assertEqual(app.wait(dies_of=signal.SIGHUP), -signal.SIGHUP)
        manager.wait_for(b"STOPPING=1")

    def test_hang_up_ignored(self):
        """Started with SIGHUP ignored (nohup), the show outlives its
        terminal as asked, and still obeys SIGTERM."""
        manager = Manager(self.screen, abstract=True)
        self.addCleanup(manager.close)
        app = self.start(env={"NOTIFY_SOCKET": manager.name},
                         command=["sh", "-c", 'trap "" HUP; exec "$0"', BIN])
        manager.wait_for(b"READY=1")
        app.process.send_signal(signal.SIGHUP)
        seconds = reported(manager)
        wait_until(lambda: reported(manager) >= seconds + 2, ROOM, "the show to go on past the hang-up")
        self.assertIsNone(app.process.poll())
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(dies_of=signal.SIGTERM), -signal.SIGTERM)

    def test_named_pipe_as_song(self):
        """A named pipe where the song should be is refused at once, with
        the load-failure line, by every program that opens a song (an open
        would wait for a writer for ever)."""
        for name, command in (("show", None), ("wall", [WALL, "--wall", "1x1", "--screen", "0,0"]),
                              ("studio", [STUDIO])):
            with self.subTest(name):
                app = self.start(assets={"music.wav": os.mkfifo}, command=command)
                self.assertEqual(app.wait(), 255)
                self.assertEqual(app.output, NOT_WAV)


if __name__ == "__main__":
    unittest.main()
