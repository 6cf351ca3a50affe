# Streams from virtual cameras, media files and AVI files, compared with
# OpenCV's decoding of the same clip.
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import tobrix
from conftest import CLIP_FRAMES, CLIP_SIZE, ffmpeg_frames, ffmpeg_tool


def mean_difference(a, b):
    return np.abs(a.astype(np.int16) - b.astype(np.int16)).mean()


# Files that Stream(file=) refused: video after an audio stream, and the
# uncompressed AVI that a Writer without a codec writes.
@pytest.mark.parametrize("name, encoding", [
    ("audio-first.mkv", ["-map", "0:a", "-map", "1:v", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "mp2"]),
    ("audio-first.mp4", ["-map", "0:a", "-map", "1:v", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "aac"]),
    ("bgr24.avi", ["-map", "1:v", "-c:v", "rawvideo", "-pix_fmt", "bgr24"]),
])
def test_files_with_audio_first_or_uncompressed_video_play_as_ffmpeg_decodes_them(tmp_path, name, encoding):
    path = str(tmp_path / name)
    ffmpeg_tool("ffmpeg", "-f", "lavfi", "-i", "sine=duration=1.2",
                "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1.2", *encoding, path)
    expected = ffmpeg_frames(path, 176, 144)
    assert len(expected) == 30
    with tobrix.Stream(file=path) as stream:
        assert stream.format == {"width": 176, "height": 144, "fps": 25.0, "fourcc": ""}
        frames = list(stream)
    assert [frame.number for frame in frames] == list(range(30))
    for frame, reference in zip(frames, expected):
        assert np.array_equal(frame.image, reference)


def test_devices_lists_the_virtual_cameras():
    assert tobrix.devices() == ["Test Camera", "YUY2 Camera", "Slow Camera"]


@pytest.mark.parametrize("device, size", [(0, (320, 240)), (1, (160, 120))])
def test_device_stream_delivers_numbered_frames(device, size):
    with tobrix.Stream(device=device) as stream:
        assert (stream.format["width"], stream.format["height"]) == size
        frames = [stream.read() for _ in range(5)]
    assert stream.closed
    for frame in frames:
        assert frame.image.dtype == np.uint8
        assert frame.image.shape == (size[1], size[0], 3)
    numbers = [frame.number for frame in frames]
    times = [frame.time for frame in frames]
    assert numbers[0] >= 0 and numbers == sorted(set(numbers))
    assert times == sorted(set(times))
    # The pattern moves: no two frames are the same picture.
    assert not np.array_equal(frames[0].image, frames[-1].image)


def test_a_device_stream_takes_another_size_and_rate(clip):
    with tobrix.Stream(device=0) as stream, tobrix.Stream(file=clip[0]) as file:
        file.read()
        file.read()
        stream.format = {"width": 160, "height": 120, "fps": 15}
        assert (stream.format["width"], stream.format["height"], round(stream.format["fps"])) == (160, 120, 15)
        assert stream.read().image.shape == (120, 160, 3)
        # The file stream goes on where it was.
        assert file.read().number == 2
        stream.format = {"width": 320, "height": 240}  # at that size's own rate
        assert round(stream.format["fps"]) == 30
        assert stream.read().image.shape == (240, 320, 3)
        with pytest.raises(tobrix.Error, match="Failed to set stream format"):
            stream.format = {"width": 100, "height": 100}
        assert stream.read().image.shape == (240, 320, 3)  # still playing as before
        with pytest.raises(ValueError):
            stream.format = {"width": 160}
        with pytest.raises(ValueError):
            file.format = {"width": 160, "height": 120}


def test_frames_stay_valid_after_the_next_read():
    with tobrix.Stream(device=0) as stream:
        first = stream.read()
        kept = first.image.copy()
        for _ in range(4):
            stream.read()
        assert np.array_equal(first.image, kept)


def test_read_without_wait_returns_none_when_nothing_is_new():
    with tobrix.Stream(device=2) as stream:
        assert stream.read().number >= 0
        assert stream.read(wait=False) is None


def test_a_waiting_read_gives_way_to_ctrl_c():
    with tobrix.Stream(device=2) as stream:
        stream.read()
        timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                stream.read()
        finally:
            timer.cancel()
        # The stream still works after the interrupted wait.
        assert stream.read() is not None


@pytest.mark.parametrize("kind", ["file", "avi"])
def test_a_whole_clip_matches_opencv(clip, kind):
    path, expected = clip
    with tobrix.Stream(**{kind: path}) as stream:
        assert (stream.format["width"], stream.format["height"]) == CLIP_SIZE
        frames = list(stream)
        assert stream.read() is None  # the end stays the end
    assert [frame.number for frame in frames] == list(range(CLIP_FRAMES))
    for frame, reference in zip(frames, expected):
        assert frame.image.shape == reference.shape
        assert mean_difference(frame.image, reference) < 2.0


