import os
from typing import Iterable, NamedTuple, Optional, SupportsIndex, Union

import numpy
import numpy.typing

__version__: str
WIDTH: int
HEIGHT: int
PACKED_BYTES: int
IMAGE_BYTES: int

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# True or False: a bool, a numpy.bool_, or 0 or 1 of any integer type.
_Flag = Union[bool, numpy.bool_, SupportsIndex]

class Defects(NamedTuple):
    red: int
    green: int
    blue: int
    total: int

class Report(NamedTuple):
    red: int
    green: int
    blue: int
    total: int
    # The defect repairs of a calibrated conversion (not one of the tuple's
    # four numbers).
    @property
    def defects(self) -> Defects: ...

# A master: an array (2484, 3344), or a FITS file's path.
_Master = Union[numpy.typing.ArrayLike, _Path]

class Calibration:
    def __init__(self, bias: Optional[_Master] = None, dark: Optional[_Master] = None,
                 flat: Optional[_Master] = None,
                 defects: Optional[Union[numpy.typing.ArrayLike, _Path]] = None) -> None: ...

# Each class's statuses come from the library's table (its docstring lists
# them); .status is the library's status.
class Error(Exception):
    status: int
    def __init__(self, status: int, message: str) -> None: ...

class LengthError(Error, ValueError): ...
class FileError(Error, OSError): ...
class NoMemoryError(Error, MemoryError): ...
class ArgumentError(Error, ValueError): ...
class ArgumentTypeError(ArgumentError, TypeError): ...
class PathError(FileError, ValueError): ...

# The library's methods, in its table's order; the first is the default.
METHODS: tuple[str, ...]
# The most threads a conversion takes.
THREADS_MAX: int

def convert(data: object, *, demosaic: str = ..., half: _Flag = False,
            white_balance: Optional[object] = None,
            out: Optional[numpy.typing.NDArray[numpy.uint16]] = None,
            threads: Optional[SupportsIndex] = None,
            calibration: Optional[Calibration] = None) -> tuple[numpy.typing.NDArray[numpy.uint16], Report]: ...
def read(path: _Path, *, demosaic: str = ..., half: _Flag = False,
         white_balance: Optional[object] = None,
         out: Optional[numpy.typing.NDArray[numpy.uint16]] = None,
         threads: Optional[SupportsIndex] = None,
         calibration: Optional[Calibration] = None) -> tuple[numpy.typing.NDArray[numpy.uint16], Report]: ...
# Each site's colour in the mosaic's 2 x 2 cell: 0 red, 1 green, 2 blue.
CFA: numpy.typing.NDArray[numpy.uint8]

def mosaic(data: object, *, repaired: _Flag = False, bits: Optional[SupportsIndex] = None,
           calibration: Optional[Calibration] = None) -> numpy.typing.NDArray[numpy.uint16]: ...
def read_mosaic(path: _Path, *, repaired: _Flag = False, bits: Optional[SupportsIndex] = None,
                calibration: Optional[Calibration] = None) -> numpy.typing.NDArray[numpy.uint16]: ...
def convert_file(input: _Path, output: _Path) -> Report: ...

# The ways stack() combines frames, in the library's table's order.
STACK_METHODS: tuple[str, ...]

def stack(paths: Iterable[_Path], *, calibration: Optional[Calibration] = None, method: str = "winsorized",
          reject: tuple[float, float] = (3, 3),
          threads: Optional[SupportsIndex] = None) -> numpy.typing.NDArray[numpy.uint16]: ...
def develop(mosaic: numpy.typing.NDArray[numpy.uint16], *, demosaic: str = "ri", half: _Flag = False,
            white_balance: Optional[object] = None,
            out: Optional[numpy.typing.NDArray[numpy.uint16]] = None,
            threads: Optional[SupportsIndex] = None,
            calibration: Optional[Calibration] = None) -> tuple[numpy.typing.NDArray[numpy.uint16], Report]: ...
