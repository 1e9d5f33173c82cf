"""rawrgb.dask: many exposures as one lazy Dask array, and their repair reports.

    import rawrgb.dask
    frames = rawrgb.dask.stack(paths)                  # (n, 2484, 3344, 3) uint16, one chunk an exposure
    readings = rawrgb.dask.stack(paths, mosaic=True)   # (n, 2484, 3344) uint16: rawrgb.read_mosaic's
    average = rawrgb.dask.mean(frames).compute()       # (2484, 3344, 3) float64
    counts = dask.compute(*rawrgb.dask.reports(paths))  # a Report for each path
    stacked = rawrgb.dask.combine(paths, calibration=cal)  # (2484, 3344) uint16: rawrgb.stack's, by row bands

stack gathers the exposures, each converted alone, into one (n, ...) array
and combines nothing; combine combines them site by site into one mosaic,
as rawrgb.stack does, each chunk a band of rows made from the same rows of
every exposure.

Nothing is read until the array (or a piece of it) is computed, and then each
exposure is converted by rawrgb.read, on whatever scheduler computes it: the
threaded one converts as many at once as it has threads (the conversions
release the GIL), a distributed cluster on its workers. A file that fails
raises rawrgb.Error (of its kind: FileError, LengthError ...) at compute time,
with its status and a message that names the path.

Dask is an optional dependency of rawrgb: `import rawrgb` never imports it,
and this module needs it (Debian's python3-dask, or pip's dask[array]; for a
cluster, python3-distributed or distributed).
"""
from __future__ import annotations

import concurrent.futures
import functools
import os
from typing import Any, Iterable, SupportsIndex, Union

try:
    import dask
    import dask.array
    from dask.base import tokenize
    from dask.core import flatten
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph
except ModuleNotFoundError as e:
    if e.name is None or e.name.split(".")[0] not in ("dask", "toolz"):
        raise
    raise ModuleNotFoundError("rawrgb.dask needs Dask: apt-get install python3-dask "
                              "(or pip install 'dask[array]')", name=e.name) from None
import numpy
import numpy.typing

import rawrgb

__all__ = ["stack", "reports", "mean", "combine"]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _name(path):
    return os.fsdecode(path)


def _read(path, *, mosaic=False, **options):
    """rawrgb.read (or read_mosaic), whose every failure names `path`: read's
    own messages name it already, and those of the conversion get it in
    front."""
    try:
        return (rawrgb.read_mosaic if mosaic else rawrgb.read)(path, **options)
    except rawrgb.Error as e:
        name = _name(path)
        message = e.args[0] if e.args else str(e)
        if name in message:
            raise
        raise type(e)(e.status, f"{name}: {message}") from e


def _image(path, options):
    """One exposure's chunk: its image, with the stack's axis in front."""
    return _read(path, **options)[0][numpy.newaxis]


def _mosaic(path, options):
    """One exposure's chunk of a stack of mosaics."""
    return _read(path, mosaic=True, **options)[numpy.newaxis]


def _report(path):
    # The report is the same whatever the options: the half size is the
    # cheapest picture that gives it.
    return _read(path, half=True)[1]


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    return [os.fspath(p) for p in paths]


def _identity(path):
    """What tells the file at `path` from another, or from itself rewritten:
    its length, modification time (ns), inode and device, taken now (the
    link's target, which is what is read); None where there is no such file
    yet, or no file can have that path (its chunk then fails when computed).
    The tasks' names are made from it, as Dask's own file readers make
    theirs: a stack made after a file was rewritten is new work, never the
    results a cluster still holds for the old file."""
    try:
        facts = os.stat(path)
    except (OSError, ValueError):
        return None
    return facts.st_size, facts.st_mtime_ns, facts.st_ino, facts.st_dev


def _token(paths, *rest):
    """The tasks' token of `paths`, each with its identity, and `rest`: one
    path as str or as bytes is the same."""
    return tokenize([(os.fsdecode(path), _identity(path)) for path in paths], *rest)


def _checked(options, mosaic):
    """The options as rawrgb.read (or read_mosaic) takes them, checked now by
    rawrgb itself so that a wrong one fails here rather than in every chunk:
    an empty buffer's options are checked before its length is refused."""
    if "out" in options:
        raise TypeError("stack() makes the chunks' arrays: it takes no out=")
    try:
        (rawrgb.mosaic if mosaic else rawrgb.convert)(b"", **options)
    except rawrgb.LengthError:
        pass
    options = dict(options)
    if not mosaic:
        # The scheduler's workers are the parallelism: each chunk on one
        # thread unless asked (the image is the same for any number).
        options.setdefault("threads", 1)
    return options


# The threads that assemble a computed stack.
_ASSEMBLERS = 4


