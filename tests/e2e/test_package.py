"""The Debian package: lintian finds no errors, its fields name what the
program needs, and unpacked into an empty root its menu entry validates
and starts the show the way a desktop would start it."""
import configparser
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ROOM, ScreenTest, own_sdl

PACKAGE = os.environ["KETTLEMOOR_PACKAGE"]
VERSION = os.environ["KETTLEMOOR_VERSION"]
ENTRY = "usr/share/applications/kettlemoor.desktop"


def field(name):
    return subprocess.run(["dpkg-deb", "--field", PACKAGE, name], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


class Package(ScreenTest):
    def unpack(self):
        root = tempfile.mkdtemp(prefix="kettlemoor-deb-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "--extract", PACKAGE, root], check=True)
        return root

    def entry(self, root):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(root, ENTRY), encoding="utf-8")
        return parser["Desktop Entry"]

    def test_lintian_finds_no_errors_or_warnings(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", PACKAGE], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual((result.returncode, errors), (0, []), result.stdout)

    def test_fields(self):
        self.assertEqual(os.path.basename(PACKAGE), f"kettlemoor_{VERSION}_amd64.deb")
        self.assertEqual([field(name) for name in ("Package", "Version", "Architecture")],
                         ["kettlemoor", VERSION, "amd64"])
        depends = [alternative.split()[0] for alternative in field("Depends").split(", ")]
        # libxcursor1: GLFW's blank cursor for full screen is made with it.
        for needed in ("libc6", "libgl1", "libx11-6", "libxcursor1"):
            self.assertIn(needed, depends)
        self.assertNotIn("glfw", field("Depends"))
        # For the capture tool's videos and stills; the show runs without.
        self.assertIn("ffmpeg", field("Recommends").split(", "))
        self.assertNotIn("ffmpeg", field("Depends"))

    def test_entry_validates_and_names_the_installed_icon(self):
        root = self.unpack()
        result = subprocess.run(["desktop-file-validate", os.path.join(root, ENTRY)], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        entry = self.entry(root)
        # Each size menus and docks ask the theme for, as large as its folder says.
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps", entry["Icon"] + ".png")
            found = subprocess.run(["identify", "-format", "%wx%h %m", icon], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout
            self.assertEqual(found, f"{size}x{size} PNG")

    def test_starts_the_show_as_the_entry_says(self):
        root = self.unpack()
        entry = self.entry(root)
        self.assertEqual(entry["Path"], "/opt/kettlemoor/bin")
        command = entry["Exec"].split()
        self.assertTrue(os.path.isabs(command[0]), command)
        # The unpacked root stands in for /.
        app = self.start(command=[root + command[0], *command[1:]], cwd=root + entry["Path"])
        window = app.window()
        app.wait_output(rb"Time : 2\|FPS : \d+\r\n")
        with open(f"/proc/{app.process.pid}/maps") as f:
            loaded = {line.split()[-1] for line in f if "libSDL3" in line}
        bundled = own_sdl()
        if bundled:
            self.assertEqual(loaded, {os.path.join(root, "opt/kettlemoor/bin", bundled)})
        # The shipped picture, not a blank window.
        x, y, width, height = self.screen.geometry(window)
        pixel = self.screen.pixels()
        colours = {pixel(x + width * i // 8, y + height * j // 8) for i in range(1, 8) for j in range(1, 8)}
        self.assertGreater(len(colours), 8)
        app.close_request()
        self.assertEqual(app.wait(), 0)
        self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : \d+\r\n)+$")

    def test_wall_runs_from_the_package(self):
        bin_dir = os.path.join(self.unpack(), "opt/kettlemoor/bin")
        wall = os.path.join(bin_dir, "kettlemoor-wall")
        bundled = own_sdl()
        if bundled:
            needed = subprocess.run(["ldd", wall], stdout=subprocess.PIPE, check=True, text=True).stdout
            self.assertIn(f"{bundled} => {os.path.join(bin_dir, bundled)} ", needed)
        result = subprocess.run([wall, "--help"], cwd=bin_dir, capture_output=True, timeout=ROOM)
        self.assertEqual((result.returncode, result.stdout[:22]), (0, b"Usage: kettlemoor-wall"), result.stderr)

    def test_capture_tool_runs_from_the_package(self):
        root = self.unpack()
        self.assertCaptureToolRuns(os.path.join(root, "opt/kettlemoor/bin"), own_sdl())


if __name__ == "__main__":
    unittest.main()
