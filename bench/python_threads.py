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

    def median(run, reuse):
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            run(reuse)
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    for reuse, what in ((False, "new arrays"), (True, "out= arrays")):
        serial, parallel = median(one_after_another, reuse), median(four_threads, reuse)
        print(f"{what:<12} four readouts, one thread: {serial * 1000:.1f} ms; four threads: {parallel * 1000:.1f} ms; "
              f"{serial / parallel:.2f} times faster (median of {rounds})")


main()
