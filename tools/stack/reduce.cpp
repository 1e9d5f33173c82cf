/*
 * Turns the paths of a command line into open, checked frames and runs the band loop over them.
 * GatherFrames expands folders and the name list into one ordered list; Frames opens that list and
 * keeps a path, its facts and its file at the same index; Reduce lends the files to CombineBands
 * and uses that index to name a frame that failed. Faults in the arguments are thrown as Usage,
 * faults of a frame as Failure.
 */
#include "reduce.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "name_list.h"
#include "rawrgb/rawrgb.h"
#include "sensor.h"

namespace rawrgb::stack {
namespace {

// Zero gives an empty string, so a message without a known cause ends with no stray colon.
std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

bool IsRawName(const std::string& name) {
    // The length test also keeps size() - 4 below from wrapping round on a shorter name.
    if (name.size() <= 4 || name[0] == '.') return false;
    std::string ext = name.substr(name.size() - 4);
    // The unsigned char parameter matters: tolower is undefined for a negative char, which a UTF-8
    // name can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".raw";
}

// The names of --files-from, as the export tool's batch form reads them
// (name_list.h).
std::vector<std::string> NamesFrom(const std::string& list, bool null_separated) {
    std::vector<std::string> names;
    std::string error;
    if (!exporter::ReadNameList(list, null_separated, &names, &error)) throw Usage(error);
    return names;
}

}  // namespace

const char* MethodWord(StackMethod method) {
    const char* word = rawrgb_stack_method_name(static_cast<int>(method));
    return word != nullptr ? word : "";
}

bool MethodNamed(const std::string& word, StackMethod* method) {
    const int number = rawrgb_stack_method_named(word.c_str());
    // On a word that names no method, *method keeps the value it had.
    if (number < 0) return false;
    *method = static_cast<StackMethod>(number);
    return true;
}

std::vector<std::string> GatherFrames(const std::vector<std::string>& given, const std::string& files_from,
                                      bool null_separated) {
    std::vector<std::string> named = given;
    if (!files_from.empty()) {
        const std::vector<std::string> more = NamesFrom(files_from, null_separated);
        named.insert(named.end(), more.begin(), more.end());
    }
    std::vector<std::string> paths;
    for (const std::string& path : named) {
        files::Facts facts;
        // A folder is read one level deep, and its files take the folder's place in the order of
        // the arguments. Duplicates stay: a path given twice becomes two frames.
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            std::vector<files::FolderEntry> entries;
            if (!files::ListFolder(path.c_str(), &entries)) throw Usage("can't read the folder " + path + Reason(errno));
            std::vector<std::string> names;
            for (const files::FolderEntry& e : entries) {
                if (e.kind == files::Kind::kRegular && IsRawName(e.name)) names.push_back(e.name);
            }
            // Plain string order, so "f10.raw" comes before "f2.raw".
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) paths.push_back(files::Joined(path, name));
        } else {
            paths.push_back(path);  // a file, or what isn't there: the opening tells
        }
    }
    return paths;
}

Frames::Frames(const std::vector<std::string>& paths) : paths_(paths) {
    for (const std::string& path : paths_) {
        auto owner = std::make_unique<files::FileOwner>();
        files::Facts facts;
        if (files::FactsOfPath(path.c_str(), &facts) && facts.kind == files::Kind::kDirectory) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, path + " is a directory");
        }
        if (!files::OpenInput(path.c_str(), owner->receive())) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, "can't open " + path + Reason(errno));
        }
        std::uint64_t length = 0;
        // The facts are taken again from the open file, so what is checked and stored describes
        // the file that will be read, even if the path has come to name another one since.
        if (!files::FactsOf(owner->get(), &facts) || facts.kind != files::Kind::kRegular ||
            !files::FileLength(owner->get(), &length)) {
            throw Failure(RAWRGB_WRONG_LENGTH, path + " is no regular file: a frame is a readout of " +
                                                   std::to_string(kPackedBytes) + " bytes");
        }
        if (length != kPackedBytes) {
            throw Failure(RAWRGB_WRONG_LENGTH, path + " is " + std::to_string(length) + " bytes long: a frame is " +
                                                   std::to_string(kPackedBytes));
        }
        facts_.push_back(facts);
        files_.push_back(std::move(owner));
    }
}

void Reduce(const Frames& frames, const StackRule& rule, bool zeros_missing, int threads, const Prepare& prepare,
            const Take& take) {
    std::vector<const files::File*> files;
    // These pointers borrow from `frames`, which must outlive the call. They keep its order, so
    // failure.frame below is also the index of the path.
    for (std::size_t j = 0; j < frames.size(); ++j) files.push_back(&frames.file(j));
    FrameFailure failure;
    if (!CombineBands(FileRows(std::move(files)), rule, zeros_missing, threads, 0, kSensorHeight, prepare, take, &failure)) {
        throw Failure(RAWRGB_INPUT_NOT_READ, "can't read " + frames.path(failure.frame) +
                                                 (failure.short_read ? ": it was cut short" : Reason(failure.error)));
    }
}

}  // namespace rawrgb::stack
