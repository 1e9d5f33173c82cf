"""Converts IN.raw with librawrgb into a NumPy array of 2484 x 3344 x 3, and
writes it to OUT.rgb, the converter's file, byte for byte. A failure writes
nothing and exits 1."""
import ctypes, sys
import numpy

lib = ctypes.CDLL(sys.argv[3] if len(sys.argv) > 3 else "librawrgb.so.0")

class Report(ctypes.Structure):
    _fields_ = [("red", ctypes.c_ulong), ("green", ctypes.c_ulong), ("blue", ctypes.c_ulong)]

packed = numpy.fromfile(sys.argv[1], numpy.uint8)
image = numpy.empty((2484, 3344, 3), numpy.uint16)  # every byte written by a conversion
report = Report()
status = lib.rawrgb_convert(packed.ctypes.data_as(ctypes.c_void_p), ctypes.c_size_t(packed.size),
                            image.ctypes.data_as(ctypes.c_void_p), ctypes.byref(report))
print(f"status {status}: {report.red} R, {report.green} G, {report.blue} B repaired")
if status != 0:
    sys.exit(1)
image.tofile(sys.argv[2])
