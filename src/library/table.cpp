/*
 * Holds the fixed tables of demosaic methods, white balances, statuses and stacking methods, and
 * checks callers' options against them. Compile-time assertions keep each row at the index its
 * number gives, so a lookup by number is a bounded array access, while a lookup by name is a
 * linear search. The fault messages that list choices are assembled from the same rows during
 * compilation, so a new row shows up in them unaided. A check stops at the first fault and returns
 * its text, or null when there is none. The C functions at the end pass out pointers to these
 * static strings, which the caller must not free.
 */
#include "library/table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "reconstruct/gains.h"

namespace rawrgb {
namespace {

// A row's position is its number, so a new method goes at the end with the next number. The last
// column is the value the library's own code uses for it.
constexpr MethodRow kMethods[] = {
    {RAWRGB_BILINEAR, "bilinear",
     "the converter's: the mean of the nearest samples of each missing colour; the border ring's are 0",
     Method::kBilinear},
    {RAWRGB_GRADIENT, "gradient",
     "the bilinear estimate corrected by the Laplacian of the site's own colour (5 x 5 filters)",
     Method::kGradient},
    {RAWRGB_DIRECTIONAL, "directional",
     "green along the row or the column, whichever is smoother, refined once; R and B from colour differences",
     Method::kDirectional},
    {RAWRGB_RI, "ri",
     "residual interpolation: green from fits along each line and their residuals, weighted by direction; R and B "
     "from Laplacian fits to green",
     Method::kRi},
};

constexpr WhiteBalanceRow kWhiteBalances[] = {
    {RAWRGB_WB_NONE, "none", "no gains: the image as it was demosaicked"},
    {RAWRGB_WB_GAINS, "gains", "the three gains given, R G B, each from 0 to below 256"},
    {RAWRGB_WB_AUTO, "auto", "grey world: the gains that make the interior's mean R and B equal to its mean G"},
};

// A status with its name as rawrgb.h spells it.
#define RAWRGB_STATUS_ROW(status, kind, message) StatusRow{status, #status, kind, message}
// Statuses count down from 0, so the row at index i carries -i. The macro's # takes the argument
// as it is spelled, before any expansion, which makes the name column the header's identifier.
constexpr StatusRow kStatuses[] = {
    RAWRGB_STATUS_ROW(RAWRGB_OK, "ok", "done, with no failure"),
    RAWRGB_STATUS_ROW(RAWRGB_INPUT_NOT_OPENED, "file",
                      "the input can't be opened: missing, a folder, not readable, or no path given"),
    RAWRGB_STATUS_ROW(RAWRGB_OUTPUT_NOT_CREATED, "file",
                      "the output can't be created: no such folder, not writable, a folder, a device, the input "
                      "itself, a file another run is writing, or no path given"),
    RAWRGB_STATUS_ROW(RAWRGB_NO_MEMORY_READOUT, "memory or file",
                      "no memory for the readout, or the input's length can't be told (a pipe or a device)"),
    RAWRGB_STATUS_ROW(RAWRGB_NO_MEMORY_SAMPLE_ROW, "memory", "no memory for the row of samples"),
    RAWRGB_STATUS_ROW(RAWRGB_NO_MEMORY_ROWS, "memory", "no memory for the rows of the image in flight"),
    RAWRGB_STATUS_ROW(RAWRGB_WRONG_LENGTH, "length", "the input is not exactly one readout (10383120 bytes) long"),
    RAWRGB_STATUS_ROW(RAWRGB_INPUT_NOT_READ, "file", "the input could not be read in full"),
    RAWRGB_STATUS_ROW(RAWRGB_OUTPUT_NOT_WRITTEN, "file", "the image could not be written in full, or closed"),
    RAWRGB_STATUS_ROW(RAWRGB_REPORT_NOT_WRITTEN, "report", "the image was written, its report could not be"),
    RAWRGB_STATUS_ROW(RAWRGB_INVALID_ARGUMENT, "argument",
                      "an argument the call can't take: a null pointer, options it does not have, or buffers "
                      "that overlap"),
    RAWRGB_STATUS_ROW(RAWRGB_NO_MEMORY_CALIBRATION, "memory", "no memory for the calibration's tables"),
};
#undef RAWRGB_STATUS_ROW

// Each row where its number says, and the numbers the header's.
template <class Row, std::size_t n>
constexpr bool RowsInPlace(const Row (&rows)[n], int step) {
    // With step -1, the row at index 3 must carry -3. One gap, swap or duplicate makes it false.
    for (std::size_t i = 0; i < n; ++i) {
        if (rows[i].number != step * static_cast<int>(i)) return false;
    }
    return true;
}
static_assert(RowsInPlace(kMethods, 1) && RowsInPlace(kWhiteBalances, 1) && RowsInPlace(kStatuses, -1));
// The assertion before this one can't notice a status missing from the end. Here the last one is
// -11, which asks for 12 rows; a status added below it has to take its place in this line.
static_assert(std::size(kStatuses) == 1 - RAWRGB_NO_MEMORY_CALIBRATION, "a status without a row");
static_assert(RAWRGB_PACKED_BYTES == 10383120u, "the message of RAWRGB_WRONG_LENGTH says 10383120");

// A number outside the table gives null, so callers test the pointer and need no range of their
// own.
template <class Row, std::size_t n>
constexpr const Row* RowAt(const Row (&rows)[n], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < n ? &rows[index] : nullptr;
}

// The match is exact, case included. The -1 for null or an unknown name is free only in tables
// numbered from 0 up; among the statuses it would be a real number.
template <class Row, std::size_t n>
int NumberNamed(const Row (&rows)[n], const char* name) {
    if (name == nullptr) return -1;
    for (const Row& row : rows) {
        if (std::strcmp(row.name, name) == 0) return row.number;
    }
    return -1;
}

// The messages of the check, written out from the rows when the library is
// compiled. A message is a function of `put`, called once to measure it and
// once to write it into an array of its own length.
template <class Say>
constexpr std::size_t LengthOf(Say say) {
    std::size_t length = 0;
    // The messages take `put` by value, so this lambda gets copied; it captures by reference so
    // that every copy adds to the one length.
    say([&](std::string_view part) { length += part.size(); });
    return length;
}

// The array is one longer than the text and starts zeroed, so the last char stays the terminator
// and data() can be returned as a C string.
template <std::size_t kLength, class Say>
constexpr std::array<char, kLength + 1> Written(Say say) {
    std::array<char, kLength + 1> text{};
    std::size_t at = 0;
    say([&](std::string_view part) {
        for (const char c : part) text[at++] = c;
    });
    return text;
}

// Fills the buffer from its end, last digit first: 307 stores 7, 0, 3 and hands over "307". The
// do-while lets 0 give one digit. The number must not be negative, or the remainders would fall
// below '0'. The view points into this function's own buffer, so `put` has to use it before it
// returns, as both callers' lambdas do.
template <class Put>
constexpr void PutNumber(Put& put, int number) {
    char digits[12] = {};
    int at = 12;
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    put(std::string_view(digits + at, static_cast<std::size_t>(12 - at)));
}

// "0 (bilinear), 1 (gradient), 2 (directional) or 3 (ri)".
template <class Put, class Row, std::size_t n>
constexpr void PutChoices(Put& put, const Row (&rows)[n]) {
    for (std::size_t i = 0; i < n; ++i) {
        // With four rows, the second and third get a comma before them and the last gets "or".
        if (i > 0) put(i + 1 == n ? " or " : ", ");
        PutNumber(put, rows[i].number);
        put(" (");
        put(rows[i].name);
        put(")");
    }
}

// Each message runs twice, for its length and for its text, so it must say the same both times.
// The length is a template argument, which means everything a message calls has to work in a
// constant expression.
constexpr auto kSayMethod = [](auto put) {
    put("demosaic must be a method: ");
    PutChoices(put, kMethods);
};
constexpr auto kSayHalf = [](auto put) {
    put("half size has no demosaic: half 1 takes demosaic ");
    // Indexing by the constant is sound because the rows are asserted to sit at their numbers.
    PutNumber(put, kMethods[RAWRGB_BILINEAR].number);
    put(" (");
    put(kMethods[RAWRGB_BILINEAR].name);
    put(") only");
};
constexpr auto kSayWhiteBalance = [](auto put) {
    put("white_balance must be a mode: ");
    PutChoices(put, kWhiteBalances);
};
constexpr auto kMethodFault = Written<LengthOf(kSayMethod)>(kSayMethod);
constexpr auto kHalfMethodFault = Written<LengthOf(kSayHalf)>(kSayHalf);
constexpr auto kWhiteBalanceFault = Written<LengthOf(kSayWhiteBalance)>(kSayWhiteBalance);

// The limit is in fixed point with 16 fraction bits, so 256 is 16777216 there. The texts below are
// written by hand, and this stops the build if the limit moves away from them.
static_assert(kGainLimit == 256u << 16, "the gains' message says 256");
// Indexed by channel: OptionsFault returns the entry of the first gain that fails.
constexpr const char* kGainFaults[kChannels] = {
    "gains[0] (R) must be from 0 to below 256",
    "gains[1] (G) must be from 0 to below 256",
    "gains[2] (B) must be from 0 to below 256",
};

constexpr auto kSayThreads = [](auto put) {
    put("threads must be 0 (the processors this process may use) or 1 to ");
    PutNumber(put, RAWRGB_THREADS_MAX);
};
constexpr auto kThreadsFault = Written<LengthOf(kSayThreads)>(kSayThreads);

// Whether the caller's struct, by its `size`, has the field.
template <class T>
bool Knows(const rawrgb_options& o, T rawrgb_options::*field) {
    // Compares where the field ends, not where it starts, with the caller's size: a 4-byte field
    // at offset 40 needs a size of at least 44. Only addresses are taken, the field itself is not
    // read, so asking about one past the caller's struct reads nothing there.
    const auto* base = reinterpret_cast<const unsigned char*>(&o);
    const auto* at = reinterpret_cast<const unsigned char*>(&(o.*field));
    return static_cast<std::size_t>(at - base) + sizeof(T) <= o.size;
}

bool GainHeld(double gain) { return gain >= 0.0 && gain < 256.0; }  // NaN too

// ---- Stacking: the ways of combining frames, and the check of a stack's
// options (rawrgb_stack). ----
constexpr StackMethodRow kStackMethods[] = {
    {RAWRGB_STACK_MEDIAN, "median", "the median of each site's values", StackMethod::kMedian},
    {RAWRGB_STACK_MEAN, "mean", "the mean of each site's values", StackMethod::kMean},
    {RAWRGB_STACK_SIGMA, "sigma",
     "kappa-sigma clipping: the mean of the values within the kappas' sigmas of the median, clipped again until "
     "none goes",
     StackMethod::kSigma},
    {RAWRGB_STACK_WINSORIZED, "winsorized",
     "winsorized sigma clipping: as sigma, its sigma that of the values winsorized at 1.5 sigmas",
     StackMethod::kWinsorized},
};
// StackMethodRowOf indexes this table too, so it is held to the same order.
static_assert(RowsInPlace(kStackMethods, 1));

constexpr auto kSayStackMethod = [](auto put) {
    put("method must be a way of combining: ");
    PutChoices(put, kStackMethods);
};
// The array is static, so the pointer StackOptionsFault returns from it stays valid for the whole
// run.
constexpr auto kStackMethodFault = Written<LengthOf(kSayStackMethod)>(kSayStackMethod);
constexpr auto kSayStackThreads = [](auto put) {
    put("threads must be 0 (the processors this process may use) or 1 to ");
    PutNumber(put, RAWRGB_THREADS_MAX);
};
constexpr auto kStackThreadsFault = Written<LengthOf(kSayStackThreads)>(kSayStackThreads);
constexpr auto kSayRows = [](auto put) {
    put("first_row must be from 0 to ");
    PutNumber(put, RAWRGB_HEIGHT - 1);
    put(" and rows 0 (to the last row) or 1 to the rows from first_row to the last");
};
constexpr auto kRowsFault = Written<LengthOf(kSayRows)>(kSayRows);

bool KappaHeld(double k) { return k >= 0.0 && k <= 1000.0; }  // NaN too: rawrgb-stack's --reject range

}  // namespace

const StackMethodRow* StackMethodRowOf(int number) { return RowAt(kStackMethods, number); }

// The smaller of the two sizes, so that a copy neither reads past the caller's struct nor writes
// past this library's.
std::size_t KnownStackOptionsBytes(const rawrgb_stack_options& o) { return std::min(o.size, sizeof(rawrgb_stack_options)); }

// The size is tested first because the other fields may be read only once the struct is known to
// reach them. StackChoicesOf relies on a null result here: it then uses the method's row without
// testing it.
const char* StackOptionsFault(const rawrgb_stack_options& o) {
    if (o.size < sizeof(rawrgb_stack_options)) {
        return "size must be at least that of the first struct rawrgb_stack_options: fill it with "
               "rawrgb_stack_options_init";
    }
    if (StackMethodRowOf(o.method) == nullptr) return kStackMethodFault.data();
    // Each kappa is judged alone; the low one may be larger than the high one.
    if (!KappaHeld(o.reject[0]) || !KappaHeld(o.reject[1])) {
        return "reject must be two kappas (low, high), each from 0 to 1000";
    }
    if (o.threads < 0 || o.threads > RAWRGB_THREADS_MAX) return kStackThreadsFault.data();
    // Subtracting from the height avoids the overflow that first_row + rows could run into. By
    // then first_row is known to be in range, so at least one row remains: starting 10 rows before
    // the end, rows may be 0 to 10, and 11 is refused.
    if (o.first_row < 0 || o.first_row >= RAWRGB_HEIGHT || o.rows < 0 || o.rows > RAWRGB_HEIGHT - o.first_row) {
        return kRowsFault.data();
    }
    return nullptr;
}

const MethodRow* MethodRowOf(int number) { return RowAt(kMethods, number); }
const WhiteBalanceRow* WhiteBalanceRowOf(int number) { return RowAt(kWhiteBalances, number); }
// Status -3 is found at index 3. A positive number is no status and gives null.
const StatusRow* StatusRowOf(int number) { return number <= 0 ? RowAt(kStatuses, -number) : nullptr; }

// Fixed point with 16 fraction bits, rounded to nearest: 1.5 becomes 98304. The gain must already
// be in range, since neither a negative nor a huge one fits the result.
std::uint32_t GainQ16(double gain) { return static_cast<std::uint32_t>(std::lround(gain * 65536.0)); }

// A gain just below 256 can round up to the limit itself: 255.999999 times 65536 is about
// 16777215.93, which rounds to 16777216. The cap brings it back to 16777215.
std::uint32_t GivenGainQ16(double gain) { return std::min(GainQ16(gain), kGainLimit - 1); }

std::size_t KnownOptionsBytes(const rawrgb_options& o) { return std::min(o.size, sizeof(rawrgb_options)); }

// Unlike the stack's check, this one accepts a struct shorter than the library's, from
// kFirstOptionsBytes up. The fields read before `threads` are taken to lie within that first part.
const char* OptionsFault(const rawrgb_options& o) {
    if (o.size < kFirstOptionsBytes) {
        return "size must be at least that of the first struct rawrgb_options: fill it with rawrgb_options_init";
    }
    if (MethodRowOf(o.demosaic) == nullptr) return kMethodFault.data();
    if (o.half != 0 && o.half != 1) return "half must be 0 (full size) or 1 (half size)";
    // Comes after the method's own check, so an unknown method is reported as such and not as a
    // clash with half size.
    if (o.half == 1 && o.demosaic != RAWRGB_BILINEAR) return kHalfMethodFault.data();
    if (WhiteBalanceRowOf(o.white_balance) == nullptr) return kWhiteBalanceFault.data();
    // In the other modes the gains are not looked at, so whatever they hold is no fault.
    if (o.white_balance == RAWRGB_WB_GAINS) {
        for (int c = 0; c < kChannels; ++c) {
            if (!GainHeld(o.gains[c])) return kGainFaults[c];
        }
    }
    // Knows has to come first: a caller with the shorter struct has no such field, and reading it
    // would go past the end of its memory.
    if (Knows(o, &rawrgb_options::threads) && (o.threads < 0 || o.threads > RAWRGB_THREADS_MAX)) {
        return kThreadsFault.data();
    }
    return nullptr;
}

}  // namespace rawrgb

