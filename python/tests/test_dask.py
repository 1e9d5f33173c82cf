"""rawrgb.dask and the Dask cluster recipe, examples/cluster/dask-convert.

stack: lazy (no file is opened before its chunk is computed), one chunk an
exposure, each chunk exactly rawrgb.read's image for every kind of option;
a bad file raises at compute time with its status and path; mean and
reports against rawrgb.read; the tasks' names follow each file's identity
(a file rewritten, replaced or made since is new work); what dask-convert
refuses before writing, as the batch form does (two inputs of one output
name, export options); the import rule (rawrgb never imports Dask, and
rawrgb.dask without Dask says what to install).

The slow tests (marked slow) run on a LocalCluster of two worker processes
started here, on 127.0.0.1 with ports of its own, and closed at the end
whatever happens: the stack and a bad file's error from the workers, a file
rewritten while the cluster still holds its first stack, and
dask-convert on that cluster (--scheduler) and on a cluster of its own
(--workers 2): exact outputs against the rawrgb program's, failed.tsv, export
options, a rerun that redoes exactly a truncated image and a lost report,
and a run stopped by SIGTERM halfway that leaves only complete outputs and
is finished by a rerun on the same cluster.

RAWRGB_BUILD names the build folder with rawrgb, rawrgb-chart and
rawrgb-export."""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy
import pytest

import rawrgb

try:
    import dask
    import dask.array
except ImportError:  # never skipped: the suite needs Dask
    pytest.fail("Dask is missing: apt-get install python3-dask python3-distributed", pytrace=False)
import rawrgb.dask  # noqa: E402

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
ROOT = pathlib.Path(__file__).resolve().parents[2]
RECIPE = ROOT / "examples" / "cluster" / "dask-convert"


@pytest.fixture(scope="module")
def readouts(tmp_path_factory):
    """Two different readouts (the chart, and random readings) and a bad
    file, one readout short."""
    folder = tmp_path_factory.mktemp("readouts")
    chart, noise = folder / "chart.raw", folder / "noise.raw"
    subprocess.run([BUILD / "rawrgb-chart", chart], check=True)
    subprocess.run([BUILD / "rawrgb-chart", "--noise", noise], check=True)
    short = folder / "short.raw"
    short.write_bytes(chart.read_bytes()[:-1])
    return chart, noise, short


OPTIONS = {
    "the converter's image": {},
    "half size": {"half": True},
    "directional, grey world": {"demosaic": "directional", "white_balance": "auto"},
    "gradient, gains": {"demosaic": "gradient", "white_balance": (1.5, 1.0, 2.25)},
    "ri, three threads a chunk": {"demosaic": "ri", "threads": 3},
}


@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_each_chunk_is_reads_image(readouts, options):
    chart, noise, _ = readouts
    paths = [chart, noise, str(chart)]
    frames = rawrgb.dask.stack(paths, **options)
    shape = (1242, 1672, 3) if options.get("half") else (2484, 3344, 3)
    assert isinstance(frames, dask.array.Array)
    assert frames.shape == (3, *shape) and frames.dtype == numpy.uint16
    assert frames.chunks == ((1, 1, 1), *((n,) for n in shape))
    computed = frames.compute(scheduler="threads", num_workers=2)
    for i, path in enumerate(paths):
        expected = rawrgb.read(path, **options)[0]
        assert computed[i].tobytes() == expected.tobytes(), i
    # A chunk on its own, as a user selects one.
    assert frames[1].compute().tobytes() == rawrgb.read(noise, **options)[0].tobytes()


MOSAICS = {"the readings": {}, "repaired": {"repaired": True}, "readings at 16 bits": {"bits": 16},
           "NumPy's scalars": {"repaired": numpy.bool_(True), "bits": numpy.int64(16)}}


