"""scripts/preview, the headless run a machine with no display gets from
scripts/run, leaves the console lines, the picture, the music and the video
(the checks the fresh-root check holds a new machine's run to)."""
import os
import subprocess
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


if __name__ == "__main__":
    unittest.main()
