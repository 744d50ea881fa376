"""The arm64 release, for a Raspberry Pi: the tarball's show run under
qemu-user against this machine's Xvfb, with llvmpipe held to a Pi's OpenGL,
and the package checked beside the amd64 one. Emulated, the show draws a
frame every one to several seconds at 1920x1080, the busier the machine the
slower: every wait is for an event, with room to spare."""
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from harness import FRAME, PI_LIMITS, RATE, ROOM, DiskRecording, ScreenTest, first_sound, float_wav, wait_until

ROOT = os.environ["KETTLEMOOR_ARM64_ROOT"]
ARCHIVE = os.environ["KETTLEMOOR_ARM64_ARCHIVE"]
PACKAGE = os.environ["KETTLEMOOR_ARM64_PACKAGE"]
AMD64_PACKAGE = os.environ["KETTLEMOOR_PACKAGE"]
VERSION = os.environ["KETTLEMOOR_VERSION"]
QEMU = ["qemu-aarch64", "-L", ROOT]
SDL = "libSDL3.so.0"
EMULATED = ROOM * 4
KISSFFT_NOTICE = "The executables carry KissFFT"
EM_AARCH64 = 183
# The Debian 12 package of each library the executables link to.
LIBRARY_PACKAGES = {"libc.so.6": "libc6", "libm.so.6": "libc6", "libstdc++.so.6": "libstdc++6",
                    "libgcc_s.so.1": "libgcc-s1"}
# What the amd64 package may depend on that the arm64 build carries inside.
BUILT_IN = {"libkissfft-float131", "libsdl3-0"}


