// The programs' only contact with the operating system's files, memory and
// signals: one POSIX and one Win32 implementation behind the same small
// interface, used by the converter, its library and the export tool alike.
// Where their policies differ (which signals a program takes over, whether
// an output is written in place or replaced when complete), each caller
// chooses by the call it makes, and says why there.
//
// Every function reports failure by its result and prints nothing; where a
// function says errno is set, the Win32 side sets it too, from the system's
// error (ERROR_ACCESS_DENIED is EACCES, ERROR_PATH_NOT_FOUND is ENOENT, ...),
// so that a message tells the same reason on every platform. Files are
// handled as raw bytes, with no translation and no buffering. Paths are
// UTF-8 strings everywhere: on Windows they are opened by their UTF-16
// names, so any name Windows can hold is the one opened, long paths
// (\\?\ or where long paths are enabled) included.
//
// Guarantees kept on every platform, as the Windows calls give them:
// - OpenInput opens only something that exists and is not a folder, and never
//   waits (a pipe with no writer does not block it). While the input is open
//   it is shared for reading only.
// - CreateOutput refuses a path that leads to the open input, by whatever
//   name, link or folder path: a run never writes into its own input. It
//   empties an existing file only once every check has passed.
// - ReadUpTo, ReadAll and WriteAll continue transfers that return short
//   until they are done, the file ends or they fail.
// - ObtainBuffer gives zero-filled memory, or null when there is none.
//
// The sections below are the rooms of each side, one source file each
// (posix_*.cpp, win32_*.cpp): opening and identity (_open), transfers,
// outputs and replacements (_write), mappings, buffers and signals (_map).
// The owners at the end hold a file, a buffer or a mapping for one scope, so
// that no way out of a run can forget a release; closing the output, whose
// failure matters, stays an explicit call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rawrgb::files {

// ---- Opening and identity (posix_open.cpp, win32_open.cpp) ----

// An open file: a file descriptor, or a Windows HANDLE, as an integer.
struct File {
    std::intptr_t native = -1;
};

// What a file is, whatever name or handle it was reached by: its identity
// (two names or handles lead to the same file when both parts are equal) and
// its kind.
enum class Kind { kRegular, kDirectory, kPipe, kCharacterDevice, kBlockDevice, kOther };
struct Facts {
    Kind kind = Kind::kOther;
    std::uint64_t volume = 0;   // the file system it is on
    std::uint64_t index = 0;    // the file within it
    bool volume_known = true;   // false where only the index could be told
    std::uint64_t length = 0;   // a regular file's length in bytes
    std::int64_t modified = 0;  // its content's last change, nanoseconds since 1970
    std::int64_t changed = 0;   // its last change of any kind (POSIX's ctime; Windows' ChangeTime, or as
                                // modified where a file system keeps none)
};

// The facts of an open file; false if they can't be told.
bool FactsOf(const File& file, Facts* facts);
// The facts of the file a path leads to, through links; false if nothing is
// there or they can't be told.
bool FactsOfPath(const char* path, Facts* facts);
// Where a volume is unknown, the same index is taken for the same file: the
// cautious answer, for a question that guards against overwriting one.
inline bool SameFile(const Facts& a, const Facts& b) {
    return a.index == b.index && (a.volume == b.volume || !a.volume_known || !b.volume_known);
}
// Whether the open file is a terminal (a console on Windows).
bool IsTerminal(const File& file);
// Lets a terminal take the escapes that redraw a line (ECMA-48's erase to
// its end): nothing to do on POSIX systems; on Windows, a console is set to
// process them (ENABLE_VIRTUAL_TERMINAL_PROCESSING), where it can.
void AllowTerminalEscapes(const File& file);
// The process's standard input and output, as files; not to be closed.
File StandardInput();
File StandardOutput();
File StandardError();

// Opens each closed standard stream (input, output, error) on the null
// device, so that no file opened later can become one of them. False if that
// can't be done.
bool OpenClosedStandardStreams();

// Opens an existing file for reading.
bool OpenInput(const char* path, File* input);

// Whether standard output is `file`: the same disk file or the same pipe,
// by identity, whatever the names. Devices (the null device) never count.
bool IsStandardOutput(const File& file);

// The full length of an open regular file. Fails for anything whose length
// can't be told (a pipe, a device).
bool FileLength(const File& file, std::uint64_t* length);

// Closes the file; false if closing reports an error (for an output, data
// that may not have reached the file).
bool Close(File& file);

// Opens an existing file, device or FIFO for writing, as it is: nothing is
// emptied, it never becomes the controlling terminal, and it never waits (a
// FIFO that nobody reads fails at once, with ENXIO; on Windows, a named pipe
// that no server holds fails with ENOENT). False, with errno set, if it
// can't be opened.
bool OpenExistingForWriting(const char* path, File* file);

