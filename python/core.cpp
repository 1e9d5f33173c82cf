// rawrgb._core: the C library's calls for the Python module, with the GIL
// released while they run. Each returns the call's status with its results;
// the package (rawrgb/__init__.py) turns a status into an exception, with a
// message that names what was wrong.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "rawrgb/rawrgb.h"

namespace py = pybind11;

namespace {

// A buffer held for the length of a call: the exporter may not move or free
// its memory until it is released.
class HeldBuffer {
public:
    explicit HeldBuffer(const py::object& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    const void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

py::tuple Counts(const rawrgb_report& r) { return py::make_tuple(r.red, r.green, r.blue); }

// (status, image or None, (red, green, blue)): the image a new array that the
// library writes directly, allocated only for a readout of the right length.
py::tuple Convert(const py::object& data) {
    const HeldBuffer packed(data);
    rawrgb_report report{};
    if (packed.size() != RAWRGB_PACKED_BYTES) {
        return py::make_tuple(static_cast<int>(RAWRGB_WRONG_LENGTH), py::none(), Counts(report));
    }
    py::array_t<std::uint16_t> image({RAWRGB_HEIGHT, RAWRGB_WIDTH, 3});
    void* pixels = image.mutable_data();
    int status = 0;
    {
        const py::gil_scoped_release unlocked;
        status = rawrgb_convert(packed.data(), packed.size(), pixels, &report);
    }
    return py::make_tuple(status, status == RAWRGB_OK ? py::object(image) : py::none(), Counts(report));
}

// (status, (red, green, blue)) of the file call, paths as the file system's
// bytes.
py::tuple ConvertFile(const py::bytes& input, const py::bytes& output) {
    const std::string in = input, out = output;
    rawrgb_report report{};
    int status = 0;
    {
        const py::gil_scoped_release unlocked;
        status = rawrgb_convert_file(in.c_str(), out.c_str(), &report);
    }
    return py::make_tuple(status, Counts(report));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "librawrgb's calls, for the rawrgb package; use rawrgb itself.";
    m.def("convert", &Convert, py::arg("data"));
    m.def("convert_file", &ConvertFile, py::arg("input"), py::arg("output"));
    m.def("version", [] { return std::string(rawrgb_version()); });
    m.attr("WIDTH") = RAWRGB_WIDTH;
    m.attr("HEIGHT") = RAWRGB_HEIGHT;
    m.attr("PACKED_BYTES") = RAWRGB_PACKED_BYTES;
    m.attr("IMAGE_BYTES") = RAWRGB_IMAGE_BYTES;
}
