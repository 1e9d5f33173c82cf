/*
 * Turns the command line into checked Options, and makes the help and the manual page's options
 * from the same table. Table binds each option to a field of Words, which holds the text as typed;
 * Parse joins --defects to its file, lets CLI11 fill the Words, and Check then converts the values
 * and refuses combinations that don't belong to the chosen form. Faults leave as Usage exceptions,
 * while help and version print and end the process. The order matters: the words are checked
 * before parsing, the parsed table after it, and Check comes last.
 */
#include "options.h"

#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "rawrgb/rawrgb.h"
#include "reduce.h"

namespace rawrgb::stack {
namespace {

constexpr const char* kDescription =
    "Makes a master bias, dark or flat from readouts (--master), the defect map from the masters (--defects), or "
    "one stacked image of calibrated lights (neither). INPUTS are readouts of 10383120 bytes, files or folders "
    "(a folder's *.raw files, sorted by name), taken in the order given.";

// By the formula in this text, 100 frames take 668800 bytes a row, so a band of 64 MiB holds 100
// rows. The numbers and defaults named here are plain text and must be kept in step with the code
// by hand.
constexpr const char* kFooter =
    "Each site's values are combined by --method: median; mean; sigma (kappa-sigma clipping) or winsorized "
    "(winsorized sigma clipping), each rejecting values beyond K_LOW and K_HIGH sigmas from the median. The "
    "default is winsorized 3,3 for masters and stacks: it keeps the noise of a mean (a median's is a quarter "
    "higher) and still drops cosmic-ray hits, hot frames and trails.\n"
    "Memory: the frames are read band by band, all of them at once, in a band of at most 64 MiB (N x R x 3344 x 2 "
    "bytes for N frames of R rows); with a master's own planes, or a stack's calibration tables and the method's "
    "rows, a run takes at most 256 MiB whatever the number of frames.\n"
    "A failure is one line on standard error naming the file and its status, exit status 1, and writes nothing "
    "(an existing OUT stays as it was); a usage error is exit status 2. The output is the same bytes at any "
    "--threads.";

// The leading control byte keeps the word apart from a file name anyone would type. The escape
// ends before the m, which is no hex digit; a word starting with a to f would be taken into it.
const char* kDefectsMap = "\x01map";  // --defects with no file: make the map

// An empty string means that the option was not given, and Check relies on this to tell a default
// from the same value typed out. That is why even the numbers are kept as text here.
struct Words {
    std::vector<std::string> paths;
    std::string master, output, bias, dark, flat, defects, list, method, reject, normalise, hot, cold;
    std::string files_from, demosaic, format;
    std::string threads;
    bool null = false, mosaic = false, version = false;
};

// Asks for the names from 0 upwards until a null pointer ends them, so a method added to the
// library shows up in the help and in the messages by itself.
std::string MethodList() {
    std::string s;
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) s += std::string(m == 0 ? "" : ", ") + rawrgb_method_name(m);
    return s;
}

// CLI11 keeps references to the fields of w and writes to them while parsing, so w must outlive
// the returned table and must not be moved.
std::unique_ptr<CLI::App> Table(Words& w) {
    auto app = tools::NewTable(kDescription, "rawrgb-stack", kFooter, w.version);
    app->add_option("--master", w.master, "make a master of the INPUTS: bias, dark or flat (a FITS file)")
        ->type_name("KIND");
    // To CLI11 this option takes a value every time. That FILE may be left out is the work of
    // Arguments, which supplies a word in its place.
    app->add_option("--defects", w.defects,
                    "alone: make the defect map of --dark and --flat (and --list) as a text file of `x y` lines; "
                    "with a FILE: the map whose sites a stack repairs")
        ->type_name("[FILE]");
    app->add_option("-o,--output", w.output, "the file to write: a master's FITS, the map's text, or the stack in "
                                             "the format its extension names")
        ->type_name("OUT");
    app->add_option("--bias", w.bias, "the master bias: subtracted from a dark or a flat, or from the lights")
        ->type_name("B.fits");
    app->add_option("--dark", w.dark,
                    "the master dark: for a flat, its flat-dark (holding its bias); for the map, its hot sites; "
                    "for a stack, subtracted from the lights")
        ->type_name("D.fits");
    app->add_option("--flat", w.flat, "the master flat: for the map, its cold sites; for a stack, divided out")
        ->type_name("F.fits");
    app->add_option("--method", w.method, "how a site's values are combined: median, mean, sigma or winsorized "
                                          "(the default)")
        ->type_name("M");
    app->add_option("--reject", w.reject, "sigma and winsorized: the kappas below and above the median (default 3,3)")
        ->type_name("K_LOW,K_HIGH");
    app->add_option("--normalise", w.normalise,
                    "a flat: each CFA channel to its own mean 1 (channel, the default: the lights keep their colour "
                    "balance), or all sites to one mean (whole: the flat's colour divided out)")
        ->type_name("channel|whole");
    app->add_option("--hot", w.hot, "the map: hot where the dark exceeds its channel's median by K robust sigmas "
                                    "(default 5)")
        ->type_name("K");
    app->add_option("--cold", w.cold, "the map: cold where the flat is below F times its channel's mean (default 0.5)")
        ->type_name("F");
    app->add_option("--list", w.list, "the map: more sites, a text file of `x y` lines (a third column, as in "
                                      "dcraw's badpixels, is read and ignored; # starts a comment)")
        ->type_name("FILE");
    app->add_option("--threads", w.threads, "threads (default: the processors this process may use); the output is "
                                            "the same for every N")
        ->type_name("N");
    app->add_option("--files-from", w.files_from,
                    "read more INPUTS from FILE, one a line (\"-\": standard input; a line may end with CR LF)")
        ->type_name("FILE");
    app->add_flag("-0,--null", w.null, "the names of --files-from end with NUL, not a newline (find -print0)");
    const std::string stack = "Stack";
    // The group gives the options that only a stack takes a heading of their own in the help; it
    // enforces nothing, which is left to Check.
    app->add_option("--demosaic", w.demosaic, "the stack's demosaic: " + MethodList() + " (default ri)")
        ->type_name("M")
        ->group(stack);
    app->add_option("--format", w.format, "the stack's format, whatever OUT is called (as rawrgb-export's)")
        ->type_name("F")
        ->group(stack);
    app->add_flag("--mosaic", w.mosaic, "write the stacked mosaic itself, repaired, not demosaicked")->group(stack);
    // The only positional entry: it collects the words that belong to no option, in the order
    // given.
    app->add_option("inputs", w.paths, "the frames: files or folders")->type_name("INPUTS");
    return app;
}

// As this never returns, the code after a refusal may rely on the condition, as the substr calls
// on the comma's place do.
[[noreturn]] void Refuse(const std::string& message) { throw Usage(message); }

double Decimal(const std::string& option, const std::string& text, double low, double high) {
    // Text that is no decimal number becomes NAN, so one test below refuses it along with values
    // too large for a double and those outside the range. Both bounds are allowed.
    const double v = tools::IsDecimal(text) ? std::strtod(text.c_str(), nullptr) : NAN;
    if (!std::isfinite(v) || v < low || v > high) {
        std::ostringstream s;
        s << option << " takes a number from " << low << " to " << high << ", not '" << text << "'";
        Refuse(s.str());
    }
    return v;
}

// The words as CLI11 reads them: --defects with no FILE after it (the end,
// or an option next) gets the word that asks for the map.
std::vector<std::string> Arguments(int argc, char** argv) {
    // The program's own name is left out, as CLI11's parse of a vector expects the arguments
    // alone.
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--defects") {
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                // The file is joined on and skipped as a word of its own: `--defects bad.txt
                // a.raw` becomes `--defects=bad.txt` and `a.raw`. So a stack's first light must
                // not follow a bare --defects, or it would be taken for the map.
                words.push_back(a + "=" + argv[++i]);
            } else {
                // In `--defects -o map.txt` the next word is an option, so the map is asked for
                // and -o stays in place for the next round.
                words.push_back(a + "=" + kDefectsMap);
            }
            continue;
        }
        // `--defects=FILE` typed as one word is not matched above and passes through as it stands.
        words.push_back(a);
    }
    return words;
}