def needed(path):
    """The sonames an ELF file links to (binutils' readelf reads any
    architecture's)."""
    out = subprocess.run(["readelf", "-d", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return {line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line}


def control_fields(deb, *names):
    out = subprocess.run(["dpkg-deb", "--field", deb, *names], stdout=subprocess.PIPE, text=True, check=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines())


def package_names(relations):
    return {alternative.split()[0] for alternative in relations.split(", ")}


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return head[:4] == b"\x7fELF" and int.from_bytes(head[18:20], "little")


def package_tree(deb):
    """Each path in the package's data with its mode, and its control
    files' names and bytes."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        paths = {member.name: member.mode for member in archive.getmembers()}
    control = tempfile.mkdtemp(prefix="kettlemoor-control-")
    try:
        subprocess.run(["dpkg-deb", "--control", deb, control], check=True)
        scripts = {}
        for name in sorted(os.listdir(control)):
            with open(os.path.join(control, name), "rb") as f:
                scripts[name] = f.read()
    finally:
        shutil.rmtree(control)
    return paths, scripts


class Arm64Show(ScreenTest):
    screen_size = (1920, 1080)

    def test_archive_runs_from_bin_under_a_pis_limits(self):
        target = tempfile.mkdtemp(prefix="kettlemoor-arm64-")
        self.addCleanup(shutil.rmtree, target, True)
        with tarfile.open(ARCHIVE) as archive:
            archive.extractall(target)
        top = os.path.join(target, f"kettlemoor-{VERSION}-linux-arm64")
        bin_dir = os.path.join(top, "bin")
        with open(os.path.join(top, "README.txt"), encoding="utf-8") as f:
            readme = f.read()
        self.assertTrue(readme.startswith(f"Kettlemoor {VERSION} for Linux (64-bit ARM)\n"), readme[:80])
        # KissFFT is built in, so its notice travels with it.
        self.assertIn(KISSFFT_NOTICE, readme)
        self.assertNotIn("libkissfft", readme)
        programs = ["kettlemoor", "kettlemoor-capture", "kettlemoor-studio", "kettlemoor-wall"]
        self.assertEqual(sorted(os.listdir(bin_dir)), sorted(programs + [SDL]))
        for name in os.listdir(bin_dir):
            self.assertEqual(elf_machine(os.path.join(bin_dir, name)), EM_AARCH64, name)

        # The tools beside the show load their libraries from there too.
        for tool in ("kettlemoor-studio", "kettlemoor-wall"):
            result = subprocess.run(QEMU + [os.path.join(bin_dir, tool), "--help"], cwd=bin_dir,
                                    capture_output=True, timeout=EMULATED)
            self.assertEqual((result.returncode, result.stdout[:len(tool) + 7]), (0, b"Usage: " + tool.encode()),
                             result.stderr)

        # The shipped picture, with a noise WAV for music, so the recording
        # shows byte for byte what was played after the entry. The loop's
        # joins are left to the native suites: the show tops its queue up
        # once a frame, and an emulated frame on a busy machine can outlast
        # a short song (a Pi draws many a second).
        music = float_wav(os.path.join(top, "assets", "music.wav"), 3, noise=True)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(command=QEMU + [os.path.join(bin_dir, "kettlemoor")], cwd=bin_dir,
                         env={**recording.env(), **PI_LIMITS})
        # The window is looked for once the show has written its start-up
        # lines: under ES the window that 3.3 core was refused on is gone
        # by then. A show that cannot start ends at once, and fails here
        # with what it wrote.
        start_up = rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\nTime : \d+\|FPS : \d+\r\n"
        wait_until(lambda: re.search(start_up, app.output) or app.process.poll() is not None, EMULATED,
                   "the start-up and first report lines")
        self.assertRegex(app.output, start_up)
        window = app.window()
        with open(f"/proc/{app.process.pid}/maps") as f:
            loaded = {line.split()[-1] for line in f if "libSDL3" in line}
        self.assertEqual(loaded, {os.path.join(bin_dir, SDL)})

        def picture():
            x, y, width, height = self.screen.geometry(window)
            pixel = self.screen.pixels()
            colours = {pixel(x + width * i // 8, y + height * j // 8) for i in range(1, 8) for j in range(1, 8)}
            return len(colours) > 8
        wait_until(picture, EMULATED, "the shipped picture, not a blank window")

        def played_once():
            with open(recording.path, "rb") as f:
                played = f.read()
            return any(played) and len(played) - first_sound(played, FRAME) >= len(music)
        wait_until(played_once, EMULATED, "the music played once through on the disk device")
        app.close_request()
        self.assertEqual(app.wait(EMULATED), 0)
        self.assertRegex(app.output, rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : \d+\r\n)+$")
        played = recording.read()
        first = first_sound(played, FRAME)
        after = played[first:first + len(music)]
        if after != music:
            wrong = next(i for i in range(len(music)) if after[i] != music[i])
            self.fail(f"the recording departs from the music {wrong / (RATE * FRAME):.3f} s after the entry")


class Arm64Package(unittest.TestCase):
    def test_fields_and_dependencies_resolve_on_debian_12_arm64(self):
        self.assertEqual(os.path.basename(PACKAGE), f"kettlemoor_{VERSION}_arm64.deb")
        fields = control_fields(PACKAGE, "Package", "Version", "Architecture", "Depends", "Recommends")
        self.assertEqual([fields["Package"], fields["Version"], fields["Architecture"]],
                         ["kettlemoor", VERSION, "arm64"])
        # What no executable links to but GLFW, SDL3 and the kiosk service
        # open or run (libGL, libX11, libXcursor, cage, ALSA, pkill) is
        # named by hand, the same for both; readelf cannot see it.
        amd64 = control_fields(AMD64_PACKAGE, "Depends", "Recommends")
        depends = package_names(fields["Depends"])
        self.assertEqual(depends, package_names(amd64["Depends"]) - BUILT_IN)
        self.assertEqual(fields["Recommends"], amd64["Recommends"])
        # Every library the executables link to is bundled or depended on.
        root = tempfile.mkdtemp(prefix="kettlemoor-arm64-deb-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "--extract", PACKAGE, root], check=True)
        bin_dir = os.path.join(root, "opt/kettlemoor/bin")
        for name in os.listdir(bin_dir):
            self.assertEqual(elf_machine(os.path.join(bin_dir, name)), EM_AARCH64, name)
            for library in needed(os.path.join(bin_dir, name)) - {SDL}:
                self.assertIn(LIBRARY_PACKAGES.get(library, library), depends, f"{name} links to {library}")
        self.assertIn(SDL, os.listdir(bin_dir))

        # apt on a Debian 12 arm64 machine (a Pi's system is one) finds all
        # it depends on and recommends, from the arm64 root's package lists,
        # as a machine with nothing installed yet.
        status = os.path.join(root, "status")
        open(status, "w").close()
        result = subprocess.run(
            ["apt-get", "install", "--simulate", "--install-recommends", "-o", "APT::Architecture=arm64",
             "-o", "APT::Architectures=arm64", "-o", f"Dir::State::Lists={ROOT}/var/lib/apt/lists",
             "-o", f"Dir::State::status={status}", "-o", f"Dir::Etc::SourceParts={ROOT}/etc/apt/sources.list.d",
             "-o", "Dir::Etc::SourceList=/dev/null", "-o", f"Dir::Cache={root}/cache", PACKAGE],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, rf"\nInst kettlemoor \({VERSION} .*\[arm64\]\)")
        for recommended in ("cage", "xwayland", "libasound2", "ffmpeg"):
            self.assertRegex(result.stdout, rf"\nInst {recommended} .*\[arm64\]")

    def test_same_tree_and_kiosk_service_as_amd64_and_lintian_clean(self):
        arm64_paths, arm64_control = package_tree(PACKAGE)
        amd64_paths, amd64_control = package_tree(AMD64_PACKAGE)
        # The amd64 build bundles SDL3 only where the system has none.
        bundled = f"./opt/kettlemoor/bin/{SDL}"
        amd64_paths.setdefault(bundled, arm64_paths.get(bundled))
        self.assertEqual(arm64_paths, amd64_paths)
        for name in ("postinst", "prerm", "postrm", "conffiles"):
            self.assertEqual(arm64_control.get(name), amd64_control.get(name), name)
        self.assertIn("./lib/systemd/system/kettlemoor.service", arm64_paths)
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", PACKAGE], stdout=subprocess.PIPE, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            copyright = archive.extractfile("./usr/share/doc/kettlemoor/copyright").read().decode()
        self.assertIn(KISSFFT_NOTICE, copyright)
        result = subprocess.run(["lintian", "--fail-on", "error,warning", PACKAGE], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual((result.returncode, errors), (0, []), result.stdout)


if __name__ == "__main__":
    unittest.main()
