#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "complete.h"
#include "failure.h"
#include "files/file_layer.h"
#include "job.h"
#include "name_list.h"
#include "progress.h"
#include "source.h"

namespace rawrgb::exporter {
namespace {

constexpr const char* kFailedList = "failed.tsv";
constexpr const char* kReportsList = "reports.tsv";
constexpr const char* kReportsHeader = "output\tinput\tstatus\ttotal\tred\tgreen\tblue\tdefects\tmodified\tlength\n";
constexpr const char* kReportExtension = "txt";

struct Item {
    std::string input;   // as given, or the folder's path joined to the name
    std::string shown;   // as failed.tsv names it: what the tool joined, with '/'
    std::string output;  // DIR/[SUB/]NAME.EXT
    std::string name;    // [SUB/]NAME.EXT, with '/', as reports.tsv names it
    std::string report;  // DIR/[SUB/]NAME.txt, for the rgb format
    // A folder that can't be read is a failure of its own, with no output.
    int status = RAWRGB_OK;
    std::string problem;
};

struct Failed {
    std::string input;
    int status;
    std::string message;
};

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

// Paths are put together and taken apart by the file layer, whose
// separators are the platform's (on Windows '/' and '\\' alike).
using files::FolderOf;
using files::Joined;

// NAME of IN/NAME.EXT: the last component, less its last extension.
std::string Stem(const std::string& path) {
    const std::string name = files::NameOf(path);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

bool IsRawName(const std::string& name) {
    if (name.size() <= 4 || name[0] == '.') return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".raw";
}

// `name` after `shown`, a folder as failed.tsv names it: with '/' between
// them on every platform (unless the folder ends with a separator already).
std::string ShownIn(const std::string& shown, const std::string& name) {
    return shown.empty() || files::IsSeparator(shown.back()) ? shown + name : shown + "/" + name;
}

// A folder's *.raw files, and with `recursive` those of its subfolders,
// each with its path relative to `top` ("SUB/" for a subfolder), sorted by
// name. A folder that can't be read (no permission, a path too long) is an
// item of its own, a failure, and the walk goes on with the rest.
struct Found {
    std::string input, shown, relative;
    std::string problem;  // the folder's, or ""
};
void Walk(const std::string& folder, const std::string& shown, const std::string& relative, bool recursive,
          std::vector<Found>* found) {
    std::vector<files::FolderEntry> entries;
    if (!files::ListFolder(folder.c_str(), &entries)) {
        found->push_back({folder, shown, relative, "can't read the folder " + folder + Reason(errno)});
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const files::FolderEntry& a, const files::FolderEntry& b) { return a.name < b.name; });
    for (const files::FolderEntry& e : entries) {
        if (e.kind == files::Kind::kDirectory) {
            if (recursive) {
                Walk(Joined(folder, e.name), ShownIn(shown, e.name), Joined(relative, e.name) + files::Separator(),
                     recursive, found);
            }
        } else if (e.kind == files::Kind::kRegular && IsRawName(e.name)) {
            found->push_back({Joined(folder, e.name), ShownIn(shown, e.name), relative, ""});
        }
    }
}

// The names of --files-from (name_list.h); a list that can't be read, or
// isn't UTF-8, is a usage error.
std::vector<std::string> NamesFrom(const std::string& list, bool null_separated) {
    std::vector<std::string> names;
    std::string error;
    if (!ReadNameList(list, null_separated, &names, &error)) throw Usage(error, 2);
    return names;
}

// What the run reads: the identity of every input that is there, told
// before any job runs, so that no output of the run is written over any of
// its inputs, by whatever name or link it reaches it.
class Inputs {
public:
    void Add(const std::string& path) {
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts)) by_index_.emplace(facts.index, facts);
    }
    bool Has(const files::Facts& facts) const {
        const auto [from, to] = by_index_.equal_range(facts.index);
        return std::any_of(from, to, [&facts](const auto& entry) { return files::SameFile(entry.second, facts); });
    }

