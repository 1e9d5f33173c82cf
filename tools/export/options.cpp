/*
 * Turns argv into a checked Options, or throws Usage with a one-line message and an exit status.
 * Parse scans the words for the batch form first, because that decides the status of a refusal.
 * CLI11 then fills Words, plain strings and flags that Table binds by reference. Check converts
 * them to numbers and enumerators, and CheckCombination refuses options that don't fit together.
 * An empty string in Words means that the option wasn't given, which works because empty values
 * are refused before Check runs. ManualOptions builds the same table, so the manual page can't
 * drift from the parser.
 */
#include "options.h"

#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "source.h"

namespace rawrgb::exporter {
namespace {

// The byte counts are literal text, tied to the sensor's 3344 x 2484 = 8306496 sites: 8306496 x 6
// = 49838976 and 8306496 x 10 / 8 = 10383120. A change of the dimensions has to be carried into
// this text by hand.
constexpr const char* kDescription =
    "Writes IN, a rawrgb image (49838976 bytes) or a raw readout (10383120 bytes, converted first exactly as "
    "rawrgb converts it), as OUT, in the format that OUT's extension names (or --format). IN \"-\" is standard "
    "input; OUT \"-\" is standard output, and needs --format. With -o DIR, every INPUT (a file, or a folder's "
    "*.raw files) is written into DIR as NAME.EXT, several at once.";

constexpr const char* kFooter =
    "Formats: rgb (the converter's own bytes, with its report), tiff, png, ppm, pam, npy, dng (a readout's "
    "mosaic), fits (the image, or with --mosaic the mosaic).\n"
    "A failure is one line on standard error and status 1, and leaves no partial file: an existing OUT stays as "
    "it was. The batch form lists each failure in DIR/failed.tsv and exits 0 when every file converted, 1 when "
    "some failed, 2 for a usage error.";

// The library's words for its methods and white-balance modes, in their
// order (rawrgb_method_name): a new method is a new word here too.
std::vector<std::string> MethodNames() {
    std::vector<std::string> names;
    // Counting from 0 to the first null makes a name's index equal to its method number, which
    // DemosaicHelp relies on.
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) names.emplace_back(rawrgb_method_name(m));
    return names;
}

// The white-balance modes given as a word of their own: not RAWRGB_WB_NONE
// (no --white-balance) nor RAWRGB_WB_GAINS (three numbers). -1 for a word
// that names none of them.
int WhiteBalanceWord(const std::string& word) {
    // The two excluded modes get the same -1 as an unknown word, so Check treats their names like
    // any other text and tries to read three numbers from it.
    const int mode = rawrgb_white_balance_named(word.c_str());
    return mode == RAWRGB_WB_NONE || mode == RAWRGB_WB_GAINS ? -1 : mode;
}

// Keeps a library name only if WhiteBalanceWord maps it back to the same mode, so the help offers
// no word that Check would then refuse.
std::vector<std::string> WhiteBalanceWords() {
    std::vector<std::string> words;
    for (int m = 0; rawrgb_white_balance_name(m) != nullptr; ++m) {
        if (WhiteBalanceWord(rawrgb_white_balance_name(m)) == m) words.emplace_back(rawrgb_white_balance_name(m));
    }
    return words;
}

// "a, b or c".
std::string Listed(const std::vector<std::string>& words, const std::string& last = " or ") {
    std::string text;
    // The separator goes before a word: none before the first, `last` before the final one, a
    // comma before those between. Two words give "a or b", one stands alone, and an empty list
    // gives an empty string.
    for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return text;
}

std::string DemosaicHelp() {
    std::vector<std::string> names = MethodNames();
    // Indexed by the method's number, which is valid because MethodNames keeps the library's order
    // without gaps.
    names[RAWRGB_BILINEAR] += " (the converter's image, the default)";
    return "from a readout: " + Listed(names) + "; with --detail, a third panel through it";
}

// The library's refusal of three gains, or null when it takes them.
const char* GainsFault(const double (&gains)[3]) {
    rawrgb_options options;
    // Everything but the gains keeps the library's defaults, so a fault reported below is about
    // the gains.
    rawrgb_options_init(&options);
    options.white_balance = RAWRGB_WB_GAINS;
    std::copy(std::begin(gains), std::end(gains), std::begin(options.gains));
    // Stays null unless the check sets it, and null is what the caller reads as accepted.
    const char* fault = nullptr;
    rawrgb_options_check(&options, &fault);
    return fault;
}

// Shared by the help text of --jobs and by the range check in Check, so the two agree.
constexpr int kMostJobs = 4096;

// What the table fills, as the user wrote it; checked and turned into
// Options after the parse.
struct Words {
    // Numbers are kept as text here so that Check can apply its own spelling rules and quote the
    // user's word in a refusal.
    std::vector<std::string> paths;
    std::string format, compress, gamma, shrink, detail, zoom, demosaic, white_balance, color_matrix, neutral;
    std::string threads, output_dir, files_from, jobs;
    std::string bias, dark, flat, defects;
    bool crop = false, preview = false, half = false, unrepaired = false, recursive = false, null = false;
    bool mosaic = false, verify = false;
    bool progress = false, quiet = false, force = false, version = false;
};

// The one table. Its rules for every option, checked by Parse whatever the
// option: each is given at most once; a flag takes no value (--crop=1); an
// option that takes a value never takes an empty one (--shrink '', or
// --shrink=, or -o ''); and each letter of a group of short options (-rq)
// names one. A count (--threads, --jobs, --shrink, --zoom, a level of
// --compress, the numbers of --detail) is decimal digits only.
std::unique_ptr<CLI::App> Table(Words& w) {
    // The options hold references into w, so w has to outlive the parse; its values are read from
    // w afterwards, not from the table.
    auto app = tools::NewTable(kDescription, "rawrgb-export", kFooter, w.version);
    app->add_option("--format", w.format, "tiff, png, ppm, pam, npy, dng, fits or rgb, whatever OUT is called")
        ->type_name("F");
    // The value is optional in the table, but Arguments has joined one to the option with "=" by
    // the time CLI11 parses. Without that, the path after a bare --compress could be taken as its
    // value.
    app->add_option("--compress", w.compress,
                    "TIFF: deflate (levels 1-12, default 1); PNG: zlib's level (0-9, default 1); the level may "
                    "follow as --compress=LEVEL or as the next word")
        ->type_name("[LEVEL]")
        ->expected(0, 1);
    app->add_flag("--crop", w.crop, "drop the border ring: 3342 x 2482 pixels");
    app->add_flag("--preview", w.preview, "8-bit for viewing, through a display gamma");
    app->add_option("--gamma", w.gamma, "the display gamma of --preview and --detail (default 2.2; 1 keeps it linear)")
        ->type_name("G");
    app->add_option("--shrink", w.shrink, "the mean of each N x N block of pixels (1 to 64)")->type_name("N");
    app->add_option("--detail", w.detail,
                    "a readout's W x H sites from column X, row Y, zoomed, as the sensor sees them (grey, dead "
                    "samples magenta) beside the same pixels converted: an 8-bit picture")
        ->type_name("X,Y,W,H");
    app->add_option("--zoom", w.zoom, "the zoom of --detail (default 4)")->type_name("N");
    // The help is built from the library's method names, so a new method appears here without a
    // change to the table.
    app->add_option("--demosaic", w.demosaic, DemosaicHelp())->type_name("M");
    app->add_flag("--half", w.half, "from a readout: each 2 x 2 cell one pixel, 1672 x 1242");
    app->add_option("--white-balance", w.white_balance,
                    "from a readout: gains applied last (each 0 to below 256), or grey world; for a DNG it sets "
                    "AsShotNeutral")
        ->type_name("R,G,B|" + Listed(WhiteBalanceWords(), "|"));
    // The upper limit comes from the same constant that Check enforces.
    app->add_option("--threads", w.threads,
                    "from a readout: the threads that make a finer --demosaic (bilinear and --half take one); "
                    "default: the processors this process may use, or in the batch form one a job when there are "
                    "several jobs; the image is the same for every N (1 to " + std::to_string(RAWRGB_THREADS_MAX) + ")")
        ->type_name("N");
    // Options given the same group string are listed under one heading in --help, hence one
    // variable for each group's name.
    const std::string mosaic = "Mosaic (DNG, FITS)";
    app->add_flag("--mosaic", w.mosaic, "FITS: a readout's mosaic, one 16-bit sample a site, with its CFA keywords")
        ->group(mosaic);
    app->add_flag("--unrepaired", w.unrepaired, "DNG, FITS --mosaic: keep dead samples at 0")->group(mosaic);
    const std::string calibration = "Calibration (docs/calibration.md)";
    app->add_option("--bias", w.bias, "from a readout: subtract the master bias in FITS FILE (with --dark, the bias "
                                      "its dark was made without)")
        ->type_name("FILE")
        ->group(calibration);
    app->add_option("--dark", w.dark, "from a readout: subtract the master dark in FITS FILE")
        ->type_name("FILE")
        ->group(calibration);
    app->add_option("--flat", w.flat, "from a readout: divide by the master flat in FITS FILE")
        ->type_name("FILE")
        ->group(calibration);
    app->add_option("--defects", w.defects,
                    "from a readout: repair the sites listed in FILE, lines 'x y' (a third column is ignored), as "
                    "dead samples are; counted apart from them")
        ->type_name("FILE")
        ->group(calibration);
    app->add_option("--color-matrix", w.color_matrix,
                    "DNG: ColorMatrix1, nine comma-separated numbers row by row (default the identity)")
        ->type_name("M")
        ->group("DNG only");
    app->add_option("--as-shot-neutral", w.neutral, "DNG: AsShotNeutral, three comma-separated numbers")
        ->type_name("N")
        ->group("DNG only");
    const std::string batch = "Batch form";
    // Parse looks for these two spellings itself before the table is used, so renaming the option
    // here means changing that scan too.
    app->add_option("-o,--output-dir", w.output_dir,
                    "write every INPUT into DIR as NAME.EXT (needs --format); an INPUT that is a folder gives "
                    "its *.raw files")
        ->type_name("DIR")
        ->group(batch);
    app->add_flag("-r,--recursive", w.recursive, "go into subfolders, keeping their relative paths under DIR")
        ->group(batch);
    app->add_option("--files-from", w.files_from,
                    "read more INPUTs from FILE, in UTF-8, one a line (\"-\": standard input; a line may end "
                    "with CR LF)")
        ->type_name("FILE")
        ->group(batch);
    app->add_flag("-0,--null", w.null, "the names of --files-from end with NUL, not a newline (find -print0)")
        ->group(batch);
    app->add_option("-j,--jobs", w.jobs,
                    "convert N files at once (1 to " + std::to_string(kMostJobs) +
                        "; default: the processors this process may use)")
        ->type_name("N")
        ->group(batch);
    app->add_flag("--progress", w.progress, "draw the progress line even when standard error is no terminal")
        ->group(batch);
    app->add_flag("-q,--quiet", w.quiet, "print nothing but errors")->group(batch);
    app->add_flag("--force", w.force, "convert every INPUT, also those whose output is complete")->group(batch);
    app->add_flag("--verify", w.verify, "a FITS output counts as complete only if its DATASUM matches its data "
                  "(each is read whole)")
        ->group(batch);
    // Collects the positional words without a fixed number: Check wants exactly two in the
    // one-file form, and in the batch form at least one, or --files-from.
    app->add_option("paths", w.paths, "IN OUT, or with -o the INPUTs")->type_name("PATH");
    return app;
}

// Status 2 is the batch form's, 1 the one-file form's. It never returns, so code after a call can
// rely on the refused condition being false.
[[noreturn]] void Refuse(const std::string& message, bool batch) { throw Usage(message, batch ? 2 : 1); }

// Comma-separated decimal numbers, exactly `count` of them, each finite
// and within what a TIFF's float holds: "1.5,1,2", "-0.25", "1e-3". No
// hexadecimal, no "inf" or "nan", no spaces, no empty one (a trailing
// comma).
std::vector<double> Numbers(const std::string& option, const std::string& text, std::size_t count, bool batch) {
    std::vector<double> numbers;
    std::size_t at = 0;
    bool well_formed = true;
    while (well_formed) {
        const std::size_t comma = text.find(',', at);
        // For a trailing comma `at` equals the text's length, where substr still gives an empty
        // word instead of throwing; that word then fails as a number. In "1.5,1,2" the words start
        // at 0, 4 and 6.
        const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        well_formed = tools::IsDecimal(word);
        if (well_formed) numbers.push_back(std::strtod(word.c_str(), nullptr));
        // The last word has no comma after it, so the loop ends here when all is well; a malformed
        // word ends it through the loop's condition or here.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Too few and too many numbers share this refusal with bad spelling: "1,2" for three numbers
    // fails on the size alone.
    if (!well_formed || numbers.size() != count) {
        Refuse(option + " takes " + std::to_string(count) + " comma-separated decimal numbers, not '" + text + "'",
               batch);
    }
    for (const double v : numbers) {
        // Spelling can't settle the range: strtod gives infinity for 1e999, and 1e39 is a finite
        // double yet above FLT_MAX, about 3.4e38.
        if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) Refuse(option + " takes finite numbers, not '" + text + "'", batch);
    }
    return numbers;
}

// Looks at the length and the digits, not the range: 99 is taken as a level and refused later by
// Check, while 2024 is left as a path. A file called 7 right after --compress is read as a level.
bool IsLevel(const std::string& word) { return word.size() <= 2 && tools::IsDigits(word); }

// A count (tools::CountFault's rule), or a usage error.
int Count(const std::string& option, const std::string& text, int low, int high, bool batch) {
    int v = 0;
    const std::string fault = tools::CountFault(option, text, low, high, &v);
    // Refuse throws, so v is returned only when CountFault found nothing wrong.
    if (!fault.empty()) Refuse(fault, batch);
    return v;
}

// The words as CLI11 reads them. A level after --compress is a word of its
// own only when it is one or two digits: anything else is IN or OUT, never
// taken for a level. So the level is joined to it here (--compress=LEVEL),
// and a --compress with none gets the word that means the default.
constexpr const char* kDefaultLevel = "default";
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> words;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // After "--" the same word is a file name and must pass through unchanged.
        if (!options_end && a == "--compress") {
            if (i + 1 < argc && IsLevel(argv[i + 1])) {
                // Advancing i consumes the level, so that it isn't pushed again as a path:
                // "--compress 6 a b" becomes "--compress=6 a b", and "--compress a b" becomes
                // "--compress=default a b".
                words.push_back(a + "=" + argv[++i]);
            } else {
                words.push_back(a + "=" + kDefaultLevel);
            }
            continue;
        }
        // The "--" itself is passed on as well, because CLI11 needs it to take the words after it
        // as positionals.
        if (a == "--") options_end = true;
        words.push_back(a);
    }
    return words;
}