@pytest.mark.parametrize("options", MOSAICS.values(), ids=MOSAICS.keys())
def test_a_stack_of_mosaics_is_read_mosaics(readouts, tmp_path, options):
    """Lazy as the images' stack, and each chunk read_mosaic's; a bad file's
    error names it."""
    chart, noise, short = readouts
    later = tmp_path / "later.raw"
    mosaics = rawrgb.dask.stack([chart, later, short], mosaic=True, **options)
    assert mosaics.shape == (3, 2484, 3344) and mosaics.dtype == numpy.uint16
    assert mosaics.chunks == ((1, 1, 1), (2484,), (3344,))
    shutil.copyfile(noise, later)
    computed = mosaics[:2].compute(scheduler="threads", num_workers=2)
    for i, path in enumerate((chart, noise)):
        assert numpy.array_equal(computed[i], rawrgb.read_mosaic(path, **options)), i
    with pytest.raises(rawrgb.LengthError) as caught:
        mosaics.compute(scheduler="threads")
    assert str(short) in str(caught.value) and caught.value.status == -6
    mean = rawrgb.dask.mean(mosaics[:2]).compute()
    assert numpy.array_equal(mean, (computed[0].astype(numpy.float64) + computed[1]) / 2)


def test_nothing_is_read_before_compute(readouts, tmp_path):
    """The stack of files that do not exist yet is made; they are written
    afterwards, and computing it reads them then."""
    chart, noise, _ = readouts
    later = [tmp_path / "first.raw", tmp_path / "second.raw"]
    frames = rawrgb.dask.stack(later)
    means = rawrgb.dask.mean(frames)
    counts = rawrgb.dask.reports(later)
    shutil.copyfile(noise, later[0])
    shutil.copyfile(chart, later[1])
    assert frames[1].compute().tobytes() == rawrgb.read(chart)[0].tobytes()
    assert dask.compute(*counts) == (rawrgb.read(noise)[1], rawrgb.read(chart)[1])
    expected = (rawrgb.read(noise)[0].astype(numpy.float64) + rawrgb.read(chart)[0]) / 2
    assert numpy.array_equal(means.compute(), expected)


def rewritten(path, source):
    """`path` rewritten in place with the content of `source` (the same
    length), its modification time set a second later than it was, as a
    rewrite within the file system's granularity may not move it."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.write(source.read_bytes())
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 10**9))
    assert os.stat(path).st_ino == before.st_ino and os.stat(path).st_size == before.st_size


def replaced(path, source):
    """`path` replaced by a new file (another inode) with `source`'s content,
    its modification time the old one's."""
    before = os.stat(path)
    shutil.copyfile(source, f"{path}.new")
    os.utime(f"{path}.new", ns=(before.st_atime_ns, before.st_mtime_ns))
    os.replace(f"{path}.new", path)


# Each function of rawrgb.dask that takes paths, as the names of the tasks
# it makes and as what they compute.
BY_PATHS = {
    "stack": (lambda paths: rawrgb.dask.stack(paths), lambda path: rawrgb.read(path)[0][numpy.newaxis]),
    "stack of mosaics": (lambda paths: rawrgb.dask.stack(paths, mosaic=True),
                         lambda path: rawrgb.read_mosaic(path)[numpy.newaxis]),
    "reports": (lambda paths: rawrgb.dask.reports(paths)[0], lambda path: rawrgb.read(path)[1]),
    "combine": (lambda paths: rawrgb.dask.combine(paths), lambda path: rawrgb.stack([path])),
}


def same(got, expected):
    return numpy.array_equal(got, expected) if isinstance(expected, numpy.ndarray) else got == expected


def keys(made):
    return sorted(map(str, made.__dask_keys__() if hasattr(made, "__dask_keys__") else [made.key]))


