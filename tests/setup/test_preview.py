"""scripts/preview, the headless run a machine with no display gets from
scripts/run, leaves the console lines, the picture, the music and the video
(the checks the fresh-root check holds a new machine's run to)."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import preview_check

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ["KETTLEMOOR_BUILD"]


def preview(folder, env, stop_after=None):
    """scripts/preview FOLDER in a session of its own, which must be empty
    once it has ended: a preview stopped on its bound, or ended by a signal,
    leaves no show or Xvfb running. With stop_after, the preview is sent
    SIGTERM once its console.txt holds those bytes. Its output goes to
    files: a process it left behind would hold a pipe open."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen([os.path.join(ROOT, "scripts", "preview"), folder], env=env, text=True,
                                   stdout=out, stderr=err, start_new_session=True)

        def said():
            out.seek(0)
            err.seek(0)
            return out.read(), err.read()

        try:
            if stop_after is not None:
                console = os.path.join(folder, "preview", "console.txt")
                end = time.monotonic() + 120
                while time.monotonic() < end and process.poll() is None:
                    if os.path.exists(console):
                        with open(console, "rb") as f:
                            if stop_after in f.read():
                                break
                    time.sleep(0.05)
                process.terminate()
            process.wait(240)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise AssertionError("the preview did not end within its bound: %s%s" % said()) from None
        # What the preview stopped may take a moment to go.
        end = time.monotonic() + 30
        while True:
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                break
            if time.monotonic() > end:
                left = subprocess.run(["ps", "-o", "pid,args", "-g", str(process.pid)], capture_output=True,
                                      text=True).stdout
                os.killpg(process.pid, signal.SIGKILL)
                raise AssertionError(f"the preview left processes running:\n{left}")
            time.sleep(0.05)
        return subprocess.CompletedProcess(process.args, process.returncode, *said())


class Preview(unittest.TestCase):
    def test_the_headless_run_leaves_its_four_files(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = preview(BUILD, env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(done.stdout.endswith("(the first ten seconds as video, with sound).\n"), done.stdout)
        self.assertEqual(preview_check.check(os.path.join(BUILD, "preview"),
                                             os.path.join(ROOT, "assets", "music.wav")), [])


# A stand-in for the program: a full-screen window that turns white with its
# first frame, FIRST seconds after it appears, then writes the show's lines
# and a report a second, counted from that frame, and some sound for the
# disk driver's file. It quits within a millisecond of a key's press, before
# the key's release can reach its window, or, with KEYS false, never.
STANDIN = f"""#!{sys.executable}
import os, select, time
from Xlib import X, display
FIRST, KEYS = {{first}}, {{keys}}
d = display.Display()
s = d.screen()
w = s.root.create_window(0, 0, 1920, 1080, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                         event_mask=X.KeyPressMask)
w.set_wm_name("Solvarine - Kettlemoor")
w.map()
d.sync()
start, shown, reported = time.monotonic(), None, 0
with open(os.environ["SDL_AUDIO_DISK_OUTPUT_FILE"], "wb") as sound:
    sound.write(bytes(4 * 44100))
while True:
    select.select([d], [], [], 0.05)
    while d.pending_events():
        if d.next_event().type == X.KeyPress and KEYS:
            os._exit(0)
    now = time.monotonic()
    if shown is None and now - start >= FIRST:
        w.change_attributes(background_pixel=s.white_pixel)
        w.clear_area()
        d.sync()
        shown = now
        os.write(1, b"viewportSizeLoc:0\\r\\nshaderID:3\\r\\n")
    while shown is not None and now - shown >= reported + 1:
        reported += 1
        os.write(1, b"Time : %d|FPS : 1\\r\\n" % reported)
"""
FAILS = "#!/bin/sh\necho 'no OpenGL 3.3 context'\nexit 3\n"
CAPTURE = "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = --output ] && echo video >\"$2\"; shift; done\n"


def run_preview(folder, program, xvfb=None, stop_after=None):
    """scripts/preview over a folder holding program as the show and a
    stand-in capture tool, with no display; xvfb, where given, stands in for
    Xvfb."""
    for name, text in (("kettlemoor", program), ("kettlemoor-capture", CAPTURE)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(folder, name), 0o755)
    path = os.environ["PATH"]
    if xvfb:
        os.mkdir(os.path.join(folder, "bin"))
        with open(os.path.join(folder, "bin", "Xvfb"), "w") as f:
            f.write(xvfb)
        os.chmod(os.path.join(folder, "bin", "Xvfb"), 0o755)
        path = os.path.join(folder, "bin") + os.pathsep + path
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return preview(folder, dict(env, PATH=path), stop_after)


class PreviewTimings(unittest.TestCase):
    """The preview holds whatever the machine's speed: a program gone before
    the key's release, and one whose first frame takes seconds."""

    def test_a_quick_quit_and_a_slow_first_frame_both_leave_the_preview(self):
        for case, first in (("quits within a millisecond of the key", 0), ("first frame after 4 s", 4)):
            # A build folder's name may hold spaces.
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="kettlemoor preview ") as folder:
                done = run_preview(folder, STANDIN.format(first=first, keys=True))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "")
                preview = os.path.join(folder, "preview")
                self.assertEqual(sorted(os.listdir(preview)),
                                 ["audio.wav", "console.txt", "preview.mp4", "screenshot.png"])
                with open(os.path.join(preview, "console.txt"), "rb") as f:
                    self.assertIn(b"Time : 10|FPS : 1\r\n", f.read())
                # Taken after the first frame, not before it.
                mean = subprocess.run(["identify", "-format", "%[fx:mean]", os.path.join(preview, "screenshot.png")],
                                      capture_output=True, text=True, check=True).stdout
                self.assertGreater(float(mean), 0.99)


class PreviewFailures(unittest.TestCase):
    def test_a_run_that_goes_wrong_stops_and_says_why(self):
        cases = [
            ("the program stops at once", FAILS, None,
             "no OpenGL 3.3 context\n", "Kettlemoor did not start (exit status 3); its output is above.\n"),
            ("the program does not quit on Escape", STANDIN.format(first=0, keys=False), None,
             "viewportSizeLoc:0\nshaderID:3\nTime : 1|",
             "preview: Kettlemoor did not quit within 30 seconds of Escape\n"),
            ("Xvfb does not start", FAILS, "#!/bin/sh\nexit 1\n", "", "preview: Xvfb did not start\n"),
        ]
        for case, program, xvfb, output, says in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                done = run_preview(folder, program, xvfb)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertTrue(done.stdout.startswith(output), done.stdout + done.stderr)
                self.assertTrue(done.stderr.endswith(says), done.stderr)

    def test_a_preview_stopped_midway_leaves_nothing_running(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run_preview(folder, STANDIN.format(first=0, keys=True), stop_after=b"Time : 2|")
            self.assertEqual(done.returncode, -signal.SIGTERM, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