@pytest.mark.parametrize("kind", ["file", "avi"])
@pytest.mark.parametrize("position", [0, 17, CLIP_FRAMES - 1])
def test_seek_reads_the_frame_opencv_decodes_there(clip, kind, position):
    path, expected = clip
    with tobrix.Stream(**{kind: path}) as stream:
        stream.read()
        stream.read()
        stream.seek(position)
        frame = stream.read()
        rest = list(stream)
    # Each frame differs from its neighbours, so only the right one is this close.
    differences = [mean_difference(frame.image, reference) for reference in expected]
    assert int(np.argmin(differences)) == position
    assert differences[position] < 2.0
    assert len(rest) == CLIP_FRAMES - 1 - position


def test_device_and_file_streams_play_together(clip):
    path, expected = clip
    with tobrix.Stream(device=0) as camera, tobrix.Stream(file=path) as file, tobrix.Stream(avi=path) as avi:
        assert len({camera.index, file.index, avi.index}) == 3
        assert camera.read().image.shape == (240, 320, 3)
        from_file = file.read()
        assert from_file.number == 0
        assert mean_difference(from_file.image, expected[0]) < 2.0
        from_avi = avi.read()
        assert from_avi.number == 0
        assert mean_difference(from_avi.image, expected[0]) < 2.0
    # The last close emptied the graph: a stream opens afresh.
    with tobrix.Stream(file=path) as again:
        assert again.read().number == 0


def test_a_read_waiting_on_its_own_thread_outlasts_other_streams_opening_and_closing(clip):
    """Opening, moving or closing a stream stops or moves every graph stream for a moment; a read
    waiting meanwhile on another thread goes on to its stream's next frame instead of ending."""
    path, _ = clip
    with tobrix.Stream(device=2) as camera:  # the slow camera: each read waits for its frame
        frames = []
        reader = threading.Thread(target=lambda: frames.extend(camera.read() for _ in range(6)))
        reader.start()
        while reader.is_alive():
            with tobrix.Stream(file=path) as other:
                other.seek(10)
                assert other.read().number == 10
        reader.join()
    assert len(frames) == 6
    assert all(frame is not None for frame in frames)
    numbers = [frame.number for frame in frames]
    assert numbers == sorted(set(numbers))


@pytest.mark.parametrize("arguments, error", [
    ({}, ValueError),
    ({"device": 0, "file": "x.avi"}, ValueError),
    ({"device": -1}, ValueError),
    ({"device": 3}, ValueError),
    ({"device": 32}, ValueError),
    ({"file": ""}, ValueError),
    ({"file": "/no/such/clip.avi"}, FileNotFoundError),
    ({"avi": "/no/such/clip.avi"}, FileNotFoundError),
])
def test_bad_stream_arguments_are_refused(arguments, error):
    with pytest.raises(error):
        tobrix.Stream(**arguments)


def patch_avi(source, target, chunk, offset, width, height):
    """A copy of an AVI whose first `chunk` names another picture size at `offset` of its body."""
    data = bytearray(open(source, "rb").read())
    at = data.index(chunk) + 8 + offset
    data[at:at + 8] = int.to_bytes(width, 4, "little", signed=True) + int.to_bytes(height, 4, "little", signed=True)
    target.write_bytes(bytes(data))
    return str(target)


@pytest.mark.parametrize("width, height", [(640, 480), (65536, 144), (176, 2**30), (-1, 144)])
def test_an_avi_whose_main_header_lies_is_read_at_its_frames_size(clip, tmp_path, width, height):
    path, expected = clip
    lying = patch_avi(path, tmp_path / "lying.avi", b"avih", 32, width, height)
    with tobrix.Stream(avi=lying) as stream:
        assert (stream.format["width"], stream.format["height"]) == CLIP_SIZE
        frames = list(stream)
    assert len(frames) == CLIP_FRAMES
    for frame, reference in zip(frames, expected):
        assert frame.image.shape == reference.shape
        assert mean_difference(frame.image, reference) < 2.0


def test_an_avi_whose_stream_size_no_frame_can_have_is_refused(clip, tmp_path):
    path, _ = clip
    crafted = patch_avi(path, tmp_path / "crafted.avi", b"strf", 4, 176, 2**30)
    with pytest.raises(tobrix.Error, match="Unusable picture size 176 x 1073741824"):
        tobrix.Stream(avi=crafted)


@pytest.mark.parametrize("kind, message", [("file", "Failed to add source for file"),
                                           ("avi", "Failed to open avi file")])
def test_a_file_that_is_no_video_raises_the_library_message(tmp_path, kind, message):
    path = tmp_path / "text.avi"
    path.write_text("not a video\n")
    with pytest.raises(tobrix.Error, match=message):
        tobrix.Stream(**{kind: str(path)})
    # The failure left nothing open: the same index opens a real stream.
    with tobrix.Stream(device=0) as stream:
        assert stream.read() is not None


