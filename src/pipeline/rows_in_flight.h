// The rows in flight: one band of finished rows and the rows around it that
// a method needs to finish them, and the bookkeeping of moving from band to
// band.
//
// Holds:  in `BandRowsOf<kRows, kMaxHalo>`, caller-owned storage whose
//         content on entry does not matter, the rows [first - halo,
//         end + halo) of the band [first, end) that exist, each in a slot
//         of its own, in order, so that the band itself lies contiguous for
//         the sink. `halo` rows above and below a band are what a method
//         reads around a row it finishes: 1 for bilinear interpolation.
// Gives:  for each band, top to bottom: the rows arriving in it (made
//         here for the first time: every row of the image exactly once, in
//         order), the rows it finishes, and the band for the sink.
// Keeps:  the rows a band shares with the next (its last `halo` rows and
//         the `halo` rows below it, already made) are carried over into the
//         next band's first slots. A slot of a row that is never finished
//         (the first and last row of the image) holds 0 in every channel
//         that is not written when it arrives: all slots are cleared at the
//         start, and the last row's slot, which held a finished row before,
//         again when it arrives. So are the first and last column of every
//         slot, which no kernel writes beyond a row's own channels.
// Checks: nothing; `halo` must be 1 to kMaxHalo, and no band shorter than
//         it except the last.
#pragma once

#include <algorithm>
#include <cstring>

#include "sensor.h"

namespace rawrgb {

// The row numbers [from, to), for a range-for; empty when to <= from.
struct RowSpan {
    struct Iterator {
        int row;
        int operator*() const { return row; }
        Iterator& operator++() {
            ++row;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return row != other.row; }
    };
    int from, to;
    Iterator begin() const { return {from}; }
    Iterator end() const { return {std::max(from, to)}; }
};

template <int kRows, int kMaxHalo>
struct BandRowsOf {
    PixelRow rows[kRows + 2 * kMaxHalo];
};

template <int kRows, int kMaxHalo>
class RowsInFlight {
    static_assert(kRows >= 2 * kMaxHalo && kRows < kSensorHeight);

public:
    static constexpr int kLastRow = kSensorHeight - 1;

    RowsInFlight(BandRowsOf<kRows, kMaxHalo>& storage, int halo) : slots_(storage.rows), halo_(halo) {
        std::memset(&storage, 0, sizeof storage);
    }

    // Moves on to the next band, the first on the first call, carrying over
    // the rows it shares with the band before. False past the last band.
    bool NextBand() {
        if (end_ == kSensorHeight) return false;
        if (end_ > 0) {
            // The rows [end - halo, end + halo) of the band before, where
            // they exist, become those of [first - halo, first + halo).
            const int carried = std::min(2 * halo_, kSensorHeight - (end_ - halo_));
            std::memmove(&slots_[0], &slots_[kRows], static_cast<std::size_t>(carried) * sizeof(PixelRow));
        }
        first_ = end_;
        end_ = std::min(first_ + kRows, kSensorHeight);
        return true;
    }

    int first() const { return first_; }
    int count() const { return end_ - first_; }

    // The rows made in this band: those below the rows carried over, down
    // to `halo` rows below the band, as far as the image goes.
    RowSpan Arriving() const { return {first_ == 0 ? 0 : first_ + halo_, std::min(end_ + halo_, kSensorHeight)}; }

    // The slot for an arriving row, ready to be written.
    PixelRow& Receive(int r) {
        PixelRow& slot = (*this)[r];
        if (r == kLastRow) std::memset(&slot, 0, sizeof slot);
        return slot;
    }

    // The rows of the band with a row above and below them: those that
    // bilinear interpolation finishes.
    RowSpan Interior() const { return {std::max(first_, 1), std::min(end_, kLastRow)}; }

    // Row r, which must be in [first - halo, end + halo).
    PixelRow& operator[](int r) { return slots_[r - first_ + halo_]; }

    // The band's rows [first, first + count), contiguous.
    const PixelRow* band() const { return &slots_[halo_]; }

private:
    PixelRow* slots_;
    int halo_;
    int first_ = 0, end_ = 0;
};

}  // namespace rawrgb
