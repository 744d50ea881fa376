"""OpenGL ES 3, where the driver offers desktop GL only up to 3.1, as a
Raspberry Pi's does: llvmpipe is held to a Pi's limits, and the show, the
capture tool, the studio and a wall screen must each draw the picture that
GL 3.3 core draws, pixel for pixel, on an X server and under sway. The
shipped shader's time is a uniform that the show, the studio and the wall
take from their clocks; for them the suite makes a vertex stage that holds
it at a constant instead, so two runs can be compared exactly."""
import os
import re
import struct
import subprocess
import tempfile
import unittest

from Xlib import X

from harness import ASSETS, PI_LIMITS, ROOM, App, Screen, fixture, wait_until
from test_capture import decode_rgb
from test_wayland import Sway

CAPTURE = os.environ["KETTLEMOOR_CAPTURE"]
STUDIO = os.environ["KETTLEMOOR_STUDIO"]
WALL = os.environ["KETTLEMOOR_WALL"]
CORE = {"MESA_SHADER_CACHE_DISABLE": "true"}
SIZE = (1920, 1080)
TIMES = ("3", "10.04", "10.29", "3600")
START_UP = rb"viewportSizeLoc:-?\d+\r\nshaderID:-?\d+\r\n"


def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def held_time(source, t):
    """A writer of the shader at source with time held at t, as the
    programs set it (0.05 t formed in double and narrowed once)."""
    t = float(t)
    values = (float32(0.05 * t), float32(t), float32(2 * float32(t)), float32(3 * float32(t)))
    constant = "const vec4 time = vec4({});".format(", ".join(f"{v:.9g}" for v in values))

    def write(path):
        with open(source) as f:
            text = f.read()
        assert "uniform vec4 time;" in text
        with open(path, "w") as f:
            f.write(text.replace("uniform vec4 time;", constant))
    return write


def held_vertex(t):
    return held_time(os.path.join(ASSETS, "shader.vert"), t)