@pytest.mark.parametrize("make", [make for make, _ in BY_PATHS.values()], ids=BY_PATHS.keys())
def test_the_tasks_are_named_from_each_files_identity(readouts, tmp_path, make):
    """The same files give the same names (what a cluster holds is reused);
    a file rewritten, replaced or made since gives new ones."""
    chart, noise, _ = readouts
    path, later = tmp_path / "frame.raw", tmp_path / "later.raw"
    shutil.copyfile(chart, path)
    seen = [keys(make([path]))]
    assert keys(make([os.fsencode(path)])) == keys(make([str(path)])) == seen[0]
    rewritten(path, noise)
    seen.append(keys(make([path])))
    replaced(path, chart)
    seen.append(keys(make([path])))
    seen.append(keys(make([later])))
    shutil.copyfile(chart, later)
    seen.append(keys(make([later])))
    assert len({tuple(k) for k in seen}) == len(seen), seen
    assert keys(make([later])) == seen[-1]


def bad_files(readouts, folder):
    """Each bad file, and the error rawrgb.read raises for it."""
    _, _, short = readouts
    (folder / "a folder.raw").mkdir()
    cases = {"one readout short": short, "missing": folder / "missing.raw", "a folder": folder / "a folder.raw"}
    errors = {}
    for what, path in cases.items():
        with pytest.raises(rawrgb.Error) as direct:
            rawrgb.read(path)
        errors[what] = (path, direct.value)
    return errors


def assert_same_failure(raised, expected, path):
    assert type(raised) is type(expected) and raised.status == expected.status
    assert str(path) in str(raised)


def test_a_bad_file_raises_at_compute_with_its_status_and_path(readouts, tmp_path):
    chart = readouts[0]
    for what, (path, expected) in bad_files(readouts, tmp_path).items():
        frames = rawrgb.dask.stack([chart, path])  # made: nothing is read yet
        assert frames[0].compute().tobytes() == rawrgb.read(chart)[0].tobytes(), what
        with pytest.raises(rawrgb.Error) as caught:
            frames.compute(scheduler="threads")
        assert_same_failure(caught.value, expected, path)
        with pytest.raises(rawrgb.Error) as caught:
            dask.compute(*rawrgb.dask.reports([chart, path]))
        assert_same_failure(caught.value, expected, path)
        combined = rawrgb.dask.combine([chart, path, chart], rows=1000)
        for compute in (combined.compute, combined[1500:].compute, lambda: rawrgb.stack([chart, path, chart])):
            with pytest.raises(rawrgb.Error) as caught:
                compute()
            assert_same_failure(caught.value, expected, path)


def test_wrong_arguments_fail_at_once(readouts):
    chart = readouts[0]
    with pytest.raises(rawrgb.ArgumentError) as e:
        rawrgb.dask.stack([chart], demosaic="nearest")
    assert e.value.status == -10
    with pytest.raises(rawrgb.ArgumentError):
        rawrgb.dask.stack([chart], demosaic="gradient", half=True)
    with pytest.raises(TypeError):
        rawrgb.dask.stack([chart], out=numpy.zeros((2484, 3344, 3), numpy.uint16))
    with pytest.raises(TypeError):
        rawrgb.dask.stack(str(chart))  # one path, not a list of them
    with pytest.raises(TypeError):
        rawrgb.dask.mean(rawrgb.dask.stack([chart]).astype(numpy.float32))
    assert rawrgb.dask.stack([]).shape == (0, 2484, 3344, 3)
    assert rawrgb.dask.stack([], mosaic=True).shape == (0, 2484, 3344)
    with pytest.raises(rawrgb.ArgumentError):
        rawrgb.dask.stack([chart], mosaic=True, repaired=True, bits=10)
    with pytest.raises(TypeError):
        rawrgb.dask.stack([chart], mosaic=True, demosaic="gradient")  # read_mosaic has no demosaic
    with pytest.raises(TypeError):
        rawrgb.dask.stack([chart], mosaic="yes")
    assert rawrgb.dask.stack([chart], mosaic=numpy.bool_(True)).shape == (1, 2484, 3344)
    # combine's, at once, as rawrgb.stack refuses them.
    for bad, error in [({"method": "ri"}, rawrgb.ArgumentError), ({"method": 3}, rawrgb.ArgumentTypeError),
                       ({"reject": (3,)}, rawrgb.ArgumentError), ({"reject": (-1, 3)}, rawrgb.ArgumentError),
                       ({"reject": 3}, rawrgb.ArgumentTypeError), ({"threads": -1}, rawrgb.ArgumentError),
                       ({"calibration": "dark.fits"}, rawrgb.ArgumentTypeError)]:
        with pytest.raises(error):
            rawrgb.dask.combine([chart], **bad)
        with pytest.raises(error):
            rawrgb.stack([chart], **bad)
    for rows in (0, 2485, 1.5, True):
        with pytest.raises(rawrgb.ArgumentError):
            rawrgb.dask.combine([chart], rows=rows)
    for paths in ([], str(chart)):
        with pytest.raises((rawrgb.ArgumentError, TypeError)):
            rawrgb.dask.combine(paths)
        with pytest.raises(rawrgb.ArgumentError):
            rawrgb.stack(paths)


