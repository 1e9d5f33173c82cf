"""rawrgb: one raw readout of the 3344 x 2484 RGGB sensor (2484 rows of 418
groups of ten bytes, eight 10-bit samples a group) into a 16-bit RGB image,
a NumPy array that the library writes directly. By default the image is
exactly the rawrgb program's: dead samples (reading 0) repaired from their
same-colour row neighbours, the missing channels of every interior pixel
interpolated bilinearly, those of the border ring 0.

    import rawrgb
    image, report = rawrgb.read("exposure.raw")   # numpy uint16, (2484, 3344, 3)
    image, report = rawrgb.convert(data)          # bytes, bytearray, mmap, numpy ...
    image, report = rawrgb.convert(data, demosaic="directional", white_balance="auto")
    cal = rawrgb.Calibration(dark=dark, flat=flat, defects=sites)  # once, for many
    image, report = rawrgb.read("light.raw", calibration=cal)   # report.defects
    report = rawrgb.convert_file("exposure.raw", "exposure.rgb")
    readings = rawrgb.read_mosaic("exposure.raw")  # numpy uint16, (2484, 3344): 0 ... 1023
    rawrgb.CFA                                      # each site's colour in its 2 x 2 cell
    stacked = rawrgb.stack(paths, calibration=cal)  # numpy uint16, (2484, 3344): the frames combined

convert and read also give finer pictures: demosaic, one of METHODS (listed
below; the first, the default, is the converter's); half=True, each 2 x 2
cell one pixel, with no demosaic; white_balance, "auto" (grey world) or three
gains, applied last. Every option starts from the same repaired samples, so
the report is the same whatever the options. convert_file writes the
converter's own file. mosaic and read_mosaic give the readings themselves,
one a site, as read or repaired. stack combines many readouts site by site
(median, mean, sigma or winsorized clipping: STACK_METHODS) into one mosaic
at the 16-bit scale, as rawrgb-stack does.

Every failure raises rawrgb.Error, whose .status is the library's status;
each kind is also the built-in exception a Python program would catch for it:
LengthError a ValueError, FileError an OSError, NoMemoryError a MemoryError,
ArgumentError a ValueError. The conversions release the GIL, so threads
convert in parallel.

The methods, the statuses and their messages are the library's own table
(rawrgb.h's rawrgb_method_name, rawrgb_status_message), and so are the
checks of the options.
"""
import collections
import operator
import os
import uuid

# NumPy before the extension, whose start needs it: without NumPy, the last
# line of the failed import says what to install (the extension's own
# failure would be "initialization failed", NumPy named only above it).
try:
    import numpy
except ModuleNotFoundError as e:
    if e.name != "numpy":  # NumPy there, but failing: its own error says why
        raise
    raise ModuleNotFoundError("rawrgb needs NumPy: pip install numpy, or apt-get install python3-numpy",
                              name=e.name) from None

from . import _core

__all__ = ["convert", "convert_file", "read", "mosaic", "read_mosaic", "CFA", "Report", "Defects", "Calibration",
           "Error", "LengthError",
           "FileError", "NoMemoryError", "ArgumentError", "ArgumentTypeError", "PathError", "METHODS", "THREADS_MAX",
           "stack", "STACK_METHODS", "develop",
           "WIDTH", "HEIGHT", "PACKED_BYTES", "IMAGE_BYTES"]

__version__ = _core.version()
WIDTH = _core.WIDTH
HEIGHT = _core.HEIGHT
PACKED_BYTES = _core.PACKED_BYTES  # one readout
THREADS_MAX = _core.THREADS_MAX  # the most threads a conversion takes
IMAGE_BYTES = _core.IMAGE_BYTES  # one image, as the converter's file holds it

Defects = collections.namedtuple("Defects", "red green blue total")
Defects.__doc__ = """The defect sites of a calibration repaired, by colour, and their total:
apart from the dead samples (a defect site that reads 0 is a dead sample
only)."""


class Report(collections.namedtuple("Report", "red green blue total")):
    """The numbers of dead samples repaired, by colour (green counts both kinds
    of G site), and their total: the converter's report, the same four numbers
    with or without a calibration. .defects is a Defects: the defect repairs
    of a calibrated conversion, apart from them (all 0 without one)."""

    def __new__(cls, red, green, blue, total, defects=None):
        report = super().__new__(cls, red, green, blue, total)
        report.defects = defects if defects is not None else Defects(0, 0, 0, 0)
        return report

    def __getnewargs__(self):
        return (*self, self.defects)

