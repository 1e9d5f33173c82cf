// The memory of the module's new images: NumPy arrays of their own (they own
// their data, as any new array does) whose memory comes from a pool that
// keeps it mapped and already faulted in between arrays, so that converting
// into a new array costs what converting into a reused out= array costs.
// alloc.cpp says why.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

namespace rawrgb::python {

// Sets up NumPy's C interface for NewImage; once, on the module's import,
// before any thread converts. Throws pybind11::error_already_set.
void InitImages();

// A new C-contiguous (height, width, 3) array of uint16 whose memory comes
// from the pool and goes back to it when the array is freed. Its content is
// undefined (an earlier image): the library writes every byte. Needs the
// GIL; throws pybind11::error_already_set (MemoryError when no memory can be
// had).
pybind11::array_t<std::uint16_t> NewImage(int height, int width);

}  // namespace rawrgb::python
