# Network streams (Stream(url=...)) from servers that the tests start on the loopback interface:
# GStreamer's RTSP server library serving H.264 and Motion JPEG, and the ffmpeg tool serving
# MPEG-TS over HTTP. A network stream is live, as a device is, and connects again by itself.
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import tobrix

SERVER = os.path.join(os.path.dirname(__file__), "support", "rtsp_server.py")
RATE = 25
WIDTH, HEIGHT = 320, 240


def server_environment():
    """The servers are not ours: a sanitizer build's preloaded runtime stays out of them."""
    return {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} within {seconds} s")
        time.sleep(0.02)


def listening(port):
    """Whether a socket listens on the port, seen from /proc without connecting to it (a server of
    one client would take a probe's connection for its client)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as entries:
            for entry in entries.readlines()[1:]:
                fields = entry.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                    return True
    return False


@pytest.fixture(scope="module")
def rtsp_support():
    probe = subprocess.run([sys.executable, "-c", "import gi; gi.require_version('GstRtspServer', '1.0'); "
                            "from gi.repository import GstRtspServer"], capture_output=True,
                           env=server_environment())
    if probe.returncode != 0:
        pytest.skip("GStreamer's RTSP server library for Python is missing "
                    "(gir1.2-gst-rtsp-server-1.0, python3-gi, python3-gst-1.0)")


class RtspServer:
    def __init__(self, port=0, *arguments):
        self.process = subprocess.Popen([sys.executable, SERVER, "--port", str(port), "--rate", str(RATE),
                                         "--size", f"{WIDTH}x{HEIGHT}", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        env=server_environment())
        line = self.process.stdout.readline().split()
        assert line[:1] == ["port"], "the RTSP server did not start"
        self.port = int(line[1])

    def url(self, path, credentials=""):
        return f"rtsp://{credentials}127.0.0.1:{self.port}/{path}"

    def kill(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def rtsp_servers(rtsp_support):
    started = []

    def start(port=0, *arguments):
        started.append(RtspServer(port, *arguments))
        return started[-1]

    yield start
    for server in started:
        server.kill()


@pytest.fixture
def ts_servers():
    """ffmpeg serving `frames` frames of its test picture as H.264 in MPEG-TS over HTTP, to one
    client, at their rate; it ends the stream after the last one."""
    started = []

    def start(frames):
        port = free_port()
        started.append(subprocess.Popen(
            ["ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", f"testsrc=size={WIDTH}x{HEIGHT}:rate={RATE}",
             "-frames:v", str(frames), "-c:v", "libx264", "-tune", "zerolatency", "-g", str(RATE),
             "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts", "-listen", "1", f"http://127.0.0.1:{port}/live.ts"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=server_environment()))
        wait_for(lambda: listening(port), 10, "ffmpeg did not listen")
        return f"http://127.0.0.1:{port}/live.ts"

    yield start
    for process in started:
        process.kill()
        process.wait()


def read_until_lost(stream, limit=60):
    """The numbers of every frame read until the stream reports its loss."""
    numbers = []
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            numbers.append(stream.read().number)
        except tobrix.DeviceLost:
            return numbers
    pytest.fail("the stream was not lost")


def read_when_back(stream, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            return stream.read()
        except tobrix.DeviceLost:
            time.sleep(0.05)
    pytest.fail(f"the stream was not back within {seconds} s")


@pytest.mark.parametrize("path", ["h264", "mjpeg"])
def test_an_rtsp_stream_is_live_and_shows_the_servers_picture(rtsp_servers, path):
    server = rtsp_servers()
    with tobrix.Stream(url=server.url(path)) as stream:
        assert stream.format["width"] == WIDTH and stream.format["height"] == HEIGHT
        assert stream.fps == RATE
        assert stream.frame_count is None
        with pytest.raises(TypeError):
            len(stream)
        with pytest.raises(ValueError):
            stream.seek(0)
        frames = [stream.read() for _ in range(10)]
        assert stream.state == "playing"
    numbers = [frame.number for frame in frames]
    assert numbers == sorted(set(numbers))
    # The server's colour bars stand still (below them, its noise does not): they are as FFmpeg
    # itself decodes the stream, top row first, in BGR.
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", server.url(path),
                              "-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                             check=True, capture_output=True, env=server_environment()).stdout
    expected = np.frombuffer(decoded, np.uint8).reshape(-1, HEIGHT, WIDTH, 3)[-1]
    assert frames[-1].image.shape == expected.shape
    bars = slice(0, HEIGHT * 2 // 3)
    assert np.abs(frames[-1].image[bars].astype(np.int16) - expected[bars]).mean() < 4


def test_an_http_mpegts_stream_delivers_every_frame_then_is_lost(ts_servers):
    url = ts_servers(50)
    with tobrix.Stream(url=url) as stream:
        numbers = read_until_lost(stream)
        assert stream.state == "device lost"
    assert numbers == sorted(set(numbers))
    # Each frame the server sent came through: the last one has the number of the 50th.
    assert numbers[-1] == 49


def test_eight_network_streams_at_once_lose_no_frame(ts_servers):
    frames = 14 * RATE
    urls = [ts_servers(frames) for _ in range(8)]
    streams = [tobrix.Stream(url=url) for url in urls]
    try:
        numbers = [None] * len(streams)

        def read(index):
            numbers[index] = read_until_lost(streams[index])

        readers = [threading.Thread(target=read, args=(index,)) for index in range(len(streams))]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
    finally:
        for stream in streams:
            stream.close()
    for read_numbers in numbers:
        assert read_numbers == sorted(set(read_numbers))
        # A frame's number counts the frames the stream delivered before it, read or passed over
        # for a newer one: the last is the server's last. Each opening restarts the streams open
        # before, and a frame under way in a restart may be dropped: one an opening at most.
        assert read_numbers[-1] >= frames - 1 - len(streams)


def test_a_stream_whose_server_restarts_is_lost_then_back_and_a_stop_in_the_back_off_is_at_once(rtsp_servers):
    port = free_port()
    server = rtsp_servers(port)
    with tobrix.Stream(url=server.url("h264")) as stream:
        stream.read()
        server.kill()
        read_until_lost(stream)
        assert stream.state == "device lost"
        server = rtsp_servers(port)
        frame = read_when_back(stream, 15)
        assert frame.image.shape == (HEIGHT, WIDTH, 3)
        assert stream.state == "playing"
        server.kill()
        read_until_lost(stream)
        # Attempts come 0.25, 0.5, 1 and 2 s apart: 4 s on, the stream waits 4 s for its next.
        time.sleep(4)
        started = time.monotonic()
        stream.close()
        assert time.monotonic() - started < 2


def test_a_stop_ends_a_read_from_a_server_gone_silent(rtsp_servers):
    server = rtsp_servers()
    stream = tobrix.Stream(url=server.url("h264"))
    stream.read()
    # The server keeps the connection but sends nothing: a read blocks until its 5 s timeout,
    # unless the stop interrupts it.
    server.process.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.5)
        started = time.monotonic()
        stream.close()
        assert time.monotonic() - started < 2.5
    finally:
        server.process.send_signal(signal.SIGCONT)


def test_a_closed_port_and_a_silent_server_fail_to_open():
    with pytest.raises(tobrix.Error, match="cannot open rtsp://127.0.0.1"):
        tobrix.Stream(url=f"rtsp://127.0.0.1:{free_port()}/none")
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        with pytest.raises(tobrix.Error):
            tobrix.Stream(url=f"rtsp://127.0.0.1:{silent.getsockname()[1]}/none")


def test_a_file_named_like_a_scheme_is_a_file(tmp_path):
    path = tmp_path / "rtsp_x.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4",
                    str(path)], check=True, env=server_environment())
    with tobrix.Stream(file=str(path)) as stream:
        assert stream.frame_count == 10
    with pytest.raises(ValueError, match="no network stream"):
        tobrix.Stream(url=str(path))


CREDENTIALS_SCRIPT = """
import sys, time, tobrix
stream = tobrix.Stream(url=sys.argv[1])
stream.read()
print("reading", flush=True)
sys.stdin.readline()  # the server is gone
while True:
    try:
        stream.read()
    except tobrix.DeviceLost as lost:
        print(lost, flush=True)
        break
