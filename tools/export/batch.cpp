#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <latch>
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
#include "progress.h"
#include "source.h"

namespace rawrgb::exporter {
namespace {

constexpr const char* kFailedList = "failed.tsv";
constexpr const char* kReportExtension = "txt";

struct Item {
    std::string input;   // as given, or the folder's path joined to the name
    std::string output;  // DIR/[SUB/]NAME.EXT
    std::string report;  // DIR/[SUB/]NAME.txt, for the rgb format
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

// A folder's *.raw files, and with `recursive` those of its subfolders,
// each with its path relative to `top` ("SUB/" for a subfolder), sorted by
// name.
void Walk(const std::string& folder, const std::string& relative, bool recursive,
          std::vector<std::pair<std::string, std::string>>* found) {
    std::vector<files::FolderEntry> entries;
    if (!files::ListFolder(folder.c_str(), &entries)) {
        throw Usage("can't read the folder " + folder + Reason(errno), 2);
    }
    std::sort(entries.begin(), entries.end(),
              [](const files::FolderEntry& a, const files::FolderEntry& b) { return a.name < b.name; });
    for (const files::FolderEntry& e : entries) {
        if (e.kind == files::Kind::kDirectory) {
            if (recursive) Walk(Joined(folder, e.name), Joined(relative, e.name) + files::Separator(), recursive, found);
        } else if (e.kind == files::Kind::kRegular && IsRawName(e.name)) {
            found->emplace_back(Joined(folder, e.name), relative);
        }
    }
}

// The names of --files-from, in UTF-8, one a line or NUL-separated; empty
// ones are skipped. A line may end with CR LF (a list written on Windows),
// and a byte-order mark before the first name is left out.
std::vector<std::string> NamesFrom(const std::string& list, bool null_separated) {
    std::string content;
    if (list == "-") {
        if (!files::ReadToEnd(files::StandardInput(), &content)) throw Usage("can't read standard input" + Reason(errno), 2);
    } else {
        files::FileOwner file;
        if (!files::OpenInput(list.c_str(), file.receive())) throw Usage("can't open " + list + Reason(errno), 2);
        if (!files::ReadToEnd(file.get(), &content)) throw Usage("can't read " + list + Reason(errno), 2);
    }
    std::vector<std::string> names;
    const char end = null_separated ? '\0' : '\n';
    std::size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < content.size()) {
        std::size_t next = content.find(end, at);
        if (next == std::string::npos) next = content.size();
        std::size_t stop = next;
        if (!null_separated && stop > at && content[stop - 1] == '\r') --stop;
        if (stop > at) names.push_back(content.substr(at, stop - at));
        at = next + 1;
    }
    return names;
}

// Every input with its outputs, in order; a collision is a usage error,
// named before anything is written.
std::vector<Item> Gather(const Options& o) {
    std::vector<std::string> given = o.inputs;
    if (!o.files_from.empty()) {
        std::vector<std::string> more = NamesFrom(o.files_from, o.null_separated);
        given.insert(given.end(), more.begin(), more.end());
    }
    const std::string ext = ExtensionOf(o.format);
    std::vector<Item> items;
    auto add = [&](const std::string& input, const std::string& relative) {
        const std::string base = Joined(o.output_dir, relative + Stem(input));
        items.push_back({input, base + "." + ext, base + "." + kReportExtension});
    };
    for (const std::string& path : given) {
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            std::vector<std::pair<std::string, std::string>> found;
            Walk(path, "", o.recursive, &found);
            for (const auto& [input, relative] : found) add(input, relative);
        } else {
            add(path, "");  // a file, or what isn't there: its job tells
        }
    }
    // By the platform's key: on Windows, names that differ in case alone,
    // or in their separators, are one file.
    std::map<std::string, std::string> writers;
    for (const Item& item : items) {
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
    // False when stopped; else as files::CreateReplacement.
    bool Create(const std::string& path, files::Replacement* r, files::File* file, bool* stopped) {
        std::lock_guard<std::mutex> lock(mutex_);
        *stopped = stopped_;
        if (stopped_) return false;
        if (!files::CreateReplacement(path.c_str(), r, file, files::OnSignal::kLeftToCaller)) return false;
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

// A temporary of the batch, abandoned unless put in place.
class Temporary {
public:
    explicit Temporary(Temporaries& all) : all_(all) {}
    ~Temporary() {
        if (file_.native != files::File{}.native) files::Close(file_);
        if (created_) all_.Abandon(&replacement_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Throws Failure when it can't be created; false when the run stops.
    bool Create(const std::string& path) {
        bool stopped = false;
        created_ = all_.Create(path, &replacement_, &file_, &stopped);
        if (stopped) return false;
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
    files::Replacement replacement_;
    files::File file_;
    bool created_ = false;
};

// Whether the report beside an rgb output is rawrgb's four lines.
bool ReportIsComplete(const std::string& path) {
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
    return n == 4 && static_cast<std::size_t>(used) == text.size() && total == r + g + b;
}

// Counts the converted bytes and the failures, and holds the list.
class Run {
public:
    Run(const Options& o, std::vector<Item> items)
        : o_(o), items_(std::move(items)), progress_(items_.size(), ShowProgress(o)) {
        if (progress_.drawn()) files::AllowTerminalEscapes(files::StandardError());
    }

    int Go() {
        files::BlockStopSignals();
        // The stop thread is running before the batch goes on: one still
        // starting when a short batch ends would start into a process that
        // is ending (on Windows it then faults reading its own state).
        std::latch started(1);
        std::thread([this, &started] {
            started.count_down();
            Interrupted(files::WaitForStopSignal());
        }).detach();
        started.wait();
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
            try {
                if (!o_.force && Done(item)) {
                    progress_.AlreadyDone();
                } else if (std::uint64_t bytes = 0; Convert(item, buffer, &bytes)) {
                    progress_.Converted(bytes);
                }
            } catch (const Failure& f) {
                Fail(item, f.status, f.what());
            } catch (const std::bad_alloc&) {
                Fail(item, RAWRGB_NO_MEMORY_ROWS, "out of memory");
            }
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            finished_.notify_one();
        }
    }

    // Whether the item's output is there, complete and no older than its
    // input: the done rule.
    bool Done(const Item& item) const {
        files::Facts in, out;
        if (!files::FactsOfPath(item.input.c_str(), &in) || in.kind != files::Kind::kRegular) return false;
        if (!files::FactsOfPath(item.output.c_str(), &out) || out.kind != files::Kind::kRegular) return false;
        if (out.modified < in.modified || files::SameFile(in, out)) return false;
        const Input::Kind kind = in.length == kReadoutBytes ? Input::Kind::kReadout : Input::Kind::kImage;
        if (!IsComplete(item.output, o_.format, OutputShape(o_, kind))) return false;
        if (o_.format != Format::kRgb || kind != Input::Kind::kReadout) return true;
        files::Facts report;
        return files::FactsOfPath(item.report.c_str(), &report) && report.modified >= in.modified &&
               ReportIsComplete(item.report);
    }

    // Converts one item; false if the run stopped meanwhile. Throws Failure.
    bool Convert(const Item& item, std::vector<char>& buffer, std::uint64_t* bytes) {
        Input input(item.input.c_str());
        if (!files::MakeFolders(FolderOf(item.output))) {
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create the folder " + FolderOf(item.output) + Reason(errno));
        }
        files::Facts facts;
        if (files::FactsOfPath(item.output.c_str(), &facts)) {
            if (files::SameFile(facts, input.identity())) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, item.output + " is the input");
            if (facts.kind != files::Kind::kRegular) {
                throw Failure(RAWRGB_OUTPUT_NOT_CREATED, item.output + " is there and is not a file");
            }
        }
        Temporary image(temporaries_);
        if (!image.Create(item.output)) return false;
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
        Temporary text(temporaries_);
        if (o_.format == Format::kRgb && input.kind() == Input::Kind::kReadout) {
            if (!text.Create(item.report)) return false;
            files::File file = text.Release();
            const std::string lines = ReportText(report);
            const bool written = files::WriteAll(file, lines.data(), lines.size());
            const int error = errno;
            if (!files::Close(file) || !written) {
                throw Failure(RAWRGB_REPORT_NOT_WRITTEN, "can't write " + item.report + Reason(error));
            }
            if (!text.PutInPlace()) return false;
        }
        if (!image.PutInPlace()) return false;
        const std::lock_guard<std::mutex> lock(mutex_);
        defects_.red += defects.red, defects_.green += defects.green, defects_.blue += defects.blue;
        return true;
    }

    void Fail(const Item& item, int status, const std::string& message) {
        progress_.Failed();
        std::lock_guard<std::mutex> lock(mutex_);
        failed_.push_back({item.input, status, message});
        progress_.Clear();
        std::fprintf(stderr, "rawrgb-export: %s\n", message.c_str());
    }

    // failed.tsv, written as any output: under a temporary name, then
    // renamed. Names and messages escaped so that a line is one failure.
    bool WriteFailedList() {
        std::string tsv;
        std::sort(failed_.begin(), failed_.end(), [](const Failed& a, const Failed& b) { return a.input < b.input; });
        for (const Failed& f : failed_) tsv += Escaped(f.input) + "\t" + std::to_string(f.status) + "\t" + Escaped(f.message) + "\n";
        files::Replacement r;
        files::File file;
        const std::string path = Joined(o_.output_dir, kFailedList);
        if (!files::CreateReplacement(path.c_str(), &r, &file, files::OnSignal::kLeftToCaller)) return false;
        const bool written = files::WriteAll(file, tsv.data(), tsv.size());
        if (!files::Close(file) || !written || !files::PutInPlace(&r)) {
            files::Abandon(&r);
            return false;
        }
        return true;
    }

    static std::string Escaped(const std::string& text) {
        std::string out;
        for (const char c : text) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default: out += c;
            }
        }
        return out;
    }

    // The run's end, with the lock held.
    int Finish() {
        const std::string list = Joined(o_.output_dir, kFailedList);
        const bool listed = WriteFailedList();
        if (progress_.drawn()) {
            progress_.Draw();  // the last counts stay on the screen
            std::fputc('\n', stderr);
        }
        if (!listed) std::fprintf(stderr, "rawrgb-export: can't write %s%s\n", list.c_str(), Reason(errno).c_str());
        if (!o_.quiet) {
            // A calibrated run names its defect repairs, apart from the dead
            // samples (which each rgb output's report gives, unchanged).
            const std::string defects = o_.calibration != nullptr ? "; " + DefectsText(defects_) : "";
            std::fprintf(stderr, "rawrgb-export: %s%s\n", progress_.Summary(list).c_str(), defects.c_str());
        }
        std::fflush(stderr);
        return failed_.empty() && listed ? 0 : 1;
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

    Options o_;  // with each job's threads
    std::vector<Item> items_;
    Progress progress_;
    Temporaries temporaries_;
    std::mutex mutex_;  // next_, running_, failed_, and standard error
    std::condition_variable finished_;
    std::size_t next_ = 0, running_ = 0;
    std::vector<Failed> failed_;
    rawrgb_report defects_{};  // the defect repairs of the files converted
};

}  // namespace

int RunBatch(const Options& o) {
    std::vector<Item> items;
    try {
        items = Gather(o);
        if (!files::MakeFolders(o.output_dir)) throw Usage("can't create the folder " + o.output_dir + Reason(errno), 2);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "rawrgb-export: %s\n", usage.what());
        return usage.status;
    }
    Run run(o, std::move(items));
    return run.Go();
}

}  // namespace rawrgb::exporter
