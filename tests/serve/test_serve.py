"""`tobrix serve` with a virtual camera and a media file: its status, its
Motion JPEG streams decoded, its grab and record actions, its refusals and
its stop."""
import json
import os
import socket
import subprocess
import time

import cv2
import pytest

from serve_support import TOOL, Serve, avi_facts, camera, clip_frames, make_clip, psnr, tool_environment


@pytest.fixture()
def clip(tmp_path):
    path = str(tmp_path / "clip.mp4")
    make_clip(path)
    return path


@pytest.fixture()
def served(tmp_path, clip):
    device = camera("Serve Cam A")
    with Serve(["--device", str(device), "--file", clip], str(tmp_path / "out")) as serve:
        yield serve, device, clip


def test_status_names_every_stream_with_its_figures(served):
    serve, device, _ = served
    status = serve.wait_for(lambda s: all(stream["delivered"] > 10 for stream in s.values()), what="frames")
    assert len(status) == 2 and device in status
    cam, clip = status[device], next(stream for key, stream in status.items() if key != device)
    assert (cam["name"], cam["width"], cam["height"], cam["rate"]) == ("Serve Cam A", 320, 240, 30)
    assert (clip["name"], clip["width"], clip["height"], clip["rate"]) == ("clip.mp4", 160, 120, 25)
    for stream in (cam, clip):
        assert stream["state"] == "playing"
        assert 0 <= stream["dropped"] <= stream["delivered"] // 10
        assert stream["recording"] is None
    # Counted over a second of frames.
    later = serve.wait_for(lambda s: s[device]["measured_rate"] > 0, what="a measured rate")
    assert later[device]["measured_rate"] == pytest.approx(30, abs=4)
    assert later[device]["delivered"] > cam["delivered"]


def test_each_stream_is_a_motion_jpeg_of_its_pictures(served):
    serve, device, clip = served
    status = serve.wait_for(lambda s: len(s) == 2)
    file_id = next(key for key in status if key != device)
    parts = serve.parts(f"/stream/{device}.mjpg", 4)
    frames = [int(headers["x-frame"]) for headers, _ in parts]
    assert frames == sorted(frames) and len(set(frames)) >= 3, frames
    for headers, picture in parts:
        assert int(headers["x-stream"]) == device
        assert picture.shape == (240, 320, 3)
    # The file's pictures are the clip's frames of the numbers they carry
    # (closer to it than to its neighbours), upright and in their colours;
    # the clip's sharp edges keep a view's JPEG near 24 dB.
    reference = clip_frames(clip, 160, 120)
    for headers, picture in serve.parts(f"/stream/{file_id}.mjpg", 3):
        assert picture.shape == (120, 160, 3)
        frame = int(headers["x-frame"])
        near = range(max(0, frame - 3), frame + 4)
        assert max(near, key=lambda k: psnr(picture, reference[k])) == frame
        assert psnr(picture, reference[frame]) > 22, frame
        assert psnr(picture, reference[frame][::-1]) < 15
        assert psnr(picture, reference[frame][:, :, ::-1]) < 15


def test_one_stream_carries_every_view(served):
    serve, device, _ = served
    seen = {int(headers["x-stream"]) for headers, _ in serve.parts("/streams.mjpg", 12)}
    assert len(seen) == 2 and device in seen


def test_a_viewer_that_reads_nothing_holds_up_no_stream(served):
    serve, device, _ = served
    before = serve.wait_for(lambda s: all(stream["delivered"] > 0 for stream in s.values()))
    # A viewer that asks and never reads: its socket fills up at once.
    stalled = socket.create_connection((serve.host, serve.port))
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.sendall(f"GET {serve.path('/streams.mjpg')} HTTP/1.1\r\nHost: {serve.host}:{serve.port}\r\n\r\n".encode())
    time.sleep(2)
    after = serve.status()
    for key in before:
        # 2 s at 30 and 25 frames a second, on a loaded machine too.
        delivered = after[key]["delivered"] - before[key]["delivered"]
        assert delivered >= 30, (before, after)
        # A machine loaded by other work may make the view miss a frame.
        assert after[key]["dropped"] - before[key]["dropped"] <= delivered // 10, (before, after)
    # Other viewers still get pictures.
    assert len(serve.parts(f"/stream/{device}.mjpg", 3)) == 3
    stalled.close()


