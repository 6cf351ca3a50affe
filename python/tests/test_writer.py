# AVI recording from NumPy arrays, read back by the module and by OpenCV.
import fractions
import json
import os
import pathlib
import resource

import numpy as np
import pytest

import tobrix
from conftest import decode_with_opencv, ffmpeg_tool, pattern

WIDTH, HEIGHT = 90, 60  # rows of 270 bytes: the library pads them to 272


def psnr(a, b):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(255 ** 2 / error)


def record(path, frames, codec):
    with tobrix.Writer(path, WIDTH, HEIGHT, 25, codec=codec) as writer:
        for frame in frames:
            writer.write(frame)
    assert writer.closed


def test_uncompressed_frames_come_back_exactly(tmp_path):
    path = str(tmp_path / "raw.avi")
    frames = [pattern(index, WIDTH, HEIGHT) for index in range(6)]
    # A view with strides of its own is written as the picture it shows.
    frames[1] = np.ascontiguousarray(frames[1][:, ::-1])[:, ::-1]
    record(path, frames, None)
    with tobrix.Stream(avi=path) as stream:
        back = [frame.image for frame in stream]
    assert len(back) == len(frames)
    for written, read in zip(frames, back):
        assert np.array_equal(written, read)
    for written, read in zip(frames, decode_with_opencv(path)):
        assert np.array_equal(written, read)


@pytest.mark.parametrize("codec", ["MJPG", "mjpg"])  # codec names in any case, as the tool takes them
def test_mjpeg_frames_come_back_close(tmp_path, codec):
    path = str(tmp_path / "mjpeg.avi")
    frames = [pattern(index, WIDTH, HEIGHT) for index in range(6)]
    record(path, frames, codec)
    with tobrix.Stream(file=path) as stream:
        assert stream.format["fourcc"] == ""  # the RGB frames handed out, not the file's MJPG
        back = [frame.image for frame in stream]
    opencv = decode_with_opencv(path)
    assert len(back) == len(opencv) == len(frames)
    for written, ours, theirs in zip(frames, back, opencv):
        assert psnr(written, ours) > 30
        assert psnr(ours, theirs) > 35  # two JPEG decoders


@pytest.mark.parametrize("frame", [
    np.zeros((HEIGHT, WIDTH, 3), np.float32),
    np.zeros((HEIGHT, WIDTH, 3), np.uint16),
    np.zeros((WIDTH, HEIGHT, 3), np.uint8),
    np.zeros((HEIGHT, WIDTH, 4), np.uint8),
    np.zeros((HEIGHT, WIDTH), np.uint8),
    np.zeros(HEIGHT * WIDTH * 3, np.uint8),
], ids=["float32", "uint16", "transposed", "four-channels", "grey", "flat"])
def test_write_refuses_arrays_of_another_shape_or_type(tmp_path, frame):
    with tobrix.Writer(str(tmp_path / "x.avi"), WIDTH, HEIGHT, 25) as writer:
        with pytest.raises(ValueError, match=r"expected a uint8 array of shape \(60, 90, 3\)"):
            writer.write(frame)
        writer.write(np.zeros((HEIGHT, WIDTH, 3), np.uint8))  # the writer goes on