# combine's chunks against rawrgb.stack of the same frames and options.
COMBINED = {
    "winsorized, nine chunks": {},
    "median, chunks of 1000 rows": {"method": "median", "rows": 1000},
    "sigma 1.5,2, chunks of one row": {"method": "sigma", "reject": (1.5, 2), "rows": 1},
    "mean, one chunk on three threads": {"method": "mean", "rows": 2484, "threads": 3},
}


@pytest.mark.parametrize("options", COMBINED.values(), ids=COMBINED.keys())
def test_combine_is_stack(readouts, options):
    chart, noise, _ = readouts
    paths = [chart, noise, noise, chart, noise]
    combined = rawrgb.dask.combine(paths, **options)  # without rows=, nine chunks of 276
    options = dict(options)
    rows = options.pop("rows", 276)
    assert combined.shape == (2484, 3344) and combined.dtype == numpy.uint16
    assert combined.chunks == (tuple(min(rows, 2484 - f) for f in range(0, 2484, rows)), (3344,))
    options.pop("threads", None)
    want = rawrgb.stack(paths, **options)
    if rows == 1:
        got = combined[1234:1240].compute(scheduler="threads", num_workers=2)  # a few chunks of the many
        assert got.tobytes() == want[1234:1240].tobytes()
    else:
        assert combined.compute(scheduler="threads", num_workers=2).tobytes() == want.tobytes()


def test_combine_calibrated_is_stack_calibrated(readouts):
    chart, noise, _ = readouts
    dark = numpy.full((2484, 3344), 900.0, numpy.float32)
    flat = numpy.linspace(0.6, 1.4, 2484 * 3344, dtype=numpy.float32).reshape(2484, 3344)
    cal = rawrgb.Calibration(dark=dark, flat=flat, defects=[(10, 10), (500, 2000)])
    paths = [noise, chart, noise]
    want = rawrgb.stack(paths, calibration=cal, method="sigma")
    assert want.tobytes() != rawrgb.stack(paths, method="sigma").tobytes()
    got = rawrgb.dask.combine(paths, calibration=cal, method="sigma").compute(scheduler="threads")
    assert got.tobytes() == want.tobytes()


