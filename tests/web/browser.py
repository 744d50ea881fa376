"""Headless Chromium driven over the DevTools protocol through a pipe
(--remote-debugging-pipe: no port), and a static server on an ephemeral
port of 127.0.0.1, each started and ended by the test that uses them."""

import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Server:
    """A plain static server: no special headers, no cross-origin isolation."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = urllib.parse.urlunsplit(("http", "%s:%d" % self.httpd.server_address, "/", "", ""))
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Browser:
    """One browser, one page. Events are kept in arrival order; wait() takes
    a predicate over them and a bound far above the slowest machine's."""

    def __init__(self, autoplay=True, width=960, height=540):
        self.profile = tempfile.mkdtemp(prefix="kettlemoor-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [CHROMIUM, "--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height),
                "--no-sandbox" if os.geteuid() == 0 else "--enable-sandbox", "about:blank"]
        if autoplay:
            args.insert(1, "--autoplay-policy=no-user-gesture-required")
        # The pipe's ends are fds 3 (to the browser) and 4 (from it).
        # (copied above both first, so that neither end is overwritten by the
        # other's move).
        def fds():
            to_r, from_w = os.dup(to_browser_r) + 10, os.dup(from_browser_w) + 10
            os.dup2(to_browser_r, to_r)
            os.dup2(from_browser_w, from_w)
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)
        self.process = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        close_fds=True)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.replies = {}
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page.enable", "Runtime.enable"):
            self.call(domain, session=True)

    def _read(self):
        while True:
            try:
                chunk = os.read(self.from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.replies[None] = True
                    self.lock.notify_all()
                return
            self.buffer += chunk
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                with self.lock:
                    if "id" in message:
                        self.replies[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.lock.notify_all()

    def call(self, method, session=False, timeout=60, **params):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        with self.lock:
            if not self.lock.wait_for(lambda: ident in self.replies or None in self.replies, timeout):
                raise TimeoutError(method)
            if ident not in self.replies:
                raise RuntimeError("the browser went away during " + method)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def page(self, method, **params):
        return self.call(method, session=True, **params)

    def evaluate(self, expression, timeout=60):
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True, timeout=timeout)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def console(self):
        """The page's console lines so far, in order."""
        with self.lock:
            events = list(self.events)
        lines = []
        for event in events:
            if event.get("method") == "Runtime.consoleAPICalled":
                lines.append(" ".join(str(arg.get("value", arg.get("description", "")))
                                      for arg in event["params"]["args"]))
        return lines

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("waited %d s for %s; console: %r" % (timeout, what, self.console()[-20:]))
            with self.lock:
                self.lock.wait(0.2)

    def wait_for_line(self, test, timeout, what):
        return self.wait(lambda: next((line for line in self.console() if test(line)), None), timeout, what)

    def screenshot(self):
        data = self.page("Page.captureScreenshot", format="png")["data"]
        return base64.b64decode(data)

    def key(self, key, code, keycode):
        for kind in ("keyDown", "keyUp"):
            self.page("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                      windowsVirtualKeyCode=keycode, nativeVirtualKeyCode=keycode)

    def click(self, x, y, count=1):
        for kind in ("mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=count)

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)
