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
DOCKER = """Types: deb
URIs: http://archive.example.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""
# What apt keeps of each archive's release file after an update: Debian's
# say who made them, and so do the vendors'.
RELEASES = {
    "_srv_proxy_debian_dists_bookworm_InRelease": "Origin: Debian\nLabel: Debian\nSuite: oldstable\n",
    "packages.example.com_debian_12_prod_dists_bookworm_InRelease": "Origin: example-debian-bookworm-prod\n",
    "vendor.example.net_apt_dists_bookworm_Release": "Origin: Vendor\nLabel: Debian\n",
    # apt quotes an underscore or a tilde in a URI, so neither reads as a slash.
    "mirror.example.test_pub_debian%5fmirror_dists_bookworm_InRelease": "Origin: Debian\n",
    "mirror.example.test_%7eftp_debian_dists_bookworm_InRelease": "Origin: Debian\n",
}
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
        # A container image's Debian sources beside a vendor's repository
        # for the same release, which apt lists first.
        ("a vendor's repository for the same release", {
            "sources.list.d/debian.sources": DOCKER,
            "sources.list.d/aa-vendor.list": "deb [arch=amd64] https://packages.example.com/debian/12/prod "
                                             "bookworm main\n",
            "sources.list": "deb http://user:secret@vendor.example.net/apt/ bookworm main\n"},
         stanza("http://archive.example.org/debian", "/usr/share/keyrings/debian-archive-keyring.gpg")),
        ("mirror paths apt quotes, a tab after deb", {
            "sources.list": "deb http://mirror.example.test/pub/debian_mirror/ bookworm main\n"
                            "deb\thttp://mirror.example.test/~ftp/debian bookworm main\n"},
         stanza("http://mirror.example.test/pub/debian_mirror/")),
        ("the same, the tab first", {"sources.list": "deb\thttp://mirror.example.test/~ftp/debian bookworm main\n"},
         stanza("http://mirror.example.test/~ftp/debian")),
        # One entry may list a vendor's URI beside Debian's: only Debian's
        # is handed on.
        ("a vendor's URI in Debian's entry", {
            "sources.list.d/mixed.sources": "Types: deb\nURIs: https://packages.example.com/debian/12/prod "
                                            "file:/srv/proxy/debian\nSuites: bookworm\nComponents: main\n"},
         stanza("file:/srv/proxy/debian")),
        ("disabled as apt reads it", {
            "sources.list.d/a.sources": MIRROR.replace("file:/srv/mirror/debian", "file:/srv/old")
                                        + "Enabled: false\n\n" + DOCKER},
         stanza("http://archive.example.org/debian", "/usr/share/keyrings/debian-archive-keyring.gpg")),
    ]

    def run_in(self, files):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "etc/apt/sources.list.d"))
            with open(os.path.join(root, "etc/os-release"), "w") as f:
                f.write('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\n')
            for name, text in files.items():
                with open(os.path.join(root, "etc/apt", name), "w") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "var/lib/apt/lists"))
            for name, text in RELEASES.items():
                with open(os.path.join(root, "var/lib/apt/lists", name), "w") as f:
                    f.write(text)
            return subprocess.run([SCRIPT, "trixie", root], capture_output=True, text=True)

    def test_takes_the_configured_archive(self):
        for name, files, wanted in self.cases:
            with self.subTest(name):
                result = self.run_in(files)
                self.assertEqual((result.returncode, result.stdout), (0, wanted), result.stderr)

    def test_fails_clearly_without_one(self):
        for name, files in [
                ("none for the release", {"sources.list.d/a.sources": NODESOURCE + "\n" + SECURITY}),
                ("only third-party ones", {"sources.list": "deb https://packages.example.com/debian/12/prod "
                                                          "bookworm main\ndeb http://unknown.example.org/debian "
                                                          "bookworm main\n"})]:
            with self.subTest(name):
                result = self.run_in(files)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertIn("no Debian archive for bookworm", result.stderr)


if __name__ == "__main__":
    unittest.main()
