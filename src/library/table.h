// The library's one table of names: the methods of filling the channels a
// site did not measure, the white-balance modes and the statuses, a row
// each, and the one check of the options against it.
//
// Rows: a method's and a mode's row is its number in rawrgb/rawrgb.h, from
//         0 with no gap; a status's row is minus its status, 0 down to the
//         last. table.cpp holds each row to its name in rawrgb.h when it is
//         compiled.
// Serves: the C calls that name them (rawrgb_method_name, rawrgb_status_message
//         and the others, defined in table.cpp), rawrgb_develop's check of its
//         options, and through those calls the export tool's and the Python
//         module's names, statuses and messages. A new method is one row here
//         (and its kernels), not an edit in each of them.
// Checks: OptionsFault is the one rule for the options; it reads the
//         fields of the first version of struct rawrgb_options, after
//         checking that `size` covers them, and each later one that `size`
//         covers. Its messages are made from the rows when the library is
//         compiled: nothing is built at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/demosaic.h"
#include "reconstruct/combine.h"
#include "rawrgb/rawrgb.h"

namespace rawrgb {

// A way of filling the two channels a site did not measure.
struct MethodRow {
    int number;               // RAWRGB_BILINEAR, ...
    const char* name;         // "bilinear": the word the export tool and Python take
    const char* description;  // one line
    Method method;            // the pipeline's
};

// A white-balance mode. Those other than RAWRGB_WB_NONE (no word given) and
// RAWRGB_WB_GAINS (three numbers given) are words of their own ("auto").
struct WhiteBalanceRow {
    int number;  // RAWRGB_WB_NONE, ...
    const char* name;
    const char* description;
};

// One status. `kind` says what went wrong, for a caller that sorts failures
// (the Python module's exception classes): "ok", "file", "memory or file"
// (no memory for the readout, or a file whose length can't be told),
// "memory", "length", "report" (the converter's report) or "argument".
struct StatusRow {
    int number;         // RAWRGB_WRONG_LENGTH, ...
    const char* name;   // "RAWRGB_WRONG_LENGTH"
    const char* kind;
    const char* message;  // one line, no full stop
};

// A way of combining the frames of a stack (rawrgb_stack): its row is its
// number, RAWRGB_STACK_MEDIAN ... from 0 with no gap.
struct StackMethodRow {
    int number;               // RAWRGB_STACK_MEDIAN, ...
    const char* name;         // "median": the word rawrgb-stack and Python take
    const char* description;  // one line
    StackMethod method;       // the combine's (reconstruct/combine.h)
};
const StackMethodRow* StackMethodRowOf(int number);

// What is wrong with a stack's options, or null (fields past its `size`
// take their defaults).
const char* StackOptionsFault(const rawrgb_stack_options& options);
std::size_t KnownStackOptionsBytes(const rawrgb_stack_options& options);

// The row of a method, a mode or a status; null for a number that has none.
const MethodRow* MethodRowOf(int number);
const WhiteBalanceRow* WhiteBalanceRowOf(int number);
const StatusRow* StatusRowOf(int number);

// The bytes of the first version of struct rawrgb_options, all its fields
// up to `threads`: the least `size` that the library takes.
inline constexpr std::size_t kFirstOptionsBytes = offsetof(rawrgb_options, threads);

// What is wrong with `options`, a message naming the field and what it may
// be, or null when the library takes them. Fields past its `size` are not
// read: they take their defaults.
const char* OptionsFault(const rawrgb_options& options);

// How many of the caller's bytes of `options` the library reads: its
// `size`, at most that of this version's struct.
std::size_t KnownOptionsBytes(const rawrgb_options& options);

// A gain as the pipeline holds it, 16.16 rounded to nearest.
std::uint32_t GainQ16(double gain);
// A gain the caller gave (OptionsFault takes every one from 0 to below 256)
// as the pipeline holds it: GainQ16, but one that rounds up to 256 is held
// as the largest value below it, 255 + 65535/65536.
std::uint32_t GivenGainQ16(double gain);

}  // namespace rawrgb
