#include "runtime/PipedProcess.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace runtime {
namespace {

// Kept for the same contract as the Windows side; every end here is close-on-exec
// from its creation, so no other start can inherit it anyway.
std::mutex startingMutex;

std::string describeErrno(int error) {
    return format("system error {}: {}", error, std::strerror(error));
}

// One end of a pipe, closed on every way out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe() {
    int fds[2] = {-1, -1};
    // Close-on-exec at once: no child started by any thread inherits either end, and
    // the start below hands the writing end on only as the child's 1 or 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Exception(format("Cannot create a pipe ({})", describeErrno(errno)));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Frees a file-actions object on every way out.
class FileActions {
public:
    explicit FileActions(const std::string& program) : program_(program) {
        check(posix_spawn_file_actions_init(&actions_));
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void open(int fd, const char* path, int mode) {
        check(posix_spawn_file_actions_addopen(&actions_, fd, path, mode, 0));
    }
    // The copy made for the child is inheritable, whatever the original is.
    void duplicate(int from, int to) {
        check(posix_spawn_file_actions_adddup2(&actions_, from, to));
    }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    void check(int error) const {
        if (error != 0) {
            throw Exception(
                format("Cannot prepare the start of {} ({})", program_, describeErrno(error)));
        }
    }
    const std::string& program_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

std::size_t PipeReader::read(char* buffer, std::size_t size) {
    if (handle_ == none || size == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw Exception(format("Cannot read a child's output ({})", describeErrno(errno)));
        }
    }
}

void PipeReader::close() noexcept {
    if (handle_ != none) {
        ::close(static_cast<int>(std::exchange(handle_, none)));
    }
}

PipedChild startWithPipes(const std::string& program, const std::string& arguments) {
    Pipe out = makePipe();
    Pipe err = makePipe();
    FileActions actions(program);
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.duplicate(out.write.get(), STDOUT_FILENO);
    actions.duplicate(err.write.get(), STDERR_FILENO);

    std::vector<std::string> args = splitArguments(arguments);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> lock(startingMutex);
        // posix_spawn reports a failed exec (missing, not a program, not allowed) as its
        // own result, so nothing half-started is left behind.
        const int error =
            posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
        // Our copies go at once: from now on only the child holds the writing ends.
        out.write.reset();
        err.write.reset();
        if (error != 0) {
            throw Exception(
                format("Cannot start the program {} ({})", program, describeErrno(error)));
        }
    }
    PipedChild child;
    child.process = Process(static_cast<std::intptr_t>(pid));
    child.stdoutPipe = PipeReader(out.read.release());
    child.stderrPipe = PipeReader(err.read.release());
    return child;
}

} // namespace runtime
