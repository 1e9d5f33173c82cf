"""rawrgb.dask.stack over 16 exposures: its speed on the threaded scheduler,
four threads against one, round by round; and the memory a mean over the
stack holds with two workers, threads or a LocalCluster's processes.

Speed, each round, with one thread and with four, and the ratios:
persist() (the chunks converted and kept, as many at once as there are
threads); dask.array.store() into one (16, 2484, 3344, 3) array of the
caller's, reused (each chunk copied into it by the thread that made it);
and compute() (the chunks, then their assembly into one new array, which
rawrgb.dask copies with four threads: a copy of the whole stack into fresh
memory, about as long as the conversions on four threads).

Memory, each case in a new process: the peak resident memory of the process
(or of each worker process) over its resident memory before computing, and
the most frames (the stack's chunks, 47.5 MiB each) alive at once. The
stack's part is its frames in flight; the rest is the reduction's partial
sums: whole frames of uint32 for rawrgb.dask.mean and for Dask's sum, of
float64 (with the counts, as large) for Dask's mean.

usage: PYTHONPATH=build/python python3 bench/python_dask.py READOUT [ROUNDS]
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import weakref

EXPOSURES = 16
RECIPES = {
    "rawrgb": "rawrgb.dask.mean(frames)",
    "dask": "frames.mean(axis=0)",
    "sum": "frames.sum(axis=0, dtype='u4', split_every=2) / len(paths)",
}


def status_mib(field):
    """VmRSS (resident now) or VmHWM (the peak since the last reset) of this
    process, in MiB."""
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    raise KeyError(field)


def reset_peak():
    """The peak set to what is resident now (and returned): what follows
    measures from here."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status_mib("VmRSS")


def peak_mib():
    return status_mib("VmHWM")


def count_frames():
    """Counts the stack's frames alive at once, from here on in this process:
    (alive now, most at once)."""
    import rawrgb
    lock, counts = threading.Lock(), [0, 0]
    read = rawrgb.read

    def gone():
        with lock:
            counts[0] -= 1

    def counted(path, **options):
        image, report = read(path, **options)
        with lock:
            counts[0] += 1
            counts[1] = max(counts[1], counts[0])
        weakref.finalize(image, gone)
        return image, report

    rawrgb.read = counted
    return counts


def worker_counts():
    """In a worker process: the counting set up, and its resident memory."""
    sys.rawrgb_bench_counts = count_frames()  # where the next call finds it
    return reset_peak()


def worker_result():
    return peak_mib(), sys.rawrgb_bench_counts[1]


def memory_case(recipe, scheduler, folder):
    """One case, in this (new) process: prints one line."""
    import dask
    import numpy  # noqa: F401 (the recipes' dtypes)

    import rawrgb.dask
    paths = sorted(str(p) for p in pathlib.Path(folder).glob("*.raw"))
    frames = rawrgb.dask.stack(paths)
    result = eval(RECIPES[recipe])
    if scheduler == "threads":
        counts = count_frames()
        before = reset_peak()
        value = result.compute(scheduler="threads", num_workers=2)
        after = peak_mib()
        print(f"  {RECIPES[recipe]:<60} 2 threads:   peak +{after - before:6.0f} MiB, "
              f"frames alive at once at most {counts[1]}; result {value.nbytes / 2**20:.0f} MiB")
        return
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_port=0,
                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                      memory_limit=0) as cluster, Client(cluster) as client:
        before = client.run(worker_counts)
        value = client.compute(result).result()
        after = client.run(worker_result)
        for n, (worker, (peak, frames_at_once)) in enumerate(sorted(after.items()), 1):
            print(f"  {RECIPES[recipe]:<60} worker {n} of 2: peak +{peak - before[worker]:6.0f} MiB, "
                  f"frames alive at once at most {frames_at_once}"
                  + (f"; result {value.nbytes / 2**20:.0f} MiB" if n == 1 else ""))


def speed(paths, rounds):
    import rawrgb.dask
    frames = rawrgb.dask.stack(paths)

    def timed(run):
        start = time.perf_counter()
        result = run()
        elapsed = time.perf_counter() - start
        del result
        return elapsed

    def persist(threads):
        return lambda: frames.persist(scheduler="threads", num_workers=threads)

    def compute(threads):
        return lambda: frames.compute(scheduler="threads", num_workers=threads)

    import dask.array
    import numpy
    target = numpy.empty(frames.shape, frames.dtype)

    def store(threads):
        return lambda: dask.array.store(frames, target, lock=False, scheduler="threads", num_workers=threads)

    timed(compute(4))  # once unmeasured: the first arrays, the pool's first images
    timed(store(4))
    print(f"{EXPOSURES} exposures, {frames.nbytes / 2**20:.0f} MiB: times with one thread and with four")
    print(f"round  {'persist: 1':>11} {'4':>6} {'ratio':>6}   {'store: 1':>9} {'4':>6} {'ratio':>6}   "
          f"{'compute: 1':>11} {'4':>6} {'ratio':>6}")
    ratios = {"persist": [], "store": [], "compute": []}
    assembly = []
    for n in range(1, rounds + 1):
        p1, p4 = timed(persist(1)), timed(persist(4))
        s1, s4 = timed(store(1)), timed(store(4))
        c1, c4 = timed(compute(1)), timed(compute(4))
        ratios["persist"].append(p1 / p4)
        ratios["store"].append(s1 / s4)
        ratios["compute"].append(c1 / c4)
        assembly.append(c4 - p4)
        print(f"{n:>5}  {p1 * 1000:>8.0f} ms {p4 * 1000:>3.0f} ms {p1 / p4:>6.2f}   "
              f"{s1 * 1000:>6.0f} ms {s4 * 1000:>3.0f} ms {s1 / s4:>6.2f}   "
              f"{c1 * 1000:>8.0f} ms {c4 * 1000:>3.0f} ms {c1 / c4:>6.2f}")
    for what, r in ratios.items():
        print(f"{what:<8} four threads against one, over {rounds} rounds: lowest {min(r):.2f}, "
              f"median {statistics.median(r):.2f}, highest {max(r):.2f}")
    print(f"compute's time beyond persist's with four threads (the assembly of the {EXPOSURES} chunks "
          f"into one new array): median {statistics.median(assembly) * 1000:.0f} ms")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--memory-case":
        memory_case(*sys.argv[2:])
        return
    readout = pathlib.Path(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    folder = pathlib.Path(tempfile.mkdtemp(prefix="python-dask-"))
    try:
        paths = []
        for i in range(EXPOSURES):
            paths.append(str(folder / f"exposure{i:02}.raw"))
            shutil.copyfile(readout, paths[-1])
        speed(paths, rounds)
        print(f"\nMemory of a mean over the {EXPOSURES} exposures (the stack {EXPOSURES * 47.5:.0f} MiB, "
              f"a frame 47.5 MiB), each case in a new process:")
        schedulers = ["threads"]
        try:
            import distributed  # noqa: F401
            schedulers.append("distributed")
        except ImportError:
            print("  (no LocalCluster: python3-distributed is not installed)")
        for scheduler in schedulers:
            for recipe in RECIPES:
                subprocess.run([sys.executable, __file__, "--memory-case", recipe, scheduler, str(folder)],
                               check=True, env=os.environ)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
