"""The show's page in headless Chromium: served on 127.0.0.1 by the test,
driven over the DevTools protocol."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import recording
from browser import Browser, Server

SITE = os.environ["KETTLEMOOR_WEB_SITE"]
FIXTURES = os.environ["KETTLEMOOR_FIXTURES"]
REPORT = re.compile(r"^Time : (\d+)\|FPS : (\d+)$")
# Far above the slowest machine's time to start the page and draw a few
# frames on SwiftShader.
START_LIMIT = 120
ENDED = "The show has ended."
# Where the shipped show's music enters, in the picture's t.
ENTRY = 6.04
# Seconds of music after which the picture is with it (steered there from
# the entry in well under ten).
SETTLED = 20


def pixels(png):
    """The screenshot's RGB bytes, width and height."""
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, stdout=subprocess.PIPE,
                          check=True).stdout.split()
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, stdout=subprocess.PIPE,
                         check=True).stdout
    return rgb, int(size[0]), int(size[1])


def pixel(image, x, y):
    rgb, width, _ = image
    at = (y * width + x) * 3
    return tuple(rgb[at:at + 3])


class Page:
    """The built page in a folder of its own, with the show's files (the
    shipped ones unless the test brings its own; None leaves one out)."""

    def __init__(self, test, files=None, autoplay=True, tap=False, clock=False, heard=False, stall=(), under=""):
        served = tempfile.mkdtemp(prefix="kettlemoor-web-")
        test.addCleanup(shutil.rmtree, served, True)
        self.folder = os.path.join(served, under)
        os.makedirs(self.folder, exist_ok=True)
        for name in os.listdir(SITE):
            if name != "assets":
                shutil.copy(os.path.join(SITE, name), self.folder)
        os.mkdir(os.path.join(self.folder, "assets"))
        chosen = {name: os.path.join(SITE, "assets", name) for name in ("shader.vert", "shader.frag", "music.wav")}
        chosen.update(files or {})
        for name, source in chosen.items():
            if source is not None:
                target = os.path.join(self.folder, "assets", name)
                if isinstance(source, bytes):
                    with open(target, "wb") as out:
                        out.write(source)
                else:
                    shutil.copy(source, target)
        self.server = Server(served, stall)
        self.url = self.server.url + urllib.parse.quote(under)
        test.addCleanup(self.server.close)
        self.browser = Browser(autoplay=autoplay)
        test.addCleanup(self.browser.close)
        for name, wanted in (("tap.js", tap), ("clock.js", clock), ("heard.js", heard)):
            if wanted:
                with open(os.path.join(os.path.dirname(__file__), name)) as script:
                    self.browser.page("Page.addScriptToEvaluateOnNewDocument", source=script.read())

    def played(self, seconds):
        """Once the tap holds seconds of sound after the music's entry: the
        entry's frame, the frames it holds to there, and its rate."""
        b = self.browser
        rate = b.wait(lambda: b.evaluate("(window.kettlemoorTap || {}).rate"), START_LIMIT, "the tap")
        entry = b.wait(lambda: b.evaluate("window.kettlemoorTap.entry()"), START_LIMIT, "the music's entry")
        want = entry + int(seconds * rate)
        # The music is real time: a minute of it takes a minute.
        b.wait(lambda: b.evaluate("window.kettlemoorTap.frames") >= want, seconds + START_LIMIT, "the recording")
        return entry, want, rate

    def recorded(self, seconds):
        """The tap's recording once it holds seconds of sound after the
        music's entry, as 16-bit stereo bytes, and its rate."""
        b = self.browser
        _, want, rate = self.played(seconds)
        chunks = []
        for at in range(0, want, 1 << 18):
            count = min(1 << 18, want - at)
            chunks.append(base64.b64decode(b.evaluate("window.kettlemoorTap.take(%d, %d)" % (at, count))))
        return b"".join(chunks), rate

    def open(self, url=None, scale=1, size=(640, 360)):
        b = self.browser
        b.page("Emulation.setDeviceMetricsOverride", width=size[0], height=size[1], deviceScaleFactor=scale,
               mobile=False)
        b.page("Page.navigate", url=url or self.url)

    def reports(self):
        return [line for line in self.browser.console() if REPORT.match(line)]

    def wait_for_reports(self, count):
        return self.browser.wait(lambda: len(self.reports()) >= count and self.reports(), START_LIMIT,
                                 "%d report lines" % count)

    def picture_against_music(self, entry, rate):
        """Each frame's t less the music heard as it was drawn, in ms, from
        SETTLED s of music on (heard.js), sorted, and a line giving their
        spread."""
        offset, samples = self.browser.evaluate("[kettlemoorSync.offset, kettlemoorSync.samples]")
        apart = sorted(1000 * (t - ENTRY - (heard - offset - entry) / rate) for _, t, heard in samples
                       if (heard - offset - entry) / rate >= SETTLED)
        spread = "%d frames, picture less music %+.1f to %+.1f ms, median %+.1f ms" % (
            len(apart), apart[0], apart[-1], apart[len(apart) // 2]) if apart else "no frames"
        return apart, spread

    def notice(self):
        # None until the page's document is there: a navigation is answered
        # before it loads.
        return self.browser.evaluate("(document.getElementById('notice') || {}).textContent")


class PlayingTest(unittest.TestCase):
    def test_start_up_reports_full_screen_and_escape(self):
        page = Page(self)
        b = page.browser
        page.open()
        reports = page.wait_for_reports(2)
        # The desktop's start-up lines, then a report a second.
        self.assertEqual(b.console()[:2], ["viewportSizeLoc:2", "shaderID:4"])

        # F11 enters full screen; the browser's own way out is kept, and the
        # show does not go back without the viewer.
        b.key("F11", "F11", 122)
        b.wait(lambda: b.evaluate("document.fullscreenElement === document.getElementById('canvas')"),
               START_LIMIT, "full screen")
        b.evaluate("document.exitFullscreen()")
        left = len(page.reports())
        page.wait_for_reports(left + 2)
        self.assertFalse(b.evaluate("!!document.fullscreenElement"))
        b.key("F11", "F11", 122)
        b.wait(lambda: b.evaluate("!!document.fullscreenElement"), START_LIMIT, "full screen again")
        b.key("F11", "F11", 122)
        b.wait(lambda: b.evaluate("!document.fullscreenElement"), START_LIMIT, "windowed again")

        reports = page.wait_for_reports(10)
        seconds = [int(REPORT.match(line).group(1)) for line in reports]
        # One a second, each with the second it reached: a frame that comes
        # late, as on a loaded machine, reports the second it falls in, as
        # the desktop's does, so a second may be passed over but none twice.
        self.assertGreaterEqual(seconds[0], 1, reports)
        self.assertTrue(all(later > earlier for earlier, later in zip(seconds, seconds[1:])), reports)
        self.assertTrue(all(int(REPORT.match(line).group(2)) > 0 for line in reports[1:]), reports)

        # Escape: the show ends, its sound with it, and the page says so.
        b.key("Escape", "Escape", 27)
        b.wait(lambda: page.notice() == ENDED, START_LIMIT, "the end on the page")
        self.assertTrue(b.evaluate("window.kettlemoorSounds().every(function(c) { return c.state == 'closed'; })"))
        self.assertGreater(b.evaluate("window.kettlemoorSounds().length"), 0)
        ended = len(page.reports())
        # No frame after the end: a report would follow within two seconds.
        b.evaluate("new Promise(function(done) { setTimeout(done, 2500); })")
        self.assertEqual(len(page.reports()), ended)

    def test_reloaded_while_playing(self):
        page = Page(self)
        b = page.browser
        page.open()
        page.wait_for_reports(3)
        b.page("Page.reload")

        def after_reload():
            lines = b.console()
            starts = [i for i, line in enumerate(lines) if line == "viewportSizeLoc:2"]
            return len(starts) == 2 and len(lines) >= starts[1] + 4 and lines[starts[1]:starts[1] + 4]
        # The show starts over: its start-up lines again, its count from 1,
        # and only the new page's sound.
        lines = b.wait(after_reload, START_LIMIT, "the show again")
        self.assertEqual(lines[:2], ["viewportSizeLoc:2", "shaderID:4"])
        self.assertEqual([REPORT.match(line).group(1) for line in lines[2:]], ["1", "2"])
        self.assertEqual(b.evaluate("window.kettlemoorSounds().map(function(c) { return c.state; })"), ["running"])

    def test_held_back_until_a_click(self):
        page = Page(self, autoplay=False)
        b = page.browser
        page.open()
        b.wait(lambda: page.notice() == "Click to start", START_LIMIT, "the click notice")
        # Nothing has started: no line, no sound made.
        b.evaluate("new Promise(function(done) { setTimeout(done, 1500); })")
        self.assertEqual(page.reports(), [])
        self.assertEqual(b.evaluate("window.kettlemoorSounds().length"), 0)
        b.click(320, 180)
        page.wait_for_reports(2)
        self.assertEqual(page.notice(), "")
        self.assertEqual(b.evaluate("window.kettlemoorSounds()[0].state"), "running")


class SoundTest(unittest.TestCase):
    def test_the_song_repeated_whole_for_a_minute_and_the_picture_with_it(self):
        # Recorded on the audio thread as the page played it: from the
        # entry on, every frame of the WAV in order, across the loop's
        # seam, with no block dropped or doubled.
        page = Page(self, tap=True, clock=True, heard=True)
        b = page.browser
        page.open()
        played, rate = page.recorded(60)
        song_rate, song = recording.song_frames(os.path.join(SITE, "assets", "music.wav"))
        self.assertEqual(rate, song_rate)
        entry, start, faults = recording.faults(played, song)
        self.assertIsNotNone(entry, "no sound at all")
        self.assertEqual(start, 0)
        self.assertEqual(faults, [])
        self.assertGreater(len(played) // recording.FRAME - entry, len(song) // recording.FRAME)

        # Each frame's t against the music heard as it was drawn, once the
        # picture, ahead at the entry by the time the song takes to be
        # heard, has been steered to it. Dated by the worklet's pulls, as
        # SDL's clock counts them, t led by the output's latency (40 ms
        # here); the steer's jitter is under a millisecond.
        apart, spread = page.picture_against_music(entry, rate)
        self.assertGreater(len(apart), 30, "frames drawn in the last 40 s")
        self.assertLess(abs(apart[len(apart) // 2]), 10, spread)
        self.assertLess(max(abs(apart[0]), abs(apart[-1])), 50, spread)

    def test_the_picture_with_the_music_where_the_clock_is_odd(self):
        # A context at a rate other than the song's (a browser that cannot
        # make one at the song's): SDL converts, and the pulls are dated as
        # at the song's rate, as closely as in the minute above. A browser
        # whose output timestamp is missing, empty or ahead of the sound
        # the context has made, and a page whose answer to the program is
        # not a finite number: the program dates its pulls as for a device
        # that does not say (two of its buffers), which puts the picture a
        # little ahead of the music (37 ms here), and never further.
        # Believed, a timestamp 50 ms ahead would put the picture ahead by
        # 50 ms more than what the output holds, and an infinite answer
        # would overflow the music's count.
        # All the pages play at once.
        own = "var own = AudioContext.prototype.getOutputTimestamp;"
        answer = ("Object.defineProperty(Object.prototype, 'kettlemoorUnheard', {configurable: true,"
                  "  set: function(asked) {"
                  "    var told = function() { asked(); return %s; };"
                  "    Object.defineProperty(this, 'kettlemoorUnheard', {configurable: true,"
                  "        get: function() { return told; }, set: function(next) { asked = next; }}); }});")
        # Each case's script, and the median and largest distance allowed.
        cases = {
            "a context at 48 kHz": ("var Made = window.AudioContext;"
                                    "window.AudioContext = function(options) {"
                                    "  return new Made(Object.assign({}, options, {sampleRate: 48000})); };"
                                    "window.AudioContext.prototype = Made.prototype;", 10, 50),
            "no output timestamp": ("delete AudioContext.prototype.getOutputTimestamp;", 60, 100),
            "a stamp of zeros": (own + "AudioContext.prototype.getOutputTimestamp = function() {"
                                       "  return {contextTime: 0, performanceTime: 0}; };", 60, 100),
            "heard ahead of what is made": (own + "AudioContext.prototype.getOutputTimestamp = function() {"
                                                  "  var stamp = own.call(this);"
                                                  "  return {contextTime: this.currentTime + 0.05,"
                                                  "          performanceTime: stamp.performanceTime}; };", 60, 100),
            "an infinite answer": (answer % "Infinity", 60, 100),
            "an answer not a number": (answer % "NaN", 60, 100),
        }
        pages = {}
        for case, (script, _, _) in cases.items():
            page = pages[case] = Page(self, tap=True, clock=True, heard=True)
            page.browser.page("Page.addScriptToEvaluateOnNewDocument", source=script)
            page.open()
        for case, page in pages.items():
            with self.subTest(case):
                _, median, largest = cases[case]
                entry, _, rate = page.played(SETTLED + 10)
                apart, spread = page.picture_against_music(entry, rate)
                self.assertGreater(len(apart), 10, "frames drawn in the last 10 s")
                self.assertLess(abs(apart[len(apart) // 2]), median, spread)
                self.assertLess(max(abs(apart[0]), abs(apart[-1])), largest, spread)
                if case == "a context at 48 kHz":
                    self.assertEqual(rate, 48000)


class PictureTest(unittest.TestCase):
    def test_the_picture_at_a_music_position_is_the_desktop_still(self):
        # The page's own frame loop, clock and rewritten shaders, held at
        # 10.04 s (on a kick, a minute part of a second before) and compared
        # with the capture tool's still at it: SwiftShader and llvmpipe
        # round apart by a step or two.
        page = Page(self, clock=True)
        b = page.browser
        page.open(size=(480, 270))
        b.evaluate("kettlemoorClock.holdAt = 10.04")
        b.wait(lambda: b.evaluate("kettlemoorClock.held") >= 3, START_LIMIT + 10, "frames at 10.04 s")
        shot, width, height = pixels(b.screenshot())
        with open(os.path.join(FIXTURES, "golden", "at-10.04.png"), "rb") as still:
            golden, *size = pixels(still.read())
        self.assertEqual((width, height), tuple(size))
        differences = [abs(a - b) for a, b in zip(shot, golden)]
        far = sum(d > 8 for d in differences)
        self.assertLess(sum(differences) / len(differences), 1.0)
        self.assertLess(far, len(differences) // 50, "channels more than 8 apart")

    def test_a_tab_in_the_background(self):
        # Hidden behind another tab the page draws nothing, but its music
        # plays on, frame for frame, or pauses and goes on in place;
        # brought back, the picture is at the music again, not where it
        # stopped.
        page = Page(self, tap=True, clock=True)
        b = page.browser
        page.open()
        page.recorded(2)
        rate = b.evaluate("kettlemoorTap.rate")
        other = b.call("Target.createTarget", url="about:blank", newWindow=False)["targetId"]
        b.wait(lambda: b.evaluate("document.visibilityState") == "hidden", START_LIMIT, "the page hidden")
        hidden = b.evaluate("kettlemoorTap.frames")
        b.wait(lambda: b.evaluate("kettlemoorTap.frames") > hidden + 5 * rate, START_LIMIT, "5 s of music")
        b.call("Target.activateTarget", targetId=b.target)
        b.call("Target.closeTarget", targetId=other)
        b.wait(lambda: b.evaluate("document.visibilityState") == "visible", START_LIMIT, "the page shown")
        drawn = b.evaluate("kettlemoorClock.frames")
        b.wait(lambda: b.evaluate("kettlemoorClock.frames") > drawn + 5, START_LIMIT, "frames again")
        # The tap counts what has been played, the picture's t what has
        # been heard: apart by the output's latency and a frame.
        t, heard = b.evaluate("[kettlemoorClock.t, (kettlemoorTap.frames - kettlemoorTap.entry()) / "
                              "kettlemoorTap.rate]")
        self.assertAlmostEqual(t - ENTRY, heard, delta=0.5)
        played, _ = page.recorded(12)
        song = recording.song_frames(os.path.join(SITE, "assets", "music.wav"))[1]
        # Going to the background may hold the music back a moment (on two
        # cores a pull came 26 ms late as the other tab came up); it must
        # go on where it was, no frame lost or played twice.
        _, start, faults = recording.faults(played, song)
        self.assertEqual(start, 0)
        self.assertEqual([fault for fault in faults if fault[2] != fault[3]], [], faults)


class ShowFilesTest(unittest.TestCase):
    def test_own_show_fills_the_page_at_the_screen_density(self):
        # The probe's red follows the viewport across, its green follows
        # viewportSize up: at twice the CSS pixels both must be the drawing
        # buffer's.
        page = Page(self, {"shader.vert": os.path.join(FIXTURES, "probe.vert"),
                           "shader.frag": os.path.join(FIXTURES, "probe.frag"),
                           "music.wav": os.path.join(FIXTURES, "wav", "pcm_s16_stereo.wav")})
        b = page.browser
        page.open(scale=2)
        page.wait_for_reports(2)
        self.assertEqual(b.evaluate("[canvas.width, canvas.height]"), [1280, 720])
        image = pixels(b.screenshot())
        self.assertEqual(image[1:], (1280, 720))
        for x, y in ((10, 10), (640, 360), (1270, 710), (320, 600)):
            red, green, _ = pixel(image, x, y)
            self.assertAlmostEqual(red, 255 * (x + 0.5) / 1280, delta=3, msg=(x, y))
            self.assertAlmostEqual(green, 255 * (720 - y - 0.5) / 720, delta=3, msg=(x, y))

    def test_served_under_a_path_with_odd_names(self):
        # Every address the page asks for is relative to its own.
        page = Page(self, under="shows/a show #1 & ü/")
        page.open()
        page.wait_for_reports(2)
        self.assertEqual(page.browser.console()[:2], ["viewportSizeLoc:2", "shaderID:4"])

    def test_shader_that_does_not_compile(self):
        broken = b"#version 330 core\nout vec4 color;\nvoid main()\n{\n    color = nothing;\n}\n"
        page = Page(self, {"shader.frag": broken})
        b = page.browser
        page.open()
        page.wait_for_reports(2)
        console = b.console()
        self.assertIn("ERROR::SHADER::FRAGMENT::COMPILATION_FAILED", console)
        self.assertTrue(any("nothing" in line for line in console), console)
        self.assertEqual(pixel(pixels(b.screenshot()), 320, 180), (51, 77, 77))

    def test_a_shader_the_server_does_not_have(self):
        # A 404 is a file that is not there: the desktop's words, run on
        # into the next line as the desktop writes them, and the clear colour.
        page = Page(self, {"shader.vert": None})
        b = page.browser
        page.open()
        page.wait_for_reports(2)
        self.assertEqual(b.console()[:2], ["Cannot open ../assets/shader.vertviewportSizeLoc:-1", "shaderID:-1"])
        self.assertEqual(pixel(pixels(b.screenshot()), 320, 180), (51, 77, 77))

    def test_music_that_cannot_be_had(self):
        # The page reads a WAV's rate before the program judges the file:
        # a file cut short inside its chunks must reach the program too.
        message = "Failed to Load WAV at ../assets/music.wav"
        cut = b"RIFF\xff\xff\xff\xffWAVEfmt \x10\x00\x00\x00\x01\x00"
        for name, music in (("missing", None), ("empty", b""), ("not a WAV", b"<html>not here</html>\n"),
                            ("cut short", cut)):
            with self.subTest(name):
                page = Page(self, {"music.wav": music})
                b = page.browser
                page.open()
                b.wait_for_line(lambda line: line == message, START_LIMIT, "the music's message")
                b.wait(lambda: page.notice() == message + "\n" + ENDED, START_LIMIT, "the message on the page")

    def test_a_server_that_stalls(self):
        # The song never comes: the page says it is waiting, and Escape
        # ends the wait.
        page = Page(self, stall=("/assets/music.wav",))
        b = page.browser
        page.open()
        b.wait(lambda: page.notice() == "Loading the show", START_LIMIT, "the loading notice")
        b.key("Escape", "Escape", 27)
        b.wait(lambda: page.notice() == ENDED, START_LIMIT, "the end on the page")
        self.assertEqual(b.console(), [])

    def test_opened_as_a_file(self):
        page = Page(self)
        b = page.browser
        page.open(url="file://" + os.path.join(page.folder, "index.html"))
        line = b.wait_for_line(lambda line: "must be served" in line, START_LIMIT, "the file:// line")
        self.assertIn("python3 -m http.server", line)
        self.assertEqual(page.notice(), line)


if __name__ == "__main__":
    unittest.main()
