// What every tool's command line shares: the rules its one option table
// (CLI11) holds beyond what CLI11 checks, the decimal numbers it takes, and
// the manual page's options made from the table.
//
// Reads:  a tool's CLI::App and the words given to it.
// Gives:  a message for the first word or value that breaks a rule ("" when
//         none does), for the tool to refuse with its own status; roff text.
// Checks: nothing of what each option means: that is the tool's own check.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rawrgb::tools {

// A tool's table, started with what every tool's has: its description and
// footer for --help, each option given at most once (CLI11 refuses a second),
// a word that starts with '/' taken as a path on Windows too (from the
// drive's root: never an option), -h/--help, and --version into `version`.
std::unique_ptr<CLI::App> NewTable(const char* description, const char* name, const char* footer, bool& version);

// The rules on the words as the user gave them, before CLI11 parses them:
// a flag given a value (--crop=1, --crop=), an empty value after "="
// (--shrink=, which CLI11 would take as no value and fill from the next
// word), and a group of short options with a letter that names none (-q1,
// -0x; a lone "-5" too: a path that begins with "-" goes after "--"). An
// option that takes a value takes the next word whatever it is, as CLI11
// does; one whose value is optional takes none here.
std::string WordsFault(const CLI::App& app, const std::vector<std::string>& words);

// The rules once CLI11 has parsed: each option given at most once, a flag
// too, and no option given an empty value ("-o ''").
std::string ParsedFault(const CLI::App& app);

// Whether a word is a decimal number: [+-] digits [. digits] [e [+-]
// digits], with a digit before or after the point (no hexadecimal, no
// "inf" or "nan", no spaces).
bool IsDecimal(const std::string& word);

// Whether a word is decimal digits alone (at least one).
bool IsDigits(const std::string& text);

// A count: decimal digits only ("16"; "010" is ten), from low to high: no
// sign, no space, no other base, no exponent, no point. "" when the text is
// one (then *value holds it), else the message, which names the option.
std::string CountFault(const std::string& option, const std::string& text, int low, int high, int* value);

// The table's options as the manual's roff: a .SS a group, then for each
// option its names in bold, its value's name in italics and its help.
std::string ManualOptions(const CLI::App& app);

// PROGRAM-manual TEMPLATE OUT VERSION: writes the manual page, the
// template's @OPTIONS@ line replaced by `options` and @VERSION@ by the
// version. The exit status of the program that the build runs.
int WriteManual(int argc, char** argv, const char* program, std::string options);

}  // namespace rawrgb::tools