Options Check(const Words& w) {
    Options o;
    // The library's own constant takes the place of the literal default in Options.
    o.demosaic = RAWRGB_RI;
    o.output = w.output;
    o.bias = w.bias;
    o.dark = w.dark;
    o.flat = w.flat;
    o.list = w.list;
    if (!w.threads.empty()) {
        // Without --threads this is skipped and o.threads stays 0, which main replaces by the
        // number of usable processors.
        const std::string fault = tools::CountFault("--threads", w.threads, 1, 1024, &o.threads);
        if (!fault.empty()) Refuse(fault);
    }
    o.inputs = w.paths;
    o.files_from = w.files_from;
    o.null_separated = w.null;
    const bool map = w.defects == kDefectsMap;
    if (!w.master.empty() && !w.defects.empty()) Refuse("--master and --defects are two forms: give one");
    // --defects with a file counts as a stack, as does neither option; only the special word makes
    // it the map.
    o.mode = !w.master.empty() ? Mode::kMaster : map ? Mode::kDefects : Mode::kStack;
    // The special word is kept out of o.defects, so it can't be opened as a file name later.
    if (!map) o.defects = w.defects;
    if (o.output.empty()) Refuse("-o OUT is needed (see --help)");
    // Sets the method in the rule as it looks the name up. This has to come before --reject, whose
    // check reads the method.
    if (!w.method.empty() && !MethodNamed(w.method, &o.rule.method)) {
        Refuse("unknown --method '" + w.method + "': median, mean, sigma or winsorized");
    }
    if (!w.reject.empty()) {
        // Splits at the first comma: `2.5,4` gives 2.5 below the median and 4 above it. A single
        // number is refused and not taken for both sides.
        const std::size_t comma = w.reject.find(',');
        if (comma == std::string::npos) Refuse("--reject takes K_LOW,K_HIGH, not '" + w.reject + "'");
        o.rule.k_low = Decimal("--reject", w.reject.substr(0, comma), 0, 1000);
        o.rule.k_high = Decimal("--reject", w.reject.substr(comma + 1), 0, 1000);
        // Without --method this judges the method a StackRule starts with.
        if (!Clips(o.rule.method)) Refuse("--reject is for --method sigma or winsorized");
    }
    if (!w.hot.empty()) o.hot = Decimal("--hot", w.hot, 0, 1e6);
    if (!w.cold.empty()) o.cold = Decimal("--cold", w.cold, 0, 1);
    if (!w.normalise.empty()) {
        if (w.normalise != "channel" && w.normalise != "whole") Refuse("--normalise takes channel or whole");
        o.whole = w.normalise == "whole";
    }
    // Judged by the text typed and not by the values in o: `--hot 5` equals the default, yet it
    // must be refused where no map is made.
    const bool map_options = !w.hot.empty() || !w.cold.empty() || !w.list.empty();
    const bool stack_options = !w.demosaic.empty() || !w.format.empty() || w.mosaic;
    const bool has_inputs = !o.inputs.empty() || !o.files_from.empty();
    if (o.null_separated && o.files_from.empty()) Refuse("-0 is for --files-from");
    switch (o.mode) {
    case Mode::kMaster:
        if (w.master == "bias") {
            o.kind = Kind::kBias;
        } else if (w.master == "dark") {
            o.kind = Kind::kDark;
        } else if (w.master == "flat") {
            o.kind = Kind::kFlat;
        } else {
            Refuse("unknown --master '" + w.master + "': bias, dark or flat");
        }
        if (!has_inputs) Refuse("--master needs its frames: INPUTS or --files-from");
        // The options of other forms are refused rather than ignored, so a user learns that they
        // would have had no effect.
        if (map_options || stack_options || !o.flat.empty()) {
            Refuse("--master takes --bias (darks, flats), --dark (a flat's flat-dark), --method, --reject, "
                   "--normalise (flats) and --threads");
        }
        if (o.kind == Kind::kBias && (!o.bias.empty() || !o.dark.empty())) Refuse("a master bias takes no --bias or --dark");
        if (o.kind == Kind::kDark && !o.dark.empty()) Refuse("a master dark takes --bias, not --dark");
        // MakeMaster would use the dark and pass over the bias, though it would still mark the
        // flat as bias-subtracted; the pair must not get through.
        if (o.kind == Kind::kFlat && !o.bias.empty() && !o.dark.empty()) {
            Refuse("a flat takes --bias or its flat-dark --dark (which holds the bias), not both");
        }
        if (o.kind != Kind::kFlat && !w.normalise.empty()) Refuse("--normalise is for --master flat");
        break;
    case Mode::kDefects:
        if (has_inputs) Refuse("--defects reads masters, not frames: --dark, --flat, --list");
        // Any one of the three sources is enough for a map, even the user's list alone.
        if (o.dark.empty() && o.flat.empty() && o.list.empty()) Refuse("--defects needs --dark, --flat or --list");
        if (!o.bias.empty() && o.dark.empty()) Refuse("--defects takes --bias with --dark only (the dark less the bias)");
        if (stack_options || !w.method.empty() || !w.reject.empty() || !w.normalise.empty() || !w.threads.empty()) {
            Refuse("--defects takes --dark, --bias, --flat, --list, --hot and --cold");
        }
        // The limits are refused without the master they apply to, since MakeDefects reads hot
        // only with a dark and cold only with a flat.
        if (!w.hot.empty() && o.dark.empty()) Refuse("--hot is for the hot sites of a --dark");
        if (!w.cold.empty() && o.flat.empty()) Refuse("--cold is for the cold sites of a --flat");
        break;
    case Mode::kStack:
        if (map_options || !w.normalise.empty()) Refuse("--hot, --cold, --list and --normalise are for masters and maps");
        if (!has_inputs) Refuse("a stack needs its lights: INPUTS or --files-from (or --master, --defects)");
        if (!w.demosaic.empty()) {
            // A negative result means that the name is unknown. Without the option the RAWRGB_RI
            // set above stays.
            o.demosaic = rawrgb_method_named(w.demosaic.c_str());
            if (o.demosaic < 0) Refuse("unknown --demosaic '" + w.demosaic + "': " + MethodList());
            if (w.mosaic) Refuse("--mosaic is the mosaic itself: no --demosaic");
        }
        o.format = w.format;
        o.mosaic = w.mosaic;
        break;
    }
    if (o.mode != Mode::kStack && !w.master.empty() && o.kind != Kind::kFlat && !w.normalise.empty()) {
        Refuse("--normalise is for --master flat");
    }
    return o;
}

}  // namespace