// Options that the format or the picture has no use for are refused rather
// than ignored.
void CheckCombination(const Options& o) {
    // Runs last in Check for both forms, once the format is settled, whether by --format, by
    // rawrgb-png or by OUT's extension. The first rule broken gives the message, so the order of
    // the tests decides what the user reads.
    const bool b = o.batch;
    const bool dng = o.format == Format::kDng;
    // A shrink of 1 changes nothing and equals the default, so --shrink 1 passes here.
    if (dng && (o.crop || o.preview || o.gamma_given || o.shrink != 1 || o.detail || o.compress)) {
        Refuse("a DNG is the whole mosaic, uncompressed: --crop, --preview, --gamma, --shrink, --detail and "
               "--compress don't apply",
               b);
    }
    // dng_tags_given stands for either --color-matrix or --as-shot-neutral; --unrepaired has a
    // second use, with --mosaic.
    if (!dng && ((o.unrepaired && !o.mosaic) || o.dng_tags_given)) {
        Refuse("--unrepaired is for a DNG or --mosaic; --color-matrix and --as-shot-neutral for a DNG", b);
    }
    if (o.mosaic && o.format != Format::kFits) Refuse("--mosaic is for FITS (a DNG is always the mosaic)", b);
    // A thread count of 0 means not given: Check accepts no --threads below 1.
    if (o.mosaic && (o.crop || o.preview || o.gamma_given || o.shrink != 1 || o.detail || o.demosaic_given ||
                     o.half || o.threads != 0 || o.white_balance != RAWRGB_WB_NONE)) {
        Refuse("--mosaic is the whole mosaic: --crop, --preview, --gamma, --shrink, --detail, --demosaic, --half, "
               "--threads and --white-balance don't apply",
               b);
    }
    if (o.verify && o.format != Format::kFits) Refuse("--verify is for FITS", b);
    if (o.compress && o.format != Format::kTiff && o.format != Format::kPng) Refuse("--compress is for TIFF and PNG", b);
    // Check lets 0 to 12 through, the union of both formats' ranges, and the narrower limits are
    // applied here: 0 suits PNG only, 10 to 12 TIFF only. The default of -1 passes both tests.
    if (o.format == Format::kTiff && (o.level == 0 || o.level > 12)) Refuse("TIFF compression levels are 1 to 12", b);
    if (o.format == Format::kPng && o.level > 9) Refuse("PNG compression levels are 0 to 9", b);
    if (o.gamma_given && !o.preview && !o.detail) Refuse("--gamma is for --preview or --detail", b);
    if (o.zoom_given && !o.detail) Refuse("--zoom is for --detail", b);
    if (o.detail && (o.crop || o.preview || o.shrink != 1)) {
        Refuse("--detail is a picture of its own: no --crop, --preview or --shrink", b);
    }
    if (dng && (o.demosaic_given || o.half || o.threads != 0)) {
        Refuse("a DNG is the mosaic itself: --demosaic, --half and --threads don't apply", b);
    }
    // Both options would set the same tag, so one has to be chosen.
    if (dng && o.white_balance != RAWRGB_WB_NONE && o.dng.has_as_shot_neutral) {
        Refuse("--white-balance sets a DNG's AsShotNeutral: give it or --as-shot-neutral", b);
    }
    if (o.detail && (o.half || o.white_balance != RAWRGB_WB_NONE)) Refuse("--detail takes --demosaic only", b);
    if (o.half && o.demosaic != RAWRGB_BILINEAR) Refuse("--half makes each cell a pixel, with no demosaic: no --demosaic", b);
    if (o.format == Format::kRgb && o.detail) Refuse("--detail is an 8-bit picture: not for the rgb format", b);
    if (o.Calibrated() && (dng || o.detail || o.mosaic)) {
        Refuse("a DNG, --mosaic and --detail show the sensor as it read: --bias, --dark, --flat and --defects don't "
               "apply",
               b);
    }
}