# The library's table: the statuses from 0 down, the methods and the
# white-balance modes in their numbers' order.
_Status = collections.namedtuple("_Status", "number name kind message")
_STATUSES = {row[0]: _Status(*row) for row in _core.STATUSES}
_STATUS_NAMED = {status.name: status for status in _STATUSES.values()}
_METHOD = {name: number for number, (name, _) in enumerate(_core.METHODS)}
METHODS = tuple(_METHOD)
_STACK_METHOD = {name: number for number, (name, _) in enumerate(_core.STACK_METHODS)}
STACK_METHODS = tuple(_STACK_METHOD)  # the ways stack() combines frames
# The modes given as a word: not the default (None) nor three gains.
_WHITE_BALANCE_WORDS = {name: number for number, name in enumerate(_core.WHITE_BALANCES)
                        if number not in (_core.WB_NONE, _core.WB_GAINS)}


class Error(Exception):
    """A conversion that failed. .status is the library's status (one of the
    converter's, or RAWRGB_INVALID_ARGUMENT for an argument the call can't
    take); the message says what was wrong."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status

    def __str__(self):
        return f"{self.args[0]} (status {self.status})"

    def __reduce__(self):
        # Pickled as its status and message: from a Dask worker, say.
        return type(self), (self.status, self.args[0]), self.__dict__


class LengthError(Error, ValueError):
    """The data or the file is not exactly one readout long."""


class FileError(Error, OSError):
    """A file can't be opened, created, read or written."""


class NoMemoryError(Error, MemoryError):
    """No memory for the conversion's buffers."""


class ArgumentError(Error, ValueError):
    """An argument the call can't take: no buffer, a buffer in pieces, an option
    the library does not have."""


class ArgumentTypeError(ArgumentError, TypeError):
    """An argument of a type the call can't take (a list for a method's
    name, say): an ArgumentError that is also a TypeError."""


class PathError(FileError, ValueError):
    """A path that names no file: one with a NUL byte, which the system would
    cut short there. Refused before anything is opened; a FileError that is
    also a ValueError."""


# Each kind of failure in the table raised as its class; a kind without one
# (the converter's "report") as Error itself. A kind "A or B" is either, as
# the call tells them apart.
_CLASSES = {"length": LengthError, "file": FileError, "memory": NoMemoryError, "argument": ArgumentError}


def _class_of(kind, input=None):
    if kind == "memory or file":
        # No memory for the readout of a regular file, or an input (a pipe, a
        # device) whose length can't be told.
        kind = "memory" if input is not None and os.path.isfile(input) else "file"
    return _CLASSES.get(kind, Error)


def _document_statuses():
    """Each class's statuses, from the table, at the end of its docstring."""
    failures = [s for s in _STATUSES.values() if s.kind != "ok"]
    for kind, cls in _CLASSES.items():
        lines = [f"    {s.number} {s.name}: {s.message}" for s in failures if kind in s.kind.split(" or ")]
        cls.__doc__ += "\n\n    Its statuses:\n" + "\n".join(lines)
    Error.__doc__ += "\n\n    The statuses:\n" + "\n".join(
        f"    {s.number} {s.name}: {s.message}" for s in failures)


_document_statuses()
__doc__ += "\nThe methods (METHODS):\n" + "".join(f"    {name}: {description}\n"
                                                 for name, description in _core.METHODS)
__doc__ += "\nThe ways of combining a stack (STACK_METHODS):\n" + "".join(
    f"    {name}: {description}\n" for name, description in _core.STACK_METHODS)


def _failure(name, message, cls=None):
    """The exception of the status the library calls `name`, of its kind (or
    of `cls`)."""
    status = _STATUS_NAMED[name]
    return (cls or _class_of(status.kind))(status.number, message)


def _path(path, status_name):
    """A path (str, bytes or os.PathLike) as the file system's bytes; one with
    a NUL byte is refused with the status of a path that can't be opened."""
    try:
        encoded = os.fsencode(path)
    except TypeError as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"a path must be str, bytes or os.PathLike, not "
                       f"{type(path).__name__}", ArgumentTypeError) from e
    if b"\0" in encoded:
        raise _failure(status_name, f"{os.fsdecode(encoded)!r} holds a NUL byte: it names no file", PathError)
    return encoded


def _counts(red, green, blue, defects=(0, 0, 0)):
    return Report(red, green, blue, red + green + blue, Defects(*defects, sum(defects)))