Options Parse(int argc, char** argv) {
    Words w;
    const std::unique_ptr<CLI::App> app = Table(w);
    std::vector<std::string> words = Arguments(argc, argv);
    // The table's rules, on the words as read (--defects joined to its FILE),
    // then on what CLI11 parsed.
    const std::string fault = tools::WordsFault(*app, words);
    // Has to come before the parse, which consumes the words and leaves only the values in w.
    if (!fault.empty()) Refuse(fault);
    try {
        std::reverse(words.begin(), words.end());  // CLI11 takes them last first
        // Help arrives as an exception too. In CLI11 it derives from ParseError, so its handler
        // must stand first, or a request for help would end as a usage error.
        app->parse(words);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app->help().c_str(), stdout);
        // A failed flush, for instance into a full disk, gives status 1, so a script can tell that
        // the help was cut short.
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } catch (const CLI::ParseError& e) {
        throw Usage(std::string(e.what()) + " (see --help)");
    }
    const std::string parsed = tools::ParsedFault(*app);
    if (!parsed.empty()) Refuse(parsed);
    // Answered before Check, which would refuse a bare --version for its missing -o.
    if (w.version) {
        std::printf("rawrgb-stack %s\n", RAWRGB_VERSION);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    return Check(w);
}

std::string ManualOptions() {
    // Nothing is parsed here; the Words exist only because the table must be bound to something
    // while its options are read out.
    Words w;
    return tools::ManualOptions(*Table(w));
}

}  // namespace rawrgb::stack