// Whether a writer can go back over what it wrote to the open file: a
// regular file, positioned at its start and not opened for appending (where
// every write goes to the end, whatever the seeks).
bool IsRewritable(const File& file);

// A standard stream for writing over an open file, for the encoders that
// take one (the export tool's): binary, with no translation of line ends
// on any platform. From then on the stream owns the file, and closing it
// closes both. Null, with the file still open and errno set, if it can't
// be had.
std::FILE* OutputStream(const File& file);
// The open file beneath a standard stream; the stream still owns it.
File FileOf(std::FILE* stream);
// The process's standard output as a stream for bytes: on Windows, stdout
// put in binary mode, where text mode would write every LF as CR LF. For a
// program that writes an image there; text for the console goes through
// stdout as it was, whose lines end with CR LF on Windows.
std::FILE* BinaryStandardOutput();
// A temporary file for writing and reading back, removed when the stream is
// closed or the process ends: tmpfile() on POSIX systems; on Windows one in
// the user's temporary folder (the C runtime's tmpfile() would create it in
// the root of the drive, where a user may not write). Null, with errno set,
// if none can be had.
std::FILE* Spool();

// The entries of a folder, "." and ".." left out, in no particular order;
// each entry's kind is that of what it leads to, through a symbolic link
// (a link to a folder is kOther, so that a walk never follows one; on
// Windows, so is every reparse point that is a folder: a junction, a
// mount point). Names in UTF-8. False, with errno set, if the folder can't
// be read.
struct FolderEntry {
    std::string name;
    Kind kind = Kind::kOther;
};
bool ListFolder(const char* path, std::vector<FolderEntry>* entries);
// Creates the folder and any missing folders above it, as mkdir -p; true if
// it exists as a folder afterwards. False, with errno set, if not.
bool MakeFolders(const std::string& path);

// ---- Paths as strings (posix_open.cpp, win32_open.cpp) ----

// Whether `c` ends a component of a path: '/' on POSIX systems; '/' or '\\'
// on Windows, which takes either.
bool IsSeparator(char c);
// The separator this platform writes between components: '/', or '\\' on
// Windows (where a \\?\ path takes no other).
char Separator();
// The length of a path's root, the part that no folder is above: "/" on
// POSIX systems; on Windows "C:", "C:\\", "\\", "\\\\server\\share\\" and
// the same after "\\\\?\\" ("\\\\?\\UNC\\server\\share\\"). 0 for a relative path.
std::size_t RootLength(const std::string& path);
// The folder a path's last component is in: "." for a bare name, the root
// for a name in the root ("/", "C:\\"), separators after it left out.
std::string FolderOf(const std::string& path);
// A path's last component, separators after it left out ("" for a root).
std::string NameOf(const std::string& path);
// `name` in `folder`, with the platform's separator between them unless
// the folder ends with one already; `name` alone when the folder is "".
std::string Joined(const std::string& folder, const std::string& name);
// A key under which two paths that name the same file by the same letters
// are equal, as the platform's file systems compare names: the path as it
// is on POSIX systems; on Windows, with '/' taken as '\\', the dots and
// spaces at the end of each component left out (Windows drops them: "sub."
// is "sub"; not in a \\?\ path, taken as it is) and upper-cased, as NTFS
// matches names. (Links and ".." are not resolved.)
std::string NameKey(const std::string& path);
// The program's name as it was started, without its folder (and, on
// Windows, without ".exe" in any case): what a program that behaves as its
// name says compares.
std::string ProgramName(const char* argv0);
// The program's arguments in UTF-8: argv as it is on POSIX systems; on
// Windows the UTF-16 command line split as the C runtime splits it and
// turned into UTF-8, as the converter's wmain does (main's own argv there
// is in the ANSI code page, which can't spell every name). An argument
// that is not valid UTF-16 becomes an empty one.
std::vector<std::string> Arguments(int argc, char** argv);

// ---- Transfers, outputs and replacements (posix_write.cpp, win32_write.cpp) ----

// Reads from the current position until `size` bytes are in or the file
// ends, and says how many came in `got`; false if a read fails.
bool ReadUpTo(const File& file, void* buffer, std::size_t size, std::size_t* got);

// Reads exactly `size` bytes from the current position; false if the file
// ends first or a read fails.
inline bool ReadAll(const File& file, void* buffer, std::size_t size) {
    std::size_t got = 0;
    return ReadUpTo(file, buffer, size, &got) && got == size;
}

// Reads up to `size` bytes from `offset` on, leaving the current position
// as it was, into `got` of them (fewer only where the file ends); false if
// a read fails.
bool ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got);

// Reads from the current position to the end, appending to `content`;
// false if a read fails.
bool ReadToEnd(const File& file, std::string* content);