    // The one check that every file the batch writes goes through, before
    // anything is written to it: why `path` may not be written, or "" when
    // it may. It may not be any input of the run (`also`: the input of the
    // job, as it was opened), nor something there that is not a file.
    std::string Refusal(const std::string& path, const files::Facts* also = nullptr) const {
        files::Facts facts;
        if (!files::FactsOfPath(path.c_str(), &facts)) return "";  // nothing there yet: a new file
        if (Has(facts) || (also != nullptr && files::SameFile(facts, *also))) return path + " is an input of this run";
        if (facts.kind != files::Kind::kRegular) return path + " is there and is not a file";
        return "";
    }

private:
    std::multimap<std::uint64_t, files::Facts> by_index_;
};

// Every input with its outputs, in order; a collision is a usage error,
// named before anything is written.
std::vector<Item> Gather(const Options& o, Inputs* identities) {
    std::vector<std::string> given = o.inputs;
    if (!o.files_from.empty()) {
        std::vector<std::string> more = NamesFrom(o.files_from, o.null_separated);
        given.insert(given.end(), more.begin(), more.end());
    }
    const std::string ext = ExtensionOf(o.format);
    std::vector<Item> items;
    auto add = [&](const std::string& input, const std::string& shown, const std::string& relative) {
        const std::string base = Joined(o.output_dir, relative + Stem(input));
        std::string name = relative + Stem(input) + "." + ext;
        std::replace_if(name.begin(), name.end(), files::IsSeparator, '/');
        items.push_back({input, shown, base + "." + ext, name, base + "." + kReportExtension, RAWRGB_OK, ""});
    };
    for (const std::string& path : given) {
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            std::vector<Found> found;
            Walk(path, path, "", o.recursive, &found);
            for (const Found& f : found) {
                if (f.problem.empty()) {
                    add(f.input, f.shown, f.relative);
                } else {
                    items.push_back({f.input, f.shown, "", "", "", RAWRGB_INPUT_NOT_OPENED, f.problem});
                }
            }
        } else {
            add(path, path, "");  // a file, or what isn't there: its job tells
        }
    }
    for (const Item& item : items) {
        if (item.problem.empty()) identities->Add(item.input);
    }
    // By the platform's key: on Windows, names that differ in case alone,
    // in their separators or in the dots and spaces that end a component,
    // are one file.
    std::map<std::string, std::string> writers;
    for (const Item& item : items) {
        if (!item.problem.empty()) continue;
        const auto [at, added] = writers.emplace(files::NameKey(item.output), item.input);
        if (!added) {
            throw Usage(at->second + " and " + item.input + " would both be written as " + item.output, 2);
        }
    }
    return items;
}

// The temporaries in flight, so that a stopping signal can remove them all.
// A job creates, puts in place and abandons its temporaries only through
// this, each under the lock; once stopped, no new one is created.
class Temporaries {
public:
    // False when stopped; else as files::CreateClaimedReplacement: the
    // output is this run's until it is put in place or abandoned.
    bool Create(const std::string& path, files::Replacement* r, files::File* file, bool* stopped) {
        std::lock_guard<std::mutex> lock(mutex_);
        *stopped = stopped_;
        if (stopped_) return false;
        if (!files::CreateClaimedReplacement(path.c_str(), r, file)) return false;
        open_.insert(r);
        return true;
    }
    // kStopped when the run stops; kFailed, with errno set, if the rename
    // fails.
    enum class Placed { kInPlace, kStopped, kFailed };
    Placed PutInPlace(files::Replacement* r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return Placed::kStopped;
        if (!files::PutInPlace(r)) return Placed::kFailed;
        open_.erase(r);
        return Placed::kInPlace;
    }
    void Abandon(files::Replacement* r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_.erase(r) > 0) files::Abandon(r);
    }
    // Removes every temporary and keeps the lock: nothing is put in place
    // after. False if the run had already ended.
    bool StopAndRemoveAll() {
        mutex_.lock();
        if (stopped_) return false;  // the run's end has it
        stopped_ = true;
        for (files::Replacement* r : open_) files::Abandon(r);
        open_.clear();
        return true;
    }
    // At the run's end: from now on a signal changes nothing.
    void End() {
        mutex_.lock();
        stopped_ = true;
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::set<files::Replacement*> open_;
};