@pytest.mark.parametrize("arguments, error, message", [
    (("", 16, 16, 25), ValueError, "path"),
    (("{}", 0, 16, 25), ValueError, "width"),
    (("{}", 16, -2, 25), ValueError, "width"),
    (("{}", 16, 16, 0), ValueError, "fps"),
    (("{}", 16, 16, 25, "MJPEG"), ValueError, "four characters"),
    (("{}", 16, 16, 25, "ABCD"), tobrix.Error, "no ABCD compressor is installed"),
    (("{}", 333, 97, 25, "h264"), tobrix.Error, "the H264 compressor takes only even widths and heights, not 333x97"),
    (("{}.mp4", 16, 16, 25), ValueError, r"Writer writes AVI files: name the file \.avi, not \.mp4"),
    (("{}.MKV", 16, 16, 25), ValueError, r"name the file \.avi, not \.MKV"),
    (("/no/such/folder/x.avi", 16, 16, 25), tobrix.Error, "failed to open /no/such/folder/x.avi for writing"),
    (("{}\0.avi", 16, 16, 25), ValueError, "null"),
    (("{}", 30000, 30000, 25), tobrix.Error, "invalid frame size 30000 x 30000"),
])
def test_bad_writer_arguments_are_refused(tmp_path, arguments, error, message):
    path = str(tmp_path / "x.avi")
    arguments = tuple(a.replace("{}", path) if isinstance(a, str) else a for a in arguments)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(error, match=message):
        tobrix.Writer(*arguments)
    # Refused before the memory of a frame is taken (kilobytes).
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 100_000
    # A writer that never started leaves no file that readers cannot open.
    assert not os.path.exists(path)


def probe_rate(path):
    probe = ffmpeg_tool("ffprobe", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,nb_frames",
                        "-of", "json", path)
    stream = json.loads(probe)["streams"][0]
    return stream["r_frame_rate"], int(stream["nb_frames"])


@pytest.mark.parametrize("fps, rate", [
    (29.97, "30000/1001"),
    (fractions.Fraction(30000, 1001), "30000/1001"),
    (fractions.Fraction(24000, 1001), "24000/1001"),
    (23.976, "24000/1001"),
    (25, "25/1"),
    (60.0, "60/1"),
    (12.5, "25/2"),
])
@pytest.mark.parametrize("codec", [None, "FMP4"])
def test_the_rate_is_kept_as_a_fraction(tmp_path, fps, rate, codec):
    path = str(tmp_path / "rate.avi")
    with tobrix.Writer(path, 64, 48, fps, codec=codec) as writer:
        for index in range(4):
            writer.write(pattern(index, 64, 48))
    assert probe_rate(path) == (rate, 4)


@pytest.mark.parametrize("fps", [-29.97, 0.0, float("nan"), fractions.Fraction(-1, 2), True, "30"])
def test_a_rate_that_is_no_positive_number_is_refused(tmp_path, fps):
    with pytest.raises((ValueError, TypeError)):
        tobrix.Writer(str(tmp_path / "x.avi"), 16, 16, fps)


def test_a_name_that_is_no_utf8_is_written_and_read(tmp_path):
    name = os.fsencode(tmp_path) + b"/\xff clip.avi"
    frames = [pattern(index, WIDTH, HEIGHT) for index in range(3)]
    record(name, frames, "MJPG")
    # As bytes, as the text os.fsdecode makes of them, and as a path object.
    for stream in (tobrix.Stream(file=os.fsdecode(name)), tobrix.Stream(avi=pathlib.Path(os.fsdecode(name)))):
        with stream:
            assert len([frame for frame in stream]) == len(frames)


def test_a_closed_writer_refuses_frames(tmp_path):
    writer = tobrix.Writer(str(tmp_path / "x.avi"), WIDTH, HEIGHT, 25)
    writer.close()
    writer.close()
    with pytest.raises(ValueError, match="closed"):
        writer.write(np.zeros((HEIGHT, WIDTH, 3), np.uint8))


def test_writers_free_their_numbers(tmp_path):
    # More writers over time than the library has numbers.
    for index in range(40):
        record(str(tmp_path / f"{index}.avi"), [pattern(index, WIDTH, HEIGHT)], "MJPG")
    # And 32 at once.
    writers = [tobrix.Writer(str(tmp_path / f"open{index}.avi"), WIDTH, HEIGHT, 25) for index in range(32)]
    with pytest.raises(tobrix.Error, match="all 32 writers are open"):
        tobrix.Writer(str(tmp_path / "one-too-many.avi"), WIDTH, HEIGHT, 25)
    for writer in writers:
        writer.close()