// Writes all `size` bytes; false if a write fails.
bool WriteAll(const File& file, const void* buffer, std::size_t size);

// Makes a regular file `length` bytes long, cutting off what lies beyond;
// false if that fails.
bool CutTo(const File& file, std::uint64_t length);

// Asks the file system to set aside room for the first `size` bytes of an
// output about to be written, without changing its length: on ext4 writing
// into room set aside costs a quarter less than writing past the end.
// Only advice: nothing is reported, and where there is no such call, or the
// file is no disk file, nothing happens.
void SetAside(const File& file, std::uint64_t size);

// Creates the output, or empties an existing file of that name, for writing,
// and takes it for the run: a regular file is locked exclusively before it
// is emptied, until it is closed (on Windows, it is opened without write
// sharing), so that no two runs write one file at once. Fails, changing
// nothing, if the path leads to `input`, to a block device, to a file that
// another run holds or, with IfStandardOutput::kRefuse, to standard output
// (as IsStandardOutput tells it: a program whose report goes there refuses
// it); a file created by the call is removed again when it fails. A lock
// ends with its process, however that ends.
enum class IfStandardOutput { kRefuse, kAllow };
bool CreateOutput(const char* path, const File& input, IfStandardOutput if_standard_output, File* output);

// Replacing a file only once its successor is complete (the export tool's
// way of writing its output).
//
// CreateReplacement creates a new file beside `path`'s target: beside the
// file a symbolic link leads to, through every link of a chain, so that a
// link stays a link, even one whose target does not exist yet. It has a name
// of its own in the target's folder, no longer than a name the folder can
// hold, whatever the length of the path, and the target's permissions (and
// its owner and group, where this process may set them: as root) or, where
// there is none yet, those a new file gets. Until it is put in place or
// abandoned, every catchable signal whose default is to end the process
// (the stop signals below, and those of a fault: SIGSEGV, SIGBUS, ...)
// removes it and then ends the process as the signal would; a signal the
// process ignored from its start (nohup, a background job) stays ignored. One
// replacement at a time. False, with errno set and nothing left behind, if
// it can't be created, or if the target exists and this process may not
// write it (EACCES: the rename would replace a write-protected file).
//
// On Windows the same, but: the temporary gets the permissions (the ACL) a
// new file in the folder gets; it is created with FILE_SHARE_DELETE, so that
// it can be removed while still open (it goes when the last handle closes,
// at the latest when the process ends); a read-only target is refused with
// EACCES; and the ending signals are the console's Ctrl+C, Ctrl+Break and
// close (SetConsoleCtrlHandler): one of them removes the temporary and ends
// the process as Windows' own handler does, with STATUS_CONTROL_C_EXIT.
// Ctrl+C ignored from the start (a process started in a new process group,
// or below `start /b`) stays ignored. PutInPlace renames with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
struct Replacement {
    std::string target;     // the file it replaces, links followed
    std::string temporary;  // its own name in the target's folder (on Windows,
                            // the whole path), or "" when done
    int folder = -1;        // the target's folder, open while a replacement is (POSIX)
    File held;              // a claimed replacement's claim, held until it is done
};
// A program that writes several replacements at once, from several threads
// (the export tool's batch form), takes the ending signals itself
// (StopSignals below) and creates each with kLeftToCaller: no handler is
// set, and removing the temporaries when a signal comes is its own task.
enum class OnSignal { kRemoveTemporary, kLeftToCaller };
bool CreateReplacement(const char* path, Replacement* replacement, File* file,
                       OnSignal on_signal = OnSignal::kRemoveTemporary);
// CreateReplacement's form for a program of which several runs may write
// one output at once (the export tool's batch form), which claims the output
// for this run: the temporary has the one name `.NAME.rawrgb-part` beside the
// target NAME (where that is too long for a name, NAME's start and a digest
// of the whole), and is held (locked: flock on POSIX systems; on Windows,
// opened without write sharing) until it is put in place or abandoned, by a
// handle of its own, `held`, that outlives the caller's closing of `file`.
// So no two runs write one output at once: fails with EBUSY while another
// run holds it. A temporary of that name that no run holds is left from a
// run that ended without putting it in place (killed): it is taken over and
// emptied. Never follows a link at the temporary's name, and fails with
// EEXIST where something else than a regular file has it. The ending
// signals are the caller's, as with OnSignal::kLeftToCaller.
bool CreateClaimedReplacement(const char* path, Replacement* replacement, File* file);
// Renames the (closed) file over its target; false, leaving the target as it
// was and the file in place, if that fails.
bool PutInPlace(Replacement* replacement);
// Removes the file, if not put in place.
void Abandon(Replacement* replacement);

