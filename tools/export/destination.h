// Where rawrgb-export's file goes, and the guarantees about it.
//
// A path that is a regular file, or none yet, is written as a replacement
// (files/file_layer.h): a temporary file beside it (beside the file a
// symbolic link leads to, existing or not), which replaces it only once
// complete. A failure leaves no partial file, and an existing one as it was;
// a signal that ends the run removes it too. A replaced file keeps its
// permissions. A character device or a FIFO is written as it is. "-" is
// standard output.
//
// Refused before anything is written: the input under any name (standard
// output included), a directory, a block device, a terminal by any name, a
// FIFO that nobody reads, and a file that this process may not write.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "files/file_layer.h"

namespace rawrgb::exporter {

class Destination {
public:
    // Throws Failure for a refused or unopenable path.
    Destination(const std::string& path, const files::Facts& input);
    ~Destination();  // an uncommitted replacement is removed
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    std::FILE* stream() const { return stream_; }
    const std::string& name() const { return name_; }

    // Flushes and closes the stream and puts the file in place. Throws
    // Failure (with the write's own error, if the stream has one).
    void Commit();

private:
    void Buffer();  // standard output's, or this file's
    void UseBuffer();
    void Open(files::File file);

    std::string name_;                  // as the user gave it
    bool standard_output_ = false;      // "-"
    files::Replacement replacement_;    // its temporary is "" unless one is being written
    std::FILE* stream_ = nullptr;
    std::vector<char> buffer_;  // the stream's, freed after it is closed
    std::vector<char>* buffer_in_use_ = nullptr;
};

}  // namespace rawrgb::exporter