def test_grab_and_record_write_files_ffmpeg_reads(served, tmp_path):
    serve, device, clip = served
    status = serve.wait_for(lambda s: all(stream["delivered"] > 5 for stream in s.values()))
    file_id = next(key for key in status if key != device)
    code, headers, body = serve.request("POST", f"/grab/{file_id}")
    assert code == 200, body
    png = os.path.join(serve.folder, os.path.basename(json.loads(body)["file"]))
    assert png.endswith(".png") and os.path.exists(png)
    grabbed = cv2.imread(png)
    assert psnr(grabbed, clip_frames(clip, 160, 120)[int(headers["X-Frame"])]) > 40

    for key in status:
        code, _, body = serve.request("POST", f"/record/{key}/start")
        assert code == 200, body
    code, _, body = serve.request("POST", f"/record/{device}/start")
    assert code == 409 and b"already recording" in body
    recording = serve.wait_for(lambda s: all(stream["recording"] and stream["recording"]["frames"] >= 20
                                             for stream in s.values()), what="recorded frames")
    paths = {}
    for key in status:
        code, _, body = serve.request("POST", f"/record/{key}/stop")
        assert code == 200, body
        paths[key] = json.loads(body)["file"]
        assert paths[key] == recording[key]["recording"]["file"]
    assert serve.status()[device]["recording"] is None
    for key, (width, height) in {device: (320, 240), file_id: (160, 120)}.items():
        facts = avi_facts(paths[key])
        assert (facts["codec_name"], facts["width"], facts["height"]) == ("mjpeg", width, height)
        assert int(facts["nb_read_frames"]) >= 20
    code, _, body = serve.request("POST", f"/record/{device}/stop")
    assert code == 409 and b"not recording" in body


def test_wrong_requests_are_answered_with_their_status(served):
    serve, _, _ = served
    assert serve.request("GET", "/stream/31.mjpg")[0] == 404
    assert serve.request("POST", "/grab/31")[0] == 404
    assert serve.request("GET", "/grab/0")[0] == 404
    assert serve.request("GET", "/nothing")[0] == 404


def test_the_loopback_view_refuses_other_hosts_and_foreign_pages(served):
    serve, device, _ = served
    assert serve.request("GET", "/", headers={"Host": f"127.0.0.1:{serve.port}"})[0] == 200
    assert serve.request("GET", "/", headers={"Host": f"localhost:{serve.port}"})[0] == 200
    # A name that some site points at 127.0.0.1.
    assert serve.request("GET", "/status.json", headers={"Host": f"camera.example:{serve.port}"})[0] == 403
    code, _, _ = serve.request("POST", f"/record/{device}/start", headers={"Origin": "http://camera.example"})
    assert code == 403
    assert serve.status()[device]["recording"] is None


def test_ctrl_c_completes_the_recording_and_stops(served):
    serve, device, _ = served
    serve.wait_for(lambda s: s[device]["delivered"] > 0)
    code, _, body = serve.request("POST", f"/record/{device}/start")
    assert code == 200
    path = json.loads(body)["file"]
    serve.wait_for(lambda s: s[device]["recording"]["frames"] >= 10, what="recorded frames")
    # A viewer still watching does not hold up the stop.
    connection = socket.create_connection((serve.host, serve.port))
    connection.sendall(f"GET /streams.mjpg HTTP/1.1\r\nHost: 127.0.0.1:{serve.port}\r\n\r\n".encode())
    assert connection.recv(100).startswith(b"HTTP/1.1 200")
    code, out, err = serve.stop()
    assert code == 0, err
    assert out.strip().endswith("stopped"), out
    assert int(avi_facts(path)["nb_read_frames"]) >= 10
    connection.close()


