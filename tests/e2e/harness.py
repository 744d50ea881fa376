"""Runs the real kettlemoor executable under Xvfb and watches what it does.

Each App gets a fresh directory holding assets/ and the working directory
wd/ beside it, so the program's ../assets paths resolve to the fixtures.
KETTLEMOOR_LAUNCHER names what starts the executable: empty for the Linux
build, "wine" for the Windows one, in a copy of the prefix
KETTLEMOOR_WINE_PREFIX names that is the suite's own.
"""
import atexit
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from Xlib import X, display as xdisplay, protocol

BIN = os.environ["KETTLEMOOR_BIN"]
LAUNCHER = os.environ.get("KETTLEMOOR_LAUNCHER", "").split()
WINDOWS = LAUNCHER == ["wine"]
FIXTURES = os.environ["KETTLEMOOR_FIXTURES"]
ASSETS = os.environ["KETTLEMOOR_ASSETS"]
TITLE = "Solvarine - Kettlemoor"
RATE = 48000
FRAME = 8  # bytes in a float32 stereo sample frame


def own_wine_prefix():
    """Points WINEPREFIX at a copy of the made prefix for this suite alone:
    programs in one prefix share its wineserver and its foreground, and each
    test ends the wineserver, so suites side by side need a prefix each."""
    made = os.environ.get("KETTLEMOOR_WINE_PREFIX")
    if not WINDOWS or not made:
        return
    folder = tempfile.mkdtemp(prefix="kettlemoor-wine-")
    prefix = os.environ["WINEPREFIX"] = os.path.join(folder, "prefix")
    # Its files are linked, not copied: 700 MB a suite written at once would
    # hold up every other test's writes while the disk caught up. Wine only
    # reads its libraries, and writes its registry anew beside the old and
    # renames it over; the registry files are copied all the same, so that
    # nothing a suite does reaches the made prefix.
    subprocess.run(["cp", "-al", made, prefix], check=True)
    for name in os.listdir(made):
        if os.path.isfile(os.path.join(made, name)):
            os.remove(os.path.join(prefix, name))
            shutil.copy2(os.path.join(made, name), os.path.join(prefix, name))
    # Wine's log of a program names each ExitProcess call with its status
    # (App.windows_exit): Wine's relay trace, held to that one function.
    with open(os.path.join(prefix, "user.reg"), "a") as registry:
        registry.write('\n[Software\\\\Wine\\\\Debug]\n"RelayInclude"="kernel32.ExitProcess"\n')

    def remove():
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)
    atexit.register(remove)


own_wine_prefix()


def sound_server_env(runtime, base=None):
    """The environment for a PulseAudio of a test's own (with base, that
    environment itself), or its clients' changes (None removes): its socket,
    cookie and settings all under runtime, whatever the session names, so
    servers side by side never meet."""
    env = {"XDG_RUNTIME_DIR": runtime, "HOME": runtime}
    for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
                 "PULSE_STATE_PATH", "PULSE_CONFIG_PATH", "PULSE_CLIENTCONFIG"):
        env[name] = None
    if base is None:
        return env
    full = dict(base)
    for name, value in env.items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    full.pop("DISPLAY", None)
    return full


def fixture(name):
    return os.path.join(FIXTURES, name)


def float_wav(path, seconds, noise=False, rate=RATE):
    """Writes a float32 stereo 48 kHz WAV and returns its sample bytes.
    SDL's disk device records this format untouched, and every sample is
    non-zero, so the first sound in a recording is easy to find. Two sines
    by default (what a lossy encoder keeps best); with noise, seeded
    pseudo-random values that never repeat a stretch, so a recording that
    plays part of it twice shows exactly where."""
    frames = int(rate * seconds)
    samples = bytearray()
    state = 1
    for i in range(frames):
        t = i / rate
        if noise:
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            left = 0.05 + 0.2 * (state >> 40) / 2**24
            right = -0.05 - 0.2 * (state >> 16 & 0xFFFFFF) / 2**24
        else:
            left = 0.25 * math.sin(2 * math.pi * 220 * t) + 0.05
            right = 0.25 * math.sin(2 * math.pi * 330 * t) - 0.05
        samples += struct.pack("<ff", left, right)
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * FRAME, FRAME, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(samples)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(samples)) + samples)
    return bytes(samples)


