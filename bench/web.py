#!/usr/bin/python3
"""The browser's show in one headless Chromium run, beside a bare WebGL 2
page that draws the same shaders with the same uniforms and nothing else:
frames a second of each, page load to the first frame drawn, audio
frames dropped (recorded by the tests' tap and held against the WAV), the
largest distance between the music heard and the picture's t, the
time from Escape to silence, and the build's size, plain and gzipped. Writes bench/RESULTS-web.md.
   python3 bench/web.py [--seconds N] [--size WxH] [SITE]
SITE defaults to build-web/site; N (default 60) is how long the music is
recorded and the frames counted."""

import argparse
import base64
import gzip
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import recording  # noqa: E402
from browser import Browser, Server  # noqa: E402

# The bare page: the shaders fetched as the show's page fetches them, the
# same version line rewritten for WebGL 2, one quad a frame.
BARE = """<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%;overflow:hidden}
canvas{display:block;width:100vw;height:100vh}</style></head><body><canvas id="c"></canvas><script>
var canvas = document.getElementById('c'), gl = canvas.getContext('webgl2');
function es(text, fragment) {
  return text.replace(/^#version 330( core)?[^\\n]*\\n/, '#version 300 es\\n' + (fragment ? 'precision highp float;\\n' : ''));
}
function stage(kind, text) { var s = gl.createShader(kind); gl.shaderSource(s, text); gl.compileShader(s); return s; }
Promise.all(['assets/shader.vert', 'assets/shader.frag'].map(function(u) { return fetch(u).then(function(r) { return r.text(); }); }))
.then(function(texts) {
  var p = gl.createProgram();
  gl.attachShader(p, stage(gl.VERTEX_SHADER, es(texts[0], false)));
  gl.attachShader(p, stage(gl.FRAGMENT_SHADER, es(texts[1], true)));
  gl.linkProgram(p); gl.useProgram(p);
  var vao = gl.createVertexArray(); gl.bindVertexArray(vao);
  var b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([1,1,0, 1,-1,0, -1,-1,0, -1,1,0]), gl.STATIC_DRAW);
  var e = gl.createBuffer(); gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, e);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, new Uint32Array([0,1,3, 1,2,3]), gl.STATIC_DRAW);
  gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 12, 0); gl.enableVertexAttribArray(0);
  var size = gl.getUniformLocation(p, 'viewportSize'), time = gl.getUniformLocation(p, 'time');
  window.bareFrames = 0;
  function frame(now) {
    var w = Math.round(canvas.clientWidth * devicePixelRatio), h = Math.round(canvas.clientHeight * devicePixelRatio);
    if (canvas.width != w || canvas.height != h) { canvas.width = w; canvas.height = h; }
    gl.viewport(0, 0, w, h); gl.uniform2f(size, w, h);
    var t = now / 1000; gl.uniform4f(time, 0.05 * t, t, 2 * t, 3 * t);
    gl.clearColor(0.2, 0.3, 0.3, 1); gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawElements(gl.TRIANGLES, 6, gl.UNSIGNED_INT, 0);
    window.bareFrames++;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
});
</script></body></html>
"""

# The first draw call, timed from the navigation's start.
FIRST_DRAW = """(function() {
  var draw = WebGL2RenderingContext.prototype.drawElements;
  WebGL2RenderingContext.prototype.drawElements = function() {
    if (window.kettlemoorFirstDraw === undefined) window.kettlemoorFirstDraw = performance.now();
    return draw.apply(this, arguments);
  };
})();"""


# The program's t where the music begins.
ENTRY = 6.04
# The picture runs on the system clock until the music enters, and is then
# steered to the music it finds itself ahead of by the time the first
# frames take to be heard: apart from that, the distance after this long.
SETTLED = 20