class Calibration:
    """A calibration made once from a camera's masters and defect map, and
    given to read(), convert(), mosaic() and rawrgb.dask.stack() as
    calibration=: shared, read only, by any number of calls and threads.

    bias, dark, flat: None, or arrays of shape (2484, 3344) (HEIGHT, WIDTH),
    row 0 the top row, at the 16-bit scale (64 is one reading), each taken
    as float32 and all finite: the master bias; the master dark (with the
    bias given too, a dark made with the bias taken out, and both are
    subtracted; alone, a dark with the bias in it); the master flat,
    normalised to a mean of 1. defects: None, or the defect sites, pairs
    (x, y) (column, row) in any order. Each may also be a path: a FITS
    master (read with astropy, as rawrgb-export reads it: its rows bottom-up
    unless ROWORDER = 'TOP-DOWN', an IMAGETYP that names its kind, a dark
    with BIASSUB = T only with its bias and one without only alone), or
    the text list of defect sites (lines `x y`, a third column ignored,
    `#` a comment). docs/calibration.md gives the rule:
    per site, exact integers, so the images are the same bytes whatever the
    threads. Takes about 33 MB when any master is given.

    Raises ArgumentError for an array of another shape, a value that is not
    finite or a site outside the sensor, NoMemoryError when memory runs
    out."""

    def __init__(self, bias=None, dark=None, flat=None, defects=None):
        given = {"bias": bias, "dark": dark, "flat": flat}
        headers = {}
        for name, value in given.items():
            if isinstance(value, (str, bytes, os.PathLike)):
                given[name], headers[name] = self._read_master(name, value)
        if "dark" in headers:
            subtracted = headers["dark"].get("BIASSUB") is True
            if subtracted and bias is None:
                raise _failure("RAWRGB_INVALID_ARGUMENT", "the dark was made with the bias taken out (BIASSUB = T): "
                                                          "give its bias too")
            if not subtracted and bias is not None:
                raise _failure("RAWRGB_INVALID_ARGUMENT", "the dark has the bias in it (no BIASSUB = T): give it "
                                                          "without the bias")
        if isinstance(defects, (str, bytes, os.PathLike)):
            defects = self._read_defects(defects)
        arrays = [self._master(name, value) for name, value in given.items()]
        sites = None
        if defects is not None:
            try:
                sites = numpy.asarray(defects, dtype=numpy.int64).reshape(-1, 2)
            except (TypeError, ValueError) as e:
                raise _failure("RAWRGB_INVALID_ARGUMENT", f"defects must be pairs x, y: {e}") from e
            if sites.size and (sites.min() < 0 or sites[:, 0].max() >= WIDTH or sites[:, 1].max() >= HEIGHT):
                raise _failure("RAWRGB_INVALID_ARGUMENT", f"defects must lie within the sensor's {WIDTH} x {HEIGHT} "
                                                          "sites")
            sites = numpy.ascontiguousarray(sites, dtype=numpy.uint32)
        status, self._calibration = _core.calibration(*arrays, sites)
        if status != 0:
            raise _error(status, "the calibration")
        self._given = (*arrays, sites)
        self._token = uuid.uuid4().hex

    def __dask_tokenize__(self):
        # Dask's name for it in a graph: this object's own, without hashing
        # its 100 MB of masters.
        return "rawrgb.Calibration", self._token

    @staticmethod
    def _read_master(name, path):
        """A FITS master's values top row first, and its header."""
        from astropy.io import fits
        shown = os.fsdecode(path)
        try:
            with fits.open(path, memmap=False) as hdus:
                hdu = next((h for h in hdus if getattr(h, "data", None) is not None and h.data.ndim > 0), None)
                if hdu is None:
                    raise _failure("RAWRGB_INVALID_ARGUMENT", f"the {name} {shown} holds no image")
                header, data = hdu.header, numpy.asarray(hdu.data, dtype=numpy.float32)
        except OSError as e:
            raise _failure("RAWRGB_INPUT_NOT_OPENED", f"can't read the {name} {shown}: {e}") from e
        kind = str(header.get("IMAGETYP", name))
        if name not in kind.lower():
            raise _failure("RAWRGB_INVALID_ARGUMENT", f"the {name} {shown} is a {kind!r}, not a {name}")
        if str(header.get("ROWORDER", "BOTTOM-UP")).upper() != "TOP-DOWN":
            data = data[::-1]
        return data, header

    @staticmethod
    def _read_defects(path):
        """The sites of a defect list: lines `x y` (a third column ignored)."""
        shown = os.fsdecode(path)
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise _failure("RAWRGB_INPUT_NOT_OPENED", f"can't read the defect list {shown}: {e}") from e
        sites = []
        for number, line in enumerate(lines, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) not in (2, 3) or not all(w.isdigit() and w.isascii() for w in words[:2]):
                raise _failure("RAWRGB_INVALID_ARGUMENT", f"the defect list {shown} line {number} is not 'x y': "
                                                          f"{line}")
            if len(words) == 3:
                try:
                    float(words[2])
                except ValueError:
                    raise _failure("RAWRGB_INVALID_ARGUMENT", f"the defect list {shown} line {number} is not "
                                                              f"'x y t': {line}") from None
            sites.append((int(words[0]), int(words[1])))
        return sites

    @staticmethod
    def _master(name, value):
        if value is None:
            return None
        array = numpy.ascontiguousarray(value, dtype=numpy.float32)
        if array.shape != (HEIGHT, WIDTH):
            raise _failure("RAWRGB_INVALID_ARGUMENT", f"{name} must be an array of shape {(HEIGHT, WIDTH)}, not "
                                                      f"{array.shape}")
        if not numpy.isfinite(array).all():
            raise _failure("RAWRGB_INVALID_ARGUMENT", f"{name} holds a value that is not a finite number")
        return array

    def __reduce__(self):
        # Pickled as what it was made from (to a Dask worker, say).
        bias, dark, flat, sites = self._given
        return Calibration, (bias, dark, flat, sites)


