"""The studio: reload on save, errors where the author looks, time keys with
the music following, and stills. One X server for the whole suite; each test
starts the studio on a fixture assets/ of its own."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from Xlib import X

from harness import FRAME, LAUNCHER, RATE, ROOM, WINDOWS, App, DiskRecording, Screen, fixture, float_wav, \
    wait_until

STUDIO = os.environ["KETTLEMOOR_STUDIO"]
ASSETS = os.environ["KETTLEMOOR_ASSETS"]
SAVE_WHILE_READING = os.environ["KETTLEMOOR_SAVE_WHILE_READING"]
TITLE = "Kettlemoor Studio"
with open(fixture("studio/probe_time.frag")) as template:
    PROBE = template.read()
# Where the picture is read, well inside the window.
SPOT = (200, 200)
# A save is on screen within half a second on a normal machine (bench/
# measures it); sanitizers and Wine on a busy 2-core machine get more room.
SLOW = bool(os.environ.get("KETTLEMOOR_PRELOAD")) or WINDOWS
SAVE_LIMIT = 3.0 if SLOW else 1.0
SONG_SECONDS = 3.0
# Where in the show's time the music's first frame plays.
ENTRY = 6.04


def probe(mark):
    return PROBE.replace("MARK", f"{mark}.0")


def write(path, text, mode="w"):
    with open(path, mode) as out:
        out.write(text)


SHARED = {}


def setUpModule():
    SHARED["screen"] = Screen(window_manager=WINDOWS)
    song_dir = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"studio-{os.getpid()}")
    os.makedirs(song_dir, exist_ok=True)
    SHARED["song_dir"] = song_dir
    SHARED["song_path"] = os.path.join(song_dir, "noise.wav")
    # Noise never repeats a stretch, so any piece of a recording tells
    # where in the song it was.
    SHARED["song"] = float_wav(SHARED["song_path"], SONG_SECONDS, noise=True)


def tearDownModule():
    if "screen" in SHARED:
        SHARED["screen"].close()
    if "song_path" in SHARED:
        os.remove(SHARED["song_path"])
        os.rmdir(SHARED["song_dir"])


class Studio(unittest.TestCase):
    def setUp(self):
        self.screen = SHARED["screen"]
        self.song_path = SHARED["song_path"]
        self.song = SHARED["song"]
        self.cursor = 0

    def next_line(self, app, pattern):
        """The next console match of pattern after the last one taken."""
        found = wait_until(lambda: re.compile(pattern).search(app.output, self.cursor), ROOM,
                           f"{pattern!r} after byte {self.cursor} of {app.output!r}")
        self.cursor = found.end()
        return found

    def start(self, args=(), env=None, frag=None, wav=None):
        assets = {"shader.frag": lambda path: write(path, frag or probe(40)),
                  "music.wav": wav or self.song_path}
        app = App(self.screen, assets=assets, env=env, command=LAUNCHER + [STUDIO, *args])
        self.addCleanup(app.close)
        app.wait_output(rb"loaded shader\.vert and shader\.frag\r\n")
        self.window = wait_until(self.find_window, ROOM, "the studio's window")
        self.until_keys_arrive(app)
        return app

    def until_keys_arrive(self, app):
        """Presses L, which without a marked section only answers, until the
        answer comes: a window manager (Wine always has one) gives the window
        the keyboard a moment after it shows."""
        end = time.monotonic() + ROOM
        while True:
            self.key("l")
            try:
                wait_until(lambda: b"mark a section first" in app.output[self.cursor:], 2, "")
                break
            except AssertionError:
                if time.monotonic() > end:
                    raise
        # A late answer to an earlier press would pass for a later one's.
        time.sleep(0.3)
        self.cursor = len(app.output)

    def find_window(self):
        return self.screen.find_window(TITLE, prefix=True)

    def title(self):
        # The title changes every frame; Xlib reads a long one in two
        # requests, and one that shrank in between fails the second.
        for _ in range(20):
            try:
                return self.window.get_wm_name()
            except Exception:  # Xlib's BadValue
                time.sleep(0.01)
        return self.window.get_wm_name()

    def pixel(self):
        x, y, _, _ = self.screen.geometry(self.window)
        image = self.screen.root.get_image(x + SPOT[0], y + SPOT[1], 1, 1, X.ZPixmap, 0xFFFFFFFF)
        b, g, r = image.data[0], image.data[1], image.data[2]
        return r, g, b

    def shown_time(self):
        r, g, _ = self.pixel()
        return r + g / 255

    def wait_mark(self, mark, timeout=ROOM):
        return wait_until(lambda: self.pixel()[2] == mark, timeout, f"mark {mark} on screen (shows {self.pixel()})")

    def key(self, *keys):
        for key in keys:
            self.screen.key("key", key)

    def quit(self, app):
        self.key("Escape")
        self.assertEqual(app.wait(), 0)


class Options(unittest.TestCase):
    cases = [
        (["--bogus"], b"kettlemoor-studio: unknown option --bogus; see --help\n"),
        (["stray"], b"kettlemoor-studio: unexpected argument 'stray'; options only, see --help\n"),
        (["--at"], b"kettlemoor-studio: --at needs a value; see --help\n"),
        (["--at", "-1"], b"kettlemoor-studio: bad value '-1' for --at; see --help\n"),
        (["--at=soon"], b"kettlemoor-studio: bad value 'soon' for --at; see --help\n"),
        (["--at", "nan"], b"kettlemoor-studio: bad value 'nan' for --at; see --help\n"),
        (["--at", "1e999"], b"kettlemoor-studio: bad value '1e999' for --at; see --help\n"),
        (["--assets", "--at", "3"], b"kettlemoor-studio: --assets needs a value, not the option --at; see --help\n"),
        (["--assets", "nowhere"],
         b"kettlemoor-studio: no folder nowhere; name the one holding the show's files with --assets\n"),
    ]

    def run_studio(self, args):
        return subprocess.run(LAUNCHER + [STUDIO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=ROOM, env=dict(os.environ, WINEDEBUG="-all"))

    def test_help_says_all_of_it(self):
        result = self.run_studio(["--help"])
        self.assertEqual(result.returncode, 0)
        for word in (b"--assets DIR", b"--at SECONDS", b"Space", b"Shift", b"Home", b"[", b"L loops", b"S writes"):
            self.assertIn(word, result.stdout)

    def test_bad_command_lines_end_with_status_2_and_say_why(self):
        for args, message in self.cases:
            with self.subTest(args):
                result = self.run_studio(args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.replace(b"\r\n", b"\n"), message)
                self.assertEqual(result.stdout, b"")


class SharedReads(unittest.TestCase):
    def test_an_editors_save_goes_through_while_a_read_is_open(self):
        """On Windows a file opened without delete sharing cannot be moved
        or deleted, so an editor's save would fail while the studio reads
        the file: the helper holds it open as the studio's reads do."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "shader.frag")
            write(path, "old")
            write(path + ".new", "new")
            result = subprocess.run(LAUNCHER + [SAVE_WHILE_READING, path, path + ".new"], capture_output=True,
                                    timeout=ROOM, env=dict(os.environ, WINEDEBUG="-all"))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path) as saved:
                self.assertEqual(saved.read(), "new")


