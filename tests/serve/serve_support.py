"""Runs `tobrix serve` as a user does, and reads what it serves: its status,
its Motion JPEG streams and the files its actions write."""
import http.client
import json
import os
import re
import resource
import signal
import subprocess
import time
import urllib.parse

import cv2
import numpy as np

TOOL = os.environ["TOBRIX_TOOL"]
CAMERAS = "Serve Cam A:320x240@30:YUY2;Serve Cam B:176x144@25:RGB24"


def tool_environment():
    environment = dict(os.environ, TOBRIX_VIRTUAL_CAMERAS=CAMERAS)
    environment.pop("TOBRIX_DBG", None)
    environment.pop("LD_PRELOAD", None)
    return environment


def media_tool(tool, *arguments):
    """ffmpeg or ffprobe, quietly; its output."""
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return subprocess.run([tool, "-v", "error", *arguments], check=True, capture_output=True, stdin=subprocess.DEVNULL,
                          env=environment).stdout


def camera(name):
    """The device number `tobrix devices` gives the virtual camera."""
    listing = subprocess.run([TOOL, "devices"], check=True, capture_output=True, text=True,
                             env=tool_environment()).stdout
    for line in listing.splitlines():
        match = re.match(r"\s*(\d+)  (.*?)  \(", line)
        if match and match.group(2) == name:
            return int(match.group(1))
    raise AssertionError(f"no camera {name} in:\n{listing}")


def make_clip(path, seconds=30, size="160x120", rate=25):
    media_tool("ffmpeg", "-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}",
               "-c:v", "mpeg4", "-q:v", "2", "-g", "12", path)


def clip_frames(path, width, height):
    """FFmpeg's pictures of the clip, BGR, top row first."""
    raw = media_tool("ffmpeg", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgr24", "-")
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)


def psnr(a, b):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if error == 0 else 10 * np.log10(255 ** 2 / error)


class Serve:
    """One `tobrix serve` run; stops it at Ctrl-C on leaving."""

    def __init__(self, arguments, folder, file_size_limit=None):
        self.folder = folder

        def limit():
            if file_size_limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.process = subprocess.Popen([TOOL, "serve", "--port", "0", "--out", folder, *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=tool_environment(), preexec_fn=limit)
        self.lines = []
        self.url = None
        deadline = time.monotonic() + 20
        while self.url is None:
            line = self.process.stdout.readline()
            if not line or time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("serve printed no address: " + "".join(self.lines) + self.process.stderr.read())
            self.lines.append(line)
            match = re.match(r"serving \d+ streams? at (http://\S+)$", line.strip())
            if match:
                self.url = match.group(1)
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query).get("token", [None])[0]

    def path(self, path, token=True):
        if token and self.token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        return path

    def request(self, method, path, token=True, headers=None, body=None):
        """(status, headers, body) of one request."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=20)
        if method == "POST" and body is None:
            body = b""
        connection.request(method, self.path(path, token), body=body, headers=headers or {})
        response = connection.getresponse()
        answer = (response.status, dict(response.getheaders()), response.read())
        connection.close()
        return answer

    def status(self):
        code, _, body = self.request("GET", "/status.json")
        assert code == 200, body
        return {stream["id"]: stream for stream in json.loads(body)["streams"]}

    def wait_for(self, test, seconds=15, what="the status"):
        deadline = time.monotonic() + seconds
        while True:
            status = self.status()
            if test(status):
                return status
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} never came: {status}")
            time.sleep(0.1)

    def parts(self, path, count):
        """The first `count` parts of a Motion JPEG stream: (headers, picture) each."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=20)
        connection.request("GET", self.path(path))
        response = connection.getresponse()
        assert response.status == 200, response.read()
        assert response.getheader("Content-Type") == "multipart/x-mixed-replace; boundary=tobrixframe"
        found = []
        while len(found) < count:
            assert response.readline() == b"--tobrixframe\r\n"
            headers = {}
            while (line := response.readline()) != b"\r\n":
                name, value = line.decode().split(":", 1)
                headers[name.strip().lower()] = value.strip()
            assert headers["content-type"] == "image/jpeg"
            jpeg = response.read(int(headers["content-length"]))
            assert response.read(2) == b"\r\n"
            picture = cv2.imdecode(np.frombuffer(jpeg, np.uint8), cv2.IMREAD_COLOR)
            assert picture is not None, "a part that is no JPEG"
            found.append((headers, picture))
        connection.close()
        return found

    def stop(self):
        """Ctrl-C: the exit code, stdout and stderr."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise AssertionError("serve did not stop at Ctrl-C: " + err)
        return self.process.returncode, "".join(self.lines) + out, err

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def avi_facts(path):
    """ffprobe's codec, size and frames read of the file's video stream."""
    facts = json.loads(media_tool("ffprobe", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height,nb_read_frames", "-of", "json", path))
    return facts["streams"][0]

