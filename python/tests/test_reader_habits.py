# What Python users expect of a video reader, checked against OpenCV's
# VideoCapture on the same files: exact rates, lengths and positions,
# numbering from 0, independent streams, pacing only when asked for, and
# FFmpeg's own complaints kept off the host's stderr.
import ast
import os
import subprocess
import sys
import time
from fractions import Fraction

import cv2
import numpy as np
import pytest

import tobrix
from conftest import CLIP_FRAMES, decode_with_opencv, ffmpeg_tool


def make_clip(path, rate, frames, codec="mpeg4", size="176x144"):
    ffmpeg_tool("ffmpeg", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}",
                "-frames:v", str(frames), "-c:v", codec, "-q:v", "3", str(path))
    return str(path)


def nearest(image, references):
    differences = [np.abs(image.astype(np.int16) - reference).mean() for reference in references]
    return int(np.argmin(differences))


@pytest.fixture(scope="module")
def ntsc_clip(tmp_path_factory):
    """60 frames of MPEG-4 in an MP4 at 30000/1001, and OpenCV's frames of it."""
    path = make_clip(tmp_path_factory.mktemp("ntsc") / "ntsc.mp4", "30000/1001", 60)
    return path, decode_with_opencv(path)


@pytest.mark.parametrize("kind, clip_name", [("file", "ntsc"), ("file", "mjpeg"), ("avi", "mjpeg")])
def test_rate_length_position_and_numbers_are_those_opencv_reports(ntsc_clip, clip, kind, clip_name):
    path, expected = ntsc_clip if clip_name == "ntsc" else clip
    capture = cv2.VideoCapture(path)
    with tobrix.Stream(**{kind: path}) as stream:
        exact = Fraction(30000, 1001) if clip_name == "ntsc" else Fraction(25)
        assert stream.fps == exact and stream.format["fps"] == exact
        assert isinstance(stream.fps, Fraction)
        assert float(stream.fps) == pytest.approx(capture.get(cv2.CAP_PROP_FPS), rel=1e-9)
        assert len(stream) == stream.frame_count == int(capture.get(cv2.CAP_PROP_FRAME_COUNT)) == len(expected)
        for _ in range(3):
            assert stream.position == int(capture.get(cv2.CAP_PROP_POS_FRAMES))
            frame = stream.read()
            ok, reference = capture.read()
            assert ok and frame.number == stream.position - 1
            assert np.abs(frame.image.astype(np.int16) - reference).mean() < 2.0
        stream.seek(20)
        capture.set(cv2.CAP_PROP_POS_FRAMES, 20)
        assert stream.position == int(capture.get(cv2.CAP_PROP_POS_FRAMES)) == 20
        assert stream.read().number == 20
        with pytest.raises(ValueError):
            stream.seek(len(stream) + 1)


def test_a_device_counts_its_frames_from_0_and_has_no_length():
    with tobrix.Stream(device=0) as stream:
        first = stream.read()
        assert first.number >= 0 and stream.position == first.number + 1
        assert stream.fps == 30 and stream.frame_count is None
        with pytest.raises(TypeError):
            len(stream)
        with pytest.raises(ValueError):
            stream.seek(0)
        with pytest.raises(ValueError):
            tobrix.Stream(device=1, realtime=True)


def test_the_first_frame_a_device_delivers_is_number_0():
    # The slow camera's first frame comes a second after it starts: the one
    # read is the first it delivered.
    with tobrix.Stream(device=2) as stream:
        assert stream.read().number == 0


def test_streams_go_on_where_their_users_left_them(clip, ntsc_clip):
    path, expected = clip
    other_path, other_expected = ntsc_clip
    with tobrix.Stream(file=path) as first, tobrix.Stream(avi=path) as avi:
        for _ in range(10):
            first.read()
        for _ in range(4):
            avi.read()
        # Opening another stream restarts the library's graph; the open
        # streams go on with their next frame.
        with tobrix.Stream(file=other_path) as second:
            frame = first.read()
            assert frame.number == 10 and nearest(frame.image, expected) == 10
            frame = avi.read()
            assert frame.number == 4 and nearest(frame.image, expected) == 4
            assert second.read().number == 0
            # Seeking one moves none of the others.
            second.seek(30)
            frame = second.read()
            assert frame.number == 30 and nearest(frame.image, other_expected) == 30
            frame = first.read()
            assert frame.number == 11 and nearest(frame.image, expected) == 11
            assert avi.read().number == 5
            first.seek(2)
            assert first.read().number == 2
            assert second.read().number == 31
        # Closing one moves none of the others either.
        frame = first.read()
        assert frame.number == 3 and nearest(frame.image, expected) == 3
        assert avi.read().number == 6


def test_a_file_plays_as_fast_as_it_is_read(tmp_path):
    # 30 frames a ten seconds apart: five minutes of video.
    path = make_clip(tmp_path / "slow.mp4", "1/10", 30)
    started = time.monotonic()
    with tobrix.Stream(file=path) as stream:
        assert stream.fps == Fraction(1, 10) and not stream.realtime
        assert [frame.number for frame in stream] == list(range(30))
        # Pacing is for realtime streams only.
        with pytest.raises(ValueError, match="realtime"):
            stream.rate = 2.0
    assert time.monotonic() - started < 60


