"""Delay from a network camera's picture to the host: tobrix.Stream(url=) against cv2.VideoCapture
on the same RTSP URL, in the same run.

A GStreamer RTSP server (tests' support/rtsp_server.py --stamp) draws the time it makes each
picture into the picture itself; each side reads the stream and, as each frame reaches the host,
takes the difference from the time in its picture. Both sides use RTP over the RTSP connection
(OpenCV's FFmpeg capture is told rtsp_transport tcp). Each side opens the stream, lets the
pictures queued while it opened go by (the first --settle seconds), then measures for
--seconds; the sides alternate in rounds with the order rotated. Printed per side and codec: the
median and 90th percentile delay, frames measured per second, the most threads alive at once and
the threads that ran for at least 1% of the side's time, and the median per-round ratio of the
median delays (below 1: tobrix is quicker).

Usage: network_latency_bench.py [--rounds N] [--seconds S] [--settle S] [--size WxH] [--rate R]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.join(HERE, os.pardir, os.pardir, "python", "tests", "support")
sys.path.insert(0, HERE)
sys.path.insert(0, SERVER_DIR)
os.environ.setdefault("OPENCV_FFMPEG_CAPTURE_OPTIONS", "rtsp_transport;tcp")

import cv2  # noqa: E402

import tobrix  # noqa: E402
from rtsp_server import STAMP_BITS, read_stamp  # noqa: E402
from stream_read_bench import ThreadWatch  # noqa: E402


def delay_us(image, arrived_ns):
    return (arrived_ns // 1000 - read_stamp(image)) % (1 << STAMP_BITS)


def measure_tobrix(url, settle, seconds):
    delays = []
    with tobrix.Stream(url=url) as stream:
        start = time.monotonic()
        while time.monotonic() - start < settle + seconds:
            frame = stream.read()
            arrived = time.time_ns()
            if time.monotonic() - start >= settle:
                delays.append(delay_us(frame.image, arrived))
    return delays


def measure_opencv(url, settle, seconds):
    delays = []
    capture = cv2.VideoCapture(url, cv2.CAP_FFMPEG)
    if not capture.isOpened():
        raise SystemExit("OpenCV cannot open " + url)
    start = time.monotonic()
    while time.monotonic() - start < settle + seconds:
        ok, image = capture.read()
        arrived = time.time_ns()
        if not ok:
            raise SystemExit("OpenCV lost the stream")
        if time.monotonic() - start >= settle:
            delays.append(delay_us(image, arrived))
    capture.release()
    return delays


def measure(side, url, settle, seconds):
    watch = ThreadWatch()
    delays = side(url, settle, seconds)
    busy, live = watch.finish()
    if not delays:
        raise SystemExit(f"{side.__name__} measured no frame")
    return statistics.median(delays) / 1000, statistics.quantiles(delays, n=10)[-1] / 1000, len(delays) / seconds, \
        busy, live


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--settle", type=float, default=1.5)
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--rate", type=int, default=25)
    arguments = parser.parse_args()
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    server = subprocess.Popen([sys.executable, os.path.join(SERVER_DIR, "rtsp_server.py"), "--stamp", "--size",
                               arguments.size, "--rate", str(arguments.rate)], stdout=subprocess.PIPE, text=True,
                              env=environment)
    try:
        port = int(server.stdout.readline().split()[1])
        sides = [("tobrix.Stream(url=)", measure_tobrix), ("cv2.VideoCapture", measure_opencv)]
        print(f"delay from the server's picture to the host, {arguments.size} at {arguments.rate} fps over RTSP "
              f"(TCP), {arguments.rounds} rounds of {arguments.seconds} s, {len(os.sched_getaffinity(0))} cores usable, "
              f"OpenCV {cv2.__version__}")
        for codec in ("h264", "mjpeg"):
            url = f"rtsp://127.0.0.1:{port}/{codec}"
            results = {name: [] for name, _ in sides}
            for round_index in range(arguments.rounds):
                order = sides[round_index % 2:] + sides[:round_index % 2]
                for name, side in order:
                    results[name].append(measure(side, url, arguments.settle, arguments.seconds))
            for name, rounds in results.items():
                print(f"  {codec:5} {name:20} median {statistics.median(r[0] for r in rounds):6.1f} ms, "
                      f"90% {statistics.median(r[1] for r in rounds):6.1f} ms, "
                      f"{statistics.median(r[2] for r in rounds):5.1f} frames/s, "
                      f"threads: {max(r[3] for r in rounds)} busy, {max(r[4] for r in rounds)} alive at most")
            ratios = [ours[0] / theirs[0] for ours, theirs in zip(results[sides[0][0]], results[sides[1][0]])]
            print(f"  {codec:5} median delay, tobrix / OpenCV: least {min(ratios):.3f}, median "
                  f"{statistics.median(ratios):.3f} ({'quicker' if statistics.median(ratios) < 1 else 'slower'})")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
