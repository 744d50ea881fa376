"""The kiosk service as the Debian package ships it: systemd's own check
passes on the unit and fails on one with a misspelt key, the package
carries it disabled, and the show started the way the unit starts it,
under one headless cage for the suite, fills cage's output, plays, tells
systemd it is ready and alive, and ends with status 0 on the unit's stop
command."""
import os
import pwd
import re
import shlex
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from harness import ROOM, App, DiskRecording, first_sound, fixture, wait_until

PACKAGE = os.environ["KETTLEMOOR_PACKAGE"]
UNIT = "lib/systemd/system/kettlemoor.service"
# cage, like sway, will not run as root: a root test run starts it as the
# Wayland suite's account (scripts/setup makes it).
ACCOUNT = "kettlemoor-sway"
# The watchdog's timeout in the test's run: the show pings every 2 s.
WATCHDOG_USEC = 4_000_000
# Run by python3 with a PAM service and a user: the steps systemd takes for
# PAMName= before the session, which needs logind, and the one it does not
# take, each's PAM result on a line. libpam's conversation refuses every
# question: nobody is there to answer.
PAM_STEPS = """
import ctypes, sys
pam = ctypes.CDLL("libpam.so.0")
Ask = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
class Conversation(ctypes.Structure):
    _fields_ = [("ask", Ask), ("data", ctypes.c_void_p)]
PAM_CONV_ERR, PAM_TTY = 19, 3
conversation = Conversation(Ask(lambda *_: PAM_CONV_ERR), None)
handle = ctypes.c_void_p()
assert pam.pam_start(sys.argv[1].encode(), sys.argv[2].encode(), ctypes.byref(conversation),
                     ctypes.byref(handle)) == 0
pam.pam_set_item(handle, PAM_TTY, b"tty7")
print("account", pam.pam_acct_mgmt(handle, 0))
print("setcred", pam.pam_setcred(handle, 2))  # PAM_ESTABLISH_CRED
print("authenticate", pam.pam_authenticate(handle, 0))
"""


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


