"""Four Python threads converting at once against one thread converting the
same four readouts one after another: the module releases the GIL, so on a
machine with four cores or more the threads finish about four times sooner.
Measured twice: each conversion into a new array, and each into an array of
its own given as out= (as a loop over many readouts would reuse one), which
spares the memory system the new array's pages.

usage: PYTHONPATH=build/python python3 bench/python_threads.py READOUT [ROUNDS]
"""
import statistics
import sys
import threading
import time

import numpy

import rawrgb


def main():
    data = open(sys.argv[1], "rb").read()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    readouts = [bytes(data) for _ in range(4)]
    outs = [numpy.zeros((rawrgb.HEIGHT, rawrgb.WIDTH, 3), numpy.uint16) for _ in readouts]
    rawrgb.convert(readouts[0])  # the first call pays for numpy and the page faults

    def one_after_another(reuse):
        for r, o in zip(readouts, outs):
            rawrgb.convert(r, out=o if reuse else None)

    def four_threads(reuse):
        threads = [threading.Thread(target=rawrgb.convert, args=(r,), kwargs={"out": o if reuse else None})
                   for r, o in zip(readouts, outs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def timed(run, reuse):
        start = time.perf_counter()
        run(reuse)
        return time.perf_counter() - start

    # Round by round, the two side by side, so that drift of the machine
    # (whether huge pages are to be had for a new array, say) cancels in
    # each round's ratio; the figures are the medians.
    for reuse, what in ((False, "new arrays"), (True, "out= arrays")):
        serial, parallel = [], []
        for _ in range(rounds):
            serial.append(timed(one_after_another, reuse))
            parallel.append(timed(four_threads, reuse))
        ratio = statistics.median(s / p for s, p in zip(serial, parallel))
        print(f"{what:<12} four readouts, one thread: {statistics.median(serial) * 1000:.1f} ms; "
              f"four threads: {statistics.median(parallel) * 1000:.1f} ms; {ratio:.2f} times faster "
              f"(median of {rounds} rounds' ratios)")

main()
