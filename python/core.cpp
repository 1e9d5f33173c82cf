// rawrgb._core: the C library's calls for the Python module, with the GIL
// released while they run, and the library's table of methods, white-balance
// modes and statuses. Each call returns its status with its results; the
// package (rawrgb/__init__.py) turns a status into the exception of its kind
// in the table, with a message that names what was wrong.
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc.h"
#include "rawrgb/rawrgb.h"

namespace py = pybind11;

namespace {

// Runs a call with the GIL let go, as threads that convert at once need.
// An interpreter that is ending meanwhile ends every thread that takes the
// GIL back by unwinding it, which through C++ frames aborts the process
// ("terminate called without an active exception"): a daemon thread whose
// call ends after that point waits instead, for the process's end, as
// Python's rule for such threads asks.
template <typename Call>
int WithoutTheLock(Call call) {
    PyThreadState* state = PyEval_SaveThread();
    const int status = call();
    while (_Py_IsFinalizing()) pause();
    PyEval_RestoreThread(state);
    return status;
}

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

// A calibration of the library's, freed with its Python object; shared, read
// only, by every call (and thread) that is given it.
class Calibration {
public:
    explicit Calibration(rawrgb_calibration* c) : c_(c) {}
    ~Calibration() { rawrgb_calibration_free(c_); }
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;
    const rawrgb_calibration* get() const { return c_; }

private:
    rawrgb_calibration* c_;
};

// The calibration an argument names: None, or a Calibration.
const rawrgb_calibration* CalibrationOf(const py::object& calibration) {
    return calibration.is_none() ? nullptr : calibration.cast<const Calibration&>().get();
}

// (status, Calibration or None) from the masters, each None or an array the
// package has checked (float32, C-contiguous, (2484, 3344)), and the defects
// an array of uint32 (n, 2), x then y, or None.
py::tuple NewCalibration(const py::object& bias, const py::object& dark, const py::object& flat,
                         const py::object& defects) {
    const auto floats = [](const py::object& a) -> const float* {
        return a.is_none() ? nullptr : static_cast<const float*>(a.cast<py::array>().data());
    };
    const float *b = floats(bias), *d = floats(dark), *f = floats(flat);
    const std::uint32_t* xy = nullptr;
    std::size_t n = 0;
    if (!defects.is_none()) {
        const auto sites = defects.cast<py::array>();
        xy = static_cast<const std::uint32_t*>(sites.data());
        n = static_cast<std::size_t>(sites.shape(0));
    }
    rawrgb_calibration* c = nullptr;
    const int status = WithoutTheLock([&] { return rawrgb_calibration_new(b, d, f, xy, n, &c); });
    if (status != RAWRGB_OK) return py::make_tuple(status, py::none());
    return py::make_tuple(status, py::cast(new Calibration(c), py::return_value_policy::take_ownership));
}

// The options as the library takes them.
rawrgb_options OptionsOf(int demosaic, int half, int white_balance, double red, double green, double blue,
                         int threads, const rawrgb_calibration* calibration = nullptr) {
    rawrgb_options options;
    rawrgb_options_init(&options);
    options.demosaic = demosaic;
    options.half = half;
    options.white_balance = white_balance;
    options.gains[0] = red, options.gains[1] = green, options.gains[2] = blue;
    options.threads = threads;
    options.calibration = calibration;
    return options;
}

// (status, message or None): the library's check of the options.
py::tuple CheckOptions(int demosaic, int half, int white_balance, double red, double green, double blue,
                       int threads) {
    const rawrgb_options options = OptionsOf(demosaic, half, white_balance, red, green, blue, threads);
    const char* message = nullptr;
    const int status = rawrgb_options_check(&options, &message);
    return py::make_tuple(status, message != nullptr ? py::object(py::str(message)) : py::none());
}

// The table's rows in their order: (name, description) of each method,
// (name,) of each white-balance mode, (number, name, kind, message) of each
// status.
py::tuple Methods() {
    py::list rows;
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) {
        rows.append(py::make_tuple(rawrgb_method_name(m), rawrgb_method_description(m)));
    }
    return py::tuple(rows);
}

