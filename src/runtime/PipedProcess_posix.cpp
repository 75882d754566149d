#include "runtime/PipedProcess.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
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

Pipe makePipe(int flags = 0) {
    int fds[2] = {-1, -1};
    // Close-on-exec at once: no child started by any thread inherits either end, and
    // the start below hands the writing end on only as the child's 1 or 2.
    if (::pipe2(fds, O_CLOEXEC | flags) != 0) {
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
    // Descriptors from `first` on are closed in the child: those that code we do not
    // own opened without close-on-exec, too.
    void closeFrom([[maybe_unused]] int first) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        check(posix_spawn_file_actions_addclosefrom_np(&actions_, first));
#endif
    }
    const posix_spawn_file_actions_t* get() const noexcept {
        return &actions_;
    }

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

struct PipeReader::State {
    Fd pipe;
    // stopWaiting writes a byte here; a read waits in poll for either end.
    Fd wakeRead;
    Fd wakeWrite;
    std::atomic<bool> stopped{false};
    // Reading side only: once the stop is noticed, how much of what the pipe held
    // then is still to be handed out.
    bool draining = false;
    std::size_t left = 0;
};

PipeReader::PipeReader() noexcept = default;
PipeReader::PipeReader(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PipeReader::PipeReader(PipeReader&& other) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept = default;
PipeReader::~PipeReader() = default;

bool PipeReader::valid() const noexcept {
    return state_ != nullptr;
}

std::size_t PipeReader::read(char* buffer, std::size_t size) {
    if (!state_ || size == 0) {
        return 0;
    }
    State& s = *state_;
    const int fd = s.pipe.get();
    for (;;) {
        if (s.stopped.load()) {
            if (!s.draining) {
                s.draining = true;
                int held = 0;
                s.left = ::ioctl(fd, FIONREAD, &held) == 0 && held > 0
                             ? static_cast<std::size_t>(held)
                             : 0;
            }
            if (s.left == 0) {
                return 0;
            }
            const ssize_t got = ::read(fd, buffer, std::min(size, s.left));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                s.left = 0;
                return 0;
            }
            s.left -= static_cast<std::size_t>(got);
            return static_cast<std::size_t>(got);
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {s.wakeRead.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Exception(format("Cannot wait for a child's output ({})", describeErrno(errno)));
        }
        if (waits[1].revents != 0) {
            continue; // stopped: the flag was set before the byte was written
        }
        if (waits[0].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw Exception(format("Cannot read a child's output ({})", describeErrno(errno)));
        }
    }
}

void PipeReader::stopWaiting() noexcept {
    if (!state_) {
        return;
    }
    state_->stopped.store(true);
    const char wake = 1;
    // The wake pipe never blocks; a byte already waiting there serves as well.
    if (::write(state_->wakeWrite.get(), &wake, 1) < 0) {
        return;
    }
}

void PipeReader::close() noexcept {
    state_.reset();
}

namespace {

std::unique_ptr<PipeReader::State> readerOf(Fd pipe) {
    auto state = std::make_unique<PipeReader::State>();
    Pipe wake = makePipe(O_NONBLOCK);
    state->pipe = std::move(pipe);
    state->wakeRead = std::move(wake.read);
    state->wakeWrite = std::move(wake.write);
    return state;
}

} // namespace

PipedChild startWithPipes(const std::string& program, const std::string& arguments) {
    Pipe out = makePipe();
    Pipe err = makePipe();
    PipedChild child;
    child.stdoutPipe = PipeReader(readerOf(std::move(out.read)));
    child.stderrPipe = PipeReader(readerOf(std::move(err.read)));
    FileActions actions(program);
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.duplicate(out.write.get(), STDOUT_FILENO);
    actions.duplicate(err.write.get(), STDERR_FILENO);
    actions.closeFrom(STDERR_FILENO + 1);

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
    child.process = Process(static_cast<std::intptr_t>(pid));
    return child;
}

} // namespace runtime
