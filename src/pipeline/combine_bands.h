// The band loop of masters and stacks: every site of N frames combined
// (reconstruct/combine.h), the same rows of every frame at once.
//
// Reads:  the frames through a FrameRows, which reads `bytes` of a frame's
//         packed rows at an offset (FileRows: a positioned read of an open
//         file; or a copy from a caller's buffer). The rows [first, first + count) are
//         taken band by band: a band of R rows of every frame, unpacked
//         into one array of N x R x 3344 values of 16 bits (a site's N
//         values side by side), combined site by site. R is the largest
//         multiple of 8 rows (or, for very many frames, the largest number
//         from 2 up) for which that array stays within 64 MiB (BandRowsFor:
//         96 rows for 100 frames, the whole sensor's 2484 for 3 or fewer).
//         The rows are shared out between the threads as chunks (R /
//         threads rows, at most 16), each thread reading and combining one
//         chunk after the other as it is free: at most R rows are in flight
//         at once, so the band is all the memory the frames take, whatever
//         their number.
// Calls:  `prepare` (may be empty) with each frame's row of samples, as
//         unpacked into its halves (16-bit scale), before it is combined:
//         a light's calibration; `take` with each row's combined values,
//         one double a column. Both from any of the threads, each call for
//         one row, rows never shared.
// Gives:  true, or false with the first frame (in frame order among the
//         chunks read) that could not be read: its index, the system's
//         error and whether it was cut short. The same bits at any number
//         of threads: every site is combined from its own values alone.
// Throws: std::bad_alloc when memory runs out (after the threads have
//         ended), and what `prepare` or `take` throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "files/file_layer.h"
#include "reconstruct/combine.h"
#include "sensor.h"

namespace rawrgb {

class FrameRows {
public:
    virtual std::size_t count() const = 0;
    // Reads `bytes` at `offset` of frame `frame` into `into`: false, with
    // `*error` (an errno, or 0) and `*short_read`, where it can't.
    virtual bool Read(std::size_t frame, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, int* error,
                      bool* short_read) const = 0;

protected:
    ~FrameRows() = default;
};

// Frames in open files (the file layer's), read by positioned reads.
class FileRows final : public FrameRows {
public:
    explicit FileRows(std::vector<const files::File*> files) : files_(std::move(files)) {}
    std::size_t count() const override { return files_.size(); }
    bool Read(std::size_t frame, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, int* error,
              bool* short_read) const override;

private:
    std::vector<const files::File*> files_;
};

struct FrameFailure {
    std::size_t frame = 0;
    int error = 0;
    bool short_read = false;
};

inline constexpr std::size_t kBandBudget = std::size_t{64} << 20;  // bytes of values a band holds
int BandRowsFor(std::size_t frames);

using PrepareRow = std::function<void(std::size_t frame, int y, MosaicRow& halves)>;
using TakeRow = std::function<void(int y, const double* combined)>;

bool CombineBands(const FrameRows& frames, const StackRule& rule, bool zeros_missing, int threads, int first,
                  int count, const PrepareRow& prepare, const TakeRow& take, FrameFailure* failure);

}  // namespace rawrgb