// A temporary of the batch, abandoned unless put in place: the way every
// output of a job is written, through the run's check of what it writes.
class Temporary {
public:
    Temporary(Temporaries& all, const Inputs& inputs) : all_(all), inputs_(inputs) {}
    ~Temporary() {
        if (file_.native != files::File{}.native) files::Close(file_);
        if (created_) all_.Abandon(&replacement_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Throws Failure when it may not be written (an input of the run, or
    // `also`), when another run is writing it, or when it can't be created;
    // false when the run stops.
    bool Create(const std::string& path, const files::Facts* also = nullptr) {
        const std::string refusal = inputs_.Refusal(path, also);
        if (!refusal.empty()) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, refusal);
        bool stopped = false;
        created_ = all_.Create(path, &replacement_, &file_, &stopped);
        if (stopped) return false;
        if (!created_ && errno == EBUSY) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "another run is writing " + path);
        if (!created_ && errno == EEXIST) {
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create " + path + ": the name of its temporary, ." +
                                                         files::NameOf(path) + ".rawrgb-part, is taken by something "
                                                         "that is not a file");
        }
        if (!created_) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create " + path + Reason(errno));
        return true;
    }
    // The file, handed over to a stream that closes it.
    files::File Release() {
        const files::File file = file_;
        file_ = files::File{};
        return file;
    }
    // False when the run stops; throws Failure if the rename fails.
    bool PutInPlace() {
        switch (all_.PutInPlace(&replacement_)) {
            case Temporaries::Placed::kInPlace: created_ = false; return true;
            case Temporaries::Placed::kStopped: return false;
            case Temporaries::Placed::kFailed: break;
        }
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't put " + replacement_.target + " in place" + Reason(errno));
    }

private:
    Temporaries& all_;
    const Inputs& inputs_;
    files::Replacement replacement_;
    files::File file_;
    bool created_ = false;
};

// Whether the report beside an rgb output is rawrgb's four lines; its counts
// go to `counts`, unless it is null.
bool ReportIsComplete(const std::string& path, rawrgb_report* counts = nullptr) {
    files::FileOwner file;
    if (!files::OpenInput(path.c_str(), file.receive())) return false;
    files::Facts facts;
    if (!files::FactsOf(file.get(), &facts) || facts.kind != files::Kind::kRegular || facts.length > 4096) return false;
    std::string text;
    if (!files::ReadToEnd(file.get(), &text)) return false;
    unsigned long r = 0, g = 0, b = 0, total = 0;
    int used = 0;
    const int n = std::sscanf(text.c_str(),
                              "%lu pixels remapped\n   %lu pixels in Red channel\n   %lu pixels in Green channel\n"
                              "   %lu pixels in Blue channel\n%n",
                              &total, &r, &g, &b, &used);
    if (n != 4 || static_cast<std::size_t>(used) != text.size() || total != r + g + b) return false;
    if (counts != nullptr) *counts = {r, g, b};
    return true;
}

// The repair's counts of the readout at `path`, without converting it: false
// if it can't be read whole, or is no readout.
bool CountRepairs(const std::string& path, rawrgb_report* counts) {
    files::FileOwner file;
    if (!files::OpenInput(path.c_str(), file.receive())) return false;
    files::Facts facts;
    if (!files::FactsOf(file.get(), &facts) || facts.kind != files::Kind::kRegular || facts.length != kReadoutBytes) {
        return false;
    }
    std::string bytes;
    if (!files::ReadToEnd(file.get(), &bytes) || bytes.size() != kReadoutBytes) return false;
    return rawrgb_repaired_rows(bytes.data(), bytes.size(), [](void*, const void*, int, int) {}, nullptr, counts) ==
           RAWRGB_OK;
}

// A time of the file layer (nanoseconds since 1970) in ISO 8601, UTC, to the
// microsecond, cut (not rounded): 2027-01-03T14:43:49.123456Z, which both
// Linux (ns) and Windows (100 ns) keep, so that the lists are the same
// bytes on both. The civil date from the days
// since 1970 by the proleptic Gregorian calendar's 400-year cycle.
std::string IsoTime(std::int64_t nanoseconds) {
    constexpr std::int64_t kSecond = 1000000000, kDay = 86400;
    std::int64_t seconds = nanoseconds / kSecond, fraction = nanoseconds % kSecond;
    if (fraction < 0) fraction += kSecond, --seconds;
    std::int64_t days = seconds / kDay, in_day = seconds % kDay;
    if (in_day < 0) in_day += kDay, --days;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                  static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60),
                  static_cast<long long>(fraction / 1000));
    return text;
}