py::tuple WhiteBalances() {
    py::list names;
    for (int m = 0; rawrgb_white_balance_name(m) != nullptr; ++m) names.append(rawrgb_white_balance_name(m));
    return py::tuple(names);
}

py::tuple Statuses() {
    py::list rows;
    for (int s = 0; rawrgb_status_message(s) != nullptr; --s) {
        rows.append(py::make_tuple(s, rawrgb_status_name(s), rawrgb_status_kind(s), rawrgb_status_message(s)));
    }
    return py::tuple(rows);
}

// The image a conversion writes: a new array (alloc.cpp) of its size, or
// `out`, an array the package has checked.
py::array_t<std::uint16_t> ImageFor(bool half, const py::object& out) {
    if (!out.is_none()) return py::reinterpret_borrow<py::array_t<std::uint16_t>>(out);
    return rawrgb::python::NewImage(half ? RAWRGB_HALF_HEIGHT : RAWRGB_HEIGHT, half ? RAWRGB_HALF_WIDTH : RAWRGB_WIDTH);
}

// (status, image or None, (red, green, blue), defect repairs): `develop`
// (options, pixels, bytes, report) run with the GIL let go on the options,
// into a new image or `out`.
template <typename Develop>
py::tuple Developed(int demosaic, int half, int white_balance, double red, double green, double blue, int threads,
                    const py::object& out, const py::object& calibration, Develop develop) {
    rawrgb_report report{}, defects{};
    rawrgb_options options =
        OptionsOf(demosaic, half, white_balance, red, green, blue, threads, CalibrationOf(calibration));
    options.defects = &defects;
    py::array_t<std::uint16_t> image = ImageFor(half == 1, out);
    void* pixels = image.mutable_data();
    const std::size_t bytes = static_cast<std::size_t>(image.nbytes());
    const int status = WithoutTheLock([&] { return develop(options, pixels, bytes, &report); });
    return py::make_tuple(status, status == RAWRGB_OK ? py::object(image) : py::none(), Counts(report),
                          Counts(defects));
}

// (status, image or None, (red, green, blue), defect repairs (red, green,
// blue)): the image a new array that the
// library writes directly, allocated only for a readout of the right length.
// The options are the library's: a method number, half as 0 or 1, a white
// balance number and its three gains, and the threads (0: the library's
// default).
// `out`, when not None, is an array that the package has checked: uint16,
// C-contiguous, writeable, of the image's shape; the image is written into
// it instead.
py::tuple Convert(const py::object& data, int demosaic, int half, int white_balance, double red, double green,
                  double blue, int threads, const py::object& out, const py::object& calibration) {
    const HeldBuffer packed(data);
    if (packed.size() != RAWRGB_PACKED_BYTES) {
        const rawrgb_report none{};
        return py::make_tuple(static_cast<int>(RAWRGB_WRONG_LENGTH), py::none(), Counts(none), Counts(none));
    }
    return Developed(demosaic, half, white_balance, red, green, blue, threads, out, calibration,
                     [&](const rawrgb_options& options, void* pixels, std::size_t bytes, rawrgb_report* report) {
                         return rawrgb_develop(packed.data(), packed.size(), &options, pixels, bytes, nullptr, nullptr,
                                               report);
                     });
}

// (status, image or None, (red, green, blue), defect repairs): a mosaic of
// 16-bit samples (a stack), an array that the package has checked (uint16,
// C-contiguous, (2484, 3344)), repaired and demosaicked by
// rawrgb_develop_mosaic with the options as Convert takes them, into a new
// image or `out`.
py::tuple DevelopMosaic(const py::array& mosaic, int demosaic, int half, int white_balance, double red, double green,
                        double blue, int threads, const py::object& out, const py::object& calibration) {
    const auto* samples = static_cast<const std::uint16_t*>(mosaic.data());
    return Developed(demosaic, half, white_balance, red, green, blue, threads, out, calibration,
                     [&](const rawrgb_options& options, void* pixels, std::size_t bytes, rawrgb_report* report) {
                         return rawrgb_develop_mosaic(samples, &options, pixels, bytes, nullptr, nullptr, report);
                     });
}