def _calibration(calibration):
    """The library's calibration of a calibration= argument."""
    if calibration is None:
        return None
    if not isinstance(calibration, Calibration):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"calibration must be None or a rawrgb.Calibration, not a "
                       f"{type(calibration).__name__}", ArgumentTypeError)
    return calibration._calibration


def _white_balance(white_balance):
    """The library's white-balance mode and three gains."""
    if white_balance is None:
        return _core.WB_NONE, 1.0, 1.0, 1.0
    if isinstance(white_balance, str):
        if white_balance not in _WHITE_BALANCE_WORDS:
            words = ", ".join(repr(word) for word in _WHITE_BALANCE_WORDS)
            raise _failure("RAWRGB_INVALID_ARGUMENT", f"white_balance must be None, {words} or three gains, "
                                                      f"not {white_balance!r}")
        return _WHITE_BALANCE_WORDS[white_balance], 1.0, 1.0, 1.0
    if isinstance(white_balance, (bytes, dict, set)) or not hasattr(white_balance, "__len__"):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"white_balance must be None, a word or three gains, not "
                       f"{type(white_balance).__name__}", ArgumentTypeError)
    try:
        gains = [float(g) for g in white_balance]
    except TypeError as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"white_balance gains must be three numbers: {e}",
                       ArgumentTypeError) from e
    except ValueError as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"white_balance gains must be three numbers: {e}") from e
    if len(gains) != 3:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"white_balance must be three gains, not {white_balance!r}")
    return (_core.WB_GAINS, *gains)


def _is_bool(value):
    """A bool-like: Python's bool or NumPy's numpy.bool_."""
    return isinstance(value, (bool, numpy.bool_))


def _integer(name, value, wanted):
    """`value`, a whole number of any integer type (int, numpy.int64 ...,
    anything with __index__), as an int; a bool-like is not one. `wanted`
    says what the option takes, for the message."""
    if _is_bool(value) or not hasattr(type(value), "__index__"):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"{name} must be {wanted}, not a {type(value).__name__}",
                       ArgumentTypeError)
    return operator.index(value)


def _flag(name, value):
    """`value` as True or False: a bool-like (bool, numpy.bool_), or a whole
    number 0 or 1 of any integer type; any other number is refused, and any
    other type is an ArgumentTypeError."""
    if _is_bool(value):
        return bool(value)
    number = _integer(name, value, "True or False")
    if number not in (0, 1):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"{name} must be True or False, not {value!r}")
    return bool(number)


def _threads(threads):
    """The library's threads: 0 (its default) for None."""
    if threads is None:
        return 0
    threads = _integer("threads", threads, "None or a whole number")
    if not 0 <= threads <= THREADS_MAX:  # before the library's int can't hold it
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"threads must be None or 0 (the processors this process may "
                       f"use) or 1 to {THREADS_MAX}, not {threads!r}")
    return threads