def test_mean_is_the_exact_mean(readouts):
    chart, noise, _ = readouts
    paths = [chart, noise, noise, chart, noise]
    images = [rawrgb.read(p)[0] for p in paths]
    frames = rawrgb.dask.stack(paths)
    got = rawrgb.dask.mean(frames).compute(scheduler="threads", num_workers=2)
    assert got.dtype == numpy.float64
    assert numpy.array_equal(got, numpy.mean(numpy.stack(images), axis=0, dtype=numpy.float64))
    # A selection of the stack, and the half size in float32.
    picked = rawrgb.dask.mean(frames[[1, 3]]).compute()
    assert numpy.array_equal(picked, (images[1].astype(numpy.float64) + images[3]) / 2)
    half = rawrgb.dask.mean(rawrgb.dask.stack(paths[:2], half=True), dtype=numpy.float32).compute()
    small = [rawrgb.read(p, half=True)[0] for p in paths[:2]]
    assert half.dtype == numpy.float32 and half.shape == (1242, 1672, 3)
    assert numpy.array_equal(half, ((small[0].astype(numpy.uint32) + small[1]) / 2).astype(numpy.float32))


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def test_rawrgb_does_not_import_dask():
    run = run_python("import sys, rawrgb; rawrgb.read; print(sorted(m for m in sys.modules if m.split('.')[0] "
                     "in ('dask', 'distributed', 'toolz')))")
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "[]"


def test_without_dask_rawrgb_dask_says_what_to_install():
    # None in sys.modules: "import dask" fails as where it is not installed.
    run = run_python("import sys; sys.modules['dask'] = None; import rawrgb.dask")
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    assert last == ("ModuleNotFoundError: rawrgb.dask needs Dask: apt-get install python3-dask "
                    "(or pip install 'dask[array]')")
    assert "During handling" not in run.stderr and "direct cause" not in run.stderr
    assert run_python("import sys; sys.modules['dask'] = None; import rawrgb").returncode == 0


# ---- On a LocalCluster of two worker processes ----

@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A LocalCluster of two worker processes on 127.0.0.1 alone, every port
    of its own (the dashboards' too), its files in a folder of its own;
    closed at the end."""
    try:
        import distributed
    except ImportError:
        pytest.fail("Dask's distributed is missing: apt-get install python3-distributed", pytrace=False)
    folder = tmp_path_factory.mktemp("cluster")
    # Each worker is restarted by its nanny beyond 2 GiB: a fault here
    # can't take the machine's memory.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       scheduler_port=0, dashboard_address="127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0", local_directory=str(folder),
                                       memory_limit="2GiB")
    try:
        client = distributed.Client(cluster)
        try:
            yield cluster, client
        finally:
            client.close()
    finally:
        cluster.close()


@pytest.mark.slow
def test_stack_on_the_cluster(readouts, cluster, tmp_path):
    """The chunks converted on the workers, and a bad file's error sent back
    from them: its kind, status and path."""
    _, client = cluster
    chart, noise, short = readouts
    frames = rawrgb.dask.stack([noise, chart])
    assert client.compute(frames).result(timeout=300).tobytes() == (
        rawrgb.read(noise)[0].tobytes() + rawrgb.read(chart)[0].tobytes())
    assert client.compute(rawrgb.dask.reports([chart])[0]).result(timeout=300) == rawrgb.read(chart)[1]
    for what, (path, expected) in bad_files(readouts, tmp_path).items():
        with pytest.raises(rawrgb.Error) as caught:
            client.compute(rawrgb.dask.stack([chart, path])).result(timeout=300)
        assert_same_failure(caught.value, expected, path)


@pytest.mark.slow
@pytest.mark.parametrize("make, expected", BY_PATHS.values(), ids=BY_PATHS.keys())
def test_a_file_rewritten_while_the_cluster_holds_it_is_read_again(readouts, cluster, tmp_path, make,
                                                                   expected):
    """The first stack persisted on the cluster; the file rewritten in place
    (the same length and inode, new content and time); a new stack of the
    same path on the same client computes the new content."""
    _, client = cluster
    chart, noise, _ = readouts
    path = tmp_path / "frame.raw"
    shutil.copyfile(chart, path)
    first = client.persist(make([path]))
    old = client.compute(first).result(timeout=300)
    assert same(old, expected(path))
    rewritten(path, noise)
    new = expected(path)
    assert not same(old, new)  # what the cluster holds is the old content
    again = client.compute(make([path])).result(timeout=300)
    assert same(again, new)
    del first


def converter(raw, folder):
    """The rawrgb program's image and report of `raw`."""
    rgb = folder / "expected.rgb"
    report = subprocess.run([BUILD / "rawrgb", raw, rgb], check=True, capture_output=True).stdout
    return rgb.read_bytes(), report


def dask_convert(*arguments):
    return subprocess.run([sys.executable, RECIPE, *map(str, arguments)], capture_output=True, timeout=600,
                          env=dict(os.environ, RAWRGB_EXPORT=str(BUILD / "rawrgb-export")))


def stamps(folder):
    """Each file of a folder with its inode and modification time."""
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns) for p in folder.iterdir()}