// The table's words, checked, as Options.
Options Check(const Words& w, bool as_png) {
    Options o;
    const bool b = !w.output_dir.empty();  // an empty one is refused before
    o.batch = b;
    // Set before --format is read, so an explicit --format replaces it; otherwise OUT's extension
    // is never consulted, since the format is already known.
    if (as_png) o.format = Format::kPng;
    if (!w.format.empty()) {
        o.format = FormatNamed(w.format);
        if (o.format == Format::kNone) Refuse("unknown format '" + w.format + "' (see --help)", b);
    }
    if (!w.compress.empty()) {
        o.compress = true;
        // For the default word the level stays at -1, which leaves the choice to the format. The
        // range is the widest of any format, as the format may not be known yet.
        if (w.compress != kDefaultLevel) o.level = Count("--compress", w.compress, 0, 12, b);
    }
    o.crop = w.crop;
    o.preview = w.preview;
    if (!w.gamma.empty()) {
        // Numbers returns exactly the count asked for or throws, so element 0 exists.
        o.gamma = Numbers("--gamma", w.gamma, 1, b)[0];
        if (!(o.gamma > 0 && o.gamma < 10)) Refuse("--gamma: '" + w.gamma + "' is not above 0 and below 10", b);
        o.gamma_given = true;
    }
    if (!w.shrink.empty()) o.shrink = Count("--shrink", w.shrink, 1, 64, b);
    if (!w.detail.empty()) {
        // Four counts, each within the sensor before any is added to another.
        std::vector<std::string> box;
        // comma starts at 0 just to enter the loop, which ends after the piece that has no comma
        // behind it. "10,20,30,40" gives four pieces; a trailing comma gives a fifth, empty one,
        // and the size test refuses it.
        for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
            comma = w.detail.find(',', at);
            box.push_back(w.detail.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        }
        if (box.size() != 4 || !std::all_of(box.begin(), box.end(), tools::IsDigits)) {
            Refuse("--detail takes four counts X,Y,W,H in decimal digits, not '" + w.detail + "'", b);
        }
        for (int k = 0; k < 4; ++k) {
            // Even places are X and W, bounded by the width; odd ones are Y and H, bounded by the
            // height.
            const int most = k % 2 == 0 ? kWidth : kHeight;
            if (!tools::CountFault("--detail", box[k], 0, most, &o.detail_box[k]).empty()) {
                Refuse("--detail must lie within the sensor's 3344 x 2484 sites", b);
            }
        }
        const int x = o.detail_box[0], y = o.detail_box[1], dw = o.detail_box[2], dh = o.detail_box[3];
        // The sums can't overflow, since each term is at most 3344. X 3300 with W 44 ends exactly
        // at the edge and passes; W 45 doesn't. The lower limit of 0 above suits X and Y, so an
        // empty box is refused here.
        if (dw < 1 || dh < 1 || x + dw > kWidth || y + dh > kHeight) {
            Refuse("--detail must lie within the sensor's 3344 x 2484 sites", b);
        }
        o.detail = true;
    }
    if (!w.zoom.empty()) {
        o.zoom = Count("--zoom", w.zoom, 1, 16, b);
        o.zoom_given = true;
    }
    if (!w.demosaic.empty()) {
        o.demosaic = rawrgb_method_named(w.demosaic.c_str());
        // A negative number is the library's answer for a name it doesn't know; the refusal lists
        // the names it does.
        if (o.demosaic < 0) Refuse("unknown demosaic '" + w.demosaic + "': " + Listed(MethodNames()), b);
        o.demosaic_given = true;
    }
    o.half = w.half;
    if (!w.threads.empty()) o.threads = Count("--threads", w.threads, 1, RAWRGB_THREADS_MAX, b);
    // Only the names are taken over. They are what Calibrated() looks at; the calibration pointer
    // stays null here.
    o.bias = w.bias, o.dark = w.dark, o.flat = w.flat, o.defects = w.defects;
    if (!w.white_balance.empty()) {
        // A mode's word is tried first, and anything else has to be three numbers such as
        // "1.5,1,2". A misspelt word therefore gets the refusal about numbers.
        if (WhiteBalanceWord(w.white_balance) >= 0) {
            o.white_balance = WhiteBalanceWord(w.white_balance);
        } else {
            const std::vector<double> g = Numbers("--white-balance", w.white_balance, 3, b);
            std::copy(g.begin(), g.end(), std::begin(o.gains));
            // The library decides which gains are valid, and its own words are passed to the user,
            // so no second copy of the limits is kept in this check.
            if (const char* fault = GainsFault(o.gains)) Refuse("bad --white-balance '" + w.white_balance + "': " + fault, b);
            o.white_balance = RAWRGB_WB_GAINS;
        }
    }
    o.unrepaired = w.unrepaired;
    o.mosaic = w.mosaic;
    if (!w.color_matrix.empty()) {
        const std::vector<double> m = Numbers("--color-matrix", w.color_matrix, 9, b);
        for (const double v : m) {
            // Entries may be negative, so the magnitude is tested, and 0 is let through apart
            // because it lies below the least magnitude: -0.25 and 0 pass, 1e-7 doesn't.
            if (v != 0 && !DngRationalHolds(std::fabs(v))) {
                Refuse("--color-matrix takes 0, or numbers from " + DngRange() + " either way, not '" +
                           w.color_matrix + "'",
                       b);
            }
        }
        // The determinant, expanded along the first row; m holds the matrix row by row, so m[0] to
        // m[2] are that row. The identity gives 1.
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        // Compared with a small tolerance and not with 0, because rounding in the products can
        // leave a remainder when the rows depend on one another.
        if (std::fabs(det) < 1e-12) Refuse("--color-matrix is singular: a colour matrix must have an inverse", b);
        for (int k = 0; k < 9; ++k) o.dng.color_matrix[k] = m[k];
        o.dng_tags_given = true;
    }
    if (!w.neutral.empty()) {
        const std::vector<double> n = Numbers("--as-shot-neutral", w.neutral, 3, b);
        for (int k = 0; k < 3; ++k) {
            // No magnitude is taken here, unlike for the matrix: a neutral of 0 or below fails the
            // least value.
            if (!DngRationalHolds(n[k])) Refuse("--as-shot-neutral takes three numbers from " + DngRange(), b);
            o.dng.as_shot_neutral[k] = n[k];
        }
        o.dng.has_as_shot_neutral = true;
        o.dng_tags_given = true;
    }
    // Gains set a DNG's AsShotNeutral, G / R, 1, G / B: each must be a
    // neutral the tag can hold.
    if (o.format == Format::kDng && o.white_balance == RAWRGB_WB_GAINS &&
        !(o.gains[0] > 0 && o.gains[2] > 0 && DngRationalHolds(o.gains[1] / o.gains[0]) &&
          DngRationalHolds(o.gains[1] / o.gains[2]))) {
        Refuse("--white-balance for a DNG takes gains whose ratios G/R and G/B are from " + DngRange(), b);
    }

    // Gathered as one test so that the one-file form can refuse these options together; a new
    // option for the batch form alone belongs in this list.
    const bool batch_only = w.recursive || !w.files_from.empty() || w.null || !w.jobs.empty() || w.progress ||
                            w.quiet || w.force || w.verify;
    if (b) {
        o.output_dir = w.output_dir;
        o.inputs = w.paths;
        o.recursive = w.recursive;
        o.files_from = w.files_from;
        o.null_separated = w.null;
        // Left at 0 when not given, which stands for the processors this process may use.
        if (!w.jobs.empty()) o.jobs = Count("--jobs", w.jobs, 1, kMostJobs, b);
        o.progress = w.progress;
        o.quiet = w.quiet;
        o.force = w.force;
        o.verify = w.verify;
        // There is no OUT whose extension could tell the format; rawrgb-png passes because its
        // format was set at the start.
        if (o.format == Format::kNone) Refuse("-o needs --format: rgb, tiff, png, ppm, pam, npy, dng or fits", b);
        if (o.inputs.empty() && o.files_from.empty()) Refuse("-o needs at least one INPUT, or --files-from", b);
        if (o.null_separated && o.files_from.empty()) Refuse("-0 is for --files-from", b);
        if (o.progress && o.quiet) Refuse("--progress and --quiet can't be had together", b);
        for (const std::string& p : o.inputs) {
            // Standard input can still carry the list of names, through --files-from, but not an
            // image.
            if (p == "-") Refuse("the batch form reads files, not standard input: give --files-from - for names", b);
        }
        CheckCombination(o);
        return o;
    }
    if (batch_only) Refuse("-r, --files-from, -0, --jobs, --progress, --quiet, --force and --verify are for -o DIR", b);
    if (w.paths.size() != 2) Refuse("expected IN and OUT (see --help)", b);
    o.in = w.paths[0];
    o.out = w.paths[1];
    if (o.format == Format::kNone) {
        if (o.out == "-") Refuse("writing to standard output needs --format", b);
        // The dot is looked for in the file's name alone, so one in a folder's name doesn't count.
        // The last dot decides: a.b.png is a PNG.
        const std::string name = files::NameOf(o.out);
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) o.format = FormatNamed(name.substr(dot + 1));
        // Reached with no format both for a name without a dot and for an extension that
        // FormatNamed doesn't know.
        if (o.format == Format::kNone) {
            Refuse("can't tell a format from the name " + o.out + ": give --format", b);
        }
    }
    CheckCombination(o);
    return o;
}

}  // namespace

