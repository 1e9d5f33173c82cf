#include "reduce.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "pipeline/kernels.h"
#include "name_list.h"
#include "raw/unpack.h"
#include "rawrgb/rawrgb.h"
#include "sensor.h"

namespace rawrgb::stack {
namespace {

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

bool IsRawName(const std::string& name) {
    if (name.size() <= 4 || name[0] == '.') return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".raw";
}

// The names of --files-from, as the export tool's batch form reads them
// (name_list.h).
std::vector<std::string> NamesFrom(const std::string& list, bool null_separated) {
    std::vector<std::string> names;
    std::string error;
    if (!exporter::ReadNameList(list, null_separated, &names, &error)) throw Usage(error);
    return names;
}

}  // namespace

int BandRows(std::size_t frames) {
    const std::size_t row = std::max<std::size_t>(frames, 1) * kSensorWidth * sizeof(std::uint16_t);
    std::size_t rows = kBandBudget / row;
    if (rows >= 8) rows -= rows % 8;
    return static_cast<int>(std::clamp<std::size_t>(rows, 2, kSensorHeight));
}

std::vector<std::string> GatherFrames(const std::vector<std::string>& given, const std::string& files_from,
                                      bool null_separated) {
    std::vector<std::string> named = given;
    if (!files_from.empty()) {
        const std::vector<std::string> more = NamesFrom(files_from, null_separated);
        named.insert(named.end(), more.begin(), more.end());
    }
    std::vector<std::string> paths;
    for (const std::string& path : named) {
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            std::vector<files::FolderEntry> entries;
            if (!files::ListFolder(path.c_str(), &entries)) throw Usage("can't read the folder " + path + Reason(errno));
            std::vector<std::string> names;
            for (const files::FolderEntry& e : entries) {
                if (e.kind == files::Kind::kRegular && IsRawName(e.name)) names.push_back(e.name);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) paths.push_back(files::Joined(path, name));
        } else {
            paths.push_back(path);  // a file, or what isn't there: the opening tells
        }
    }
    return paths;
}

Frames::Frames(const std::vector<std::string>& paths) : paths_(paths) {
    for (const std::string& path : paths_) {
        auto owner = std::make_unique<files::FileOwner>();
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, path + " is a directory");
        }
        if (!files::OpenInput(path.c_str(), owner->receive())) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, "can't open " + path + Reason(errno));
        }
        std::uint64_t length = 0;
        if (!files::FactsOf(owner->get(), &facts) || facts.kind != files::Kind::kRegular ||
            !files::FileLength(owner->get(), &length)) {
            throw Failure(RAWRGB_WRONG_LENGTH, path + " is no regular file: a frame is a readout of " +
                                                   std::to_string(kPackedBytes) + " bytes");
        }
        if (length != kPackedBytes) {
            throw Failure(RAWRGB_WRONG_LENGTH, path + " is " + std::to_string(length) + " bytes long: a frame is " +
                                                   std::to_string(kPackedBytes));
        }
        facts_.push_back(facts);
        files_.push_back(std::move(owner));
    }
}

void Reduce(const Frames& frames, const Rule& rule, bool zeros_missing, int threads, const Prepare& prepare,
            const Take& take) {
    const std::size_t n = frames.size();
    // The band's rows are shared out as chunks of at most 16 rows, taken by
    // the threads one after the other as each is free: at most `band` rows
    // are in flight at once.
    const int band = BandRows(n);
    threads = std::max(1, std::min(threads, band));
    const int chunk = std::clamp(band / threads, 1, 16);
    const int chunks = (kSensorHeight + chunk - 1) / chunk;
    std::atomic<int> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    std::size_t failed_frame = n;
    const Kernels& kernels = ChosenKernels();

    auto work = [&] {
        try {
            std::vector<std::uint16_t> site_values(n * static_cast<std::size_t>(chunk) * kSensorWidth);
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(chunk) * kPackedRowBytes);
            auto halves = std::make_unique<MosaicRow>();
            struct Samples {
                SampleRow row;
            };
            auto samples_owner = std::make_unique<Samples>();
            SampleRow& samples = samples_owner->row;
            Combiner combine(rule, static_cast<int>(n), zeros_missing);
            std::vector<double> row(kSensorWidth);
            for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
                const int y0 = c * chunk, rows = std::min(chunk, kSensorHeight - y0);
                const std::size_t bytes = static_cast<std::size_t>(rows) * kPackedRowBytes;
                for (std::size_t j = 0; j < n; ++j) {
                    std::size_t got = 0;
                    const std::uint64_t offset = static_cast<std::uint64_t>(y0) * kPackedRowBytes;
                    if (!files::ReadAt(frames.file(j), offset, packed.data(), bytes, &got) || got != bytes) {
                        const int error = errno;
                        std::lock_guard<std::mutex> lock(failed_lock);
                        if (j < failed_frame) {
                            failed_frame = j;
                            failed = std::make_exception_ptr(
                                Failure(RAWRGB_INPUT_NOT_READ, "can't read " + frames.path(j) +
                                                                   (got != bytes ? ": it was cut short" : Reason(error))));
                        }
                        next.store(chunks);
                        return;
                    }
                    for (int r = 0; r < rows; ++r) {
                        kernels.unpack(*reinterpret_cast<const PackedRow*>(packed.data() + r * kPackedRowBytes), *halves);
                        if (prepare) prepare(j, y0 + r, *halves);
                        JoinHalves(*halves, samples);
                        std::uint16_t* to = site_values.data() + static_cast<std::size_t>(r) * kSensorWidth * n + j;
                        for (int x = 0; x < kSensorWidth; ++x) to[static_cast<std::size_t>(x) * n] = samples[x];
                    }
                }
                for (int r = 0; r < rows; ++r) {
                    combine(site_values.data() + static_cast<std::size_t>(r) * kSensorWidth * n, kSensorWidth, row.data());
                    take(y0 + r, row.data());
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failed_lock);
            if (!failed) failed = std::current_exception();
            next.store(chunks);
        }
    };

    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace rawrgb::stack
