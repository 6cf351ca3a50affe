"""`tobrix serve` in a real browser: a headless Chromium loads the page, and
the test reads from the page that every stream's picture updates, clicks the
record and grab buttons, and asks for the status without the token."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import cv2
import pytest

from serve_support import Serve, avi_facts, camera, make_clip

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class DevTools:
    """Chromium driven through its DevTools protocol over a pipe: JSON
    messages ended by a NUL byte, written to its fd 3, read from its fd 4."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="tobrix-chromium-")
        to_browser, self.commands = os.pipe()
        self.replies, from_browser = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                 f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def descriptors():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen([CHROMIUM, *flags, "about:blank"], preexec_fn=descriptors, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.next_id = 0
        self.pending = b""
        self.session = None

    def send(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = os.read(self.replies, 65536)
                assert chunk, "Chromium went away"
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(text)
            if reply.get("id") == self.next_id:
                assert "error" not in reply, reply
                return reply["result"]

    def open(self, url):
        target = self.send("Target.createTarget", url=url)["targetId"]
        self.session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def wait_for(self, expression, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                page = self.evaluate("fetch('/status.json' + location.search).then((r) => r.text())") + self.evaluate("JSON.stringify({view: window.tobrixView && window.tobrixView.frames, "
                                     "problem: (document.getElementById('problem') || {}).textContent})")
                raise AssertionError(f"never true in the page: {expression}; the page: {page}")
            time.sleep(0.1)

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=10)
        except (AssertionError, OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)
        shutil.rmtree(self.profile, ignore_errors=True)


@pytest.fixture()
def browser():
    if not os.path.exists(CHROMIUM):
        pytest.skip("Chromium is not installed (Debian's chromium package): the browser test cannot run")
    devtools = DevTools()
    yield devtools
    devtools.close()


def test_the_page_shows_every_stream_live_and_records_from_its_button(tmp_path, browser):
    clip = str(tmp_path / "clip.mp4")
    make_clip(clip)
    devices = [camera("Serve Cam A"), camera("Serve Cam B")]
    arguments = ["--device", str(devices[0]), "--device", str(devices[1]), "--file", clip,
                 "--listen", "127.0.0.1", "--token", "browser-token"]
    with Serve(arguments, str(tmp_path / "out")) as serve:
        browser.open(serve.url)
        ids = sorted(serve.status())
        assert len(ids) == 3
        # Every picture changes again and again, at its stream's size.
        sizes = {devices[0]: 320, devices[1]: 176}
        for key in ids:
            browser.wait_for(f"(window.tobrixView && window.tobrixView.frames[{key}]) >= 5")
            assert browser.evaluate(f"window.tobrixView.widths[{key}]") == sizes.get(key, 160)
        counts = browser.evaluate("JSON.stringify(window.tobrixView.frames)")
        for key in ids:
            browser.wait_for(f"window.tobrixView.frames[{key}] > {json.loads(counts)[str(key)]} + 5")
        labels = browser.wait_for(f"document.querySelector('#stream{devices[0]} .figures').textContent")
        assert "320x240" in labels and "delivered" in labels and "dropped" in labels

        # The record button, pressed twice, writes an AVI that FFmpeg reads.
        record = f"document.querySelector('#stream{devices[0]} .record')"
        browser.evaluate(f"{record}.click()")
        browser.wait_for(f"{record}.textContent === 'Stop recording'")
        serve.wait_for(lambda s: s[devices[0]]["recording"]["frames"] >= 15, what="recorded frames")
        browser.evaluate(f"{record}.click()")
        note = browser.wait_for(f"{record}.textContent === 'Record' && "
                                f"document.querySelector('#stream{devices[0]} .note').textContent")
        recorded = serve.status()[devices[0]]["last_file"]
        assert os.path.basename(recorded) in note
        facts = avi_facts(recorded)
        assert (facts["codec_name"], facts["width"], int(facts["nb_read_frames"]) >= 15) == ("mjpeg", 320, True)

        # So does the grab button, a PNG of the stream's size.
        grab_note = f"document.querySelector('#stream{devices[1]} .note').textContent"
        browser.evaluate(f"document.querySelector('#stream{devices[1]} .grab').click()")
        note = browser.wait_for(f"{grab_note}.includes('.png') && {grab_note}")
        png = serve.status()[devices[1]]["last_file"]
        assert os.path.basename(png) in note
        assert cv2.imread(png).shape == (144, 176, 3)

        # The page's own origin, without the token, is refused.
        assert browser.evaluate("fetch('/status.json').then((r) => r.status)") == 401
        assert browser.evaluate("fetch('/streams.mjpg?token=wrong').then((r) => r.status)") == 403
        code, _, err = serve.stop()
        assert code == 0, err