// Where the mosaic's rows go: into the array, each value shifted right by
// `shift` bits (6 for the 10-bit readings, 0 for the library's own scale).
struct MosaicTarget {
    std::uint16_t* samples;
    int shift;
    static void Take(void* context, const void* rows, int first, int count) {
        const auto* target = static_cast<const MosaicTarget*>(context);
        const auto* in = static_cast<const std::uint16_t*>(rows);
        std::uint16_t* out = target->samples + static_cast<std::size_t>(first) * RAWRGB_WIDTH;
        const std::size_t n = static_cast<std::size_t>(count) * RAWRGB_WIDTH;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(in[i] >> target->shift);
    }
};

// (status, mosaic or None, (red, green, blue), defect repairs): the
// readout's samples as a new (2484, 3344) array, as read or repaired, and
// with a calibration calibrated first, through the library's calls.
py::tuple Mosaic(const py::object& data, bool repaired, int shift, const py::object& calibration) {
    const HeldBuffer packed(data);
    rawrgb_report report{}, defects{};
    if (packed.size() != RAWRGB_PACKED_BYTES) {
        return py::make_tuple(static_cast<int>(RAWRGB_WRONG_LENGTH), py::none(), Counts(report), Counts(defects));
    }
    const rawrgb_calibration* cal = CalibrationOf(calibration);
    py::array_t<std::uint16_t> mosaic({static_cast<py::ssize_t>(RAWRGB_HEIGHT), static_cast<py::ssize_t>(RAWRGB_WIDTH)});
    MosaicTarget target{mosaic.mutable_data(), shift};
    const int status = WithoutTheLock([&] {
        if (cal != nullptr) {
            return rawrgb_calibrated_rows(packed.data(), packed.size(), cal, repaired ? 1 : 0, MosaicTarget::Take,
                                          &target, &report, &defects);
        }
        return repaired ? rawrgb_repaired_rows(packed.data(), packed.size(), MosaicTarget::Take, &target, &report)
                        : rawrgb_unpack_rows(packed.data(), packed.size(), MosaicTarget::Take, &target);
    });
    return py::make_tuple(status, status == RAWRGB_OK ? py::object(mosaic) : py::none(), Counts(report),
                          Counts(defects));
}

// (status, (red, green, blue)) of the file call, paths as the file system's
// bytes.
py::tuple ConvertFile(const py::bytes& input, const py::bytes& output) {
    const std::string in = input, out = output;
    rawrgb_report report{};
    const int status = WithoutTheLock([&] { return rawrgb_convert_file(in.c_str(), out.c_str(), &report); });
    return py::make_tuple(status, Counts(report));
}

// ---- Stacks (rawrgb_stack_files) ----

// The stack's options as the library takes them.
rawrgb_stack_options StackOptionsOf(int method, double k_low, double k_high, int threads, int first_row, int rows,
                                    const rawrgb_calibration* calibration = nullptr) {
    rawrgb_stack_options options;
    rawrgb_stack_options_init(&options);
    options.method = method;
    options.reject[0] = k_low, options.reject[1] = k_high;
    options.threads = threads;
    options.first_row = first_row;
    options.rows = rows;
    options.calibration = calibration;
    return options;
}

// (status, message or None): the library's check of a stack's options.
py::tuple CheckStackOptions(int method, double k_low, double k_high, int threads, int first_row, int rows) {
    const rawrgb_stack_options options = StackOptionsOf(method, k_low, k_high, threads, first_row, rows);
    const char* message = nullptr;
    const int status = rawrgb_stack_options_check(&options, &message);
    return py::make_tuple(status, message != nullptr ? py::object(py::str(message)) : py::none());
}

