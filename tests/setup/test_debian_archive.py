"""The set-up fetches source packages from the archive the machine's own apt
configuration names, whichever form that configuration takes."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "debian-archive")

NODESOURCE = """Types: deb
URIs: file:/srv/nodesource
Suites: nodistro
Components: main
"""
SECURITY = """Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main
"""
MIRROR = """Types: deb
# the company mirror
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""
DISABLED = MIRROR.replace("file:/srv/mirror/debian", "file:/srv/old") + "Enabled: no\n"


def stanza(uri, signed_by=None):
    text = f"Types: deb-src\nURIs: {uri}\nSuites: trixie\nComponents: main\n"
    return text + (f"Signed-By: {signed_by}\n" if signed_by else "")


class DebianArchive(unittest.TestCase):
    cases = [
        ("deb822, after other archives", {"sources.list.d/a.sources": NODESOURCE + "\n" + SECURITY,
                                           "sources.list.d/b.sources": DISABLED + "\n" + MIRROR},
         stanza("file:/srv/mirror/debian", "/usr/share/keyrings/debian-archive-keyring.gpg")),
        ("one-line with options", {"sources.list": "# local\ndeb [arch=amd64 signed-by=/etc/apt/k.gpg] "
                                                   "file:/srv/proxy/debian bookworm main non-free\n"
                                                   "deb-src file:/srv/x bookworm main\n"},
         stanza("file:/srv/proxy/debian", "/etc/apt/k.gpg")),
        ("one-line in a part, no key named", {"sources.list.d/debian.list":
                                              "deb file:/srv/proxy/debian bookworm-security main\n"
                                              "deb file:/srv/proxy/debian bookworm main\n"},
         stanza("file:/srv/proxy/debian")),
    ]

    def run_in(self, files):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
            with open(os.path.join(root, "etc/os-release"), "w") as f:
                f.write('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\n')
            for name, text in files.items():
                with open(os.path.join(root, "etc/apt", name), "w") as f:
                    f.write(text)
            return subprocess.run([SCRIPT, "trixie", root], capture_output=True, text=True)

    def test_takes_the_configured_archive(self):
        for name, files, wanted in self.cases:
            with self.subTest(name):
                result = self.run_in(files)
                self.assertEqual((result.returncode, result.stdout), (0, wanted), result.stderr)

    def test_fails_clearly_without_one(self):
        result = self.run_in({"sources.list.d/a.sources": NODESOURCE + "\n" + SECURITY})
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("no Debian archive for bookworm", result.stderr)


if __name__ == "__main__":
    unittest.main()