time.sleep(1)  # attempts to connect again
stream.close()
try:
    tobrix.Stream(url=sys.argv[2])
except tobrix.Error as error:
    print(error, flush=True)
"""


def test_credentials_never_appear_in_the_log_errors_or_the_tools_output(rtsp_servers, tmp_path):
    server = rtsp_servers()
    log = tmp_path / "library.log"
    closed = f"rtsp://viewer:hunter2@127.0.0.1:{free_port()}/none"
    script = subprocess.Popen([sys.executable, "-c", CREDENTIALS_SCRIPT, server.url("h264", "viewer:hunter2@"), closed],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env={**os.environ, "TOBRIX_DBG": str(log)})
    assert script.stdout.readline().strip() == "reading"
    server.kill()
    output, _ = script.communicate("gone\n", timeout=60)
    assert script.returncode == 0, output
    text = log.read_text()
    assert "network source: lost rtsp://***@127.0.0.1" in text
    assert "attempt 1 to reconnect to rtsp://***@127.0.0.1" in text
    assert f"cannot open rtsp://***@127.0.0.1:{closed.rsplit(':', 1)[1].split('/')[0]}/none" in output
    tool = os.path.join(os.path.dirname(tobrix.__file__), os.pardir, "tools", "tobrix")
    grab = subprocess.run([tool, "grab", "--url", closed, str(tmp_path / "out.png")], capture_output=True, text=True)
    assert grab.returncode != 0
    assert "rtsp://***@127.0.0.1" in grab.stderr
    for shown in (text, output, grab.stdout, grab.stderr):
        assert "hunter2" not in shown and "viewer" not in shown
