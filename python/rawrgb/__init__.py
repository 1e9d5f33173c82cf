"""rawrgb: one raw readout of the 3344 x 2484 RGGB sensor (2484 rows of 418
groups of ten bytes, eight 10-bit samples a group) into a 16-bit RGB image,
exactly as the rawrgb program converts it: dead samples (reading 0) repaired
from their same-colour row neighbours, the missing channels of every interior
pixel interpolated bilinearly, those of the border ring 0.

    import rawrgb
    image, report = rawrgb.read("exposure.raw")   # numpy uint16, (2484, 3344, 3)
    image, report = rawrgb.convert(data)          # bytes, bytearray, mmap, numpy ...
    report = rawrgb.convert_file("exposure.raw", "exposure.rgb")

Every failure raises rawrgb.Error, whose .status is the converter's status;
each kind is also the built-in exception a Python program would catch for it:
LengthError a ValueError, FileError an OSError, NoMemoryError a MemoryError,
ArgumentError a ValueError. The conversions release the GIL, so threads
convert in parallel.

This version has the converter's method only: bilinear interpolation at full
size, no white balance.
"""
import collections
import os

from . import _core

__all__ = ["convert", "convert_file", "read", "Report", "Error", "LengthError", "FileError",
           "NoMemoryError", "ArgumentError", "WIDTH", "HEIGHT", "PACKED_BYTES", "IMAGE_BYTES"]

__version__ = _core.version()
WIDTH = _core.WIDTH
HEIGHT = _core.HEIGHT
PACKED_BYTES = _core.PACKED_BYTES  # one readout
IMAGE_BYTES = _core.IMAGE_BYTES  # one image, as the converter's file holds it

Report = collections.namedtuple("Report", "red green blue total")
Report.__doc__ = """The numbers of dead samples repaired, by colour (green counts both kinds
of G site), and their total: the converter's report."""


class Error(Exception):
    """A conversion that failed. .status is the converter's status (-1 to -8,
    or -10 for an argument the call can't take); the message says what was
    wrong."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status

    def __str__(self):
        return f"{self.args[0]} (status {self.status})"


class LengthError(Error, ValueError):
    """The data or the file is not exactly one readout long (status -6)."""


class FileError(Error, OSError):
    """A file can't be opened, created, read or written (status -1, -2, -3 for an
    input whose length can't be told, -7, -8)."""


class NoMemoryError(Error, MemoryError):
    """No memory for the conversion's buffers (status -3, -4, -5)."""


class ArgumentError(Error, ValueError):
    """An argument the call can't take: no buffer, a buffer in pieces, an option
    the library does not have (status -10)."""


_WRONG_LENGTH, _INVALID_ARGUMENT, _NO_MEMORY_ROWS = -6, -10, -5


def _counts(red, green, blue):
    return Report(red, green, blue, red + green + blue)


_METHODS = {"bilinear": 0, "gradient": 1, "directional": 2}
METHODS = tuple(_METHODS)


def _options(demosaic, half, white_balance):
    """The library's options, or ArgumentError for ones it has not."""
    if demosaic not in _METHODS:
        raise ArgumentError(_INVALID_ARGUMENT, f"demosaic must be one of {', '.join(METHODS)}, not {demosaic!r}")
    if half not in (False, True):
        raise ArgumentError(_INVALID_ARGUMENT, f"half must be True or False, not {half!r}")
    if half and demosaic != "bilinear":
        raise ArgumentError(_INVALID_ARGUMENT, "half size makes each cell a pixel, with no demosaic")
    if white_balance is None:
        return _METHODS[demosaic], int(half), 0, 1.0, 1.0, 1.0
    if isinstance(white_balance, str):
        if white_balance != "auto":
            raise ArgumentError(_INVALID_ARGUMENT, f"white_balance must be None, 'auto' or three gains, "
                                f"not {white_balance!r}")
        return _METHODS[demosaic], int(half), 2, 1.0, 1.0, 1.0
    try:
        gains = [float(g) for g in white_balance]
    except (TypeError, ValueError) as e:
        raise ArgumentError(_INVALID_ARGUMENT, f"white_balance gains must be three numbers: {e}") from e
    if len(gains) != 3 or not all(0 <= g < 256 for g in gains):
        raise ArgumentError(_INVALID_ARGUMENT, f"white_balance must be three gains from 0 to below 256, "
                            f"not {white_balance!r}")
    return (_METHODS[demosaic], int(half), 1, *gains)