Options Parse(int argc, char** argv, bool as_png) {
    // Declared before the table, which refers to its fields, and read by Check once the parse has
    // filled it.
    Words w;
    const std::unique_ptr<CLI::App> app = Table(w);
    std::vector<std::string> words = Arguments(argc, argv);
    bool batch = false;
    for (const std::string& word : words) {
        if (word == "--") break;
        // The form has to be known before anything can be refused, as the status depends on it.
        // -oDIR and --output-dir=DIR count too, and the scan stops at "--", after which such a
        // word is a file name.
        if (word.rfind("-o", 0) == 0 || word == "--output-dir" || word.rfind("--output-dir=", 0) == 0) batch = true;
    }
    // The table's rules, on the words as the user gave them (before the level
    // of --compress is joined to it), then on what CLI11 parsed.
    const std::string fault = tools::WordsFault(*app, std::vector<std::string>(argv + 1, argv + argc));
    if (!fault.empty()) Refuse(fault, batch);
    try {
        std::reverse(words.begin(), words.end());  // CLI11 takes them last first
        app->parse(words);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must come first, or --help would end
        // as a usage error.
        std::fputs(app->help().c_str(), stdout);
        // The flush shows whether the text was really written, for instance to a full disk; if
        // not, the status is 1.
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } catch (const CLI::ParseError& e) {
        // CLI11's own message becomes a Usage, so callers have a single exception type to handle
        // for a bad command line.
        throw Usage(std::string(e.what()) + " (see --help)", batch ? 2 : 1);
    }
    const std::string parsed = tools::ParsedFault(*app);
    if (!parsed.empty()) Refuse(parsed, batch);
    // Comes after the table's rules, so a malformed line is refused even with --version, but
    // before Check, so neither IN nor OUT is needed.
    if (w.version) {
        std::printf("%s %s\n", as_png ? "rawrgb-png" : "rawrgb-export", RAWRGB_VERSION);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    return Check(w, as_png);
}

std::string ManualOptions() {
    // Nothing is parsed into it: it only gives Table fields to refer to, and it outlives the
    // temporary table used in the next line.
    Words w;
    return tools::ManualOptions(*Table(w));
}

}  // namespace rawrgb::exporter