def _options(demosaic, half, white_balance, threads=None):
    """The library's options, or ArgumentError for ones it has not: the names
    here, the values by the library's own check."""
    if not isinstance(demosaic, str):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"demosaic must be one of {', '.join(METHODS)}, not a "
                       f"{type(demosaic).__name__}", ArgumentTypeError)
    method = _METHOD.get(demosaic)
    if method is None:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"demosaic must be one of {', '.join(METHODS)}, not {demosaic!r}")
    options = (method, int(_flag("half", half)), *_white_balance(white_balance), _threads(threads))
    status, message = _core.check_options(*options)
    if status != 0:
        raise _class_of(_STATUSES[status].kind)(
            status, f"{message} (demosaic={demosaic!r}, half={half!r}, white_balance={white_balance!r}, "
                    f"threads={threads!r})")
    return options


def _checked_out(out, half):
    """`out` as the library may write it: None, or a numpy array of uint16,
    C-contiguous and writeable, of the image's shape."""
    if out is None:
        return None
    shape = (HEIGHT // 2, WIDTH // 2, 3) if half else (HEIGHT, WIDTH, 3)
    if not isinstance(out, numpy.ndarray) or out.dtype != numpy.uint16 or out.shape != shape:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"out must be a numpy array of uint16 with shape {shape}, not "
                       f"{getattr(out, 'dtype', type(out).__name__)} {getattr(out, 'shape', '')}".rstrip())
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise _failure("RAWRGB_INVALID_ARGUMENT", "out must be C-contiguous and writeable")
    return out


def convert(data, *, demosaic=METHODS[0], half=False, white_balance=None, out=None, threads=None,
            calibration=None):
    """Converts one readout held by `data`, any object with the buffer protocol
    (bytes, bytearray, memoryview, a numpy array, an mmap) of exactly
    PACKED_BYTES in one contiguous piece.

    Returns (image, report): image a new numpy array of uint16, shape (2484,
    3344, 3), R, G, B a pixel, written by the library directly; report a Report. With `out`, a numpy
    array of uint16 of that shape, C-contiguous and writeable (one from an
    earlier call, say), the image is written into it instead and it is
    returned: converting many readouts into one array spares the memory a
    new one costs each time. A failed call leaves out's content undefined.

    demosaic: one of METHODS (the module's help describes each); the
    default, the first, is the converter's image, to the bit. half: True
    for half size, each 2 x 2 cell one pixel, shape (1242, 1672, 3), with
    the default demosaic only. white_balance: None, "auto" (grey world) or
    three gains (R, G, B, each 0 to below 256), applied last, rounded and
    clamped. The report is the same whatever the options. threads: how many
    threads make the finer methods, None or 0 (the processors this process
    may use) or 1 to THREADS_MAX; the image is the same, to the bit, for every
    number. The default method and half size take one thread whatever it
    says. calibration: None or a Calibration, applied between the unpacking
    and the repair; the report's .defects counts its defect repairs. The GIL
    is released while the image is made.

    Raises LengthError for any other length, ArgumentError for an object that
    is not one buffer, options it has not, or an `out` it can't write (or
    that shares memory with the data), NoMemoryError when memory runs
    out."""
    options = _options(demosaic, half, white_balance, threads)
    out = _checked_out(out, half)
    cal = _calibration(calibration)
    try:
        status, image, counts, defects = _core.convert(data, *options, out, cal)
    except (TypeError, BufferError, ValueError) as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"the data must be one contiguous buffer: {e}") from e
    except MemoryError as e:
        raise _failure("RAWRGB_NO_MEMORY_ROWS", f"no memory for the image ({IMAGE_BYTES} bytes)") from e
    if status == _STATUS_NAMED["RAWRGB_WRONG_LENGTH"].number:
        length = memoryview(data).nbytes
        raise _failure("RAWRGB_WRONG_LENGTH", f"the data is {length} bytes long: a readout is {PACKED_BYTES}")
    if status != 0:
        raise _error(status, "the data")
    return image, _counts(*counts, defects)