// (status, mosaic or None, the index of the frame that failed or None): the
// frames at `paths` (the file system's bytes) stacked into a new (rows,
// 3344) array that the library writes directly.
py::tuple Stack(const std::vector<py::bytes>& paths, int method, double k_low, double k_high, int threads,
                const py::object& calibration, int first_row, int rows) {
    std::vector<std::string> held;
    for (const py::bytes& p : paths) held.emplace_back(p);
    std::vector<const char*> names;
    for (const std::string& p : held) names.push_back(p.c_str());
    const rawrgb_stack_options options =
        StackOptionsOf(method, k_low, k_high, threads, first_row, rows, CalibrationOf(calibration));
    const int count = rows > 0 ? rows : RAWRGB_HEIGHT - first_row;
    py::array_t<std::uint16_t> mosaic({static_cast<py::ssize_t>(count > 0 ? count : 0), static_cast<py::ssize_t>(RAWRGB_WIDTH)});
    std::uint16_t* samples = mosaic.mutable_data();
    const std::size_t bytes = static_cast<std::size_t>(mosaic.nbytes());
    std::size_t failed = names.size();
    const int status = WithoutTheLock(
        [&] { return rawrgb_stack_files(names.data(), names.size(), &options, samples, bytes, &failed); });
    return py::make_tuple(status, status == RAWRGB_OK ? py::object(mosaic) : py::none(),
                          failed < names.size() ? py::object(py::int_(failed)) : py::none());
}

py::tuple StackMethods() {
    py::list rows;
    for (int m = 0; rawrgb_stack_method_name(m) != nullptr; ++m) {
        rows.append(py::make_tuple(rawrgb_stack_method_name(m), rawrgb_stack_method_description(m)));
    }
    return py::tuple(rows);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "librawrgb's calls, for the rawrgb package; use rawrgb itself.";
    // The first array made sets up pybind11's hold on NumPy in statics of its
    // own, importing NumPy on the way, which lets go of the GIL. Made by the
    // first of several threads converting at once, a second thread would
    // wait for that setup holding the GIL that the first needs to finish it:
    // so the first array is made here, on import, by one thread.
    (void)py::array_t<std::uint16_t>(0);
    rawrgb::python::InitImages();  // likewise NumPy's C interface, for the new images' memory
    m.def("convert", &Convert, py::arg("data"), py::arg("demosaic"), py::arg("half"), py::arg("white_balance"),
          py::arg("red"), py::arg("green"), py::arg("blue"), py::arg("threads") = 0, py::arg("out") = py::none(),
          py::arg("calibration") = py::none());
    m.def("develop_mosaic", &DevelopMosaic, py::arg("mosaic"), py::arg("demosaic"), py::arg("half"),
          py::arg("white_balance"), py::arg("red"), py::arg("green"), py::arg("blue"), py::arg("threads"),
          py::arg("out"), py::arg("calibration"));
    m.def("mosaic", &Mosaic, py::arg("data"), py::arg("repaired"), py::arg("shift"),
          py::arg("calibration") = py::none());
    py::class_<Calibration>(m, "Calibration", "a calibration of the library's; made by rawrgb.Calibration");
    m.def("calibration", &NewCalibration, py::arg("bias"), py::arg("dark"), py::arg("flat"), py::arg("defects"));
    m.def("convert_file", &ConvertFile, py::arg("input"), py::arg("output"));
    m.def("check_options", &CheckOptions, py::arg("demosaic"), py::arg("half"), py::arg("white_balance"),
          py::arg("red"), py::arg("green"), py::arg("blue"), py::arg("threads") = 0);
    m.def("stack", &Stack, py::arg("paths"), py::arg("method"), py::arg("k_low"), py::arg("k_high"),
          py::arg("threads"), py::arg("calibration"), py::arg("first_row"), py::arg("rows"));
    m.def("check_stack_options", &CheckStackOptions, py::arg("method"), py::arg("k_low"), py::arg("k_high"),
          py::arg("threads"), py::arg("first_row"), py::arg("rows"));
    m.attr("STACK_METHODS") = StackMethods();
    m.attr("THREADS_MAX") = RAWRGB_THREADS_MAX;
    m.attr("METHODS") = Methods();
    m.attr("WHITE_BALANCES") = WhiteBalances();
    m.attr("WB_NONE") = static_cast<int>(RAWRGB_WB_NONE);
    m.attr("WB_GAINS") = static_cast<int>(RAWRGB_WB_GAINS);
    m.attr("STATUSES") = Statuses();
    m.def("version", [] { return std::string(rawrgb_version()); });
    m.attr("WIDTH") = RAWRGB_WIDTH;
    m.attr("HEIGHT") = RAWRGB_HEIGHT;
    m.attr("PACKED_BYTES") = RAWRGB_PACKED_BYTES;
    m.attr("IMAGE_BYTES") = RAWRGB_IMAGE_BYTES;
}