// ---- Mappings, buffers and signals (posix_map.cpp, win32_map.cpp) ----

// Taking a whole input by mapping it instead of reading it, which spares a
// copy of it (the converter's way).
//
// MapInput maps the first `size` bytes of an open regular file for reading
// and reads every page in at once; false, with nothing mapped, if it can't
// be mapped or a page can't be read (or on Windows, which always reads):
// the caller then reads it with ReadAll. A mapped page can still fail
// later: if another process cuts the file short, or a disk fails when a
// page evicted meanwhile is read again. While a MappingGuard lives, such a
// page reads as zeros instead of ending the process with SIGBUS, and
// Lost() tells that it happened. The guard takes over SIGBUS for the whole
// process, so only a program uses it.
bool MapInput(const File& file, std::size_t size, const void** bytes);
void UnmapInput(const void* bytes, std::size_t size);
class MappingGuard {
public:
    MappingGuard(const void* bytes, std::size_t size);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;
    bool Lost() const;
};

// `size` bytes of zero-filled memory, or null when it can't be had.
void* ObtainBuffer(std::size_t size);

// Gives back a buffer from ObtainBuffer with the size it was obtained with.
void ReleaseBuffer(void* buffer, std::size_t size);

// Makes a write that fails return an error instead of raising a signal: a
// pipe whose reader went away (SIGPIPE), a file-size limit (SIGXFSZ). This
// changes the whole process's dispositions, so only a program calls it, for
// itself, never the library for its host. (Nothing to do on Windows.)
void IgnoreWriteSignals();

// Holds back, in the calling thread and for as long as the guard lives, the
// signals that a failing write raises (SIGPIPE, SIGXFSZ), so that the write
// fails with an error instead, whatever the process's dispositions; one
// raised meanwhile is taken back before they are let through again, and
// the thread's signal mask is restored. For the library, which must keep
// its promise of a status without touching its host's dispositions.
// (Nothing to do on Windows.)
int HoldWriteSignals();
void ReleaseWriteSignals(int held);
class WriteSignalsHeld {
public:
    WriteSignalsHeld() : held_(HoldWriteSignals()) {}
    ~WriteSignalsHeld() { ReleaseWriteSignals(held_); }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

private:
    int held_;
};

// The signals that ask a program to stop, for a program with threads that
// stops cleanly: every catchable one whose default action ends the process
// and that comes from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time ones: what kill, timeout -s, Slurm's --signal
// and a CPU-time limit send), the list CreateReplacement's handler takes
// too. Not the two of a failed write (SIGPIPE, SIGXFSZ), which a program
// ignores (IgnoreWriteSignals) so that the write fails with an error, nor
// those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS),
// which must reach the thread that raised them. BlockStopSignals, called
// before any thread is started, holds them back in the calling thread and
// in every thread started from it after; WaitForStopSignal, in a thread of
// its own, waits for one and returns its number. A signal ignored from the
// program's start (nohup) stays ignored.
//
// On Windows they are the console's events, taken by SetConsoleCtrlHandler
// from BlockStopSignals on: Ctrl+C is SIGINT, Ctrl+Break SIGBREAK, and the
// console's closing, the user's logging off and the shutdown SIGTERM. The
// handler waits while the waiting thread does its work, and the process
// must end from there (Windows ends it anyway once a closing console's
// handler has had some seconds). Ctrl+C ignored from the start stays
// ignored, as above.
void BlockStopSignals();
int WaitForStopSignal();
// What a message calls the stop: "signal 2" on POSIX systems; on Windows
// "Ctrl+C", "Ctrl+Break" or "the console's closing".
std::string StopName(int signal_number);
// The exit status of a program that stops for the signal, cleanly, as the
// signal would have ended it: 128 + the number on POSIX systems (as a shell
// shows one killed by it); STATUS_CONTROL_C_EXIT (0xC000013A) on Windows,
// the status Windows' own handler gives for every console event.
int StopStatus(int signal_number);

// The number of processors this process may run on (its affinity), at
// least 1: sched_getaffinity, or GetProcessAffinityMask on Windows (where a
// 32-bit process sees at most 32).
int UsableProcessors();

// ---- Owners ----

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

// One T mapped by MapInput, unmapped when the owner goes.
template <typename T>
class MappingOwner {
public:
    MappingOwner() = default;
    MappingOwner(const MappingOwner&) = delete;
    MappingOwner& operator=(const MappingOwner&) = delete;
    ~MappingOwner() {
        if (bytes_ != nullptr) UnmapInput(bytes_, sizeof(T));
    }
    bool Map(const File& file) { return MapInput(file, sizeof(T), &bytes_); }
    const T* get() const { return static_cast<const T*>(bytes_); }

private:
    const void* bytes_ = nullptr;
};

}  // namespace rawrgb::files