def read(path, *, demosaic=METHODS[0], half=False, white_balance=None, out=None, threads=None, calibration=None):
    """Reads the readout file at `path` (str, bytes or os.PathLike) and converts
    it as convert() does, into `out` where it is given: returns (image,
    report).

    Raises FileError when it can't be opened or read, LengthError when it is
    not exactly one readout long."""
    _options(demosaic, half, white_balance, threads)
    _checked_out(out, half)
    _calibration(calibration)
    encoded = _path(path, "RAWRGB_INPUT_NOT_OPENED")
    name = os.fsdecode(encoded)
    data = _read_input(encoded, name)
    if len(data) != PACKED_BYTES:
        longer = "longer than" if len(data) > PACKED_BYTES else f"{len(data)} bytes long:"
        raise _failure("RAWRGB_WRONG_LENGTH", f"{name} is {longer} a readout ({PACKED_BYTES} bytes)")
    return convert(data, demosaic=demosaic, half=half, white_balance=white_balance, out=out, threads=threads,
                   calibration=calibration)


# The colour of each site of the mosaic's 2 x 2 cell, 0 red, 1 green, 2 blue:
# site (y, x) is CFA[y % 2, x % 2]; numpy.tile(CFA, (1242, 1672)) is every
# site's. A view of a bytes object: its memory can't be written, so no
# caller can make the array writeable again (flags.writeable = True raises)
# and change the table for every other.
CFA = numpy.frombuffer(bytes([0, 1, 1, 2]), dtype=numpy.uint8).reshape(2, 2)


def _mosaic_shift(repaired, bits, calibrated=False):
    """How far the library's 16-bit samples are shifted for `bits`, or
    ArgumentError for what can't be given exactly."""
    repaired = _flag("repaired", repaired)
    bits = (16 if repaired or calibrated else 10) if bits is None else _integer("bits", bits, "10 or 16")
    if bits not in (10, 16):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"bits must be 10 or 16, not {bits!r}")
    if repaired and bits == 10:
        raise _failure("RAWRGB_INVALID_ARGUMENT", "repaired samples are given at bits=16 only: a repaired "
                       "sample may lie half-way between two 10-bit readings")
    if calibrated and bits == 10:
        raise _failure("RAWRGB_INVALID_ARGUMENT", "calibrated samples are given at bits=16 only: the "
                       "calibration keeps the 16-bit scale")
    return 16 - bits


def mosaic(data, *, repaired=False, bits=None, calibration=None):
    """The samples of one readout held by `data` (as convert takes it), one a
    site of the sensor: a new numpy array of uint16, shape (2484, 3344), in
    the mosaic's order; CFA gives each site's colour.

    By default, the 10-bit readings as the sensor gave them, 0 to 1023, dead
    ones 0. With repaired=True, the samples after the dead-sample repair,
    exactly the values that every conversion interpolates from; those are
    on the conversion's 16-bit scale (a reading times 64), the default for
    repaired=True, since a repaired sample (the mean of its neighbours,
    rounded down at that scale) may lie half-way between two readings.
    bits=16 gives the readings at that scale too; bits=10 with
    repaired=True is refused. With a calibration (a Calibration), the
    samples calibrated, at the 16-bit scale: before the repair, the dead
    samples and the defect sites 0; with repaired=True, after it, the values
    a calibrated conversion interpolates from.

    Raises LengthError for any other length and ArgumentError as convert
    does."""
    cal = _calibration(calibration)
    shift = _mosaic_shift(repaired, bits, cal is not None)
    try:
        status, samples, _, _ = _core.mosaic(data, _flag("repaired", repaired), shift, cal)
    except (TypeError, BufferError, ValueError) as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"the data must be one contiguous buffer: {e}") from e
    except MemoryError as e:
        raise _failure("RAWRGB_NO_MEMORY_ROWS", "no memory for the mosaic") from e
    if status == _STATUS_NAMED["RAWRGB_WRONG_LENGTH"].number:
        length = memoryview(data).nbytes
        raise _failure("RAWRGB_WRONG_LENGTH", f"the data is {length} bytes long: a readout is {PACKED_BYTES}")
    if status != 0:
        raise _error(status, "the data")
    return samples


def read_mosaic(path, *, repaired=False, bits=None, calibration=None):
    """Reads the readout file at `path` as read() does and returns its
    samples as mosaic() gives them.

    Raises FileError when it can't be opened or read, LengthError when it is
    not exactly one readout long."""
    _mosaic_shift(repaired, bits, _calibration(calibration) is not None)
    encoded = _path(path, "RAWRGB_INPUT_NOT_OPENED")
    return mosaic(_read_input(encoded, os.fsdecode(encoded)), repaired=repaired, bits=bits, calibration=calibration)


