"""Frames per second reading a 1080p MJPEG AVI: tobrix.Stream against
cv2.VideoCapture, in the same run.

Each side opens the file, reads every frame into a NumPy array and closes it:
tobrix as an AVI-file stream (frames decoded ahead on worker threads as they
are read in order), the same on one core, and as a media-file stream through
the filter graph (its frames as fast as they are read), OpenCV through
VideoCapture. The sides alternate in rounds with the
order rotated (ABC, BCA, CAB, ...); printed are each side's median and best
frames per second, the most threads alive at once and the threads that ran
for at least 1% of the side's wall time, and the least and median
per-round ratios of the tobrix sides' time per frame to OpenCV's and of the
AVI-file side's to its own on one core (below 1: faster), with the limit of
0.3 where there are several cores.

Usage: stream_read_bench.py [--rounds N] [--frames N]
"""
import argparse
import os
import statistics
import tempfile
import threading
import time

import cv2
import numpy as np

import tobrix

WIDTH, HEIGHT, FPS = 1920, 1080, 30


def write_clip(path, frames):
    """A detailed moving picture, so decoding costs what a camera's would."""
    rng = np.random.default_rng(1)
    base = cv2.resize(rng.integers(0, 256, (HEIGHT // 8, WIDTH // 8, 3), dtype=np.uint8), (WIDTH, HEIGHT),
                      interpolation=cv2.INTER_CUBIC)
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), FPS, (WIDTH, HEIGHT))
    for index in range(frames):
        writer.write(np.roll(base, index * 8, axis=1))
    writer.release()


class ThreadWatch:
    """Samples /proc/self/task while one side runs: threads alive at once,
    and each thread's CPU time, the sampler's own left out."""

    def __init__(self):
        self.live = 0
        self.cpu = {}
        self.started = {}
        self._stop = threading.Event()
        # A side that fails must not leave the sampler keeping the process.
        self._sampler = threading.Thread(target=self._run, daemon=True)
        self._sampler_tid = None
        self._start = time.perf_counter()
        self._sample()
        self.started = dict(self.cpu)
        self._sampler.start()

    def _sample(self):
        tasks = os.listdir("/proc/self/task")
        alive = 0
        for tid in tasks:
            if tid == self._sampler_tid:
                continue
            try:
                with open(f"/proc/self/task/{tid}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # ended since the listing
            alive += 1
            self.cpu[tid] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        self.live = max(self.live, alive)

    def _run(self):
        self._sampler_tid = str(threading.get_native_id())
        while not self._stop.wait(0.005):
            self._sample()

    def finish(self):
        self._stop.set()
        self._sampler.join()
        self._sample()
        wall = time.perf_counter() - self._start
        busy = sum(1 for tid, cpu in self.cpu.items() if cpu - self.started.get(tid, 0) >= 0.01 * wall)
        return busy, self.live


def count_frames(stream):
    return sum(1 for frame in stream if frame.image.shape == (HEIGHT, WIDTH, 3))


def read_avi_with_tobrix(path):
    with tobrix.Stream(avi=path) as stream:
        return count_frames(stream)


def read_avi_with_tobrix_on_one_core(path):
    """The AVI-file side with the reading thread (and so the frame reader
    opened on it) pinned to one core: one frame decoded at a time."""
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cores)})
    try:
        return read_avi_with_tobrix(path)
    finally:
        os.sched_setaffinity(0, cores)


def read_file_with_tobrix(path):
    with tobrix.Stream(file=path) as stream:
        return count_frames(stream)


def read_with_opencv(path):
    capture = cv2.VideoCapture(path)
    frames = 0
    while True:
        ok, image = capture.read()
        if not ok:
            break
        frames += image.shape == (HEIGHT, WIDTH, 3)
    capture.release()
    return frames


def measure(side, path, expected):
    watch = ThreadWatch()
    start = time.perf_counter()
    frames = side(path)
    seconds = time.perf_counter() - start
    busy, live = watch.finish()
    if frames == 0:
        raise SystemExit(f"{side.__name__} read no frame")
    return seconds / frames, busy, live, expected - frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--frames", type=int, default=120)
    arguments = parser.parse_args()
    sides = [("tobrix.Stream(avi=)", read_avi_with_tobrix), ("tobrix.Stream(file=)", read_file_with_tobrix),
             ("tobrix avi= one core", read_avi_with_tobrix_on_one_core), ("cv2.VideoCapture", read_with_opencv)]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "clip.avi")
        write_clip(path, arguments.frames)
        for _, side in sides:  # warm-up, not counted
            measure(side, path, arguments.frames)
        results = {name: [] for name, _ in sides}
        for round_index in range(arguments.rounds):
            order = sides[round_index % len(sides):] + sides[:round_index % len(sides)]
            for name, side in order:
                results[name].append(measure(side, path, arguments.frames))
    print(f"reading a {WIDTH}x{HEIGHT} MJPEG AVI of {arguments.frames} frames, {arguments.rounds} rounds, "
          f"{len(os.sched_getaffinity(0))} cores usable, OpenCV {cv2.__version__} "
          f"({cv2.getNumThreads()} threads in its pool)")
    for name, rounds in results.items():
        per_frame = [r[0] for r in rounds]
        print(f"  {name:22} median {1 / statistics.median(per_frame):7.1f} fps, best {1 / min(per_frame):7.1f} fps, "
              f"threads: {max(r[1] for r in rounds)} busy, {max(r[2] for r in rounds)} alive at most"
              + (f", {sum(r[3] for r in rounds)} frames missing" if any(r[3] for r in rounds) else ""))
    def compare(name, reference, limit=None):
        ratios = [ours[0] / theirs[0] for ours, theirs in zip(results[name], results[reference])]
        median = statistics.median(ratios)
        verdict = f"limit {limit:.2f}: {'met' if median <= limit else 'missed'}" if limit else \
            ("ahead" if median < 1 else "behind")
        print(f"  time per frame, {name} / {reference}: least {min(ratios):.3f}, median {median:.3f} ({verdict})")

    # Motion JPEG read in order is decoded ahead on every core: on several
    # cores the AVI-file side takes at most 0.3 of its one-core time and of
    # OpenCV's.
    several = len(os.sched_getaffinity(0)) > 1
    compare("tobrix.Stream(avi=)", "cv2.VideoCapture", 0.3 if several else None)
    compare("tobrix.Stream(file=)", "cv2.VideoCapture")
    compare("tobrix.Stream(avi=)", "tobrix avi= one core", 0.3 if several else None)

if __name__ == "__main__":
    main()
