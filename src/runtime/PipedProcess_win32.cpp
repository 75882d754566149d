#include "runtime/PipedProcess.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/ScopeGuard.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace runtime {
namespace {

using win32::UniqueFileHandle;
using win32::UniqueHandle;

// Between making the writing ends inheritable and closing them, no other thread of
// ours may start a child that inherits handles, or that child would hold our pipes
// open and our reader would never see their end. (The handle list keeps them out of
// children started elsewhere with inheritance on; the lock covers what it cannot.)
std::mutex startingMutex;

std::atomic<unsigned> pipeCounter{0};

struct Pipe {
    UniqueFileHandle read; // overlapped, so that a waiting read can be woken
    UniqueFileHandle write;
};

// An anonymous pipe's reading end cannot wait for two things at once, so the pipe is
// a named one of our own, read with overlapped I/O; the child's end is an ordinary
// (synchronous) handle, as CreatePipe would give it.
Pipe makePipe() {
    const std::wstring name = win32::widen(format(
        "\\\\.\\pipe\\brivola-{}-{}-{}", GetCurrentProcessId(), ++pipeCounter, GetTickCount64()));
    Pipe pipe;
    pipe.read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr));
    if (!pipe.read) {
        throw win32::SystemError::last("Cannot create a pipe", "CreateNamedPipeW");
    }
    // Neither end is inheritable yet; the writing end is made so only while starting.
    pipe.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write) {
        throw win32::SystemError::last("Cannot open a pipe", "CreateFileW");
    }
    return pipe;
}

void setInheritable(HANDLE handle, bool inheritable) {
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inheritable ? HANDLE_FLAG_INHERIT : 0)) {
        throw win32::SystemError::last("Cannot pass a pipe to a child", "SetHandleInformation");
    }
}

bool isEnd(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

// The attribute list that names the only handles a child inherits.
class HandleList {
public:
    HandleList(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size / sizeof(std::uint64_t) + 1);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
            throw win32::SystemError::last("Cannot pass handles to a child",
                                           "InitializeProcThreadAttributeList");
        }
        initialised_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr)) {
            throw win32::SystemError::last("Cannot pass handles to a child",
                                           "UpdateProcThreadAttribute");
        }
    }
    ~HandleList() {
        if (initialised_) {
            DeleteProcThreadAttributeList(list());
        }
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<std::uint64_t> storage_; // aligned for the list's pointers
    bool initialised_ = false;
};

} // namespace

struct PipeReader::State {
    UniqueFileHandle pipe;
    UniqueHandle readDone; // the overlapped read's event
    UniqueHandle stop;     // set by stopWaiting; manual reset
    std::atomic<bool> stopped{false};
    // Reading side only: once the stop is noticed, how much of what the pipe held
    // then is still to be handed out.
    bool draining = false;
    DWORD left = 0;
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
    const HANDLE pipe = s.pipe.get();
    for (;;) {
        DWORD wanted = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        const bool stopped = s.stopped.load();
        if (stopped) {
            if (!s.draining) {
                s.draining = true;
                DWORD held = 0;
                s.left = PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) ? held : 0;
            }
            if (s.left == 0) {
                return 0;
            }
            wanted = std::min(wanted, s.left);
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = s.readDone.get();
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, wanted, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (isEnd(error)) {
                return 0;
            }
            if (error != ERROR_IO_PENDING) {
                throw win32::SystemError("Cannot read a child's output", "ReadFile", error);
            }
            // While draining the bytes are there already: no stop to wait for, and no
            // long wait for bytes the pipe said it held.
            const HANDLE waits[2] = {s.readDone.get(), s.stop.get()};
            const DWORD woken =
                WaitForMultipleObjects(stopped ? 1 : 2, waits, FALSE, stopped ? 1000 : INFINITE);
            if (woken != WAIT_OBJECT_0) {
                // Stopped, timed out or failed: the read must be over before `overlapped`
                // goes. What it got meanwhile still counts.
                const DWORD waitError = GetLastError();
                CancelIoEx(pipe, &overlapped);
                if (GetOverlappedResult(pipe, &overlapped, &got, TRUE) && got > 0) {
                    if (stopped) {
                        s.left -= std::min(got, s.left);
                    }
                    return got;
                }
                if (woken == WAIT_OBJECT_0 + 1) {
                    continue; // the stop is noticed at the top
                }
                if (woken == WAIT_TIMEOUT) {
                    s.left = 0;
                    return 0;
                }
                throw win32::SystemError("Cannot wait for a child's output",
                                         "WaitForMultipleObjects", waitError);
            }
        }
        if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
            const DWORD error = GetLastError();
            if (isEnd(error)) {
                return 0;
            }
            throw win32::SystemError("Cannot read a child's output", "ReadFile", error);
        }
        if (stopped) {
            s.left = got == 0 ? 0 : s.left - std::min(got, s.left);
        }
        if (got > 0 || stopped) {
            return got;
        }
        // A write of no bytes completes a read with none; the stream goes on.
    }
}

void PipeReader::stopWaiting() noexcept {
    if (!state_) {
        return;
    }
    state_->stopped.store(true);
    SetEvent(state_->stop.get());
}

void PipeReader::close() noexcept {
    state_.reset();
}

namespace {

std::unique_ptr<PipeReader::State> readerOf(UniqueFileHandle pipe) {
    auto state = std::make_unique<PipeReader::State>();
    state->readDone.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->readDone || !state->stop) {
        throw win32::SystemError::last("Cannot prepare reading a pipe", "CreateEventW");
    }
    state->pipe = std::move(pipe);
    return state;
}

} // namespace

PipedChild startWithPipes(const std::string& program, const std::string& arguments) {
    Pipe out = makePipe();
    Pipe err = makePipe();
    PipedChild child;
    child.stdoutPipe = PipeReader(readerOf(std::move(out.read)));
    child.stderrPipe = PipeReader(readerOf(std::move(err.read)));

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const UniqueFileHandle input(CreateFileW(L"NUL", GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                             OPEN_EXISTING, 0, nullptr));
    if (!input) {
        throw win32::SystemError::last("Cannot open the null device", "CreateFileW");
    }
    HANDLE inherited[3] = {input.get(), out.write.get(), err.write.get()};
    HandleList handleList(inherited, 3);

    const std::wstring path = win32::widen(program);
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + win32::widen(arguments);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = handleList.list();
    PROCESS_INFORMATION started{};
    {
        std::lock_guard<std::mutex> lock(startingMutex);
        setInheritable(out.write.get(), true);
        setInheritable(err.write.get(), true);
        const BOOL ok = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                       nullptr, &startup.StartupInfo, &started);
        const DWORD error = GetLastError();
        // Our copies go at once: from now on only the child holds the writing ends.
        out.write.reset();
        err.write.reset();
        if (!ok) {
            throw win32::SystemError("Cannot start the program " + program, "CreateProcessW",
                                     error);
        }
    }
    const UniqueHandle thread(started.hThread);
    child.process = Process(reinterpret_cast<std::intptr_t>(started.hProcess));
    return child;
}

} // namespace runtime