extern "C" {

// Null for a number without a row, which lets a caller list the methods by counting up from 0
// until it gets null.
const char* rawrgb_method_name(int method) {
    const rawrgb::MethodRow* row = rawrgb::MethodRowOf(method);
    return row != nullptr ? row->name : nullptr;
}

const char* rawrgb_method_description(int method) {
    const rawrgb::MethodRow* row = rawrgb::MethodRowOf(method);
    return row != nullptr ? row->description : nullptr;
}

int rawrgb_method_named(const char* name) { return rawrgb::NumberNamed(rawrgb::kMethods, name); }

const char* rawrgb_white_balance_name(int white_balance) {
    const rawrgb::WhiteBalanceRow* row = rawrgb::WhiteBalanceRowOf(white_balance);
    return row != nullptr ? row->name : nullptr;
}

int rawrgb_white_balance_named(const char* name) { return rawrgb::NumberNamed(rawrgb::kWhiteBalances, name); }

// Gives the header's spelling, such as "RAWRGB_OK", for the status as returned, sign included.
const char* rawrgb_status_name(int status) {
    const rawrgb::StatusRow* row = rawrgb::StatusRowOf(status);
    return row != nullptr ? row->name : nullptr;
}

const char* rawrgb_status_message(int status) {
    const rawrgb::StatusRow* row = rawrgb::StatusRowOf(status);
    return row != nullptr ? row->message : nullptr;
}

// Several statuses share a kind, so this sorts failures into groups and does not identify one.
const char* rawrgb_status_kind(int status) {
    const rawrgb::StatusRow* row = rawrgb::StatusRowOf(status);
    return row != nullptr ? row->kind : nullptr;
}

const char* rawrgb_stack_method_name(int method) {
    const rawrgb::StackMethodRow* row = rawrgb::StackMethodRowOf(method);
    return row != nullptr ? row->name : nullptr;
}

const char* rawrgb_stack_method_description(int method) {
    const rawrgb::StackMethodRow* row = rawrgb::StackMethodRowOf(method);
    return row != nullptr ? row->description : nullptr;
}

int rawrgb_stack_method_named(const char* name) { return rawrgb::NumberNamed(rawrgb::kStackMethods, name); }

// Null options pass, just as rawrgb_stack takes them for the defaults. The message is written on
// success as well, as null, so a text from an earlier call does not linger.
int rawrgb_stack_options_check(const rawrgb_stack_options* options, const char** message) {
    const char* fault = options != nullptr ? rawrgb::StackOptionsFault(*options) : nullptr;
    if (message != nullptr) *message = fault;
    return fault == nullptr ? RAWRGB_OK : RAWRGB_INVALID_ARGUMENT;
}

// Answers as the stack's check does: null options are no fault, and `message` may be null when
// only the status is wanted.
int rawrgb_options_check(const rawrgb_options* options, const char** message) {
    const char* fault = options != nullptr ? rawrgb::OptionsFault(*options) : nullptr;
    if (message != nullptr) *message = fault;
    return fault == nullptr ? RAWRGB_OK : RAWRGB_INVALID_ARGUMENT;
}

}  // extern "C"
