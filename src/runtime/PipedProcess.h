// Starting a program whose standard output and standard error this program reads.
//
// One interface, one source file per system (the installation engine's children). The
// child gets no console window, the null device as standard input, and one pipe for
// each of its two output streams. Only the pipes' writing ends are passed to it: the
// reading ends are never inheritable, and the parent closes its copies of the writing
// ends as soon as the child has started, so each stream ends when the child (and
// whatever it passed the handles on to) has closed it; a reader that must not wait for
// such descendants stops waiting (PipeReader::stopWaiting). The child inherits only
// the null device and the two writing ends: on Windows they are its handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and starting is serialised within the process,
// so a child started at the same moment by another thread never inherits these
// writing ends either; on POSIX every descriptor we make is close-on-exec from its
// creation, and the child's descriptors above 2 are closed as it starts.
#pragma once

#include "runtime/Process.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

// The reading end of one pipe. Move-only; one thread reads it at a time.
class PipeReader {
public:
    struct State; // per system: the pipe and what wakes a waiting read

    PipeReader() noexcept;
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    bool valid() const noexcept;

    // Blocks until some bytes arrive; 0 once every writer has closed its end (or on a
    // closed reader), and after stopWaiting as said there. Throws runtime::Exception on
    // any other failure of the system.
    std::size_t read(char* buffer, std::size_t size);

    // Stops waiting for the writers: a program that inherited the writing end may hold
    // it open for as long as it runs. From now on read() hands out what the pipe holds
    // when it first notices the call (nothing that is written later), then answers 0 as
    // at the end, never waiting; a read waiting meanwhile wakes. Any thread, also while
    // another thread reads, but not while the reader is moved, closed or destroyed.
    void stopWaiting() noexcept;

    // The reading thread, or once nobody reads any more.
    void close() noexcept;

private:
    friend PipedChild startWithPipes(const std::string& program, const std::string& arguments);
    explicit PipeReader(std::unique_ptr<State> state) noexcept;

    std::unique_ptr<State> state_;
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