@pytest.mark.slow
def test_dask_convert_on_the_cluster(readouts, cluster, tmp_path):
    local, _ = cluster
    chart, noise, short = readouts
    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    # Names that a shell or a line-separated list would mangle.
    names = {"chart": chart, "a b\nc": noise, "-dash": chart}
    for name, raw in names.items():
        shutil.copyfile(raw, source / f"{name}.raw")
    shutil.copyfile(short, source / "short.raw")
    (source / "notes.txt").write_text("not a readout")
    expected = {name: converter(raw, tmp_path) for name, raw in names.items()}

    def check_outputs():
        for name, (image, report) in expected.items():
            assert (out / f"{name}.rgb").read_bytes() == image, name
            assert (out / f"{name}.txt").read_bytes() == report, name
        made = {p.name for p in out.iterdir()}
        assert made == {f"{n}.{e}" for n in expected for e in ("rgb", "txt")} | {"failed.tsv"}
        lines = (out / "failed.tsv").read_bytes().splitlines()
        assert len(lines) == 1
        path, status, message = lines[0].split(b"\t")
        assert path == os.fsencode(source / "short.raw") and status == b"-6" and b"short.raw" in message

    scheduler = local.scheduler_address
    run = dask_convert(source, out, "--scheduler", scheduler)
    assert run.returncode == 1, run.stderr
    check_outputs()

    # A truncated image and a lost report are redone; nothing else is.
    with open(out / "chart.rgb", "r+b") as f:
        f.truncate(1000)
    (out / "a b\nc.txt").unlink()
    before = stamps(out)
    run = dask_convert("--scheduler", scheduler, source, out)  # the options before the folders too
    assert run.returncode == 1, run.stderr
    check_outputs()
    after = stamps(out)
    redone = {name for name in after if after[name] != before.get(name)} - {"failed.tsv"}
    assert {"chart.rgb", "a b\nc.txt"} <= redone
    assert redone <= {"chart.rgb", "chart.txt", "a b\nc.rgb", "a b\nc.txt"}
    assert after["-dash.rgb"] == before["-dash.rgb"] and after["-dash.txt"] == before["-dash.txt"]

    # Once the bad file is gone, a rerun converts nothing and succeeds.
    (source / "short.raw").unlink()
    before = stamps(out)
    run = dask_convert(source, out, "--scheduler", scheduler)
    assert run.returncode == 0, run.stderr
    assert (out / "failed.tsv").read_bytes() == b""
    after = stamps(out)
    assert {n: s for n, s in after.items() if n != "failed.tsv"} == {
        n: s for n, s in before.items() if n != "failed.tsv"}


@pytest.mark.slow
def test_dask_convert_on_a_cluster_of_its_own_with_export_options(readouts, tmp_path):
    chart, noise, _ = readouts
    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    shutil.copyfile(chart, source / "chart.raw")
    shutil.copyfile(noise, source / "noise.raw")
    run = dask_convert("--workers", "2", source, out, "--", "--format", "npy", "--half")
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in out.iterdir()) == ["chart.npy", "failed.tsv", "noise.npy"]
    for name, raw in (("chart", chart), ("noise", noise)):
        assert numpy.array_equal(numpy.load(out / f"{name}.npy"), rawrgb.read(raw, half=True)[0]), name
    # Options rawrgb-export refuses end the run before anything is written.
    run = dask_convert(source, tmp_path / "refused", "--workers", "2", "--", "--format", "nope")
    assert run.returncode == 2
    assert sorted(p.name for p in (tmp_path / "refused").iterdir()) == []


