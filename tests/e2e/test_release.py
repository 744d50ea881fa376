"""The release archive, unpacked into an empty directory and run from bin/
as a user would: the Linux tarball natively, the Windows zip under Wine.
The archive is named for its version."""
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

from harness import LAUNCHER, ROOM, WINDOWS, ScreenTest, own_sdl

ARCHIVE = os.environ["KETTLEMOOR_ARCHIVE"]


class Release(ScreenTest):
    def unpack(self):
        target = tempfile.mkdtemp(prefix="kettlemoor-release-")
        self.addCleanup(shutil.rmtree, target, True)
        if ARCHIVE.endswith(".zip"):
            with zipfile.ZipFile(ARCHIVE) as archive:
                archive.extractall(target)
        else:
            with tarfile.open(ARCHIVE) as archive:
                archive.extractall(target)
        (top,) = os.listdir(target)
        return os.path.join(target, top)

    def test_runs_from_bin_after_unpacking(self):
        top = self.unpack()
        expected = ["LICENSE", "README.txt", "assets/music.wav", "assets/shader.frag", "assets/shader.vert"]
        expected += ["bin/kettlemoor.exe"] if WINDOWS else ["bin/kettlemoor"]
        expected += ["bin/kettlemoor-studio.exe"] if WINDOWS else ["bin/kettlemoor-studio"]
        expected += ["bin/kettlemoor-wall.exe"] if WINDOWS else ["bin/kettlemoor-wall"]
        # The capture tool is built for Linux alone.
        expected += [] if WINDOWS else ["bin/kettlemoor-capture"]
        bundled = None if WINDOWS else own_sdl()
        if bundled:
            expected.append("bin/" + bundled)
        found = sorted(os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(top) for f in files)
        self.assertEqual(found, sorted(expected))

        # The studio and the wall beside it start from there too (their
        # libraries found).
        for tool in ("kettlemoor-studio", "kettlemoor-wall"):
            path = os.path.join(top, "bin", tool + ".exe" if WINDOWS else tool)
            result = subprocess.run(LAUNCHER + [path, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    cwd=os.path.join(top, "bin"), timeout=ROOM)
            self.assertEqual((result.returncode, result.stdout[:len(tool) + 7]), (0, b"Usage: " + tool.encode()),
                             result.stderr)

        binary = os.path.join(top, "bin", "kettlemoor.exe" if WINDOWS else "kettlemoor")
        # The unpacked assets, not any the harness would lay out.
        app = self.start(command=LAUNCHER + [binary], cwd=os.path.join(top, "bin"))
        app.window()
        app.wait_output(rb"Time : 2\|FPS : \d+\r\n")
        if bundled:
            # An SDL3 of our own build travels with the program and is the
            # one it loads, though the build machine's copy is on the
            # loader's path too.
            with open(f"/proc/{app.process.pid}/maps") as f:
                loaded = {line.split()[-1] for line in f if "libSDL3" in line}
            self.assertEqual(loaded, {os.path.join(top, "bin", bundled)})
        if not WINDOWS:
            # GLFW is inside the executable: no libglfw is needed or loaded.
            with open(f"/proc/{app.process.pid}/maps") as f:
                self.assertNotIn("libglfw", f.read())
            needed = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, check=True, text=True).stdout
            self.assertNotIn("glfw", needed)
            self.assertNotIn("not found", needed)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : \d+\r\n)+$")

    def test_capture_tool_runs_from_bin(self):
        if WINDOWS:
            # The zip's README says what is Linux-only instead.
            with open(os.path.join(self.unpack(), "README.txt"), encoding="utf-8") as f:
                self.assertIn("built for Linux only", f.read())
            return
        top = self.unpack()
        self.assertCaptureToolRuns(os.path.join(top, "bin"), own_sdl())

    def test_is_named_for_its_version(self):
        name = os.path.basename(ARCHIVE)
        match = re.fullmatch(r"kettlemoor-(\d+\.\d+\.\d+)-(windows-x86_64\.zip|linux-x86_64\.tar\.gz)", name)
        self.assertIsNotNone(match, name)
        self.assertEqual(match.group(2).startswith("windows"), WINDOWS)
        top = self.unpack()
        self.assertEqual(os.path.basename(top), name.rsplit(".zip", 1)[0].rsplit(".tar.gz", 1)[0])
        with open(os.path.join(top, "README.txt"), encoding="utf-8") as f:
            self.assertIn(f"Kettlemoor {match.group(1)} for", f.readline())


if __name__ == "__main__":
    unittest.main()