// What reports.tsv says of one input: how its job ended.
struct Outcome {
    enum class State { kPending, kConverted, kDone, kFailed };
    State state = State::kPending;
    int status = RAWRGB_OK;
    bool counted = false;  // the counts are known: a readout's
    rawrgb_report counts{};
    // The calibration's defect repairs: 0 until a batch is calibrated, then
    // its count goes here.
    unsigned long defects = 0;
    bool identified = false;  // the input's facts are known
    files::Facts input;
};

// Counts the converted bytes and the failures, and holds the list.
class Run {
public:
    Run(const Options& o, std::vector<Item> items, Inputs inputs)
        : o_(o),
          items_(std::move(items)),
          inputs_(std::move(inputs)),
          progress_(items_.size(), ShowProgress(o)),
          outcomes_(items_.size()) {
        if (progress_.drawn()) files::AllowTerminalEscapes(files::StandardError());
        ReadPreviousReports();
    }

    int Go() {
        files::BlockStopSignals();
        // The stop thread is running before the batch goes on: one still
        // starting when a short batch ends would start into a process that
        // is ending (on Windows it then faults reading its own state).
        // (A mutex and a condition with its flag, members that outlive the
        // wait: libstdc++'s std::latch, waited on through its atomic wait,
        // lost the wakeup now and then on Windows and hung the batch.)
        std::thread([this] {
            {
                std::lock_guard<std::mutex> lock(stop_mutex_);
                stop_thread_running_ = true;
                stop_started_.notify_one();
            }
            Interrupted(files::WaitForStopSignal());
        }).detach();
        {
            std::unique_lock<std::mutex> lock(stop_mutex_);
            stop_started_.wait(lock, [this] { return stop_thread_running_; });
        }
        const Shares shares = SharesOf(o_, items_.size(), files::UsableProcessors());
        const std::size_t jobs = shares.jobs;
        o_.threads = shares.threads;
        std::vector<std::thread> workers;
        for (std::size_t j = 0; j < jobs; ++j) workers.emplace_back([this] { Work(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (running_ > 0 || next_ < items_.size()) {
                if (progress_.drawn()) progress_.Draw();
                finished_.wait_for(lock, std::chrono::milliseconds(250));
            }
        }
        for (std::thread& w : workers) w.join();
        temporaries_.End();
        std::lock_guard<std::mutex> lock(mutex_);
        return Finish();
    }

private:
    static bool ShowProgress(const Options& o) {
        return !o.quiet && (o.progress || files::IsTerminal(files::StandardError()));
    }

    void Work() {
        std::vector<char> buffer(1 << 20);
        while (true) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (next_ >= items_.size()) break;
                i = next_++;
                ++running_;
            }
            const Item& item = items_[i];
            Outcome outcome;
            try {
                if (!item.problem.empty()) {
                    Fail(i, item.status, item.problem);
                } else if (!o_.force && Done(item)) {
                    CountDone(item, &outcome);
                    Record(i, outcome, Outcome::State::kDone);
                    progress_.AlreadyDone();
                } else if (std::uint64_t bytes = 0; Convert(item, buffer, &bytes, &outcome)) {
                    Record(i, outcome, Outcome::State::kConverted);
                    progress_.Converted(bytes);
                }
            } catch (const Failure& f) {
                Fail(i, f.status, f.what());
            } catch (const std::bad_alloc&) {
                Fail(i, RAWRGB_NO_MEMORY_ROWS, "out of memory");
            }
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            finished_.notify_one();
        }
    }

    // Whether the item's output is there, complete and written since its
    // input last changed: the done rule. An input put in place with an old
    // modification time (cp -p, mv, rsync -a, tar -x of an older readout)
    // has a change time of when that was done, so both of its times must be
    // no later than the output's modification time (and, for rgb, the
    // report's). A change of the input's metadata alone (chmod, a hard
    // link) moves its change time too: that file is converted again, which
    // costs time, where a stale output kept would be wrong.
    bool Done(const Item& item) const {
        files::Facts in, out;
        if (!files::FactsOfPath(item.input.c_str(), &in) || in.kind != files::Kind::kRegular) return false;
        if (!files::FactsOfPath(item.output.c_str(), &out) || out.kind != files::Kind::kRegular) return false;
        const auto written_since = [&in](const files::Facts& written) {
            return written.modified >= in.modified && written.modified >= in.changed;
        };
        if (!written_since(out) || files::SameFile(in, out)) return false;
        const Input::Kind kind = in.length == kReadoutBytes ? Input::Kind::kReadout : Input::Kind::kImage;
        if (!IsComplete(item.output, o_.format, OutputShape(o_, kind), o_.verify)) return false;
        if (o_.format != Format::kRgb || kind != Input::Kind::kReadout) return true;
        files::Facts report;
        return files::FactsOfPath(item.report.c_str(), &report) && written_since(report) &&
               ReportIsComplete(item.report);
    }

