// The program's only contact with the operating system's files and memory:
// one POSIX and one Win32 implementation behind the same small interface.
//
// Every function reports failure by its result and prints nothing. Files are
// handled as raw bytes, with no translation and no buffering.
//
// Guarantees kept on every platform, as the Windows calls give them:
// - OpenInput opens only something that exists and is not a folder, and never
//   waits (a pipe with no writer does not block it). While the input is open
//   it is shared for reading only.
// - CreateOutput refuses a path that leads to the open input, by whatever
//   name, link or folder path: a run never writes into its own input. It
//   empties an existing file only once every check has passed.
// - ReadAll and WriteAll continue transfers that return short until they are
//   done or fail.
// - ObtainBuffer gives zero-filled memory, or null when there is none.
//
// The owners at the end hold a file or a buffer for one scope, so that no
// way out of a run can forget a release; closing the output, whose failure
// matters, stays an explicit call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawrgb::files {

// An open file: a file descriptor, or a Windows HANDLE, as an integer.
struct File {
    std::intptr_t native = -1;
};

// Readies the process before any file is opened: writes that fail return
// an error instead of raising a signal, and standard input, output and error
// are open (on the null device where they were closed), so that no file of
// the run can become one of them. False if that can't be done.
bool PrepareProcess();

// Opens an existing file for reading.
bool OpenInput(const char* path, File* input);

// Whether standard output is `file`: the same disk file or the same pipe,
// by identity, whatever the names. Devices (the null device) never count.
bool IsStandardOutput(const File& file);

// Creates the output, or empties an existing file of that name, for writing.
// Fails, changing nothing, if the path leads to `input`, to a block device
// or, with `guard_standard_output`, to standard output (as IsStandardOutput
// tells it); a file created by the
// call is removed again when it fails.
bool CreateOutput(const char* path, const File& input, bool guard_standard_output, File* output);

// The full length of an open regular file. Fails for anything whose length
// can't be told (a pipe, a device).
bool FileLength(const File& file, std::uint64_t* length);

// Reads exactly `size` bytes from the current position; false if the file
// ends first or a read fails.
bool ReadAll(const File& file, void* buffer, std::size_t size);

// Writes all `size` bytes; false if a write fails.
bool WriteAll(const File& file, const void* buffer, std::size_t size);

// Closes the file; false if closing reports an error (for an output, data
// that may not have reached the file).
bool Close(File& file);

// `size` bytes of zero-filled memory, or null when it can't be had.
void* ObtainBuffer(std::size_t size);

// Gives back a buffer from ObtainBuffer with the size it was obtained with.
void ReleaseBuffer(void* buffer, std::size_t size);

// An open file, closed when the owner goes unless Close was called first.
class FileOwner {
public:
    FileOwner() = default;
    FileOwner(const FileOwner&) = delete;
    FileOwner& operator=(const FileOwner&) = delete;
    ~FileOwner() {
        if (IsOpen()) files::Close(file_);
    }
    bool IsOpen() const { return file_.native != File{}.native; }
    const File& get() const { return file_; }
    File* receive() { return &file_; }  // for OpenInput and CreateOutput to fill
    bool Close() { return files::Close(file_); }

private:
    File file_;
};

// One T from ObtainBuffer, given back when the owner goes.
template <typename T>
class BufferOwner {
public:
    BufferOwner() = default;
    BufferOwner(const BufferOwner&) = delete;
    BufferOwner& operator=(const BufferOwner&) = delete;
    ~BufferOwner() {
        if (buffer_ != nullptr) ReleaseBuffer(buffer_, sizeof(T));
    }
    bool Obtain() {
        buffer_ = static_cast<T*>(ObtainBuffer(sizeof(T)));
        return buffer_ != nullptr;
    }
    T& operator*() const { return *buffer_; }
    T* get() const { return buffer_; }

private:
    T* buffer_ = nullptr;
};

}  // namespace rawrgb::files
