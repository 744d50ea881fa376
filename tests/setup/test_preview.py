"""scripts/preview, the headless run a machine with no display gets from
scripts/run, leaves the console lines, the picture, the music and the video
(the checks the fresh-root check holds a new machine's run to)."""
import os
import subprocess
import sys
import tempfile
import unittest

import preview_check

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ["KETTLEMOOR_BUILD"]


class Preview(unittest.TestCase):
    def test_the_headless_run_leaves_its_four_files(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([os.path.join(ROOT, "scripts", "preview"), BUILD], env=env, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(done.stdout.endswith("(the first ten seconds as video, with sound).\n"), done.stdout)
        self.assertEqual(preview_check.check(os.path.join(BUILD, "preview"),
                                             os.path.join(ROOT, "assets", "music.wav")), [])


# Stand-ins for the program: one that stops at once, and one whose window
# never goes away.
FAILS = "#!/bin/sh\necho 'no OpenGL 3.3 context'\nexit 3\n"
STAYS = f"""#!{sys.executable}
import time
from Xlib import X, display
d = display.Display()
s = d.screen()
w = s.root.create_window(0, 0, 64, 64, 0, s.root_depth, X.InputOutput, X.CopyFromParent)
w.set_wm_name("Solvarine - Kettlemoor")
w.map()
d.sync()
while True:
    time.sleep(1)
"""


class PreviewFailures(unittest.TestCase):
    def test_a_run_that_goes_wrong_stops_and_says_why(self):
        cases = [
            ("the program stops at once", FAILS, None,
             "no OpenGL 3.3 context\n", "Kettlemoor did not start (exit status 3); its output is above.\n"),
            ("the program does not quit on Escape", STAYS, None,
             "", "preview: Kettlemoor did not quit within ten seconds of Escape\n"),
            ("Xvfb does not start", FAILS, "#!/bin/sh\nexit 1\n", "", "preview: Xvfb did not start\n"),
        ]
        for case, program, xvfb, output, says in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "kettlemoor"), "w") as f:
                    f.write(program)
                os.chmod(os.path.join(folder, "kettlemoor"), 0o755)
                path = os.environ["PATH"]
                if xvfb:
                    os.mkdir(os.path.join(folder, "bin"))
                    with open(os.path.join(folder, "bin", "Xvfb"), "w") as f:
                        f.write(xvfb)
                    os.chmod(os.path.join(folder, "bin", "Xvfb"), 0o755)
                    path = os.path.join(folder, "bin") + os.pathsep + path
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                done = subprocess.run([os.path.join(ROOT, "scripts", "preview"), folder], capture_output=True,
                                      text=True, timeout=120, env=dict(env, PATH=path))
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertTrue(done.stdout.startswith(output), done.stdout)
                self.assertTrue(done.stderr.endswith(says), done.stderr)


if __name__ == "__main__":
    unittest.main()
