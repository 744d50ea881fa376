"""Every URL in a tracked file under tests/ or scripts/ names a host kept
for examples, so nothing here points at a real server. An allow-list: the
names the standards reserve for documentation, nothing else."""
import os
import re
import subprocess
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# RFC 2606 and RFC 6761: the three example domains and three top-level
# names that never resolve.
EXAMPLE_DOMAINS = ("example.com", "example.net", "example.org")
EXAMPLE_SUFFIXES = (".example", ".test", ".invalid")
# A scheme, then two slashes and an authority: a host with an optional user
# part before it and port after it. A file: URL without one (file:/srv/...)
# names no host; three slashes name an empty one, this machine.
URL = re.compile(rb"\b([A-Za-z][A-Za-z0-9+.-]*)://([^\s/?#\"'<>\\`)\]]*)")


def host_of(authority):
    """The host of an authority, lower case, without userinfo or port."""
    host = authority.rpartition(b"@")[2]
    if host.startswith(b"["):  # an IPv6 literal
        return host.partition(b"]")[0] + b"]"
    return host.partition(b":")[0].lower().rstrip(b".")


def allowed(host):
    name = host.decode("ascii", "replace")
    return (name == "" or name in EXAMPLE_DOMAINS or name.endswith(tuple("." + d for d in EXAMPLE_DOMAINS))
            or name.endswith(EXAMPLE_SUFFIXES))


def hosts_not_allowed(text):
    """(url, host) of each URL in text whose host is not an example's."""
    found = []
    for match in URL.finditer(text):
        host = host_of(match[2])
        if not allowed(host):
            found.append((match[0].decode("utf-8", "replace"), host.decode("utf-8", "replace")))
    return found


def tracked_files(*folders):
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--", *folders], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if listed.returncode == 0:
        return [name.decode() for name in listed.stdout.split(b"\0") if name]
    # A tree without its history (an unpacked source archive): every file.
    return [os.path.relpath(os.path.join(d, f), ROOT) for folder in folders
            for d, _, files in os.walk(os.path.join(ROOT, folder)) for f in files if "__pycache__" not in d]


# Joins a scheme to the rest of a URL, so that the URLs this file must
# refuse are not in its own text, which the check reads too.
SLASHES = b":" + b"//"


class Hosts(unittest.TestCase):
    def test_the_check_tells_example_hosts_from_others(self):
        # (text, hosts it must refuse)
        cases = [
            (b"deb http://user:secret@vendor.example.net/apt/ bookworm main", []),
            (b"URIs: https://packages.example.com/debian/12/prod file:/srv/proxy", []),
            (b"http://mirror.example.test/~ftp/debian https://Example.ORG:8443/x", []),
            (b"http://archive.kettlemoor.example/ http://host.test. file:///srv/mirror", []),
            (b"see http" + SLASHES + b"localhost:8080/x and https" + SLASHES + b"192.0.2.7/debian",
             ["localhost", "192.0.2.7"]),
            # The user part is not the host.
            (b"http" + SLASHES + b"example.com@198.51.100.1/", ["198.51.100.1"]),
            (b"ftp" + SLASHES + b"[2001:db8::1]/pub", ["[2001:db8::1]"]),
            # A reserved name must end the host, as a whole label.
            (b"http" + SLASHES + b"example.com.kettlemoor/ http" + SLASHES + b"kettlemoor-example.com/",
             ["example.com.kettlemoor", "kettlemoor-example.com"]),
        ]
        for text, refused in cases:
            with self.subTest(text=text):
                self.assertEqual([host for _, host in hosts_not_allowed(text)], refused)

    def test_tracked_tests_and_scripts_name_only_example_hosts(self):
        files = tracked_files("tests", "scripts")
        self.assertIn("scripts/setup", files)
        found = {}
        for name in files:
            path = os.path.join(ROOT, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                text = f.read()
            if b"\0" in text:  # a WAV or a PNG, not text
                continue
            bad = hosts_not_allowed(text)
            if bad:
                found[name] = bad
        self.assertEqual(found, {}, "use example.org, example.com, example.net or a name under .example, "
                                    ".test or .invalid")


if __name__ == "__main__":
    unittest.main()