    // The counts of a done item for reports.tsv: for rgb, its report's;
    // else the previous reports.tsv's row of the same output, input, times
    // and length, where that list was written after the output; else the
    // readout's repairs counted again (no conversion: a readout's read).
    void CountDone(const Item& item, Outcome* outcome) const {
        outcome->identified = files::FactsOfPath(item.input.c_str(), &outcome->input);
        if (!outcome->identified || outcome->input.length != kReadoutBytes) return;  // an image: no counts
        if (o_.format == Format::kRgb) {
            outcome->counted = ReportIsComplete(item.report, &outcome->counts);
            return;
        }
        files::Facts out;
        const auto row = previous_.find(item.name);
        if (row != previous_.end() && files::FactsOfPath(item.output.c_str(), &out) &&
            out.modified <= previous_written_) {
            const std::vector<std::string>& f = row->second;
            unsigned long n[5];
            bool numbers = true;
            for (int k = 0; k < 5; ++k) {
                const std::string& field = f[k == 4 ? 7 : 3 + k];
                char* end = nullptr;
                errno = 0;
                n[k] = std::strtoul(field.c_str(), &end, 10);
                numbers = numbers && !field.empty() && field[0] != '-' && *end == '\0' && errno == 0;
            }
            if (numbers && f[1] == Escaped(item.shown) && f[2] == "0" && f[8] == IsoTime(outcome->input.modified) &&
                f[9] == std::to_string(outcome->input.length) && n[0] == n[1] + n[2] + n[3]) {
                outcome->counts = {n[1], n[2], n[3]};
                outcome->defects = n[4];
                outcome->counted = true;
                return;
            }
        }
        outcome->counted = CountRepairs(item.input, &outcome->counts);
    }