def _read_input(path, name):
    """The readout file's bytes (and one more, if there is one), with the
    converter's own refusals: opened without waiting (a FIFO that nobody
    writes does not block), a folder can't be opened (-1), and a file whose
    length can't be told, a pipe or a device, is -3."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise _failure("RAWRGB_INPUT_NOT_OPENED", f"can't open {name}: {e.strerror or e}") from e
    try:
        facts = os.fstat(fd)
        import stat
        if stat.S_ISDIR(facts.st_mode):
            raise _failure("RAWRGB_INPUT_NOT_OPENED", f"can't open {name}: it is a folder")
        if not stat.S_ISREG(facts.st_mode):
            raise _failure("RAWRGB_NO_MEMORY_READOUT", f"{name}: its length can't be told (a pipe or a device)",
                           FileError)
        if facts.st_size != PACKED_BYTES:
            longer = "longer than" if facts.st_size > PACKED_BYTES else f"{facts.st_size} bytes long:"
            raise _failure("RAWRGB_WRONG_LENGTH", f"{name} is {longer} a readout ({PACKED_BYTES} bytes)")
        if hasattr(os, "set_blocking"):
            os.set_blocking(fd, True)
        chunks, left = [], PACKED_BYTES + 1
        while left > 0:
            chunk = os.read(fd, left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)
    except Error:
        raise
    except OSError as e:
        raise _failure("RAWRGB_INPUT_NOT_READ", f"can't read {name}: {e.strerror or e}") from e
    finally:
        os.close(fd)


def convert_file(input, output):
    """Converts the readout file `input` into the file `output`, created or
    replaced, with the converter's guarantees: the input is never written,
    whatever the paths; a refused run (-1, -2) changes no file; the output is
    taken for the call, so no two writers mix their images. Paths are str,
    bytes or os.PathLike.

    Returns the Report. Raises FileError (-1, -2, -7, -8, and -3 for an input
    whose length can't be told), LengthError (-6) or NoMemoryError."""
    status, counts = _core.convert_file(_path(input, "RAWRGB_INPUT_NOT_OPENED"),
                                        _path(output, "RAWRGB_OUTPUT_NOT_CREATED"))
    if status != 0:
        raise _error(status, os.fsdecode(os.fspath(input)), os.fsdecode(os.fspath(output)))
    return _counts(*counts)


def _frame_paths(paths):
    """A stack's paths as the file system's bytes: a list (or any iterable)
    of str, bytes or os.PathLike, at least one; one path alone is refused."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise _failure("RAWRGB_INVALID_ARGUMENT", "paths must be a list of paths, not one path", ArgumentTypeError)
    try:
        paths = list(paths)
    except TypeError as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"paths must be a list of paths, not a {type(paths).__name__}",
                       ArgumentTypeError) from e
    if not paths:
        raise _failure("RAWRGB_INVALID_ARGUMENT", "no frames to stack: paths is empty")
    return paths, [_path(p, "RAWRGB_INPUT_NOT_OPENED") for p in paths]


def _stack_options(method, reject, threads, first_row=0, rows=0):
    """The library's stack options (method number, kappas, threads, rows),
    checked by the library."""
    if not isinstance(method, str):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"method must be one of {', '.join(STACK_METHODS)}, not a "
                       f"{type(method).__name__}", ArgumentTypeError)
    number = _STACK_METHOD.get(method)
    if number is None:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"method must be one of {', '.join(STACK_METHODS)}, "
                                                  f"not {method!r}")
    try:
        k_low, k_high = (float(k) for k in reject)
    except (TypeError, ValueError) as e:
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"reject must be two kappas (low, high), not {reject!r}",
                       ArgumentTypeError if isinstance(e, TypeError) else None) from e
    options = (number, k_low, k_high, _threads(threads), first_row, rows)
    status, message = _core.check_stack_options(*options)
    if status != 0:
        raise _class_of(_STATUSES[status].kind)(status, f"{message} (method={method!r}, reject={reject!r})")
    return options


def _stacked(paths, encoded, options, calibration):
    """The library's stack of the frames at `encoded` with checked options:
    the (rows, 3344) mosaic; a failure names the frame."""
    method, k_low, k_high, threads, first_row, rows = options
    try:
        status, mosaic, failed = _core.stack(encoded, method, k_low, k_high, threads, calibration, first_row, rows)
    except MemoryError as e:
        raise _failure("RAWRGB_NO_MEMORY_ROWS", "no memory for the stacked mosaic") from e
    if status == 0:
        return mosaic
    if failed is None:
        raise _error(status, f"the stack of {len(encoded)} frames")
    raise _error(status, os.fsdecode(encoded[failed]))


def stack(paths, *, calibration=None, method="winsorized", reject=(3, 3), threads=None):
    """The readouts at `paths` (a list of str, bytes or os.PathLike, at least
    one) combined site by site into one mosaic, as rawrgb-stack stacks
    lights (docs/calibration.md, "Stacking lights"): each frame unpacked to
    the 16-bit scale (64 a reading) and, with a calibration (a Calibration),
    calibrated by its masters; a 0 (a dead reading) left out; the values
    combined by `method`, one of STACK_METHODS ("median", "mean", "sigma",
    "winsorized", the default), the clipping ones with the kappas `reject`
    (low, high: each 0 to 1000, default 3, 3); rounded half up and clamped
    to 0 ... 65535. A site with no reading in any frame is 0.

    Returns a new numpy array of uint16, shape (2484, 3344), top row first:
    the stacked mosaic before its repair, the bytes of rawrgb-stack's stack
    before it repairs the dead sites and the calibration's defect sites and
    demosaics them. The frames are read band by band (the same rows of each
    at once, at most 64 MiB of them whatever their number), on `threads`
    threads (None or 0: the processors this process may use; the same bytes
    at any number), with the GIL released.

    Raises FileError (a frame that can't be opened or read: -1, -7),
    LengthError (-6: a frame that is not one readout, or no regular file),
    each naming the frame; ArgumentError for options it has not."""
    shown, encoded = _frame_paths(paths)
    options = _stack_options(method, reject, threads)
    return _stacked(shown, encoded, options, _calibration(calibration))


def develop(mosaic, *, demosaic="ri", half=False, white_balance=None, out=None, threads=None, calibration=None):
    """Develops a mosaic of 16-bit samples (a stack from stack(), or any
    (2484, 3344) array of uint16 at the 16-bit scale, 64 a reading) as
    rawrgb-stack develops its stack: the samples that are 0 (no reading in
    any frame) and the calibration's defect sites repaired by the
    converter's row rule, then the method; the finer methods see the
    channels balanced, and restored after (docs/calibration.md, "Balanced
    channels"), whether or not a calibration is given. Only the
    calibration's defect map is used: the mosaic is taken as calibrated.

    Returns (image, report) as convert() does: the report counts the
    repaired 0 samples, its .defects the defect sites. demosaic ("ri" by
    default, as for stacks), half, white_balance, out and threads as in
    convert(). The GIL is released while the image is made.

    Raises ArgumentError for a mosaic that is not a (2484, 3344) array of
    uint16, or options it has not; NoMemoryError when memory runs out."""
    options = _options(demosaic, half, white_balance, threads)
    out = _checked_out(out, half)
    if not isinstance(mosaic, numpy.ndarray) or mosaic.dtype != numpy.uint16 or mosaic.shape != (HEIGHT, WIDTH):
        raise _failure("RAWRGB_INVALID_ARGUMENT", f"the mosaic must be a numpy array of uint16 with shape "
                       f"{(HEIGHT, WIDTH)}, not {getattr(mosaic, 'dtype', type(mosaic).__name__)} "
                       f"{getattr(mosaic, 'shape', '')}".rstrip())
    if out is not None and numpy.shares_memory(out, mosaic):
        raise _failure("RAWRGB_INVALID_ARGUMENT", "out must not share memory with the mosaic")
    # As rawrgb-stack: a calibration always, an empty one where none is
    # given, so that the finer methods balance the channels.
    cal = _calibration(calibration if calibration is not None else Calibration())
    try:
        status, image, counts, defects = _core.develop_mosaic(numpy.ascontiguousarray(mosaic), *options, out, cal)
    except MemoryError as e:
        raise _failure("RAWRGB_NO_MEMORY_ROWS", f"no memory for the image ({IMAGE_BYTES} bytes)") from e
    if status != 0:
        raise _error(status, "the mosaic")
    return image, _counts(*counts, defects)


def _error(status, input, output=None):
    """The exception of a status a call returned: its class and its message
    from the table, after what the call was converting."""
    where = input if output is None else f"{input} into {output}"
    row = _STATUSES.get(status)
    if row is None:
        return Error(status, f"{where}: the conversion failed")
    return _class_of(row.kind, input)(status, f"{where}: {row.message}")