# What the capture tool says, alone, when a video or a still has no ffmpeg.
MISSING_FFMPEG = (b"kettlemoor-capture: ffmpeg is not installed: a video or a still needs ffmpeg and ffprobe on "
                  b"PATH (--check-flashes needs neither)\n")


# What a Raspberry Pi 4 or 5 (Mesa's v3d) offers, set on llvmpipe: desktop
# GL 3.1 and ES 3.1. Mesa's shader cache would answer one run's compile from
# another's.
PI_LIMITS = {"MESA_GL_VERSION_OVERRIDE": "3.1", "MESA_GLSL_VERSION_OVERRIDE": "140",
             "MESA_GLES_VERSION_OVERRIDE": "3.1", "MESA_EXTENSION_OVERRIDE": "-GL_ARB_ES3_2_compatibility",
             "MESA_SHADER_CACHE_DISABLE": "true"}


# Upper bounds on waits for things that are not under test (a window to map,
# a report to come, the process to end). A sanitizer build on a busy 2-core
# machine can be several times slower than a normal one, and a run that
# passes never waits this long.
ROOM = 60


def wait_until(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Screen:
    """An Xvfb server, optionally with openbox managing its windows, and
    with any further arguments for Xvfb."""

    def __init__(self, width=2560, height=1440, window_manager=False, arguments=()):
        self.width, self.height = width, height
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", *arguments],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.name = ":" + pipe.readline().strip()
        self.x = xdisplay.Display(self.name)
        self.root = self.x.screen().root
        self.manager = None
        if window_manager:
            self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
            wait_until(lambda: self.root.get_full_property(check, X.AnyPropertyType),
                       ROOM, "openbox to start")

    def env(self):
        env = dict(os.environ, DISPLAY=self.name)
        # GLFW would take a Wayland session's compositor over this server.
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        self.x.close()
        for process in (self.manager, self.server):
            if process is not None:
                process.terminate()
                process.wait()

    def pixels(self):
        """The whole screen as a function (x, y) -> (r, g, b)."""
        image = self.root.get_image(0, 0, self.width, self.height, X.ZPixmap, 0xFFFFFFFF)
        data, stride = image.data, self.width * 4

        def pixel(x, y):
            i = y * stride + x * 4
            return data[i + 2], data[i + 1], data[i]

        return pixel

    def find_window(self, title=TITLE, prefix=False):
        """The client window titled title (or, with prefix, whose title
        starts with it), or None."""
        def walk(window):
            try:
                name = window.get_wm_name()
                if name == title or (prefix and isinstance(name, str) and name.startswith(title)):
                    return window
                for child in window.query_tree().children:
                    found = walk(child)
                    if found:
                        return found
            except Exception:  # windows may vanish while we walk
                return None
            return None
        return walk(self.root)

    def geometry(self, window):
        """(x, y, width, height) of window on the screen."""
        self.x.sync()
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    def is_mapped(self, window):
        return window.get_attributes().map_state == X.IsViewable

    def key(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True)

    def cursor_shows(self, x, y):
        """Whether the mouse arrow, moved to (x, y), has any pixel that is
        not fully transparent, as the X server draws it (XFixes)."""
        self.key("mousemove", str(x), str(y))
        if not self.x.has_extension("XFIXES"):
            raise unittest.SkipTest("the X server has no XFIXES")
        self.x.xfixes_query_version()
        image = self.x.xfixes_get_cursor_image(self.root)
        return any(argb >> 24 for argb in image.cursor_image)


class App:
    """One run of the executable with its own assets/ directory."""

    def __init__(self, screen=None, assets=None, env=None, command=None, cwd=None, stderr=None,
                 stdout=subprocess.PIPE):
        self.dir = tempfile.mkdtemp(prefix="kettlemoor-e2e-")
        os.mkdir(os.path.join(self.dir, "assets"))
        os.mkdir(os.path.join(self.dir, "wd"))
        chosen = {"shader.vert": fixture("probe.vert"),
                  "shader.frag": fixture("probe.frag"),
                  "music.wav": fixture("wav/pcm_s16_stereo.wav")}
        # Each asset is a path to copy, None to leave it out, or a function
        # that makes it at the path it is given.
        chosen.update(assets or {})
        for name, source in chosen.items():
            if callable(source):
                source(self.asset(name))
            elif source is not None:
                shutil.copyfile(source, self.asset(name))
        full_env = dict(os.environ, SDL_AUDIO_DRIVER="dummy")
        full_env.pop("DISPLAY", None)
        # The X11 suites stay on X11 even when the tests run inside a Wayland
        # session; the Wayland suite names its compositor through env.
        full_env.pop("WAYLAND_DISPLAY", None)
        if screen is not None:
            full_env.update(screen.env())
        # env adds to the environment; a value of None removes the variable.
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
        # Sanitizer builds preload their runtime into the program alone.
        if os.environ.get("KETTLEMOOR_PRELOAD"):
            full_env["LD_PRELOAD"] = os.environ["KETTLEMOOR_PRELOAD"]
        self.screen = screen
        self.output = b""
        self.arrivals = []  # (time.monotonic(), len(output) after the chunk)
        self.started = time.monotonic()
        # Wine reports a fault in any of the program's threads on stderr and
        # hands the process to its debugger, which may let it exit 0 or hold
        # it forever: the report is what shows the fault.
        self.wine_log = None
        if WINDOWS and stderr is None:
            self.wine_log = stderr = open(self.path("wine.log"), "w+b")
            # Each line under the Windows process id that wrote it.
            full_env["WINEDEBUG"] = "-all,trace+relay,+pid"
        self.process = subprocess.Popen(command or LAUNCHER + [BIN], cwd=cwd or os.path.join(self.dir, "wd"),
                                        env=full_env, stdout=stdout, stderr=stderr)
        # Given a stdout of its own (a terminal, a pipe), the test reads it.
        self.reader = threading.Thread(target=self._read, daemon=True)
        if self.process.stdout is not None:
            self.reader.start()

    def asset(self, name):
        return os.path.join(self.dir, "assets", name)

    def path(self, name):
        return os.path.join(self.dir, name)

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return
            self.output += chunk
            self.arrivals.append((time.monotonic(), len(self.output)))

    def wait_output(self, pattern, timeout=ROOM):
        """Waits for the console bytes to match the regex pattern."""
        try:
            return wait_until(lambda: re.search(pattern, self.output), timeout,
                              f"{pattern!r} in {self.output!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}{self.stacks()}") from None

    def stacks(self):
        """Where each of the program's threads is, for a program that stopped
        answering; empty where gdb cannot tell (Wine, a finished process)."""
        if WINDOWS or self.process.poll() is not None or not shutil.which("gdb"):
            return ""
        result = subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex", "thread apply all bt 20"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=ROOM)
        return "\nits threads:\n" + "\n".join(line for line in result.stdout.splitlines()
                                              if line.startswith(("Thread", "#")))

    def arrival(self, end):
        """When the console bytes up to offset end had arrived."""
        when = next((t for t, length in self.arrivals if length >= end), None)
        if when is None:
            raise AssertionError(f"the console never reached {end} bytes: {self.output!r}")
        return when

    def window(self, timeout=ROOM):
        return wait_until(self.screen.find_window, timeout, "the window")

    def wait_window_gone(self):
        """Seconds until the window is off the screen: the loop has ended and
        GLFW has let go, whatever the process still does on its way out
        (Wine, with no window manager, waits 2 s for one before it destroys
        an unmapped window)."""
        start = time.monotonic()

        def gone():
            window = self.screen.find_window()
            try:
                return window is None or not self.screen.is_mapped(window)
            except Exception:  # destroyed as we asked
                return True

        wait_until(gone, ROOM, "the window to go")
        return time.monotonic() - start

    def close_request(self):
        """Asks the window to close as a window manager's close button does."""
        x = self.screen.x
        window = self.window()
        protocols = x.intern_atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols,
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        x.flush()

    def wait(self, timeout=ROOM, dies_of=None):
        """Exit status as a shell sees it; kills the program on a timeout,
        and a death by any signal but dies_of fails the test as what it is
        (the one expected comes back negative, as subprocess gives it)."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            stacks = self.stacks()
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the program did not exit within {timeout} s; it wrote {self.output[-200:]!r}"
                                 f"{self.wine_fault()}{stacks}")
        if self.process.stdout is not None:
            self.reader.join(5)
        if WINDOWS and status == -signal.SIGKILL and dies_of is None:
            # Once a Windows program's last thread has ended, wineserver
            # gives its host process a second to leave and then sends it
            # SIGKILL: on a loaded machine the host's own way out can take
            # longer, and the Windows exit status is lost with it. So the
            # status is the one the program passed to ExitProcess, from
            # Wine's log; a program killed before it called it (or with
            # no log to read) still fails as killed.
            status = self.windows_exit(status)
        if status < 0 and status != -(dies_of or 0):
            raise AssertionError(f"the program died of signal {-status}: {self.output!r}")
        fault = self.wine_fault()
        if fault:
            raise AssertionError(f"the program exited {status}{fault}")
        return status

    def windows_exit(self, killed):
        """The status the program passed to ExitProcess, by Wine's log, or
        killed where it made no such call. The program is the first process
        its own run started, so its id is the lowest in its log."""
        if self.wine_log is None:
            return killed
        self.wine_log.seek(0)
        log = self.wine_log.read()
        exits = re.findall(rb"^([0-9a-f]{4,}):[0-9a-f]{4,}:Call KERNEL32\.ExitProcess\(([0-9a-f]+)\)", log,
                           re.MULTILINE)
        ids = re.findall(rb"^([0-9a-f]{4,}):[0-9a-f]{4,}:", log, re.MULTILINE)
        if not ids:
            return killed
        program = min(ids, key=lambda pid: int(pid, 16))
        made = [int(code, 16) & 0xFF for pid, code in exits if pid == program]
        return made[-1] if made else killed

    def wine_fault(self):
        """Wine's report of a fault in the program, or an empty string."""
        if self.wine_log is None:
            return ""
        self.wine_log.seek(0)
        faults = [line for line in self.wine_log.read().splitlines()
                  if re.match(rb"^(?:[0-9a-f]{4,}:){0,2}wine: Unhandled", line)]
        return f", and Wine reported {faults}" if faults else ""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if WINDOWS:
            # Wine's desktop process keeps the display it started with (or
            # none): the next run needs a fresh wineserver.
            subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        if self.process.stdout is not None:
            self.reader.join(5)
            self.process.stdout.close()
        if self.wine_log is not None:
            self.wine_log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def own_sdl():
    """The SDL3 the build links, by its soname, when no Debian package holds
    it (built from source into /usr/local): the archive must carry it. None
    for the distribution's own, which a user installs from the archive."""
    lines = subprocess.run(["ldd", BIN], stdout=subprocess.PIPE, check=True, text=True).stdout.splitlines()
    for line in lines:
        name, _, rest = line.strip().partition(" => ")
        if name.startswith("libSDL3.so"):
            path = os.path.realpath(rest.split(" (")[0])
            owned = subprocess.run(["dpkg", "-S", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return None if owned.returncode == 0 else name
    raise AssertionError(f"{BIN} does not link SDL3: {lines}")


class DiskRecording:
    """What SDL's disk audio driver writes, watched as it grows, so the
    moment the first sound reached the file is known."""

    def __init__(self):
        # In memory: a write to disk can wait seconds on other work's
        # writes, where a sound card never waits.
        memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        handle, self.path = tempfile.mkstemp(prefix="kettlemoor-disk-", suffix=".raw", dir=memory)
        os.close(handle)
        self.first_sound_at = None
        self.stopped = False
        self.watcher = threading.Thread(target=self._watch, daemon=True)
        self.watcher.start()

    def env(self):
        return {"SDL_AUDIO_DRIVER": "disk", "SDL_AUDIO_DISK_OUTPUT_FILE": self.path}

    def _watch(self):
        seen = 0
        while not self.stopped and self.first_sound_at is None:
            with open(self.path, "rb") as f:
                f.seek(seen)
                fresh = f.read()
            if any(fresh):
                self.first_sound_at = time.monotonic()
            seen += len(fresh)
            time.sleep(0.002)

    def read(self):
        self.stopped = True
        self.watcher.join(5)
        with open(self.path, "rb") as f:
            return f.read()

    def close(self):
        self.stopped = True
        os.remove(self.path)


def first_sound(samples, unit, silent=0):
    """Index of the first value louder than silent, rounded down to a whole
    sample frame of unit values."""
    loud = next((i for i, v in enumerate(samples) if abs(v) > silent), None)
    if loud is None:
        raise AssertionError(f"no sound: all {len(samples)} values are within {silent} of silence")
    return loud // unit * unit


def assert_loops(test, played, music, same=lambda a, b: a == b, describe=lambda i: f"sample {i}"):
    """played, from the first sound on, is whole copies of music back to back
    (at least four: three joins). What follows the last whole copy is left
    alone: once the loop has ended nothing tops the stream up."""
    copies = len(played) // len(music)
    test.assertGreaterEqual(copies, 4, "at least three joins")
    for n in range(copies):
        chunk = played[n * len(music):(n + 1) * len(music)]
        if same(chunk, music[:len(chunk)]):
            continue
        wrong = next(i for i in range(len(chunk)) if not same(chunk[i:i + 1], music[i:i + 1]))
        test.fail(f"copy {n} departs from the music at {describe(n * len(music) + wrong)}")


class ScreenTest(unittest.TestCase):
    """Gives each test a fresh screen and cleans up the apps it starts.
    Windows always has a window manager, so the Windows build always gets
    one (without, Wine also waits 2 s for one whenever a window goes)."""
    screen_size = (2560, 1440)
    window_manager = False

    def setUp(self):
        self.screen = Screen(*self.screen_size, window_manager=self.window_manager or WINDOWS)
        self.addCleanup(self.screen.close)

    def start(self, **kwargs):
        app = App(self.screen, **kwargs)
        self.addCleanup(app.close)
        return app

    def assertCaptureToolRuns(self, bin_dir, bundled):
        """The capture tool as installed in bin_dir, started from there: its
        SDL3 the bundled one beside it (when there is one), a still through
        ffmpeg, the flash check with no ffmpeg on PATH, and the one message
        a still gives without it."""
        tool = os.path.join(bin_dir, "kettlemoor-capture")
        if bundled:
            needed = subprocess.run(["ldd", tool], stdout=subprocess.PIPE, check=True, text=True).stdout
            self.assertIn(f"{bundled} => {os.path.join(bin_dir, bundled)} ", needed)
        out = tempfile.mkdtemp(prefix="kettlemoor-installed-capture-")
        self.addCleanup(shutil.rmtree, out, True)

        def run(*args, path=None):
            env = self.screen.env()
            if path is not None:
                env["PATH"] = path
            return subprocess.run([tool, *args], cwd=bin_dir, env=env, capture_output=True, timeout=ROOM * 2)

        still = os.path.join(out, "still.png")
        result = run("--still", "1", "--size", "64x36", "--output", still)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(still, "rb") as f:
            head = f.read(24)
        self.assertEqual((head[:8], struct.unpack(">II", head[16:24])), (b"\x89PNG\r\n\x1a\n", (64, 36)))
        result = run("--check-flashes", "--duration", "0.5", "--size", "32x18", path="/nonexistent")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, rb"^flash check of 0\.000 s to 0\.500 s: within the thresholds;")
        result = run("--still", "1", "--output", os.path.join(out, "none.png"), path="/nonexistent")
        self.assertEqual((result.returncode, result.stderr), (1, MISSING_FFMPEG))
        self.assertEqual(os.listdir(out), ["still.png"])

    def assertColour(self, got, want, slack=3):
        self.assertTrue(all(abs(g - w) <= slack for g, w in zip(got, want)), f"{got} is not {want}")

    def assertShows(self, window, points, want, slack=3):
        """The window comes to show want at each of points (x, y inside it).
        Under Wine on a starved machine the screen can lag the program's
        frames, so the screen is read again until it does or ROOM runs out."""
        def shown():
            x, y, _, _ = self.screen.geometry(window)
            pixel = self.screen.pixels()
            got = [pixel(x + px, y + py) for px, py in points]
            return got, all(abs(g - w) <= slack for colour in got for g, w in zip(colour, want))
        end = time.monotonic() + ROOM
        got, ok = shown()
        while not ok and time.monotonic() < end:
            time.sleep(0.1)
            got, ok = shown()
        self.assertTrue(ok, f"{got} at {points} is not {want}")
