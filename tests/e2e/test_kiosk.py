"""The kiosk service as the Debian package ships it: systemd's own check
passes on the unit and fails on one with a misspelt key, the package
carries it disabled, and the show started the way the unit starts it,
under one headless cage for the suite, fills cage's output and reports
each second."""
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import ROOM, App, DiskRecording, first_sound, fixture, wait_until

PACKAGE = os.environ["KETTLEMOOR_PACKAGE"]
UNIT = "lib/systemd/system/kettlemoor.service"
# cage, like sway, will not run as root: a root test run starts it as the
# Wayland suite's account (scripts/setup makes it).
ACCOUNT = "kettlemoor-sway"


def read_unit(path):
    """The unit's settings as {section: [(key, value), ...]}, in order, with
    repeated keys (Environment=) kept."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), [])
            else:
                key, _, value = line.partition("=")
                current.append((key.strip(), value.strip()))
    return sections


def setting(settings, key):
    values = [value for k, value in settings if k == key]
    if len(values) != 1:
        raise AssertionError(f"{key}= is set {len(values)} times: {values}")
    return values[0]


def verify(path):
    """systemd-analyze's check of one unit file: (status, what it said). It
    needs no running systemd, and checks that ExecStart's program exists
    (cage, installed on this machine). Documentation's man page is cage's,
    which a machine without man-db lacks, so man pages are not looked up."""
    result = subprocess.run(["systemd-analyze", "verify", "--man=no", path], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=ROOM)
    return result.returncode, result.stdout


class Kiosk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kettlemoor-kiosk-")
        # The unpacked package stands in for /, read by cage's account.
        os.chmod(cls.root, 0o755)
        subprocess.run(["dpkg-deb", "--extract", PACKAGE, cls.root], check=True)
        cls.unit = read_unit(os.path.join(cls.root, UNIT))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def in_root(self, path):
        self.assertTrue(os.path.isabs(path), path)
        return os.path.join(self.root, path.lstrip("/"))

    def test_systemd_accepts_the_unit_and_not_one_with_a_misspelt_key(self):
        unit = os.path.join(self.root, UNIT)
        self.assertEqual(verify(unit), (0, ""))
        with open(unit, encoding="utf-8") as f:
            text = f.read()
        planted = re.sub(r"^Restart=", "Restrat=", text, count=1, flags=re.M)
        self.assertNotEqual(planted, text)
        folder = tempfile.mkdtemp(prefix="kettlemoor-unit-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "kettlemoor.service"), "w", encoding="utf-8") as f:
            f.write(planted)
        status, said = verify(os.path.join(folder, "kettlemoor.service"))
        self.assertNotEqual((status, said), (0, ""))
        self.assertIn("Unknown key 'Restrat' in section [Service]", said)

    def test_package_ships_it_disabled_with_what_it_names(self):
        listing = subprocess.run(["dpkg-deb", "--contents", PACKAGE], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.splitlines()
        # Enabling is a link under /etc/systemd; none is shipped, and no
        # link anywhere points at the unit.
        self.assertEqual([line for line in listing if "/etc/systemd" in line or line.startswith("l")], [])
        self.assertIn(f"./{UNIT}", [line.split()[5] for line in listing])
        scripts = tempfile.mkdtemp(prefix="kettlemoor-control-")
        self.addCleanup(shutil.rmtree, scripts, True)
        subprocess.run(["dpkg-deb", "--control", PACKAGE, scripts], check=True)
        for name in ("preinst", "postinst", "prerm", "postrm"):
            path = os.path.join(scripts, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    body = f.read()
                for starter in ("systemctl", "deb-systemd-helper", "deb-systemd-invoke", "invoke-rc.d"):
                    self.assertNotIn(starter, body, name)
        # The account the service runs as is the one the package makes, and
        # its session's PAM stack is shipped where PAM finds it.
        service = self.unit["Service"]
        with open(os.path.join(scripts, "postinst"), encoding="utf-8") as f:
            postinst = f.read().replace("\\\n", " ")
        self.assertRegex(postinst, rf"\badduser --system .* {setting(service, 'User')}\n")
        self.assertTrue(os.path.isfile(self.in_root(f"/usr/lib/pam.d/{setting(service, 'PAMName')}")))
        self.assertEqual(dict(self.unit["Install"]), {"WantedBy": "graphical.target"})
        recommends = subprocess.run(["dpkg-deb", "--field", PACKAGE, "Recommends"], stdout=subprocess.PIPE,
                                    text=True, check=True).stdout.strip().split(", ")
        # cage does not start without Xwayland.
        for needed in ("cage", "xwayland"):
            self.assertIn(needed, recommends)

    def test_show_fills_cage_output_as_the_service_starts_it(self):
        service = self.unit["Service"]
        command = shlex.split(setting(service, "ExecStart"))
        cwd = self.in_root(setting(service, "WorkingDirectory"))
        # The program the unit starts, and the directory it starts in, are
        # the package's; here they are in the unpacked tree.
        command = [self.in_root(word) if word.startswith("/opt/") else word for word in command]
        self.assertTrue(os.access(command[-1], os.X_OK), command)
        self.assertTrue(os.path.isfile(os.path.join(cwd, "../assets/shader.frag")))
        # The probe paints red along x and green along y over the viewport,
        # so the whole output shows the gradients only when the picture
        # spans it exactly.
        assets = os.path.join(cwd, "../assets")
        shutil.copyfile(fixture("probe.vert"), os.path.join(assets, "shader.vert"))
        shutil.copyfile(fixture("probe.frag"), os.path.join(assets, "shader.frag"))
        shutil.copyfile(fixture("wav/pcm_s16_stereo.wav"), os.path.join(assets, "music.wav"))

        runtime = tempfile.mkdtemp(prefix="kettlemoor-cage-")
        self.addCleanup(shutil.rmtree, runtime, True)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        env = {}
        for key, value in service:
            if key == "Environment":
                env.update(word.split("=", 1) for word in shlex.split(value))
        # What logind's session gives the service (its runtime directory)
        # and CacheDirectory=; a machine with no screen, input or sound card
        # in place of a kiosk's.
        env.update({"XDG_RUNTIME_DIR": runtime, "XDG_CACHE_HOME": os.path.join(runtime, "cache"),
                    "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
                    **recording.env()})
        if os.geteuid() == 0:
            try:
                account = pwd.getpwnam(ACCOUNT)
            except KeyError:
                raise AssertionError(f"no account {ACCOUNT} to run cage as: scripts/setup --tests makes it") from None
            for path in (runtime, recording.path):
                os.chown(path, account.pw_uid, account.pw_gid)
        else:
            account = None
        os.chmod(runtime, 0o700)

        def as_account(command):
            if account is None:
                return command
            return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups",
                    *command]
        log = open(os.path.join(runtime, "cage.log"), "w+b")
        self.addCleanup(log.close)
        app = App(command=as_account(command), cwd=cwd, env=env, stderr=log)
        self.addCleanup(app.close)

        def display():
            if app.process.poll() is not None:
                log.seek(0)
                raise AssertionError(f"cage ended with {app.process.returncode}: {log.read()[-2000:]!r}")
            return next((n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)), None)
        grim_env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=wait_until(display, ROOM, "cage"))
        app.wait_output(rb"Time : 2\|FPS : \d+\r\n")

        def shown():
            data = subprocess.run(["grim", "-t", "ppm", "-"], env=grim_env, stdout=subprocess.PIPE,
                                  check=True, timeout=ROOM).stdout
            magic, width, height, depth, pixels = data.split(maxsplit=4)
            width, height = int(width), int(height)
            points = [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1), (width // 2, height // 2),
                      (width // 5, height * 4 // 5)]
            got = [tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 2]) for x, y in points]
            want = [(255 * (x + 0.5) / width, 255 * (height - y - 0.5) / height) for x, y in points]
            return (width, height, got), all(abs(g - w) <= 2 for pair in zip(got, want) for g, w in zip(*pair))
        # cage may still be settling the window's size.
        got, ok = shown()
        end = time.monotonic() + ROOM
        while not ok and app.process.poll() is None and time.monotonic() < end:
            time.sleep(0.2)
            got, ok = shown()
        self.assertTrue(ok, f"output size and corner, centre and inner pixels: {got}")

        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        # systemctl stop: the unit's stop command, with the main process's
        # id, as the account. cage must end of its own accord, with status 0
        # (its own SIGTERM would abort it), and the command once it has gone
        # and been reaped, as systemd reaps it.
        stop = shlex.split(setting(service, "ExecStop").replace("$$", "$"))
        stopper = subprocess.Popen(as_account(stop), env=dict(os.environ, MAINPID=str(app.process.pid)))
        self.addCleanup(stopper.kill)
        self.assertEqual(app.wait(), 0)
        self.assertEqual(stopper.wait(ROOM), 0)
        self.assertRegex(app.output,
                         rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : [1-9]\d*\r\n)+$")
        # The music, which enters six seconds in, played too.
        first_sound(recording.read(), 4)


if __name__ == "__main__":
    unittest.main()