def test_a_failed_open_does_not_spoil_the_next_in_a_fresh_process(tmp_path, clip):
    # Nothing has been set up in the process before the failure, as in a
    # host's first call.
    bad = tmp_path / "text.avi"
    bad.write_text("not a video\n")
    script = f"""
import tobrix
for kind in ("file", "avi"):
    try:
        tobrix.Stream(**{{kind: {str(bad)!r}}})
    except tobrix.Error:
        pass
    else:
        raise SystemExit("a text file opened as " + kind)
    with tobrix.Stream(file={clip[0]!r}) as stream:
        assert stream.read() is not None
"""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    subprocess.run([sys.executable, "-c", script], env=environment, check=True, timeout=120)


def test_an_open_device_cannot_be_opened_twice():
    with tobrix.Stream(device=0):
        with pytest.raises(ValueError, match="already open"):
            tobrix.Stream(device=0)


def test_a_closed_stream_refuses_calls():
    stream = tobrix.Stream(device=0)
    stream.close()
    stream.close()
    for call in (stream.read, lambda: stream.seek(0)):
        with pytest.raises(ValueError, match="closed"):
            call()


@pytest.fixture(scope="module", params=["bframes.avi", "variable.mkv"])
def reordered_clip(request, tmp_path_factory):
    """100 frames of H.264 with B-frames in an AVI (no presentation times), or at a variable rate
    in an MKV; and FFmpeg's frames of it."""
    path = str(tmp_path_factory.mktemp("reordered") / request.param)
    timing = ["-r", "25"] if path.endswith(".avi") else ["-vf", "setpts=N/25/TB+trunc(N/2)/25/TB", "-fps_mode", "vfr"]
    ffmpeg_tool("ffmpeg", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "100",
                *timing, "-c:v", "libx264", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p", path)
    expected = ffmpeg_frames(path, 160, 120)
    assert len(expected) == 100
    return path, expected


def test_a_reordered_clip_plays_every_frame_then_ends_and_seeks_to_the_frame(reordered_clip):
    path, expected = reordered_clip
    with tobrix.Stream(file=path) as stream:
        frames = list(stream)
        assert [frame.number for frame in frames] == list(range(100))
        for frame, reference in zip(frames, expected):
            assert np.abs(frame.image.astype(np.int16) - reference).max() <= 2
        stream.seek(60)
        frame = stream.read()
    assert frame.number == 60
    assert np.abs(frame.image.astype(np.int16) - expected[60]).max() <= 2


def platform_host_api():
    """The platform library the module runs on, for its host calls that add and unplug cameras."""
    import ctypes
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if "libtobrixplatform" in line)
    platform = ctypes.CDLL(path)
    add = platform._Z20HostAddVirtualCameraPKc19VirtualCameraFormatPK17VirtualCameraModei
    add.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    unplug = platform._Z23HostUnplugVirtualCameraPKc
    unplug.argtypes = [ctypes.c_char_p]
    return add, unplug


def test_a_read_waiting_on_a_device_that_goes_away_raises_device_lost():
    add, unplug = platform_host_api()
    assert add(b"Vanishing Camera", 0, None, 0) == 1
    try:
        # Cameras the host registers come before those of the environment.
        assert tobrix.devices()[0] == "Vanishing Camera"
        with tobrix.Stream(device=0) as stream:
            assert stream.read() is not None
            assert stream.state == "playing"
            timer = threading.Timer(0.2, unplug, (b"Vanishing Camera",))
            timer.start()
            with pytest.raises(tobrix.DeviceLost):
                while True:
                    stream.read()
            timer.join()
            assert stream.state == "device lost"
            assert isinstance(tobrix.DeviceLost("x"), tobrix.Error)
            with pytest.raises(tobrix.DeviceLost):
                stream.read(wait=False)
    finally:
        unplug(b"Vanishing Camera")


def test_a_file_stream_that_ended_says_so(clip):
    path, _ = clip
    with tobrix.Stream(file=path) as stream:
        assert stream.state == "playing"
        while stream.read() is not None:
            pass
        assert stream.state == "ended"
    assert stream.state == "stopped"


def test_an_mjpeg_avi_read_on_every_core_gives_the_frames_of_one_core(clip):
    """Motion JPEG read in order is decoded ahead on worker threads; frames,
    numbers and seeks are those of the stream read on one core."""
    path, _ = clip
    cores = os.sched_getaffinity(0)
    if len(cores) < 3:
        pytest.skip("decoding ahead takes two workers beside the reading thread")
    os.sched_setaffinity(0, {min(cores)})
    try:
        with tobrix.Stream(avi=path) as stream:
            one_core = [stream.read().image for _ in range(CLIP_FRAMES)]
    finally:
        os.sched_setaffinity(0, cores)
    threads_before = len(os.listdir("/proc/self/task"))
    with tobrix.Stream(avi=path) as stream:
        for index in range(CLIP_FRAMES // 2):
            frame = stream.read()
            assert frame.number == index and np.array_equal(frame.image, one_core[index])
        assert len(os.listdir("/proc/self/task")) > threads_before + 1, "workers decode ahead"
        for position in (3, CLIP_FRAMES - 2, 3, 0):
            stream.seek(position)
            for index in range(position, min(position + 3, CLIP_FRAMES)):
                frame = stream.read()
                assert frame.number == index and np.array_equal(frame.image, one_core[index])
