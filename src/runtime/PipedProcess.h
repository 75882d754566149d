// Starting a program whose standard output and standard error this program reads.
//
// One interface, one source file per system (the installation engine's children). The
// child gets no console window, the null device as standard input, and one pipe for
// each of its two output streams. Only the pipes' writing ends are passed to it: the
// reading ends are never inheritable, and the parent closes its copies of the writing
// ends as soon as the child has started, so each stream ends when the child (and
// whatever it passed the handles on to) has closed it. Starting is serialised within
// the process, so a child started at the same moment by another thread never inherits
// these writing ends (on POSIX every pipe end is close-on-exec from its creation, so
// there the lock only keeps the two sides alike).
#pragma once

#include "runtime/Process.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

// The reading end of one pipe. Move-only; one thread reads it at a time.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(std::intptr_t handle) noexcept : handle_(handle) {}
    PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
    PipeReader& operator=(PipeReader&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, none);
        }
        return *this;
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { close(); }

    bool valid() const noexcept { return handle_ != none; }

    // Blocks until some bytes arrive; 0 once every writer has closed its end (or on a
    // closed reader). Throws runtime::Exception on any other failure of the system.
    std::size_t read(char* buffer, std::size_t size);

    void close() noexcept;

private:
    // A Win32 HANDLE or a POSIX file descriptor: -1 is neither a pipe's HANDLE
    // (INVALID_HANDLE_VALUE) nor a descriptor, while 0 can be a descriptor.
    static constexpr std::intptr_t none = -1;
    std::intptr_t handle_ = none;
};

struct PipedChild {
    // The started program; nobody has to wait for it (see Process).
    Process process;
    PipeReader stdoutPipe;
    PipeReader stderrPipe;
};

// Starts `program` (a path, not searched for; it may hold blanks) with `arguments`.
//
// On Windows the command line is the program in quotes, then a blank and `arguments`
// as they stand when they are not empty: the child splits them by its own rules. On
// POSIX there is no command line, so `arguments` are split here by splitArguments and
// the child gets the program's path as its first argument, then those.
//
// Throws runtime::Exception naming the program and the system's error when it cannot be
// started (missing, not a program, not allowed).
PipedChild startWithPipes(const std::string& program, const std::string& arguments);

// How the POSIX side splits `arguments`: at runs of blanks (spaces and tabs); a part in
// double quotes keeps its blanks and loses the quotes, so `-path "C:\My Folder"` is two
// arguments and `""` an empty one; every other character, the backslash included,
// stands for itself (there is no way to pass a double quote). For texts in which no
// backslash comes right before a quote and no two quotes stand together inside a quoted
// part, this is what the Microsoft C runtime makes of the same command line, so a child
// reads the same arguments on both systems.
std::vector<std::string> splitArguments(std::string_view arguments);

} // namespace runtime
