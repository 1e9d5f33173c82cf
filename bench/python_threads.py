"""Four Python threads converting at once against one thread converting the
same readouts one after another, round by round: the module releases the
GIL, so on a machine with four cores or more the threads finish sooner.
Each round, each thread converts EACH readouts in turn (4 by default; one
thread converts all of them), so that a round lasts some 50 ms rather than
one conversion's 12, and a moment's hold-up of the machine weighs less.
Measured twice in every round, side by side: each conversion into a new
array (the module's own, its memory from the module's pool: python/alloc.cpp),
and each into an array of its own given as out= (as a loop over many
readouts would reuse one). Every round's figures are printed, then the
lowest, the median and the highest ratio of each.

usage: PYTHONPATH=build/python python3 bench/python_threads.py READOUT [ROUNDS [EACH]]
"""
import statistics
import sys
import threading
import time

import numpy

import rawrgb


def main():
    data = open(sys.argv[1], "rb").read()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    each = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    readouts = [bytes(data) for _ in range(4)]
    outs = [numpy.zeros((rawrgb.HEIGHT, rawrgb.WIDTH, 3), numpy.uint16) for _ in readouts]

    def converting(readout, out, reuse):
        for _ in range(each):
            rawrgb.convert(readout, out=out if reuse else None)

    def one_after_another(reuse):
        for r, o in zip(readouts, outs):
            converting(r, o, reuse)

    def four_threads(reuse):
        threads = [threading.Thread(target=converting, args=(r, o, reuse)) for r, o in zip(readouts, outs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def timed(run, reuse):
        start = time.perf_counter()
        run(reuse)
        return time.perf_counter() - start

    # Once unmeasured: numpy's first arrays, the library's first buffers, and
    # the pool's first four images (a new process's only fresh ones).
    four_threads(False)
    four_threads(True)
    # Round by round, the two side by side, so that drift of the machine
    # (other work, whether huge pages are to be had) shows in both.
    kinds = ((False, "new arrays"), (True, "out= arrays"))
    ratios = {what: [] for _, what in kinds}
    print(f"{4 * each} conversions a round")
    print(f"round  {'kind':<12} {'one thread':>11} {'four threads':>13}  ratio")
    for n in range(1, rounds + 1):
        for reuse, what in kinds:
            serial, parallel = timed(one_after_another, reuse), timed(four_threads, reuse)
            ratios[what].append(serial / parallel)
            print(f"{n:>5}  {what:<12} {serial * 1000:>8.1f} ms {parallel * 1000:>10.1f} ms  {serial / parallel:5.2f}")
    for what, r in ratios.items():
        print(f"{what:<12} four threads against one, over {rounds} rounds: lowest {min(r):.2f}, "
              f"median {statistics.median(r):.2f}, highest {max(r):.2f}")


main()
