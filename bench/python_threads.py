"""Four Python threads converting at once against one thread converting the
same four readouts one after another: the module releases the GIL, so on a
machine with four cores or more the threads finish about four times sooner.

usage: PYTHONPATH=build/python python3 bench/python_threads.py READOUT [ROUNDS]
"""
import statistics
import sys
import threading
import time

import rawrgb


def main():
    data = open(sys.argv[1], "rb").read()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    readouts = [bytes(data) for _ in range(4)]
    rawrgb.convert(readouts[0])  # the first call pays for numpy and the page faults

    def one_after_another():
        for r in readouts:
            rawrgb.convert(r)

    def four_threads():
        threads = [threading.Thread(target=rawrgb.convert, args=(r,)) for r in readouts]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def median(run):
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    serial, parallel = median(one_after_another), median(four_threads)
    print(f"four readouts, one thread: {serial * 1000:.1f} ms; four threads: {parallel * 1000:.1f} ms; "
          f"{serial / parallel:.2f} times faster (median of {rounds})")


main()