def _checked_out(out, half):
    """`out` as the library may write it: None, or a numpy array of uint16,
    C-contiguous and writeable, of the image's shape."""
    if out is None:
        return None
    import numpy
    shape = (HEIGHT // 2, WIDTH // 2, 3) if half else (HEIGHT, WIDTH, 3)
    if not isinstance(out, numpy.ndarray) or out.dtype != numpy.uint16 or out.shape != shape:
        raise ArgumentError(_INVALID_ARGUMENT, f"out must be a numpy array of uint16 with shape {shape}, "
                            f"not {getattr(out, 'dtype', type(out).__name__)} {getattr(out, 'shape', '')}".rstrip())
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ArgumentError(_INVALID_ARGUMENT, "out must be C-contiguous and writeable")
    return out


def convert(data, *, demosaic="bilinear", half=False, white_balance=None, out=None):
    """Converts one readout held by `data`, any object with the buffer protocol
    (bytes, bytearray, memoryview, a numpy array, an mmap) of exactly
    PACKED_BYTES in one contiguous piece.

    Returns (image, report): image a new numpy array of uint16, shape (2484,
    3344, 3), R, G, B a pixel, written by the library directly; report a Report. With `out`, a numpy
    array of uint16 of that shape, C-contiguous and writeable (one from an
    earlier call, say), the image is written into it instead and it is
    returned: converting many readouts into one array spares the memory a
    new one costs each time. A failed call leaves out's content undefined.

    demosaic: "bilinear" (the converter's image, to the bit), "gradient"
    (gradient-corrected linear) or "directional" (edge-directed, the finest).
    half: True for half size, each 2 x 2 cell one pixel, shape (1242, 1672, 3),
    with no demosaic. white_balance: None, "auto" (grey world) or three gains
    (R, G, B, each 0 to below 256), applied last, rounded and clamped. The
    report is the same whatever the options.

    Raises LengthError for any other length, ArgumentError for an object that
    is not one buffer, options it has not, or an `out` it can't write (or
    that shares memory with the data), NoMemoryError when memory runs
    out."""
    options = _options(demosaic, half, white_balance)
    out = _checked_out(out, half)
    try:
        status, image, counts = _core.convert(data, *options, out)
    except (TypeError, BufferError, ValueError) as e:
        raise ArgumentError(_INVALID_ARGUMENT, f"the data must be one contiguous buffer: {e}") from e
    except MemoryError as e:
        raise NoMemoryError(_NO_MEMORY_ROWS, f"no memory for the image ({IMAGE_BYTES} bytes)") from e
    if status == _WRONG_LENGTH:
        length = memoryview(data).nbytes
        raise LengthError(status, f"the data is {length} bytes long: a readout is {PACKED_BYTES}")
    if status != 0:
        raise _error(status, "the data")
    return image, _counts(*counts)


def read(path, *, demosaic="bilinear", half=False, white_balance=None, out=None):
    """Reads the readout file at `path` (str, bytes or os.PathLike) and converts
    it as convert() does, into `out` where it is given: returns (image,
    report).

    Raises FileError when it can't be opened or read, LengthError when it is
    not exactly one readout long."""
    _options(demosaic, half, white_balance)
    _checked_out(out, half)
    name = os.fsdecode(os.fspath(path))
    try:
        with open(path, "rb") as f:
            data = f.read(PACKED_BYTES + 1)
    except OSError as e:
        raise FileError(-1 if isinstance(e, (FileNotFoundError, IsADirectoryError, PermissionError)) else -7,
                        f"can't read {name}: {e.strerror or e}") from e
    if len(data) != PACKED_BYTES:
        longer = "longer than" if len(data) > PACKED_BYTES else f"{len(data)} bytes long:"
        raise LengthError(_WRONG_LENGTH, f"{name} is {longer} a readout ({PACKED_BYTES} bytes)")
    return convert(data, demosaic=demosaic, half=half, white_balance=white_balance, out=out)


def convert_file(input, output):
    """Converts the readout file `input` into the file `output`, created or
    replaced, with the converter's guarantees: the input is never written,
    whatever the paths; a refused run (-1, -2) changes no file; the output is
    taken for the call, so no two writers mix their images. Paths are str,
    bytes or os.PathLike.

    Returns the Report. Raises FileError (-1, -2, -7, -8, and -3 for an input
    whose length can't be told), LengthError (-6) or NoMemoryError."""
    status, counts = _core.convert_file(os.fsencode(input), os.fsencode(output))
    if status != 0:
        raise _error(status, os.fsdecode(os.fspath(input)), os.fsdecode(os.fspath(output)))
    return _counts(*counts)


def _error(status, input, output=None):
    messages = {
        -1: (FileError, f"can't open {input}"),
        -2: (FileError, f"can't create {output}: no such folder, not writable, the input itself, "
                        "a disk, or a file that another run is writing"),
        -3: (FileError, f"the length of {input} can't be told (a pipe or a device), or no memory for it"),
        -4: (NoMemoryError, "no memory for the row of samples"),
        -5: (NoMemoryError, "no memory for the rows of the image"),
        -6: (LengthError, f"{input} is not one readout long ({PACKED_BYTES} bytes)"),
        -7: (FileError, f"can't read {input} in full"),
        -8: (FileError, f"can't write {output} in full"),
        -10: (ArgumentError, "an argument the library can't take"),
    }
    kind, message = messages.get(status, (Error, "the conversion failed"))
    if status == -3 and input is not None and os.path.isfile(input):
        kind, message = NoMemoryError, f"no memory for the readout of {input}"
    return kind(status, message)