# What dask-convert refuses before anything is written, as rawrgb-export's
# batch form refuses it: the IN_DIR's files (empty: nothing is read) and the
# EXPORT_OPTIONS.
REFUSED = {
    "x.raw and x.RAW": (["x.raw", "x.RAW", "y.raw"], []),
    "x.raw and x.Raw as TIFF": (["x.Raw", "a.raw", "x.raw"], ["--format", "tif"]),
    "three of one name": (["x.raw", "x.RAW", "x.rAw"], ["--format", "npy"]),
    "options rawrgb-export refuses": (["x.raw"], ["--format", "nope"]),
}


@pytest.mark.parametrize("names, options", REFUSED.values(), ids=REFUSED.keys())
def test_dask_convert_refuses_what_the_batch_form_refuses(tmp_path, names, options):
    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    for name in names:
        (source / name).touch()
    batch = subprocess.run([BUILD / "rawrgb-export", *(options or ["--format", "rgb"]), "-o", out, source],
                           capture_output=True, text=True)
    assert batch.returncode == 2 and not out.exists(), batch.stderr
    run = dask_convert(source, out, "--workers", "1", "--", *options)
    assert run.returncode == 2, run.stderr
    if "would both be written as" in batch.stderr:
        # The same pair and output, named alike; not even OUT_DIR is made.
        said = run.stderr.decode().strip().splitlines()[-1]
        assert said == batch.stderr.strip().splitlines()[-1].replace("rawrgb-export:", "dask-convert:", 1)
        assert not out.exists()
    else:
        assert list(out.iterdir()) == []
    assert sorted(p.name for p in source.iterdir()) == sorted(names)


@pytest.mark.slow
def test_dask_convert_stopped_keeps_what_is_complete_and_the_cluster_goes_on(readouts, cluster, tmp_path):
    """SIGTERM halfway: status 143, only complete outputs in OUT_DIR, no
    temporaries and no stage left; then a rerun on the same cluster converts
    the rest."""
    local, _ = cluster
    chart = readouts[0]
    source, out = tmp_path / "in", tmp_path / "out"
    source.mkdir()
    names = [f"e{i:02}" for i in range(6)]
    for name in names:
        shutil.copyfile(chart, source / f"{name}.raw")
    options = ["--format", "tiff", "--compress=9"]  # some seconds a file: stopped halfway
    expected = tmp_path / "expected.tiff"
    subprocess.run([BUILD / "rawrgb-export", *options, chart, expected], check=True)
    expected = expected.read_bytes()
    command = [sys.executable, RECIPE, source, out, "--scheduler", local.scheduler_address, "--", *options]
    env = dict(os.environ, RAWRGB_EXPORT=str(BUILD / "rawrgb-export"), RAWRGB_CHUNKS=str(len(names)))
    run = subprocess.Popen([str(c) for c in command], env=env, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 300
        while run.poll() is None and not list(out.glob("*.tiff")) and time.monotonic() < deadline:
            time.sleep(0.02)
        run.send_signal(signal.SIGTERM)
        _, errors = run.communicate(timeout=300)
    finally:
        if run.poll() is None:
            run.kill()
    assert run.returncode == 143, errors
    made = sorted(p.name for p in out.iterdir())
    assert set(made) <= {f"{n}.tiff" for n in names} | {"failed.tsv"}, made
    assert len(made) <= len(names), made  # some not converted: the stop came halfway
    for name in made:
        if name.endswith(".tiff"):
            assert (out / name).read_bytes() == expected, name
    run = subprocess.run([str(c) for c in command], env=env, capture_output=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted([f"{n}.tiff" for n in names] + ["failed.tsv"])
    assert all((out / f"{n}.tiff").read_bytes() == expected for n in names)
