"""Frames from video input devices, media files and AVI files as NumPy arrays, and AVI recording."""

from fractions import Fraction
from os import PathLike
from types import TracebackType
from typing import Iterator, Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

class Error(RuntimeError):
    """A library call failed; the text carries the library's log of the call."""

class DeviceLost(Error):
    """A device stream's device went away."""

class Format(TypedDict):
    width: int
    height: int
    fps: Optional[Fraction]
    fourcc: str

def devices() -> list[str]:
    """The names of the video input devices, in device-number order."""

class Frame:
    @property
    def image(self) -> npt.NDArray[np.uint8]:
        """uint8 array (height, width, 3), top row first, BGR."""
    @property
    def number(self) -> int:
        """The frame's number from 0."""
    @property
    def time(self) -> float:
        """The frame's sample time in seconds (0 for an AVI file)."""

class Stream:
    def __init__(
        self,
        *,
        device: Optional[int] = None,
        file: Optional[_Path] = None,
        avi: Optional[_Path] = None,
        url: Optional[str] = None,
        realtime: bool = False,
        video_stream: Optional[int] = None,
    ) -> None: ...
    def read(self, wait: bool = True) -> Optional[Frame]: ...
    def seek(self, frame: int) -> None: ...
    @property
    def rate(self) -> float: ...
    @rate.setter
    def rate(self, rate: float) -> None: ...
    @property
    def realtime(self) -> bool: ...
    @property
    def state(self) -> str:
        """"stopped", "playing", "ended", "device lost" or "failed"."""
    @property
    def format(self) -> Format: ...
    @format.setter
    def format(self, format: dict[str, Union[int, float, Fraction]]) -> None: ...
    @property
    def fps(self) -> Optional[Fraction]: ...
    @property
    def frame_count(self) -> Optional[int]: ...
    @property
    def position(self) -> int: ...
    @property
    def index(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Frame]: ...
    def __next__(self) -> Frame: ...
    def __enter__(self) -> "Stream": ...
    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...

class Writer:
    def __init__(self, path: _Path, width: int, height: int, fps: Union[int, float, Fraction], codec: Optional[str] = "MJPG") -> None: ...
    def write(self, frame: npt.NDArray[np.uint8]) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Writer": ...
    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...