def stop_command(service):
    """ExecStop= as systemd runs it: $$ stands for a $ left to the shell,
    which reads $MAINPID from the environment systemd gives it."""
    return shlex.split(setting(service, "ExecStop").replace("$$", "$"))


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
        cls.cleanups = []
        try:
            cls.root = tempfile.mkdtemp(prefix="kettlemoor-kiosk-")
            cls.cleanups.append(lambda: shutil.rmtree(cls.root, ignore_errors=True))
            # The unpacked package stands in for /, read by cage's account.
            os.chmod(cls.root, 0o755)
            subprocess.run(["dpkg-deb", "--extract", PACKAGE, cls.root], check=True)
            cls.unit = read_unit(os.path.join(cls.root, UNIT))
            cls.started = ServiceRun(cls.root, cls.unit["Service"], cls.cleanups)
        except BaseException:
            # setUpClass failing is not followed by tearDownClass.
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        while cls.cleanups:
            cls.cleanups.pop()()

    def in_root(self, path):
        return in_root(self.root, path)

    def control_scripts(self):
        """A folder holding the package's maintainer scripts, for this test."""
        scripts = tempfile.mkdtemp(prefix="kettlemoor-control-")
        self.addCleanup(shutil.rmtree, scripts, True)
        subprocess.run(["dpkg-deb", "--control", PACKAGE, scripts], check=True)
        return scripts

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
        # Enabling is a link under /etc/systemd: nothing there is shipped,
        # and the package holds no links at all (an alias would be one).
        self.assertEqual([line for line in listing if "/etc/systemd" in line or line.startswith("l")], [])
        self.assertIn(f"./{UNIT}", [line.split()[5] for line in listing])
        scripts = self.control_scripts()
        # Nothing enables or starts it: the one call into the init system
        # stops it as the package is removed.
        tools = ("systemctl", "deb-systemd-helper", "deb-systemd-invoke", "invoke-rc.d")
        calls = []
        for name in ("preinst", "postinst", "prerm", "postrm"):
            path = os.path.join(scripts, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    calls += [(name, line.split()) for line in f
                              if not line.lstrip().startswith("#") and any(tool in line for tool in tools)]
        self.assertEqual([(name, words[:3]) for name, words in calls],
                         [("prerm", ["deb-systemd-invoke", "stop", "kettlemoor.service"])])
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
        # cage does not start without Xwayland, and the service's music
        # goes to ALSA, which "libpulse0 | libasound2" alone does not bring.
        for needed in ("cage", "xwayland", "libasound2"):
            self.assertIn(needed, recommends)

    def in_namespace(self, commands):
        """commands, run by sh -e as root in a mount namespace of its own
        over copies of /etc and an empty /var/cache, so this machine's
        accounts and files are not touched, and with the package's PAM
        stacks in place of the machine's /usr/lib/pam.d: (the result, the
        folders that stood in for the first two)."""
        if os.geteuid() != 0:
            self.skipTest("the package's scripts run as root")
        etc, cache = (tempfile.mkdtemp(prefix=f"kettlemoor-{name}-") for name in ("etc", "cache"))
        for folder in (etc, cache):
            self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run(["cp", "-a", "/etc/.", etc], check=True)
        # The namespace's mounts are private: the binds end with it.
        binds = 'mount --bind "$0" /etc; mount --bind "$1" /var/cache; mount --bind "$2" /usr/lib/pam.d'
        result = subprocess.run(["unshare", "--mount", "sh", "-ec", f"{binds}\n{commands}", etc, cache,
                                 self.in_root("/usr/lib/pam.d")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=ROOM)
        return result, etc, cache

    def test_postinst_makes_the_account_on_install_and_keeps_it_on_reinstall(self):
        """The package's postinst run as dpkg runs it: first install, a
        reinstall, an upgrade, and an install where an earlier try left the
        group behind."""
        postinst = shlex.quote(os.path.join(self.control_scripts(), "postinst"))
        name = setting(self.unit["Service"], "User")
        for runs, before in ((("",), ""), (("", "2.1.0"), ""), (("", "2.0.0", "2.1.0"), ""),
                             (("",), f"addgroup --system --quiet {name}")):
            with self.subTest(runs=runs, before=before):
                result, etc, _ = self.in_namespace(before + "".join(f"\n{postinst} configure {a}" for a in runs))
                self.assertEqual((result.returncode, result.stdout), (0, ""))

                def entry(table):
                    with open(os.path.join(etc, table), encoding="utf-8") as f:
                        return next((line.rstrip("\n").split(":") for line in f if line.startswith(f"{name}:")),
                                    None)
                account, password, group = entry("passwd"), entry("shadow"), entry("group")
                self.assertIsNotNone(account)
                _, _, uid, gid, _, home, shell = account
                # A system account (Debian's range), in a group of its own,
                # that nobody logs in as and that has no home on disk.
                self.assertLess(int(uid), 1000)
                self.assertEqual((group[0], group[2]), (name, gid))
                self.assertEqual((home, shell), ("/nonexistent", "/usr/sbin/nologin"))
                self.assertFalse(os.path.exists(home))
                self.assertRegex(password[1], r"^[!*]")

    def test_pam_stack_lets_the_account_into_its_session_and_authenticates_nobody(self):
        """systemd checks the account and sets its credentials before it
        opens the session: a refusal there and the service never starts.
        Nothing ever logs in through the stack."""
        service = self.unit["Service"]
        postinst = shlex.quote(os.path.join(self.control_scripts(), "postinst"))
        steps = f"python3 -c {shlex.quote(PAM_STEPS)} {setting(service, 'PAMName')} {setting(service, 'User')}"
        result, _, _ = self.in_namespace(f"{postinst} configure\n{steps}")
        self.assertEqual(result.returncode, 0, result.stdout)
        said = dict(line.split() for line in result.stdout.splitlines())
        self.assertEqual((said["account"], said["setcred"]), ("0", "0"))
        self.assertNotEqual(said["authenticate"], "0")

    def test_purge_takes_away_the_cache_and_the_enablement_and_remove_does_not(self):
        postrm = shlex.quote(os.path.join(self.control_scripts(), "postrm"))
        wants = "/etc/systemd/system/graphical.target.wants"
        # What a run and `systemctl enable` leave.
        left = (f"mkdir -p /var/cache/kettlemoor/mesa_shader_cache {wants}\n"
                f"ln -s /{UNIT} {wants}/kettlemoor.service\n")
        for action, kept in (("remove", True), ("purge", False)):
            with self.subTest(action=action):
                result, etc, cache = self.in_namespace(f"{left}{postrm} {action}")
                self.assertEqual((result.returncode, result.stdout), (0, ""))
                self.assertEqual((os.path.lexists(f"{etc}/systemd/system/graphical.target.wants/kettlemoor.service"),
                                  os.path.exists(f"{cache}/kettlemoor")), (kept, kept))

    def test_show_fills_cage_output(self):
        width, height, got, want = self.started.screen
        self.assertTrue(all(abs(g - w) <= 2 for pair in zip(got, want) for g, w in zip(*pair)),
                        f"at {width}x{height}, the corners, the centre and an inner point: {got}, not {want}")

    def test_stop_ends_show_and_cage_with_status_zero_after_music_and_reports(self):
        run = self.started
        # cage must end of its own accord, with status 0 (its own SIGTERM
        # would abort it), and the stop command once it has gone.
        self.assertEqual((run.status, run.stop_status), (0, 0))
        self.assertTrue(run.cage_gone_first, "the stop command ended with cage still running")
        self.assertRegex(run.output,
                         rb"^viewportSizeLoc:\d+\r\nshaderID:[1-9]\d*\r\n(Time : \d+\|FPS : [1-9]\d*\r\n)+$")
        # The music, which enters six seconds in, played too.
        first_sound(run.played, 4)
        # After cage has ended by itself systemd runs the stop command with
        # no main process, and a stop while cage starts names one with no
        # show yet: there is nothing to ask, and it returns at once, saying
        # nothing, for systemd to end what is left.
        stop = stop_command(self.unit["Service"])
        starting = subprocess.Popen(["sleep", str(ROOM)])
        self.addCleanup(starting.wait)
        self.addCleanup(starting.kill)
        for main in (None, str(starting.pid)):
            with self.subTest(MAINPID=main):
                env = {k: v for k, v in os.environ.items() if k != "MAINPID"}
                if main:
                    env["MAINPID"] = main
                result = subprocess.run(stop, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        timeout=ROOM)
                self.assertEqual((result.returncode, result.stdout), (0, b""))

    def test_show_tells_systemd_through_cage(self):
        """Every message comes from the show itself, not the main process:
        READY=1 once, before any watchdog ping, then pings never further
        apart than the watchdog's timeout, its report lines as STATUS=, and
        STOPPING=1 as it closes. The unit must wait for the first and hear
        them all from cage's child."""
        service = self.unit["Service"]
        # A Type=notify start that never hears READY=1 is ended after
        # TimeoutStartSec and tried again, for ever: the show on the screen
        # a minute at a time.
        self.assertTrue(self.started.notifies, "the unit waits for READY=1 from a show that never sends it")
        notices = self.started.notices
        self.assertEqual({pid for pid, _, _ in notices}, {self.started.show}, notices)
        self.assertNotEqual(self.started.show, self.started.cage)
        # systemd takes a message from a process other than the main one
        # only with NotifyAccess=all; without Type=notify it ignores READY=1
        # and counts the watchdog from before the first frame.
        self.assertEqual((setting(service, "Type"), setting(service, "NotifyAccess")), ("notify", "all"))
        lines = [(when, line) for _, when, text in notices for line in text.split("\n") if line]
        said = [line for _, line in lines]
        self.assertEqual(said.count("READY=1"), 1, said)
        ready = said.index("READY=1")
        self.assertNotIn("WATCHDOG=1", said[:ready])
        self.assertIn("STOPPING=1", said[ready:])
        stopping = next(when for when, line in lines[ready:] if line == "STOPPING=1")
        # About 5 s from the first frame to the stop, a ping each 2 s, and
        # none of the gaps, up to the stop, as long as the timeout.
        pings = [lines[ready][0]] + [when for when, line in lines if line == "WATCHDOG=1" and when < stopping]
        self.assertGreaterEqual(len(pings), 3, said)
        pings.append(stopping)
        self.assertLess(max(b - a for a, b in zip(pings, pings[1:])), WATCHDOG_USEC / 1e6, lines)
        self.assertTrue([line for line in said if re.fullmatch(r"STATUS=Time : \d+\|FPS : \d+", line)], said)

def in_root(root, path):
    assert os.path.isabs(path), path
    return os.path.join(root, path.lstrip("/"))


class ServiceRun:
    """The show started as the unit starts it, from the unpacked package, in
    one headless cage, then stopped with the unit's stop command: what it
    showed, wrote, played and told systemd. cleanups is the suite's list of
    what to undo."""

    def __init__(self, root, service, cleanups):
        command = shlex.split(setting(service, "ExecStart"))
        cwd = in_root(root, setting(service, "WorkingDirectory"))
        # The program the unit starts, and the directory it starts in, are
        # the package's; here they are in the unpacked tree.
        command = [in_root(root, word) if word.startswith("/opt/") else word for word in command]
        assert os.access(command[-1], os.X_OK), command
        with open(command[-1], "rb") as f:
            self.notifies = b"NOTIFY_SOCKET" in f.read()
        # The probe paints red along x and green along y over the viewport,
        # so the whole output shows the gradients only when the picture
        # spans it exactly.
        assets = os.path.join(cwd, "../assets")
        assert os.path.isfile(os.path.join(assets, "shader.frag")), assets
        shutil.copyfile(fixture("probe.vert"), os.path.join(assets, "shader.vert"))
        shutil.copyfile(fixture("probe.frag"), os.path.join(assets, "shader.frag"))
        shutil.copyfile(fixture("wav/pcm_s16_stereo.wav"), os.path.join(assets, "music.wav"))

        account = None
        if os.geteuid() == 0:
            try:
                account = pwd.getpwnam(ACCOUNT)
            except KeyError:
                raise AssertionError(f"no account {ACCOUNT} to run cage as: scripts/setup --tests makes it") from None

        def as_account(command):
            if account is None:
                return command
            return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups",
                    *command]

        def own(path):
            if account is not None:
                os.chown(path, account.pw_uid, account.pw_gid)
        runtime = tempfile.mkdtemp(prefix="kettlemoor-cage-")
        cleanups.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
        own(runtime)
        recording = DiskRecording()
        cleanups.append(recording.close)
        own(recording.path)
        notices = Notices(os.path.join(runtime, "notify"))
        cleanups.append(notices.close)
        own(notices.path)

        env = {}
        for key, value in service:
            if key == "Environment":
                env.update(word.split("=", 1) for word in shlex.split(value))
        # What logind's session gives the service (its runtime directory),
        # CacheDirectory= and Type=notify with a watchdog (its timeout cut
        # to 4 s); a machine with no screen, input or sound card in place
        # of a kiosk's.
        env.update({"XDG_RUNTIME_DIR": runtime, "XDG_CACHE_HOME": os.path.join(runtime, "cache"),
                    "NOTIFY_SOCKET": notices.path, "WATCHDOG_USEC": str(WATCHDOG_USEC),
                    "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
                    **recording.env()})
        log = open(os.path.join(runtime, "cage.log"), "w+b")
        cleanups.append(log.close)
        # systemd names the main process, cage, as the watchdog's.
        app = App(command=as_account(["/bin/sh", "-c", 'export WATCHDOG_PID=$$; exec "$@"', "sh", *command]),
                  cwd=cwd, env=env, stderr=log)
        cleanups.append(app.close)

        def display():
            if app.process.poll() is not None:
                log.seek(0)
                raise AssertionError(f"cage ended with {app.process.returncode}: {log.read()[-2000:]!r}")
            return next((n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)), None)
        grim_env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=wait_until(display, ROOM, "cage"))
        app.wait_output(rb"Time : 2\|FPS : \d+\r\n")

        def screen():
            data = subprocess.run(["grim", "-t", "ppm", "-"], env=grim_env, stdout=subprocess.PIPE,
                                  check=True, timeout=ROOM).stdout
            magic, width, height, depth, pixels = data.split(maxsplit=4)
            width, height = int(width), int(height)
            points = [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1), (width // 2, height // 2),
                      (width // 5, height * 4 // 5)]
            got = [tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 2]) for x, y in points]
            want = [(255 * (x + 0.5) / width, 255 * (height - y - 0.5) / height) for x, y in points]
            return width, height, got, want

        def shown(result):
            _, _, got, want = result
            return all(abs(g - w) <= 2 for pair in zip(got, want) for g, w in zip(*pair))
        # cage may still be settling the window's size.
        self.screen = screen()
        end = time.monotonic() + ROOM
        while not shown(self.screen) and app.process.poll() is None and time.monotonic() < end:
            time.sleep(0.2)
            self.screen = screen()

        app.wait_output(rb"Time : 7\|FPS : \d+\r\n")
        self.cage = app.process.pid
        self.show = int(subprocess.run(["pgrep", "--parent", str(app.process.pid), "--exact", "kettlemoor"],
                                       stdout=subprocess.PIPE, text=True, check=True).stdout)
        # systemctl stop: the unit's stop command, with the main process's
        # id, as the account; it must return only once cage has gone and
        # been reaped, as systemd reaps it.
        stop = stop_command(service)
        stopper = subprocess.Popen(as_account(stop), env=dict(os.environ, MAINPID=str(app.process.pid)))
        cleanups.append(stopper.kill)
        end = time.monotonic() + ROOM
        while stopper.poll() is None and time.monotonic() < end:
            app.process.poll()
            time.sleep(0.05)
        # systemd signals whatever is left as soon as the stop command ends.
        self.cage_gone_first = app.process.poll() is not None
        self.status = app.wait()
        self.stop_status = stopper.wait(ROOM)
        self.output = app.output
        self.played = recording.read()
        self.notices = notices.read()


class Notices:
    """A notify socket as systemd offers a Type=notify service: a datagram
    socket that learns each sender's process id from the kernel."""

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(path)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.received = []  # (sender's pid, time.monotonic(), text)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data, ancillary, _, _ = self.socket.recvmsg(4096, socket.CMSG_SPACE(12))
            except OSError:  # closed
                return
            if not ancillary:  # shut down
                return
            pid = next(struct.unpack("iii", data_)[0] for level, kind, data_ in ancillary
                       if (level, kind) == (socket.SOL_SOCKET, socket.SCM_CREDENTIALS))
            self.received.append((pid, time.monotonic(), data.decode("utf-8", "replace")))

    def read(self):
        return list(self.received)

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.reader.join(5)

if __name__ == "__main__":
    unittest.main()