def frame_time(samples):
    """The draws' median spacing in ms."""
    gaps = sorted(b[0] - a[0] for a, b in zip(samples, samples[1:]))
    return gaps[len(gaps) // 2]


def distances(samples, offset, entry, rate, song, later, after=0):
    """Signed distances in ms, picture's t less the music's heard later ms
    after the draw (the clock's reading run on at the context's rate),
    folded into half a song either way, from the first frame drawn once the
    music has been heard for after seconds."""
    length = song / rate
    out = []
    for _, t, heard in samples:
        position = (heard + later / 1000 * rate - offset - entry) / rate
        if position < after:
            continue
        d = (t - ENTRY - position) % length
        out.append(1000 * (d - length if d > length / 2 else d))
    return out


def sizes(site):
    rows = []
    for name in ("index.html", "kettlemoor.js", "kettlemoor.wasm"):
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("site", nargs="?", default=os.path.join(ROOT, "build-web", "site"))
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    folder = tempfile.mkdtemp(prefix="kettlemoor-bench-web-")
    shutil.copytree(args.site, folder, dirs_exist_ok=True)
    with open(os.path.join(folder, "bare.html"), "w") as f:
        f.write(BARE)
    server = Server(folder)
    try:
        with open(os.path.join(ROOT, "tests", "web", "tap.js")) as f:
            tap = f.read()
        with open(os.path.join(ROOT, "tests", "web", "clock.js")) as f:
            clock = f.read()
        with open(os.path.join(ROOT, "tests", "web", "heard.js")) as f:
            heard = f.read()
        # The show's page: load to first frame, frames, the recording.
        show = Browser()
        try:
            show.page("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                      mobile=False)
            show.page("Page.addScriptToEvaluateOnNewDocument", source=tap + clock + heard + FIRST_DRAW)
            show.page("Page.navigate", url=server.url)
            first = show.wait(lambda: show.evaluate("window.kettlemoorFirstDraw"), 120, "the first frame")
            rate = show.wait(lambda: show.evaluate("(window.kettlemoorTap || {}).rate"), 120, "the tap")
            entry = show.wait(lambda: show.evaluate("window.kettlemoorTap.entry()"), 120, "the entry")
            want = entry + int(args.seconds * rate)
            show.wait(lambda: show.evaluate("window.kettlemoorTap.frames") >= want, args.seconds + 120, "the music")
            sync = show.evaluate("[kettlemoorSync.offset, kettlemoorSync.buffers, "
                                 "kettlemoorSync.samples.splice(0)]")
            reports = [line for line in show.console() if line.startswith("Time : ")]
            fps = [int(line.rsplit(": ", 1)[1]) for line in reports[-int(args.seconds):]]
            chunks = [base64.b64decode(show.evaluate("window.kettlemoorTap.take(%d, %d)" % (at, min(1 << 18, want - at))))
                      for at in range(0, want, 1 << 18)]
            # Escape to every sound closed, timed in the page.
            show.evaluate("""window.kettlemoorSilence = new Promise(function(done) {
              var sounds = window.kettlemoorSounds(), start = null;
              window.addEventListener('keydown', function(e) { if (e.key == 'Escape') start = performance.now(); }, true);
              sounds.forEach(function(c) { c.addEventListener('statechange', function() {
                if (start !== null && sounds.every(function(s) { return s.state == 'closed'; })) done(performance.now() - start);
              }); });
            }); 0""")
            show.key("Escape", "Escape", 27)
            silence = show.evaluate("window.kettlemoorSilence")
        finally:
            show.close()
        _, song = recording.song_frames(os.path.join(folder, "assets", "music.wav"))
        _, start, faults = recording.faults(b"".join(chunks), song)
        dropped = sum(skip or 0 for _, skip, _, _ in faults)
        offset, buffers, samples = sync
        # Only what was recorded: frames after the last counted are not held
        # against the music.
        samples = [s for s in samples if s[2] - offset < want]
        song_length = len(song) // recording.FRAME
        # A frame drawn in one animation frame reaches the screen as the next
        # begins: a frame's time after its draw, at the steady pace. After
        # a stall the next draw comes later, but the one before was shown
        # at its time all the same.
        frame_ms = frame_time(samples)
        apart = distances(samples, offset, entry, rate, song_length, frame_ms)
        drawn = distances(samples, offset, entry, rate, song_length, 0)
        settled = distances(samples, offset, entry, rate, song_length, 0, SETTLED)
        # The bare page, for as long.
        bare = Browser()
        try:
            bare.page("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                      mobile=False)
            bare.page("Page.navigate", url=server.url + "bare.html")
            bare.wait(lambda: (bare.evaluate("window.bareFrames") or 0) > 10, 120, "the bare page")
            began, counted = time.monotonic(), bare.evaluate("window.bareFrames")
            bare.evaluate("new Promise(function(done) { setTimeout(done, %d); })" % (min(args.seconds, 30) * 1000))
            bare_fps = (bare.evaluate("window.bareFrames") - counted) / (time.monotonic() - began)
        finally:
            bare.close()
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)

    page_fps = sum(fps) / len(fps)
    buffer_ms = 1000 * max(buffers) / rate
    past = sum(abs(d) > frame_ms + buffer_ms for d in apart)
    lines = [
        "# The browser's show, measured",
        "",
        "`python3 bench/web.py --seconds %g --size %s`, headless Chromium on SwiftShader, %d cores." %
        (args.seconds, args.size, os.cpu_count()),
        "",
        "| figure | value | goal |",
        "| --- | --- | --- |",
        "| frames a second, the page (mean of its report lines) | %.1f | |" % page_fps,
        "| frames a second, a bare WebGL 2 page, same shaders | %.1f | |" % bare_fps,
        "| page against bare | %.2f | at least 0.95 |" % (page_fps / bare_fps),
        "| page load to the first frame drawn, loopback | %.0f ms | under 1 s |" % first,
        "| audio: faults in %g s of music from the entry (song from frame %s) | %d (%d frames) | 0 |" %
        (args.seconds, start, len(faults), dropped),
        "| Escape to every sound closed | %.0f ms | within 100 ms |" % silence,
        "| heard music against the picture's t as the frame is shown (a frame after its draw), largest over %d frames "
        "(picture less music: %+.1f to %+.1f ms, %d frames past the goal; at the draw itself %+.1f to %+.1f ms, "
        "and from %d s after the entry on %+.1f to %+.1f ms) "
        "| %.1f ms | within a frame (%.1f ms, median) and one audio buffer (%s frames, %.1f ms) |" %
        (len(apart), min(apart), max(apart), past, min(drawn), max(drawn), SETTLED, min(settled), max(settled),
         max(abs(d) for d in apart), frame_ms, "/".join(str(b) for b in buffers), buffer_ms),
    ]
    for name, plain, packed in sizes(args.site):
        lines.append("| `%s`, plain / gzipped | %d / %d bytes | |" % (name, plain, packed))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(ROOT, "bench", "RESULTS-web.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