def test_a_recording_the_disk_refuses_ends_with_its_reason_and_its_frames_kept(tmp_path):
    device = camera("Serve Cam A")
    with Serve(["--device", str(device)], str(tmp_path / "out"), file_size_limit=200_000) as serve:
        serve.wait_for(lambda s: s[device]["delivered"] > 0)
        code, _, body = serve.request("POST", f"/record/{device}/start")
        assert code == 200, body
        path = json.loads(body)["file"]
        status = serve.wait_for(lambda s: s[device]["recording"] is None, seconds=30, what="the end of the recording")
        assert "the disk refused frame" in status[device]["note"], status
        assert status[device]["state"] == "playing"
        frames = int(avi_facts(path)["nb_read_frames"])
        assert frames >= 5 and f"keeps {frames} frames" in status[device]["note"]
        # The next recording starts afresh.
        assert serve.request("POST", f"/record/{device}/start")[0] == 200
        code, _, err = serve.stop()
        assert code == 0, err


@pytest.mark.parametrize("token", [None, "s3cret-token"])
def test_a_view_on_an_address_needs_its_token(tmp_path, clip, token):
    arguments = ["--file", clip, "--listen", "127.0.0.1"] + (["--token", token] if token else [])
    with Serve(arguments, str(tmp_path / "out")) as serve:
        if token:
            assert serve.token == token
        else:
            assert len(serve.token) == 32
            assert any(serve.token in line and "made up" in line for line in serve.lines), serve.lines
        for method, path in (("GET", "/"), ("GET", "/status.json"), ("GET", "/stream/0.mjpg"),
                             ("GET", "/streams.mjpg"), ("POST", "/grab/0"), ("POST", "/record/0/start")):
            assert serve.request(method, path, token=False)[0] == 401, path
            assert serve.request(method, path + "?token=" + serve.token[:-1], token=False)[0] == 403, path
            assert serve.request(method, path + "?token=" + serve.token + "x", token=False)[0] == 403, path
        assert serve.request("GET", "/", token=False, headers={"Authorization": "Bearer " + serve.token})[0] == 200
        assert serve.request("GET", "/status.json")[0] == 200
        assert serve.status()[0]["recording"] is None
        assert os.listdir(serve.folder) == []
        code, _, err = serve.stop()
        assert code == 0, err


def test_options_it_refuses(tmp_path):
    for arguments, complaint in ((["--port", "70000", "--file", "x"], "--port takes a whole number"),
                                 (["--port", "8080"], "no stream"),
                                 (["--token", "", "--device", "0"], "--token needs"),
                                 (["--bogus"], "unknown option")):
        run = subprocess.run([TOOL, "serve", *arguments], capture_output=True, text=True, env=tool_environment(),
                             timeout=30)
        assert run.returncode == 2, (arguments, run.stderr)
        assert complaint in run.stderr, (arguments, run.stderr)



def test_files_play_at_their_rate_to_their_end_and_keep_their_last_picture(tmp_path):
    mp4, avi = str(tmp_path / "short.mp4"), str(tmp_path / "short.avi")
    make_clip(mp4, seconds=2)
    make_clip(avi, seconds=2)
    with Serve(["--file", mp4, "--avi", avi], str(tmp_path / "out")) as serve:
        start = time.monotonic()
        serve.wait_for(lambda s: all(stream["measured_rate"] > 0 for stream in s.values()), what="measured rates")
        status = serve.wait_for(lambda s: all(stream["state"] == "ended" for stream in s.values()), what="the ends")
        # Both took their 2 s: an AVI file too is read at its rate, not as
        # fast as its reader goes.
        assert time.monotonic() - start > 1.5
        assert [stream["delivered"] for stream in status.values()] == [50, 50]
        # The ended streams show their last frames (an AVI file's counted from 1).
        last = {int(headers["x-stream"]): int(headers["x-frame"]) for headers, _ in serve.parts("/streams.mjpg", 2)}
        assert last == {0: 49, 1: 50}
        code, _, err = serve.stop()
        assert code == 0, err
