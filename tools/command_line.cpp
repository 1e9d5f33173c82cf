/*
 * Builds a tool's option table on CLI11 and checks a command line against it in two passes around
 * CLI11's own parse: WordsFault walks the raw words, then ParsedFault looks at the stored results.
 * Both return a message for the caller to print, empty when nothing is wrong. The number checks
 * look at characters alone, so no locale affects them. ManualOptions turns the same table into
 * roff, which WriteManual sets into a page template.
 */
#include "command_line.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace rawrgb::tools {
namespace {

// A flag expects at most 0 items. An option whose value is optional has a minimum of 0 but a
// maximum above it, so it counts as taking one.
bool TakesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// Roff may set a bare '-' as a typographic hyphen, which can't be pasted into a shell, and reads a
// backslash as the start of an escape.
std::string RoffEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '-') {
            out += "\\-";
        } else if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<CLI::App> NewTable(const char* description, const char* name, const char* footer, bool& version) {
    auto app = std::make_unique<CLI::App>(description, name);
    // CLI11 copies the defaults into an option when it is added, so this comes before the first
    // one.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app->allow_windows_style_options(false);
    app->footer(footer);
    app->set_help_flag("-h,--help", "print this help and exit");
    app->add_flag("--version", version, "print the version and exit");
    return app;
}

// Steps over values as it goes, so that one which looks like an option isn't judged as one: in "-j
// -5" the second word is skipped.
std::string WordsFault(const CLI::App& app, const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") return "";
        if (word.size() < 2 || word[0] != '-') continue;
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            const CLI::Option* option = app.get_option_no_throw(word.substr(0, equals));
            if (option == nullptr) continue;  // CLI11 refuses it
            if (equals == std::string::npos) {
                // The next word is its value, unless the value is optional.
                if (TakesValue(*option) && option->get_items_expected_min() > 0) ++i;
            } else if (!TakesValue(*option)) {
                return option->get_name() + " is a flag and takes no value, not '" + word + "' (see --help)";
            } else if (equals + 1 == word.size()) {
                return option->get_name() + " is given an empty value (see --help)";
            }
            continue;
        }
        // In "-qj4", with q a flag, the loop passes q, finds that j takes a value and stops,
        // leaving "4" unread as that value.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const CLI::Option* option = app.get_option_no_throw(std::string("-") + word[k]);
            if (option == nullptr) {
                return "'" + word + "': -" + word[k] + " is no option (a path that begins with '-' goes after '--')";
            }
            if (TakesValue(*option)) {
                if (k + 1 == word.size()) ++i;  // -j 4; else -j4, the rest its value
                break;
            }
        }
    }
    return "";
}

std::string ParsedFault(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        if (option->count() > 1) return option->get_name() + " is given more than once (see --help)";
        if (!TakesValue(*option)) continue;
        // Catches an empty value given as a word of its own, which WordsFault steps over.
        for (const std::string& value : option->results()) {
            if (value.empty()) return option->get_name() + " is given an empty value (see --help)";
        }
    }
    return "";
}

// One cursor, `at`, moves through the word: "1.5e-3" gives a mantissa of 2 digits and an exponent
// of 1, and ends at 6, the word's size.
bool IsDecimal(const std::string& word) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
        return at - from;
    };
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
    // Digits on both sides of the point are summed, so "5." and ".5" pass and "." fails.
    std::size_t mantissa = digits();
    if (at < word.size() && word[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == word.size();
}

bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string CountFault(const std::string& option, const std::string& text, int low, int high, int* value) {
    if (!IsDigits(text)) return option + ": '" + text + "' is not a decimal count";
    long long v = 0;
    // With high 64, "9999" goes 9, 99 and stays at 99, so a text of any length is refused without
    // overflow.
    for (const char c : text) v = v > high ? v : v * 10 + (c - '0');  // stops growing past high
    if (v < low || v > high) {
        return option + ": '" + text + "' is not in range " + std::to_string(low) + " to " + std::to_string(high);
    }
    *value = static_cast<int>(v);
    return "";
}

std::string ManualOptions(const CLI::App& app) {
    std::ostringstream roff;
    std::string group;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        // A heading is written when the group changes, so a group's options must be added
        // together. CLI11's default group, "Options", gets none.
        if (option->get_group() != group && option->get_group() != "Options") {
            group = option->get_group();
            roff << ".SS " << group << "\n";
        }
        roff << ".TP\n";
        std::string names;
        for (const std::string& s : option->get_snames()) names += (names.empty() ? "" : ", ") + ("\\fB\\-" + s + "\\fR");
        for (const std::string& l : option->get_lnames()) names += (names.empty() ? "" : ", ") + ("\\fB\\-\\-" + RoffEscaped(l) + "\\fR");
        const std::string value = option->get_type_name();
        if (option->get_type_size() != 0 && !value.empty()) names += " \\fI" + RoffEscaped(value) + "\\fR";
        roff << names << "\n" << RoffEscaped(option->get_description()) << "\n";
    }
    return roff.str();
}

int WriteManual(int argc, char** argv, const char* program, std::string options) {
    if (argc != 4) {
        std::cerr << "usage: " << program << "-manual TEMPLATE OUT VERSION\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    auto replace = [&page](const std::string& what, const std::string& with) {
        const std::size_t at = page.find(what);
        if (at == std::string::npos) return false;
        page.replace(at, what.size(), with);
        return true;
    };
    // The mark's line in the template has its own newline; a second would leave a blank line in
    // the page.
    if (!options.empty() && options.back() == '\n') options.pop_back();
    // A template that can't be opened or lacks either mark stops here, before OUT is touched.
    if (!in || !replace("@OPTIONS@", options) || !replace("@VERSION@", argv[3])) {
        std::cerr << program << "-manual: " << argv[1] << " is no template of the page\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    // Closing flushes the buffer, so a write that fails only then still shows in the status below.
    out.close();
    return out ? 0 : 1;
}

}  // namespace rawrgb::tools