    // Converts one item; false if the run stopped meanwhile. Throws Failure.
    // The input's facts and the repair's counts go to `outcome`.
    bool Convert(const Item& item, std::vector<char>& buffer, std::uint64_t* bytes, Outcome* outcome) {
        Input input(item.input.c_str());
        outcome->input = input.identity();
        outcome->identified = true;
        if (!files::MakeFolders(FolderOf(item.output))) {
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create the folder " + FolderOf(item.output) + Reason(errno));
        }
        // Both files of the pair are checked before either is written.
        const bool with_report = o_.format == Format::kRgb && input.kind() == Input::Kind::kReadout;
        for (const std::string* path : {&item.output, &item.report}) {
            if (path == &item.report && !with_report) continue;
            const std::string refusal = inputs_.Refusal(*path, &input.identity());
            if (!refusal.empty()) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, refusal);
        }
        // The image's claim is held until both are in place: a run that
        // writes the same pair at the same time is refused, never mixed in.
        Temporary image(temporaries_, inputs_);
        if (!image.Create(item.output, &input.identity())) return false;
        rawrgb_report report{}, defects{};
        {
            const files::File file = image.Release();
            if (o_.format == Format::kRgb) files::SetAside(file, RAWRGB_IMAGE_BYTES);
            std::FILE* stream = files::OutputStream(file);
            if (stream == nullptr) {
                files::File owned = file;
                files::Close(owned);
                throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't open " + item.output + Reason(errno));
            }
            std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
            try {
                Export(o_, input, stream, item.output, &report, &defects);
            } catch (...) {
                std::fclose(stream);
                throw;
            }
            errno = 0;
            const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
            const int error = errno;
            files::Facts written;
            if (flushed && files::FactsOf(files::FileOf(stream), &written)) *bytes = written.length;
            if (std::fclose(stream) != 0 || !flushed) {
                throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't write " + item.output + Reason(error != 0 ? error : errno));
            }
        }
        // The report goes into place first: an image in place always has its
        // report beside it.
        Temporary text(temporaries_, inputs_);
        if (with_report) {
            if (!text.Create(item.report, &input.identity())) return false;
            files::File file = text.Release();
            const std::string lines = ReportText(report);
            const bool written = files::WriteAll(file, lines.data(), lines.size());
            const int error = errno;
            if (!files::Close(file) || !written) {
                throw Failure(RAWRGB_REPORT_NOT_WRITTEN, "can't write " + item.report + Reason(error));
            }
            if (!text.PutInPlace()) return false;
        }
        if (input.kind() == Input::Kind::kReadout) {
            outcome->counts = report;
            outcome->defects = defects.red + defects.green + defects.blue;
            outcome->counted = true;
        }
        if (!image.PutInPlace()) return false;
        const std::lock_guard<std::mutex> lock(mutex_);
        defects_.red += defects.red, defects_.green += defects.green, defects_.blue += defects.blue;
        return true;
    }

    void Record(std::size_t i, Outcome outcome, Outcome::State state) {
        outcome.state = state;
        std::lock_guard<std::mutex> lock(mutex_);
        outcomes_[i] = outcome;
    }

    void Fail(std::size_t i, int status, const std::string& message) {
        const Item& item = items_[i];
        progress_.Failed();
        Outcome outcome;
        outcome.status = status;
        outcome.identified = files::FactsOfPath(item.input.c_str(), &outcome.input) &&
                             outcome.input.kind == files::Kind::kRegular;
        std::lock_guard<std::mutex> lock(mutex_);
        outcome.state = Outcome::State::kFailed;
        outcomes_[i] = outcome;
        failed_.push_back({item.shown, status, message});
        progress_.Clear();
        Say(message);
    }

    // The rows of the reports.tsv that DIR holds from an earlier run, by
    // output name, each of its ten fields, and when that list was written.
    void ReadPreviousReports() {
        files::FileOwner file;
        const std::string path = Joined(o_.output_dir, kReportsList);
        if (!files::OpenInput(path.c_str(), file.receive())) return;
        files::Facts facts;
        std::string text;
        if (!files::FactsOf(file.get(), &facts) || facts.kind != files::Kind::kRegular) return;
        if (!files::ReadToEnd(file.get(), &text) || text.compare(0, std::strlen(kReportsHeader), kReportsHeader) != 0) {
            return;
        }
        previous_written_ = facts.modified;
        std::size_t at = std::strlen(kReportsHeader);
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;  // a last line cut short
            std::vector<std::string> fields;
            for (std::size_t from = at;;) {
                const std::size_t tab = text.find('\t', from);
                if (tab == std::string::npos || tab > end) {
                    fields.push_back(text.substr(from, end - from));
                    break;
                }
                fields.push_back(text.substr(from, tab - from));
                from = tab + 1;
            }
            if (fields.size() == 10 && !fields[0].empty()) previous_.emplace(fields[0], std::move(fields));
            at = end + 1;
        }
    }

    // A list of DIR, written as any output: through the run's check, under a
    // temporary name, then renamed. "" when written, else why not.
    std::string WriteList(const char* name, const std::string& content, const char* what) {
        const std::string path = Joined(o_.output_dir, name);
        const std::string refusal = inputs_.Refusal(path);
        if (!refusal.empty()) return refusal + ": " + what + " is not written";
        files::Replacement r;
        files::File file;
        if (!files::CreateReplacement(path.c_str(), &r, &file, files::OnSignal::kLeftToCaller)) {
            return "can't write " + path + Reason(errno);
        }
        const bool written = files::WriteAll(file, content.data(), content.size());
        const int error = errno;
        const bool closed = files::Close(file);
        if (!written || !closed || !files::PutInPlace(&r)) {
            const int why = !written ? error : errno;
            files::Abandon(&r);
            return "can't write " + path + Reason(why);
        }
        return "";
    }

    // reports.tsv: a row for each input whose job has ended, in the inputs'
    // order, escaped as failed.tsv is. A count not known (a failure, an
    // image given as input) and the facts of an input not there are empty.
    std::string WriteReports() {
        std::string tsv = kReportsHeader;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const Outcome& r = outcomes_[i];
            if (r.state == Outcome::State::kPending) continue;  // a stopped run's
            std::vector<std::string> fields{Escaped(items_[i].name), Escaped(items_[i].shown), std::to_string(r.status)};
            for (const unsigned long n : {r.counts.red + r.counts.green + r.counts.blue, r.counts.red, r.counts.green,
                                          r.counts.blue, r.defects}) {
                fields.push_back(r.counted ? std::to_string(n) : std::string());
            }
            fields.push_back(r.identified ? IsoTime(r.input.modified) : std::string());
            fields.push_back(r.identified ? std::to_string(r.input.length) : std::string());
            for (std::size_t k = 0; k < fields.size(); ++k) {
                tsv.append(fields[k]);
                tsv.push_back(k + 1 < fields.size() ? '\t' : '\n');
            }
        }
        return WriteList(kReportsList, tsv, "the list of reports");
    }

    // failed.tsv: names and messages escaped so that a line is one
    // failure. Sorted by the names as listed, the same on every platform.
    // "" when written, else why not.
    std::string WriteFailedList() {
        std::string tsv;
        std::sort(failed_.begin(), failed_.end(), [](const Failed& a, const Failed& b) { return a.input < b.input; });
        for (const Failed& f : failed_) tsv += Escaped(f.input) + "\t" + std::to_string(f.status) + "\t" + Escaped(f.message) + "\n";
        return WriteList(kFailedList, tsv, "the list of failures");
    }

    static std::string Escaped(const std::string& text) {
        std::string out;
        for (const char c : text) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\0': out += "\\0"; break;
                default: out += c;
            }
        }
        return out;
    }

    // The run's end, with the lock held.
    int Finish() {
        const std::string list = Joined(o_.output_dir, kFailedList);
        const std::string unlisted = WriteFailedList();
        const bool listed = unlisted.empty();
        const std::string unreported = WriteReports();
        if (progress_.drawn()) {
            progress_.Draw();  // the last counts stay on the screen
            std::fputc('\n', stderr);
        }
        if (!unreported.empty()) Say(unreported);
        if (!listed) Say(unlisted);
        if (!o_.quiet) {
            // A calibrated run names its defect repairs, apart from the dead
            // samples (which each rgb output's report gives, unchanged).
            const std::string defects = o_.calibration != nullptr ? "; " + DefectsText(defects_) : "";
            Say(progress_.Summary(list, listed) + defects);
        }
        std::fflush(stderr);
        return failed_.empty() && listed && unreported.empty() ? 0 : 1;
    }

    // In the signal's thread: the temporaries go, then the run ends.
    void Interrupted(int signal_number) {
        if (!temporaries_.StopAndRemoveAll()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        Finish();
        if (!o_.quiet) {
            std::fprintf(stderr, "rawrgb-export: stopped by %s; a rerun finishes the rest\n",
                         files::StopName(signal_number).c_str());
        }
        std::fflush(stderr);
        std::_Exit(files::StopStatus(signal_number));
    }

    // A line on standard error, its names' control bytes escaped.
    static void Say(const std::string& message) {
        std::fprintf(stderr, "rawrgb-export: %s\n", ForTerminal(message).c_str());
    }

    Options o_;  // with each job's threads
    std::vector<Item> items_;
    const Inputs inputs_;
    Progress progress_;
    Temporaries temporaries_;
    std::mutex mutex_;  // next_, running_, failed_, and standard error
    std::condition_variable finished_;
    std::mutex stop_mutex_;  // stop_thread_running_
    std::condition_variable stop_started_;
    bool stop_thread_running_ = false;
    std::size_t next_ = 0, running_ = 0;
    std::vector<Failed> failed_;
    std::vector<Outcome> outcomes_;  // by item, under mutex_
    std::map<std::string, std::vector<std::string>> previous_;  // the earlier reports.tsv's rows
    std::int64_t previous_written_ = 0;                         // and when it was written
    rawrgb_report defects_{};  // the defect repairs of the files converted
};

}  // namespace

int RunBatch(const Options& o) {
    std::vector<Item> items;
    Inputs inputs;
    try {
        items = Gather(o, &inputs);
        if (!files::MakeFolders(o.output_dir)) throw Usage("can't create the folder " + o.output_dir + Reason(errno), 2);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "rawrgb-export: %s\n", ForTerminal(usage.what()).c_str());
        return usage.status;
    }
    Run run(o, std::move(items), std::move(inputs));
    return run.Go();
}

}  // namespace rawrgb::exporter