class Reload(Studio):
    def save_in_place(self, path, text):
        write(path, text)

    def save_truncate_then_write(self, path, text):
        # Two steps with the file empty between them for longer than a poll.
        with open(path, "w") as out:
            out.flush()
            time.sleep(0.35)
            out.write(text)

    def save_rename_over(self, path, text):
        write(path + ".tmp", text)
        os.replace(path + ".tmp", path)

    def save_delete_and_create(self, path, text):
        os.remove(path)
        write(path, text)

    def test_each_save_style_reloads_once(self):
        styles = [self.save_in_place, self.save_truncate_then_write, self.save_rename_over,
                  self.save_delete_and_create]
        app = self.start(args=["--at", "3"])
        self.wait_mark(40)
        frag = app.asset("shader.frag")
        for n, save in enumerate(styles):
            with self.subTest(save.__name__):
                mark = 60 + 20 * n
                before = len(re.findall(rb"reloaded shader\.frag\r\n", app.output))
                # An editor's swap and backup files beside the shader are
                # none of the studio's business.
                write(os.path.join(os.path.dirname(frag), ".shader.frag.swp"), "swap " * n)
                write(frag + "~", probe(mark + 1))
                save(frag, probe(mark))
                saved = time.monotonic()
                self.wait_mark(mark)
                self.assertLess(time.monotonic() - saved, SAVE_LIMIT)
                # Settled: no second reload comes of the same save.
                time.sleep(0.4)
                self.assertEqual(len(re.findall(rb"reloaded shader\.frag\r\n", app.output)), before + 1)
                self.assertEqual(self.pixel()[2], mark)
        # The same bytes saved again are not a change.
        write(frag, probe(120))
        time.sleep(0.5)
        self.assertEqual(len(re.findall(rb"reloaded shader\.frag\r\n", app.output)), len(styles))
        self.assertNotIn(b"missing", app.output)
        # Between reads no shader or song is held open, so an editor can
        # always save (Wine's handles are its server's, out of sight here).
        if not WINDOWS:
            fds = os.path.join("/proc", str(app.process.pid), "fd")
            held = []
            for fd in os.listdir(fds):
                try:
                    held.append(os.readlink(os.path.join(fds, fd)))
                except FileNotFoundError:  # closed since the listing
                    pass
            self.assertEqual([path for path in held if path.startswith(os.path.dirname(frag))], [])
        self.quit(app)

    def test_an_assets_folder_named_beyond_ascii_is_read_and_watched(self):
        # On Windows the folder's name reaches the studio as UTF-8 by the
        # manifest's code page, as SDL takes it; each file must still be
        # found, read and read again on a save.
        folder = tempfile.mkdtemp(prefix="kettlemoor-\u00e9t\u00e9-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(os.path.join(ASSETS, "shader.vert"), folder)
        shutil.copy(self.song_path, os.path.join(folder, "music.wav"))
        frag = os.path.join(folder, "shader.frag")
        write(frag, probe(40))
        app = self.start(args=["--assets", folder])
        self.wait_mark(40)
        write(frag, probe(60))
        self.next_line(app, rb"reloaded shader\.frag\r\n")
        self.wait_mark(60)
        self.assertNotIn(b"missing", app.output)
        self.quit(app)

    def test_a_bad_save_keeps_the_picture_and_names_file_and_line(self):
        app = self.start()
        self.wait_mark(40)
        frag = app.asset("shader.frag")
        # Line 12 of the probe holds the colour; break it there.
        broken = probe(40).replace("1.0);\n}", "1.0)\n}")
        self.assertNotEqual(broken, probe(40))
        write(frag, broken)
        line = app.wait_output(rb"shader\.frag:(\d+): error: ([^\r\n]*)\r\n")
        self.assertEqual(int(line.group(1)), broken.splitlines().index("}") + 1)
        wait_until(lambda: "shader.frag:" in self.title(), ROOM, "the error in the title")
        self.assertIn(line.group(0).strip().decode(), self.title())
        # The last good picture stays, and its clock runs on.
        self.assertEqual(self.pixel()[2], 40)
        first = self.shown_time()
        wait_until(lambda: abs(self.shown_time() - first) > 0.2, ROOM, "the clock to run on")
        time.sleep(0.4)
        self.assertEqual(len(re.findall(rb"shader\.frag:\d+: error:", app.output)), 1, app.output)

        # A missing file is said once, and the picture stays.
        os.remove(frag)
        app.wait_output(rb"missing [^\r\n]*shader\.frag; the last good version stays\r\n")
        time.sleep(0.4)
        self.assertEqual(app.output.count(b"missing"), 1)
        self.assertEqual(self.pixel()[2], 40)

        write(frag, probe(90))
        self.wait_mark(90)
        wait_until(lambda: "error" not in self.title(), ROOM, "the title to drop the error")
        self.quit(app)


# The whole window black and white, 5 times a second; then as calm as the
# probe.
FLASHING = """#version 330 core
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 color;

void main()
{
    color = vec4(vec3(fract(time.y * 5.0) < 0.5 ? 1.0 : 0.0), 1.0);
}
"""
FLASHES_OVER = (rb"flashes: (\d+) general and (\d+) red flashes in the last second on screen, over the thresholds "
                rb"\(at most 3 of each\)\r\n")
FLASHES_WITHIN = rb"flashes: the last second on screen is within the thresholds again\r\n"


class Flashes(Studio):
    def test_a_flashing_picture_is_said_until_a_calm_save(self):
        app = self.start()
        self.wait_mark(40)
        frag = app.asset("shader.frag")
        write(frag, FLASHING)
        saved = time.monotonic()
        # Four flashes are eight changes, 0.8 s of the picture, after the
        # reload.
        line = self.next_line(app, FLASHES_OVER)
        self.assertLess(time.monotonic() - saved, SAVE_LIMIT + 1.5)
        self.assertGreater(int(line[1]), 3)
        self.assertEqual(int(line[2]), 0)
        wait_until(lambda: "flashes!" in self.title(), ROOM, "the flash marker in the title")

        write(frag, probe(60))
        saved = time.monotonic()
        self.wait_mark(60)
        # A whole calm second after the new shader.
        self.next_line(app, FLASHES_WITHIN)
        self.assertLess(time.monotonic() - saved, SAVE_LIMIT + 1.5)
        wait_until(lambda: "flashes!" not in self.title(), ROOM, "the title to drop the flash marker")
        self.assertEqual(len(re.findall(FLASHES_OVER, app.output)), 1, app.output)
        self.assertEqual(len(re.findall(FLASHES_WITHIN, app.output)), 1, app.output)
        self.quit(app)


def find_in(song, piece):
    """Byte offset of piece in the looping song, on a sample frame, or
    None. A piece may run over the song's end into its start."""
    looped = song + song[:len(piece)]
    at = looped.find(piece)
    while at >= 0 and at % FRAME:
        at = looped.find(piece, at + 1)
    return None if at < 0 else at % len(song)


class Keys(Studio):
    def seconds_in_console(self, app, pattern):
        return float(self.next_line(app, pattern + rb" (\d+\.\d\d)\r\n").group(1))

    def wait_time(self, want, slack=0.01):
        return wait_until(lambda: abs(self.shown_time() - want) <= slack, ROOM,
                          f"the picture at {want} (shows {self.shown_time()})")

    def song_place(self, recording_bytes, start):
        """Where in the song (seconds) the music from byte start of the
        recording comes from: a piece a little after the start is found in
        the song, so a fade at the cut does not matter."""
        skip = RATE // 20 * FRAME
        piece = recording_bytes[start + skip:start + skip + 512 * FRAME]
        at = find_in(self.song, piece)
        self.assertIsNotNone(at, "the music played is not a piece of the song")
        return ((at - skip) / FRAME / RATE) % SONG_SECONDS

    def test_time_keys_move_picture_and_music_together(self):
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(args=["--at", "8"], env=recording.env())
        self.key("space")
        paused = self.seconds_in_console(app, rb"paused at")
        wait_until(lambda: "paused" in self.title(), ROOM, "paused in the title")
        self.wait_time(paused)
        time.sleep(0.3)
        self.assertAlmostEqual(self.shown_time(), paused, delta=0.01)

        moves = [(("Right",), 1), (("shift+Right",), 10), (("Left",), -1), (("shift+Left",), -10),
                 (("period", "period", "period"), 3 / 60), (("comma",), -1 / 60)]
        expected = paused
        for keys, delta in moves:
            with self.subTest(keys):
                self.key(*keys)
                expected += delta
                for _ in keys:
                    moved = self.seconds_in_console(app, rb"moved to")
                self.assertAlmostEqual(moved, expected, delta=0.011)
                self.wait_time(expected)

        # While paused the music stops: the device plays silence.
        length = len(recording.read())
        time.sleep(0.5)
        self.assertEqual(recording.read()[length:].strip(b"\0"), b"")

        # Playing again, the music starts at the picture's place: ENTRY
        # seconds before the picture's, where the show's music enters.
        cut = len(recording.read())
        self.key("space")
        resumed = self.seconds_in_console(app, rb"playing from")
        wait_until(lambda: len(recording.read()) > cut + RATE * FRAME, ROOM, "a second of music")
        played = recording.read()
        start = cut + next(i for i in range(0, len(played) - cut, FRAME) if any(played[cut + i:cut + i + FRAME]))
        place = self.song_place(played, start)
        want = (resumed - ENTRY) % SONG_SECONDS
        # Within a frame of the picture (and the console's 1/100 s).
        self.assertLess(min(abs(place - want), SONG_SECONDS - abs(place - want)), 1 / 60 + 0.005)

        # Home goes back to 0, before the music's entry: silence.
        self.key("Home")
        self.assertEqual(self.seconds_in_console(app, rb"moved to"), 0.0)
        cut = len(recording.read())
        wait_until(lambda: len(recording.read()) > cut + RATE * FRAME, ROOM, "a second more")
        tail = recording.read()[cut + RATE // 10 * FRAME:]
        self.assertEqual(tail.strip(b"\0"), b"", "music before its entry")
        self.quit(app)

    def test_a_marked_section_loops_with_its_music(self):
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(args=["--at", "10"], env=recording.env())
        self.key("L")
        self.next_line(app, rb"mark a section first")
        self.key("space")
        start = self.seconds_in_console(app, rb"paused at")
        self.key("bracketleft")
        self.assertEqual(self.seconds_in_console(app, rb"section starts at"), start)
        self.key("Right")
        end = self.seconds_in_console(app, rb"moved to")
        self.key("bracketright", "L", "space")
        self.assertEqual(self.seconds_in_console(app, rb"section ends at"), end)
        self.next_line(app, rb"looping %.2f to %.2f\r\n" % (start, end))
        wait_until(lambda: "loop" in self.title(), ROOM, "the loop in the title")
        # Round at least twice: the picture stays inside the section.
        seen = []
        until = time.monotonic() + 2.5
        while time.monotonic() < until:
            seen.append(self.shown_time())
            time.sleep(0.05)
        self.assertTrue(all(start - 0.01 <= t <= end + 0.05 for t in seen), seen)
        self.assertTrue(any(b < a for a, b in zip(seen, seen[1:])), f"never came round: {seen}")
        # And the music comes round with it: the section's first stretch is
        # heard again and again.
        played = recording.read()
        skip = RATE // 20 * FRAME
        offset = int(round((start - ENTRY) % SONG_SECONDS * RATE)) * FRAME + skip
        piece = self.song[offset:offset + 256 * FRAME]
        self.assertGreaterEqual(played.count(piece), 2)
        self.quit(app)


def negated_wav(path, samples):
    """A WAV of the float samples with every value negated: another song of
    noise, as unique as the first, that no stretch of the first matches."""
    values = struct.unpack(f"<{len(samples) // 4}f", samples)
    data = struct.pack(f"<{len(values)}f", *(-v for v in values))
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * FRAME, FRAME, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)
    return data


class NewMusic(Studio):
    def test_a_new_wav_takes_over_at_the_pictures_place_and_a_broken_one_is_said(self):
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = self.start(args=["--at", "7"], env=recording.env())
        wav = app.asset("music.wav")
        new_song = negated_wav(wav + ".new", self.song)
        os.replace(wav + ".new", wav)
        self.next_line(app, rb"reloaded music\.wav\r\n")
        time.sleep(0.5)
        played = recording.read()
        shown = self.shown_time()
        piece = played[-(RATE // 10) * FRAME:][:256 * FRAME]
        at = find_in(new_song, piece)
        self.assertIsNotNone(at, "the new song is not playing")
        # The recording's end lags the picture by the device's buffering and
        # whatever the disk device fell behind on a busy machine.
        lag = ((shown - ENTRY) - at / FRAME / RATE) % SONG_SECONDS
        self.assertLess(min(lag, SONG_SECONDS - lag), 0.25)

        # The same song saved again is no change: no reload, no cut.
        negated_wav(wav + ".new", self.song)
        os.replace(wav + ".new", wav)
        time.sleep(0.6)

        # A broken WAV is said, and the music playing stays.
        write(wav + ".new", "RIFF, but not really")
        os.replace(wav + ".new", wav)
        self.next_line(app, rb"cannot decode [^\r\n]*music\.wav: [^\r\n]+; the old music plays on\r\n")
        cut = len(recording.read())
        wait_until(lambda: len(recording.read()) > cut + RATE // 2 * FRAME, ROOM, "half a second more")
        played = recording.read()
        self.assertIsNotNone(find_in(new_song, played[-256 * FRAME:]), "the music stopped or changed")
        time.sleep(0.3)
        self.assertEqual(len(re.findall(rb"reloaded music", app.output)), 1)
        self.assertEqual(len(re.findall(rb"cannot decode", app.output)), 1)

        # Paused, a new song takes its place without a sound.
        self.key("space")
        self.next_line(app, rb"paused at")
        with open(self.song_path, "rb") as song, open(wav + ".new", "wb") as out:
            out.write(song.read())
        os.replace(wav + ".new", wav)
        self.next_line(app, rb"reloaded music\.wav\r\n")
        cut = len(recording.read())
        wait_until(lambda: len(recording.read()) > cut + RATE // 2 * FRAME, ROOM, "half a second more")
        self.assertEqual(recording.read()[cut:].strip(b"\0"), b"", "music while paused")
        self.quit(app)


    def test_a_song_of_another_length_brings_its_own_fold(self):
        # Deep into a long run t is folded by whole copies of the song: the
        # 3 s song folds by 12798 s, a 2 s one by 12800 s. Paused there, the
        # picture shows t less the fold, and a new song moves it by the
        # difference on the frame it is taken.
        app = self.start(args=["--at", "12806"])
        self.key("space")
        paused = float(self.next_line(app, rb"paused at (\d+\.\d\d)\r\n").group(1))
        wait_until(lambda: abs(self.shown_time() - (paused - 12798)) < 0.05, ROOM,
                   f"t {paused} folded by the 3 s song's 12798 s (shows {self.shown_time()})")
        wav = app.asset("music.wav")
        float_wav(wav + ".new", 2.0)
        os.replace(wav + ".new", wav)
        self.next_line(app, rb"reloaded music\.wav\r\n")
        wait_until(lambda: abs(self.shown_time() - (paused - 12800)) < 0.05, ROOM,
                   f"t {paused} folded by the 2 s song's 12800 s (shows {self.shown_time()})")
        self.quit(app)

# A picture that differs from row to row and column to column, so a still
# turned over, mirrored or shifted is not the screen.
GRADIENT = """#version 330 core
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 color;

void main()
{
    vec2 at = gl_FragCoord.xy + 0.0 * time.y;
    vec2 tile = floor(at / 256.0);
    color = vec4(fract(at / 256.0), tile.y / 8.0 + tile.x / 64.0, 1.0);
}
"""


class Still(Studio):
    def test_s_writes_the_picture_on_screen(self):
        app = self.start(args=["--at", "5"], frag=GRADIENT)
        self.key("space")
        paused = float(app.wait_output(rb"paused at (\d+\.\d\d)\r\n").group(1))
        self.key("s")
        where = app.wait_output(rb"still written to ([^\r\n]*)\r\n").group(1).decode()
        name = f"at-{paused:.2f}.png"
        self.assertTrue(where.endswith(name), where)
        with open(os.path.join(app.dir, "wd", name), "rb") as f:
            png = f.read()
        width, height, pixels = read_png(png)
        x, y, w, h = self.screen.geometry(self.window)
        self.assertEqual((width, height), (w, h))
        image = self.screen.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
        shot = bytearray(w * h * 3)
        shot[0::3], shot[1::3], shot[2::3] = image[2::4], image[1::4], image[0::4]
        self.assertTrue(pixels == bytes(shot), "the still differs from the screen")

        # A second still of the same moment is written beside the first.
        self.key("s")
        self.cursor = app.output.index(b"still written to") + 1
        again = self.next_line(app, rb"still written to ([^\r\n]*)\r\n").group(1).decode()
        self.assertTrue(again.endswith(f"at-{paused:.2f}-2.png"), again)
        with open(os.path.join(app.dir, "wd", name), "rb") as f:
            self.assertEqual(f.read(), png)
        self.assertTrue(os.path.isfile(os.path.join(app.dir, "wd", f"at-{paused:.2f}-2.png")))

        # One that cannot be written is said, never claimed. (Run as root,
        # a folder's permissions stop nothing; a folder gone does.)
        if not WINDOWS:
            wd = os.path.join(app.dir, "wd")
            for still in os.listdir(wd):
                os.remove(os.path.join(wd, still))
            os.rmdir(wd)
            self.key("s")
            self.next_line(app, rb"cannot write the still to [^\r\n]*\r\n")
            self.assertEqual(app.output.count(b"still written to"), 2)
        self.quit(app)


def read_png(data):
    """(width, height, RGB bytes) of an 8-bit RGB PNG with unfiltered rows,
    every chunk's CRC checked (zlib checks the Adler-32)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC on {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, _ = header
    assert (depth, colour) == (8, 2)
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    assert all(raw[row * stride] == 0 for row in range(height))
    return width, height, b"".join(raw[row * stride + 1:(row + 1) * stride] for row in range(height))


if __name__ == "__main__":
    unittest.main()
