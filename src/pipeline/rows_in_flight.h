// The rows in flight: the repaired mosaic rows a method reads around the
// rows it finishes, and the border of the image.
//
// Holds:  in the caller's ring (a MosaicRing of kSlots slots or more),
//         whose content on entry does not matter, the newest kSlots rows of
//         the mosaic to have arrived, row r in slot r mod kSlots. kSlots, a
//         power of two, is the fewest that hold every row one output row is
//         made from: a method's output row i covers the mosaic rows
//         [kScale i, kScale i + kScale) and reads kContext rows more above
//         and below them (bilinear 1, gradient 2, directional 8, ri 30; half
//         size covers two rows and reads none beyond).
// Gives:  for output row i, the rows that must arrive before it is made:
//         every row of the image exactly once, in order, as the rows are
//         made in order; then any row v from -kContext to 2483 + kContext
//         that row i reads. Above row 0 and below row 2483 that is the
//         mosaic mirrored about them (row -k is row k, row 2483 + k is row
//         2483 - k); left and right of each row its margins mirror it
//         (reconstruct/mosaic.h), once Repaired() has been told.
// Keeps:  the rows that one band of output rows shares with the next stay
//         in their slots: the ring carries them over, and nothing is
//         copied or cleared.
// Checks: nothing. Output rows are taken in order; one taken out of order
//         may read rows that are no longer held. (Parallel bands,
//         pipeline/parallel.h, give each band a ring of its own, started at
//         its first row: the rows before it that it reads arrive first.)
#pragma once

#include <algorithm>
#include <bit>

#include "reconstruct/mosaic.h"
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

// A ring of kCount slots, as many as a method's RowsInFlight needs or more.
template <int kCount>
struct MosaicRing {
    MosaicRow rows[kCount];
};

// The ring of every method but ri: as many slots as directional needs
// (2 x 8 + 1 rows), 211 KiB. ri's, of 64 slots (2 x 30 + 1 rows), is among
// its own rows (RiRows, pipeline/demosaic.h), which only ri takes.
using MosaicRows = MosaicRing<32>;

template <int kContext, int kScale = 1>
class RowsInFlight {
public:
    static constexpr int kLastRow = kSensorHeight - 1;
    static constexpr int kSlots = static_cast<int>(std::bit_ceil(static_cast<unsigned>(2 * kContext + kScale)));
    static_assert(kContext < kSensorHeight);

    template <int kCount>
    explicit RowsInFlight(MosaicRing<kCount>& storage) : slots_(storage.rows) {
        static_assert(kSlots <= kCount, "a ring too small for the method's rows");
    }

    // The rows not yet arrived that output row i reads, as far as the image
    // goes.
    RowSpan ArrivingFor(int i) const {
        const int last = std::min(kScale * i + kScale - 1 + kContext, kLastRow);
        return {std::max(newest_ + 1, kScale * i - kContext), last + 1};
    }

    // The slot of arriving row r, to be unpacked into.
    MosaicRow& Receive(int r) {
        newest_ = r;
        return slots_[r & (kSlots - 1)];
    }

    // An arrived row has been repaired: its margins are mirrored.
    static void Repaired(MosaicRow& row) { MirrorMargins(row); }

    // Row v of the mosaic, v from -kContext to 2483 + kContext.
    const MosaicRow& operator[](int v) const {
        const int r = v < 0 ? -v : (v > kLastRow ? 2 * kLastRow - v : v);
        return slots_[r & (kSlots - 1)];
    }

private:
    MosaicRow* slots_;
    int newest_ = -1;
};

}  // namespace rawrgb