def _assembled(results):
    """A computed stack's chunks (one exposure each, nested as Dask hands
    them to its finalize) as one new array, copied by a few threads at once:
    Dask's own assembly copies the whole stack in the calling thread alone,
    which takes about as long as converting it on four threads."""
    chunks = list(flatten(results, container=(list, tuple)))
    first = chunks[0]
    whole = numpy.empty((sum(c.shape[0] for c in chunks), *first.shape[1:]), first.dtype)
    starts = numpy.cumsum([0] + [c.shape[0] for c in chunks])

    def place(i):
        whole[starts[i]:starts[i + 1]] = chunks[i]

    if len(chunks) == 1:
        place(0)
    else:
        with concurrent.futures.ThreadPoolExecutor(min(_ASSEMBLERS, len(chunks))) as pool:
            list(pool.map(place, range(len(chunks))))
    return whole


class _Stack(dask.array.Array):
    """stack's array: a dask array like any other, whose compute() assembles
    its chunks with several threads. What is made from it (a slice, a
    reduction) is a plain dask array."""
    __slots__ = ()

    def __dask_postcompute__(self):
        return _assembled, ()


def stack(paths: Iterable[_Path], *, mosaic: Union[bool, numpy.bool_, SupportsIndex] = False,
          **options: Any) -> dask.array.Array:
    """The exposures at `paths` (str, bytes or os.PathLike, in their order)
    as one lazy dask array of uint16, shape (n, 2484, 3344, 3), or (n, 1242,
    1672, 3) with half=True: one chunk an exposure, each computed as
    rawrgb.read(path, **options) gives its image, byte for byte. The options
    are read's (demosaic, half, white_balance, threads, calibration: one
    rawrgb.Calibration shared by every chunk), checked at once; no
    file is opened until a chunk is computed. Each chunk is converted on one
    thread unless threads= says otherwise: the scheduler's workers convert
    the exposures at once.

    With mosaic=True, the exposures' mosaics instead, shape (n, 2484, 3344),
    each chunk rawrgb.read_mosaic(path, **options), whose options (repaired,
    bits, calibration) it then takes.

    The tasks are named from each path and its file's identity now (length,
    modification time, inode, device: a stat, no open), so a stack made
    after a file changed reads it again, even where a cluster still holds
    an earlier stack of it.

    A file that fails raises, when its chunk is computed, the rawrgb.Error
    of its kind, with its status and a message that names its path."""
    paths = _paths(paths)
    mosaic = rawrgb._flag("mosaic", mosaic)
    options = _checked(options, mosaic)
    if mosaic:
        shape = (rawrgb.HEIGHT, rawrgb.WIDTH)
    elif options.get("half", False):
        shape = (rawrgb.HEIGHT // 2, rawrgb.WIDTH // 2, 3)
    else:
        shape = (rawrgb.HEIGHT, rawrgb.WIDTH, 3)
    if not paths:
        return dask.array.zeros((0, *shape), dtype=numpy.uint16, chunks=(1, *shape))
    name = ("rawrgb-mosaics-" if mosaic else "rawrgb-stack-") + _token(paths, sorted(options.items()))
    read = functools.partial(_mosaic if mosaic else _image, options=options)
    layer = {(name, i, *(0,) * len(shape)): (read, path) for i, path in enumerate(paths)}
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    chunks = ((1,) * len(paths), *((n,) for n in shape))
    return _Stack(graph, name, chunks, dtype=numpy.uint16)


def reports(paths: Iterable[_Path]) -> list[Delayed]:
    """The repair reports of the exposures at `paths`, in their order: a list
    of dask.delayed, each computing to the rawrgb.Report of its file (the
    numbers of dead samples repaired), as rawrgb.read gives it.

        counts = dask.compute(*rawrgb.dask.reports(paths))
        clean = [p for p, r in zip(paths, counts) if r.total < 1000]

    Named as stack's tasks are, from each file's identity now; a file that
    fails raises as stack's chunks do."""
    paths = _paths(paths)
    return [dask.delayed(_report, pure=True)(path, dask_key_name=f"rawrgb-report-{_token([path])}")
            for path in paths]


def _as_is(frames, axis, keepdims, **_):
    # A chunk of frames as it is: the first sum of two makes the partial.
    return frames


def _summed(pieces, axis, keepdims, *, total, **_):
    """The sum over the stack's axis of `pieces` (chunks of frames, or partial
    sums), into a partial sum of the reduction's own: the first one when it
    is a partial sum that may be written, else a new one."""
    pieces = pieces if isinstance(pieces, list) else [pieces]
    first = pieces[0]
    if first.dtype == total and first.shape[0] == 1 and first.flags.writeable:
        acc = first
    else:
        acc = first.sum(axis=0, dtype=total, keepdims=True)
    for piece in pieces[1:]:
        if piece.shape[0] == 1:
            numpy.add(acc, piece, out=acc)
        else:
            numpy.add(acc, piece.sum(axis=0, dtype=total, keepdims=True), out=acc)
    return acc


def _mean_of(pieces, axis, keepdims, *, total, count, dtype, **_):
    return numpy.divide(_summed(pieces, axis, keepdims, total=total)[0], count, dtype=dtype)


def mean(frames: dask.array.Array, dtype: numpy.typing.DTypeLike = numpy.float64) -> dask.array.Array:
    """The mean image of a stack's frames (stack's array, or any piece of it
    along its first axis: frames[selected]), lazily: a dask array of `dtype`,
    shape (2484, 3344, 3) (or the half size, or a mosaic's (2484, 3344)). Each pixel is the exact sum of
    its frames (uint32) divided by their number.

    Dask's own frames.mean(axis=0) sums whole frames in float64 and joins
    four partial sums at a time into a fresh array, with an array of counts
    as large: over 16 exposures on two threads its peak is over 4 GiB, more
    than five times the stack. Here the frames are summed in pairs into
    partial sums of uint32, each added into in place, so the peak is a few
    partial sums a worker, growing with the logarithm of the number of
    frames: 0.6 GiB for those 16 (bench/python_dask.py measures both)."""
    if frames.ndim not in (3, 4) or frames.dtype != numpy.uint16:
        raise TypeError(f"frames must be a stack of uint16 images (n, height, width, 3) or mosaics "
                        f"(n, height, width), not {frames.dtype} of shape {frames.shape}")
    count = frames.shape[0]
    if count == 0:
        raise ValueError("the mean of no frames")
    total = numpy.uint32 if count <= 65537 else numpy.uint64  # 65537 * 65535 < 2**32
    meta = numpy.empty((0,) * (frames.ndim - 1), dtype=dtype)
    return dask.array.reduction(
        frames, _as_is, functools.partial(_mean_of, total=total, count=count, dtype=dtype),
        combine=functools.partial(_summed, total=total), axis=0, keepdims=False, dtype=dtype,
        concatenate=False, split_every=2, meta=meta, name="rawrgb-mean")


# The rows of one chunk of combine(): 2484 = 9 x 276.
_COMBINE_ROWS = 276


def _combined(paths, first_row, rows, options, calibration):
    """One chunk of combine(): rows [first_row, first_row + rows) of the
    stack, by the library from the same rows of every frame."""
    shown, encoded = rawrgb._frame_paths(paths)
    method, k_low, k_high, threads, _, _ = options
    return rawrgb._stacked(shown, encoded, (method, k_low, k_high, threads, first_row, rows),
                           rawrgb._calibration(calibration))


def combine(paths: Iterable[_Path], *, calibration: Any = None, method: str = "winsorized",
            reject: Any = (3, 3), threads: Any = 1, rows: SupportsIndex = _COMBINE_ROWS) -> dask.array.Array:
    """The exposures at `paths` (str, bytes or os.PathLike, in their order,
    at least one) combined site by site, lazily: a dask array of uint16,
    shape (2484, 3344), byte for byte rawrgb.stack(paths, calibration=...,
    method=..., reject=...), whose options it takes and checks at once.

    Chunked by bands of `rows` rows (276 by default: nine chunks), each
    computed by the library from the same rows of every exposure (read by
    positioned reads, never a whole file), so the work scales out over a
    scheduler's workers and a chunk's memory is its band, whatever the
    number of exposures. Each chunk on `threads` threads (default 1: the
    scheduler's workers are the parallelism; None or 0 for the processors).

    Not to be confused with stack(), which gathers the exposures, each
    converted alone, into one (n, ...) array and combines nothing.

    The tasks are named from each path and its file's identity now, as
    stack's are. A frame that fails raises, when a chunk is computed, the
    rawrgb.Error of its kind with its status and a message naming it."""
    paths = _paths(paths)
    rawrgb._frame_paths(paths)
    rows = rawrgb._integer("rows", rows, "a whole number of rows")
    if not 1 <= rows <= rawrgb.HEIGHT:
        raise rawrgb._failure("RAWRGB_INVALID_ARGUMENT", f"rows must be 1 to {rawrgb.HEIGHT}, not {rows!r}")
    options = rawrgb._stack_options(method, reject, threads)
    rawrgb._calibration(calibration)
    name = "rawrgb-combine-" + _token(paths, options, rows, calibration)
    starts = range(0, rawrgb.HEIGHT, rows)
    counts = tuple(min(rows, rawrgb.HEIGHT - first) for first in starts)
    layer = {(name, i, 0): (_combined, paths, first, count, options, calibration)
             for i, (first, count) in enumerate(zip(starts, counts))}
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    return dask.array.Array(graph, name, (counts, (rawrgb.WIDTH,)), dtype=numpy.uint16)