@pytest.mark.parametrize("kind", ["file", "avi"])
def test_realtime_paces_a_file_to_its_frame_times_times_its_rate(clip, kind):
    path, _ = clip  # 25 frames a second
    with tobrix.Stream(**{kind: path}, realtime=True) as stream:
        assert stream.realtime and stream.rate == 1.0

        def seconds(frame):
            # A media file's frames carry their times; an AVI file's frames
            # carry 0 and are a frame period apart.
            return frame.time if kind == "file" else float(frame.number / stream.fps)

        def paced(reads):
            """Wall and stream seconds from the frame the pace starts from to `reads` frames later."""
            started = time.monotonic()
            origin = stream.read()
            for _ in range(reads):
                last = stream.read()
            return time.monotonic() - started, seconds(last) - seconds(origin)

        # No frame comes before its time, however loaded the machine: an
        # unpaced stream hands these out at once.
        wall, span = paced(10)
        assert span == pytest.approx(10 / 25)
        assert wall >= span
        stream.rate = 20.0
        wall, span = paced(25)
        assert span == pytest.approx(25 / 25)
        assert wall >= span / 20
        # At the rate of 1 these reads would take the whole span; half of it
        # leaves a loaded machine room nine times the paced time.
        assert wall < span / 2
        with pytest.raises(ValueError):
            stream.rate = 0


def test_the_version_is_the_librarys():
    assert isinstance(tobrix.__version__, str)
    major, minor = (int(part) for part in tobrix.__version__.split("."))
    assert (major, minor) >= (1, 2)


def test_ffmpegs_complaints_go_to_the_library_log_not_stderr(tmp_path):
    clean = make_clip(tmp_path / "clean.avi", 25, 50)
    data = bytearray(open(clean, "rb").read())
    movi = data.index(b"movi")
    for at in range(movi + 3000, len(data) - 2000, 97):
        data[at] = 0xFF
    damaged = tmp_path / "damaged.avi"
    damaged.write_bytes(bytes(data))
    log = tmp_path / "dbg.txt"
    script = f"import tobrix\nwith tobrix.Stream(file={str(damaged)!r}) as s:\n    list(s)\n"
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env={**os.environ, "TOBRIX_DBG": str(log)}, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    text = log.read_text()
    assert "Marker bit missing" in text or "concealing" in text or "error" in text.lower()
    assert any(line.startswith("[") for line in text.splitlines())


def stub_names(node):
    names = set()
    for item in node.body:
        if isinstance(item, (ast.FunctionDef, ast.ClassDef)):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            names.add(item.target.id)
    return {name for name in names if not name.startswith("_") or name in ("__version__", "__len__", "__iter__",
                                                                            "__next__", "__enter__", "__exit__")}


def test_the_type_stub_beside_the_module_names_what_the_module_has():
    stub_path = os.path.join(os.path.dirname(tobrix.__file__), "tobrix.pyi")
    tree = ast.parse(open(stub_path).read())
    classes = {item.name: item for item in tree.body if isinstance(item, ast.ClassDef)}
    public = {name for name in dir(tobrix) if not name.startswith("_")} | {"__version__"}
    assert stub_names(tree) - {"Format"} == public
    for name in ("Frame", "Stream", "Writer"):
        runtime = {member for member in dir(getattr(tobrix, name)) if not member.startswith("_")}
        assert stub_names(classes[name]) - {"__init__", "__len__", "__iter__", "__next__", "__enter__",
                                            "__exit__"} == runtime, name


def test_video_stream_plays_that_stream_of_a_file_with_several(tmp_path):
    first = make_clip(tmp_path / "first.mkv", 25, 50, size="160x120")
    second = make_clip(tmp_path / "second.mkv", "30000/1001", 60, size="176x144")
    multi = str(tmp_path / "multi.mkv")
    ffmpeg_tool("ffmpeg", "-f", "lavfi", "-i", "sine=duration=2", "-i", first,
                "-i", second, "-map", "0:a", "-map", "1:v", "-map", "2:v", "-c:v", "copy", "-c:a", "mp2", multi)
    expected = decode_with_opencv(second)
    with tobrix.Stream(file=multi, video_stream=2) as chosen, tobrix.Stream(file=multi) as default:
        assert (chosen.format["width"], chosen.format["height"], chosen.fps, len(chosen)) == \
            (176, 144, Fraction(30000, 1001), 60)
        assert (default.format["width"], default.fps, len(default)) == (160, 25, 50)
        chosen.seek(45)
        frame = chosen.read()
        assert frame.number == 45 and nearest(frame.image, expected) == 45
    with pytest.raises(tobrix.Error):
        tobrix.Stream(file=multi, video_stream=0)  # the audio stream
    with pytest.raises(ValueError):
        tobrix.Stream(avi=first, video_stream=1)


def test_a_device_keeps_its_numbering_while_file_streams_move(ntsc_clip):
    path, expected = ntsc_clip
    with tobrix.Stream(file=path) as file:
        for _ in range(20):
            file.read()
        # Opening the device restarts the file, which goes on where it was.
        with tobrix.Stream(device=0) as camera:
            frame = file.read()
            assert frame.number == 20 and nearest(frame.image, expected) == 20
            first = camera.read().number
            assert first < 15
            file.seek(55)
            assert file.read().number == 55
            # A move of the library's streams is no jump in the device's count.
            assert first < camera.read().number < first + 15
