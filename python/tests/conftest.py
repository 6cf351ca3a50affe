# Fixtures of the Python module's tests: virtual cameras, and an MJPEG AVI
# clip made by OpenCV's writer together with OpenCV's decoding of it.
import os
import subprocess

import pytest

# Device 0: RGB24 at 30 fps, or 15 at a smaller size; device 1: YUY2; device 2 delivers a frame a
# second, for waits that must give way to signals.
os.environ["TOBRIX_VIRTUAL_CAMERAS"] = "Test Camera:320x240@30,160x120@15;YUY2 Camera:160x120@30:YUY2;Slow Camera:160x120@1"

import cv2  # noqa: E402
import numpy as np  # noqa: E402

CLIP_FRAMES = 40
CLIP_SIZE = (176, 144)  # width * 3 is no multiple of 4: rows are padded in the library's pictures


def ffmpeg_tool(tool, *arguments):
    """Runs the ffmpeg or ffprobe tool quietly and gives its output. A sanitizer build preloads its
    runtime for our module; the tool is not ours and runs without it."""
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return subprocess.run([tool, "-v", "error", *arguments], check=True, capture_output=True,
                          stdin=subprocess.DEVNULL, env=environment).stdout


def ffmpeg_frames(path, width, height):
    """FFmpeg's own decoding of the file: every frame in presentation order, BGR, top row first."""
    raw = ffmpeg_tool("ffmpeg", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-")
    return list(np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3))


def decode_with_opencv(path):
    capture = cv2.VideoCapture(path)
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            return frames
        frames.append(frame)


def pattern(index, width, height):
    """Frame `index` of a gradient with a bar that moves on every frame."""
    picture = np.empty((height, width, 3), np.uint8)
    picture[:, :, 0] = np.linspace(0, 255, width, dtype=np.uint8)[None, :]
    picture[:, :, 1] = np.linspace(0, 255, height, dtype=np.uint8)[:, None]
    picture[:, :, 2] = index * 5
    bar = index * 4 % (width - 8)
    picture[:, bar:bar + 8] = 255
    return picture


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """An MJPEG AVI of a moving pattern, and OpenCV's frames of it."""
    path = str(tmp_path_factory.mktemp("clip") / "clip.avi")
    width, height = CLIP_SIZE
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), 25, CLIP_SIZE)
    for index in range(CLIP_FRAMES):
        writer.write(pattern(index, width, height))
    writer.release()
    frames = decode_with_opencv(path)
    assert len(frames) == CLIP_FRAMES
    return path, frames
