"""scripts/release packages the builds the test command made into one
folder: the six artefacts, each carrying the licence, and one SHA256SUMS
over them. A second run makes it again whole; a run that fails leaves the
last one as it was and nothing beside it."""
import fcntl
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "release")
VERSION = os.environ["KETTLEMOOR_VERSION"]
ZIP = f"kettlemoor-{VERSION}-windows-x86_64.zip"
WEB = f"kettlemoor-{VERSION}-web.zip"
TARBALL = f"kettlemoor-{VERSION}-linux-x86_64.tar.gz"
DEB = f"kettlemoor_{VERSION}_amd64.deb"
ARM64_TARBALL = f"kettlemoor-{VERSION}-linux-arm64.tar.gz"
ARM64_DEB = f"kettlemoor_{VERSION}_arm64.deb"
ALL = [ZIP, TARBALL, DEB, ARM64_TARBALL, ARM64_DEB, WEB]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def contents(folder):
    """Each file's name and bytes."""
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


class ReleaseFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-release-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.folder = os.path.join(self.dir, "out", "release")
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            self.licence = f.read()

    def release(self, path=None):
        env = dict(os.environ)
        if path:
            env["PATH"] = path + ":" + env["PATH"]
        # The builds are the test command's own, already made.
        return subprocess.run([SCRIPT, "--no-build", self.folder], env=env, capture_output=True, text=True,
                              timeout=480)

    def assertWhole(self):
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["SHA256SUMS", *ALL]))
        with open(os.path.join(self.folder, "SHA256SUMS")) as f:
            listed = sorted(line.split("  ", 1)[1] for line in f.read().splitlines())
        self.assertEqual(listed, sorted(ALL))
        # As a downloader checks it.
        check = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.folder,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # Nothing else beside it: no folder in the making, none set aside.
        self.assertEqual(os.listdir(os.path.dirname(self.folder)), ["release"])

    def test_one_folder_made_again_and_kept_when_a_run_fails(self):
        result = self.release()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertWhole()

        top = ZIP[:-len(".zip")]
        with zipfile.ZipFile(os.path.join(self.folder, ZIP)) as archive:
            self.assertEqual(archive.read(f"{top}/LICENSE"), self.licence)
        # The web zip is the page's folder as a web server takes it.
        top = WEB[:-len(".zip")]
        with zipfile.ZipFile(os.path.join(self.folder, WEB)) as archive:
            self.assertEqual(archive.read(f"{top}/LICENSE"), self.licence)
            names = set(archive.namelist())
        for name in ("index.html", "kettlemoor.js", "kettlemoor.wasm", "README.txt", "assets/shader.vert",
                     "assets/shader.frag", "assets/music.wav"):
            self.assertIn(f"{top}/{name}", names)
        for tarball in (TARBALL, ARM64_TARBALL):
            top = tarball[:-len(".tar.gz")]
            with tarfile.open(os.path.join(self.folder, tarball)) as archive:
                self.assertEqual(archive.extractfile(f"{top}/LICENSE").read(), self.licence)
        for deb, architecture in ((DEB, "amd64"), (ARM64_DEB, "arm64")):
            path = os.path.join(self.folder, deb)
            found = subprocess.run(["dpkg-deb", "--field", path, "Architecture"], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout.strip()
            self.assertEqual(found, architecture)
            listing = subprocess.run(["dpkg-deb", "--contents", path], stdout=subprocess.PIPE, text=True,
                                     check=True).stdout
            icons = sorted(int(line.split("/hicolor/")[1].split("x")[0]) for line in listing.splitlines()
                           if "/usr/share/icons/hicolor/" in line and line.endswith("/apps/kettlemoor.png"))
            self.assertEqual(icons, sorted(ICON_SIZES))
            tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], stdout=subprocess.PIPE, check=True).stdout
            with tarfile.open(fileobj=io.BytesIO(tree)) as archive:
                copyright = archive.extractfile("./usr/share/doc/kettlemoor/copyright").read()
            self.assertIn(self.licence.rstrip(b"\n"), copyright)
            self.assertIn(b"GLFW", copyright)
            self.assertIn(b"SDL3", copyright)
            self.assertIn(b"Wayland protocol", copyright)

        # A second run over a folder someone has added to and whose sums
        # went stale: the same names, and sums of what is there now.
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("not part of a release\n")
        with open(os.path.join(self.folder, "SHA256SUMS"), "w") as f:
            f.write(f"{hashlib.sha256(b'stale').hexdigest()}  {ZIP}\n")
        result = self.release()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertWhole()
        before = contents(self.folder)

        # cpack failing on the Linux packages, after the zip is made.
        stand_ins = os.path.join(self.dir, "bin")
        os.mkdir(stand_ins)
        with open(os.path.join(stand_ins, "cpack"), "w") as f:
            f.write(f'#!/bin/sh\ncase "$*" in *TGZ*) echo "stand-in: cannot package" >&2; exit 1;; esac\n'
                    f'exec {shutil.which("cpack")} "$@"\n')
        os.chmod(os.path.join(stand_ins, "cpack"), 0o755)
        result = self.release(path=stand_ins)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("stand-in: cannot package", result.stderr)
        self.assertIn(f"{self.folder} is left as it was", result.stderr)
        self.assertEqual(contents(self.folder), before)
        self.assertEqual(os.listdir(os.path.dirname(self.folder)), ["release"])

        # Ctrl+C, which reaches the whole process group, just as the new
        # folder is renamed into the old one's place: a release is still
        # there after it, and nothing beside it.
        os.remove(os.path.join(stand_ins, "cpack"))
        with open(os.path.join(stand_ins, "mv"), "w") as f:
            f.write(f'#!/bin/sh\nif [ "$1" = -T ] && [ "$3" = "{self.folder}" ]; then\n'
                    f'  case "$2" in *.new.*) kill -INT $PPID; kill -INT $$;; esac\nfi\n'
                    f'exec {shutil.which("mv")} "$@"\n')
        os.chmod(os.path.join(stand_ins, "mv"), 0o755)
        self.release(path=stand_ins)
        self.assertWhole()

    def test_one_run_at_a_time(self):
        """A second run while one holds the tree stops at once and touches
        nothing."""
        fd = os.open(ROOT, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        result = self.release()
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"scripts/release: another scripts/release is running in {ROOT}\n"))
        self.assertFalse(os.path.exists(os.path.dirname(self.folder)))

    def test_only_a_release_folder_is_replaced(self):
        """The old folder goes once the new one is in: a file, or a folder
        that is plainly not a release, given by mistake is refused before
        anything is built."""
        os.makedirs(os.path.join(self.folder, "src"))
        with open(os.path.join(self.folder, "src", "main.cpp"), "w") as f:
            f.write("int main() {}\n")
        with open(os.path.join(self.folder, "SHA256SUMS"), "w") as f:
            f.write("")
        other = os.path.join(self.dir, "notes.txt")
        with open(other, "w") as f:
            f.write("precious\n")
        os.mkdir(os.path.join(self.dir, "photos"))
        with open(os.path.join(self.dir, "photos", "a.png"), "w") as f:
            f.write("precious\n")
        for given in (self.folder, other, os.path.join(self.dir, "photos")):
            with self.subTest(given=given):
                result = subprocess.run([SCRIPT, "--no-build", given], capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"scripts/release: {given} is not a release folder; it was left alone\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["notes.txt", "out", "photos"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.folder))), ["release"])
        self.assertEqual(sorted(os.listdir(self.folder)), ["SHA256SUMS", "src"])
        with open(other) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertEqual(os.listdir(os.path.join(self.dir, "photos")), ["a.png"])


if __name__ == "__main__":
    unittest.main()