class Gles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(*SIZE)
        try:
            cls.sway = Sway(SIZE)
        except BaseException:
            cls.screen.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()
        cls.screen.close()

    def run_app(self, server, command, t, limits, ready, frag=os.path.join(ASSETS, "shader.frag")):
        """Runs command on server (the Xvfb or sway) with the shipped shader
        held at t; once the console matches ready and the window shows a
        picture that stays (not one flat colour), returns the console and the window's pixels as
        rgb24 rows, top first."""
        on_sway = server is self.sway
        assets = {"shader.vert": held_vertex(t), "shader.frag": frag}
        env = dict(limits, **(self.sway.env() if on_sway else {}))
        app = App(None if on_sway else self.screen, assets=assets, env=env, command=command)
        self.addCleanup(app.close)
        app.wait_output(ready)
        grab = self.sway_window if on_sway else self.x_window
        last = [None]

        def settled():
            pixels = grab(app)
            # A window shows one flat colour before its first frame (grey
            # under sway) or without a shader (the clear colour).
            steady = pixels is not None and pixels == last[0] and pixels != pixels[:3] * (len(pixels) // 3)
            last[0] = pixels
            return steady
        wait_until(settled, ROOM, "a picture that stays")
        # The next run's window is to be the only one on the screen.
        app.close()
        if on_sway:
            wait_until(lambda: not self.sway.windows(), ROOM, "the window to go")
        else:
            wait_until(lambda: self.screen.find_window(prefix=True, title="") is None, ROOM, "the window to go")
        return app.output, last[0]

    def x_window(self, app):
        window = self.screen.find_window(prefix=True, title="")
        if window is None:
            return None
        x, y, width, height = self.screen.geometry(window)
        data = self.screen.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
        rgb = bytearray(len(data) // 4 * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return bytes(rgb)

    def sway_window(self, app):
        mine = [w for w in self.sway.windows() if w["pid"] == app.process.pid]
        if not mine:
            return None
        geometry = "{x},{y} {width}x{height}".format(**mine[0]["rect"])
        env = dict(os.environ, **{k: v for k, v in self.sway.env().items() if v is not None})
        data = subprocess.run(["grim", "-g", geometry, "-t", "ppm", "-"], env=env, stdout=subprocess.PIPE,
                              check=True).stdout
        return data.split(maxsplit=4)[4]

    def assertSamePicture(self, core, es, what):
        self.assertEqual(len(core), len(es), f"{what}: sizes differ")
        differ = [i // 3 for i in range(0, len(core), 3) if core[i:i + 3] != es[i:i + 3]] if core != es else []
        first = differ and f", the first at pixel {differ[0]}: {core[differ[0] * 3:][:3]} and {es[differ[0] * 3:][:3]}"
        self.assertEqual(len(differ), 0, f"{what}: {len(differ)} of {len(core) // 3} pixels differ{first or ''}")

    def test_programs_draw_the_core_picture_under_es(self):
        programs = [
            ("show", [os.environ["KETTLEMOOR_BIN"]], START_UP + rb"Time : 1\|FPS : \d+\r\n"),
            ("studio", [STUDIO], rb"loaded shader\.vert and shader\.frag\r\n"),
            ("wall screen", [WALL, "--wall", "2x1", "--screen", "1,0"], START_UP + rb"Time : 1\|FPS : \d+\r\n"),
        ]
        for server in (self.screen, self.sway):
            for name, command, ready in programs:
                for t in TIMES[1:3] if name == "show" else TIMES[2:3]:
                    with self.subTest(server="sway" if server is self.sway else "Xvfb", program=name, t=t):
                        core_output, core = self.run_app(server, command, t, CORE, ready)
                        es_output, es = self.run_app(server, command, t, PI_LIMITS, ready)
                        self.assertSamePicture(core, es, f"{name} at {t}")
                        # The start-up lines, byte for byte; the reports'
                        # counts are the machine's.
                        said = [re.sub(rb"FPS : \d+", b"", output[:re.search(ready, output).end()])
                                for output in (core_output, es_output)]
                        self.assertEqual(said[1], said[0])

    def test_ints_keep_their_32_bits_under_es(self):
        # The wall's fixture paints t in milliseconds and the canvas's size
        # as 24-bit ints, past what ES's default fragment precision for ints
        # holds.
        command = [os.environ["KETTLEMOOR_BIN"]]
        ready = START_UP + rb"Time : 1\|"
        pictures = [self.run_app(self.screen, command, "3600", limits, ready,
                                 frag=held_time(fixture("wall.frag"), "3600"))[1]
                    for limits in (CORE, PI_LIMITS)]
        self.assertSamePicture(*pictures, "the wall fixture at 3600")

    def test_capture_stills_are_the_core_stills_under_es(self):
        out = tempfile.mkdtemp(prefix="kettlemoor-gles-")
        self.addCleanup(os.rmdir, out)
        for server, server_env in ((self.screen, self.screen.env()), (self.sway, self.sway.env())):
            for t in TIMES:
                stills = []
                for limits in (CORE, PI_LIMITS):
                    path = os.path.join(out, f"{len(stills)}.png")
                    # As in the capture suite, a sanitizer build checks memory errors
                    # here, not leaks: the leak check needs the GL driver preloaded,
                    # and a preload would reach ffmpeg too.
                    env = {k: v for k, v in dict(os.environ, **server_env, **limits,
                                                 ASAN_OPTIONS="detect_leaks=0").items() if v is not None}
                    done = subprocess.run([CAPTURE, "--still", t, "--size", "x".join(map(str, SIZE)),
                                           "--output", path], cwd=os.path.join(os.path.dirname(ASSETS), "tests"), env=env,
                                          capture_output=True, timeout=ROOM)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    said = done.stdout + done.stderr.replace(path.encode(), b"OUTPUT")
                    stills.append((said, decode_rgb(path)))
                    os.remove(path)
                with self.subTest(server=server is self.sway and "sway" or "Xvfb", t=t):
                    self.assertEqual(stills[0][0], stills[1][0])
                    self.assertSamePicture(stills[0][1], stills[1][1], f"still at {t}")

    def test_with_neither_context_the_programs_fail_as_before(self):
        # ES 2.0 is below what the fallback asks for; the desktop
        # refusal is what the capture tool reports, as it did before there
        # was a fallback.
        neither = dict(PI_LIMITS, MESA_GLES_VERSION_OVERRIDE="2.0")
        app = App(self.screen, env=neither)
        self.addCleanup(app.close)
        self.assertEqual(app.wait(), 255)
        self.assertEqual(app.output, b"Failed to create GLFW window\r\n")
        env = dict(self.screen.env(), **neither)
        out = tempfile.mkdtemp(prefix="kettlemoor-gles-")
        self.addCleanup(os.rmdir, out)
        done = subprocess.run([CAPTURE, "--still", "1", "--output", os.path.join(out, "none.png")],
                              cwd=os.path.join(os.path.dirname(ASSETS), "tests"), env=env, capture_output=True,
                              timeout=ROOM)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, rb"^kettlemoor-capture: GLFW: GLX: Failed to create context: GLXBadFBConfig\n"
                                      rb"kettlemoor-capture: cannot open a GL 3\.3 core context;")

    def test_a_shader_that_only_desktop_glsl_takes_gets_the_loaders_messages(self):
        # An int where a float is wanted: desktop GLSL converts it, GLSL ES
        # refuses it, on the file's own line; the driver ends a line at a
        # lone CR too, and ES takes an #extension only before the first
        # statement.
        lines = ["#version 330 core", "// fixture", "out vec4 fragColor;", "void main() {", "    float one = 1;",
                 "    fragColor = vec4(one);", "}", ""]
        cases = [
            ("LF", "\n".join(lines), 5),
            ("CR only", "\r".join(lines), 5),
            ("an #extension line", "\n".join(lines[:1] + ["#extension all : warn"] + lines[1:]), 6),
        ]
        folder = tempfile.mkdtemp(prefix="kettlemoor-gles-")
        self.addCleanup(os.rmdir, folder)
        path = os.path.join(folder, "shader.frag")
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        for what, frag, line in cases:
            with self.subTest(what):
                with open(path, "w", newline="") as f:
                    f.write(frag)
                outputs = {}
                for name, limits in (("core", CORE), ("ES", PI_LIMITS)):
                    app = App(self.screen, assets={"shader.vert": fixture("probe.vert"), "shader.frag": path},
                              env=limits)
                    self.addCleanup(app.close)
                    outputs[name] = app.wait_output(START_UP + rb"Time : 1\|").string
                    app.close()
                self.assertRegex(outputs["core"], rb"^viewportSizeLoc:-1\r\nshaderID:[1-9]\d*\r\n")
                self.assertRegex(outputs["ES"], rb"^ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n0:%d\(\d+\): error: "
                                                rb"[^\n]+\n\nviewportSizeLoc:-1\r\nshaderID:-1\r\n" % line)


if __name__ == "__main__":
    unittest.main()
