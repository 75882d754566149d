#include "installer/CrashReport.h"

#include "installer/RunLog.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/WinText.h"
#include "vx/logger.h"

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace installer::crash {
namespace {

using runtime::win32::UniqueFileHandle;
using runtime::win32::UniqueModule;

// Our own code for std::terminate in the dump's exception record ("customer" bit set).
constexpr DWORD kTerminateCode = 0xE0425254;
constexpr UINT kShowBoxMessage = WM_APP + 1;
constexpr DWORD kMainThreadAnswerMs = 5000;
constexpr auto kLogWait = std::chrono::milliseconds(1000);
constexpr wchar_t kWindowClass[] = L"Brivola Crash Report";

// Set up by install(), before any thread but the main one runs; read-only afterwards.
DWORD mainThread = 0;
HWND boxWindow = nullptr;
HANDLE boxAnswered = nullptr; // set by the main thread when it takes the box on
std::wstring dumpPathWide;

// Set by the reporting thread before it asks for the box.
std::wstring boxText;

std::atomic<DWORD> reportingThread{0};
std::atomic<bool> boxAsked{false};

[[noreturn]] void endProcess() {
    TerminateProcess(GetCurrentProcess(), kExitCode);
    for (;;) {
        Sleep(INFINITE);
    }
}

// The debugger output and the log file, neither of which may hold the report up.
void say(const std::string& text) noexcept {
    try {
        vx::logger::writeWithoutFile(vx::logger::Level::Info, text);
        if (vx::LogFile* file = runlog::file()) {
            file->writeWithin(vx::logger::layout(vx::logger::Level::Info, text), kLogWait);
        }
    } catch (...) {
    }
}

std::string hex(unsigned long long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%0*llx", digits, value);
    return text;
}

// " (module+0xoffset)" for an address in a loaded module: with ASLR the absolute
// address means nothing outside this run, the offset does (docs/troubleshooting.md).
std::string whereIn(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return "";
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, length);
    if (const std::size_t slash = name.find_last_of(L"\\/"); slash != name.npos) {
        name.remove_prefix(slash + 1);
    }
    return " (" + runtime::win32::narrow(name) + "+" +
           hex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module),
               1) +
           ")";
}

std::string describe(const EXCEPTION_RECORD& record) {
    std::string text = "The program stopped unexpectedly: exception " +
                       hex(record.ExceptionCode, 8) + " at " +
                       hex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress),
                           static_cast<int>(sizeof(void*) * 2)) +
                       whereIn(record.ExceptionAddress);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        text += kind == 0 ? " reading " : kind == 1 ? " writing " : " running ";
        text += hex(record.ExceptionInformation[1], static_cast<int>(sizeof(void*) * 2));
    }
    return text + " on thread " + hex(GetCurrentThreadId(), 4);
}

// Writes the dump; 0 on success, else the system's error code.
DWORD writeDump(EXCEPTION_POINTERS* exception) noexcept {
    if (dumpPathWide.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    // From the system folder only: a dbghelp.dll beside a downloaded installer must
    // never be the one that runs.
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 16) {
        return GetLastError();
    }
    const std::wstring library = std::wstring(system, length) + L"\\dbghelp.dll";
    const UniqueModule dbghelp(LoadLibraryW(library.c_str()));
    if (!dbghelp) {
        return GetLastError();
    }
    using WriteDump =
        BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                      PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
    const auto write = reinterpret_cast<WriteDump>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp.get(), "MiniDumpWriteDump")));
    if (write == nullptr) {
        return GetLastError();
    }
    UniqueFileHandle file(CreateFileW(dumpPathWide.c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return GetLastError();
    }
    MINIDUMP_EXCEPTION_INFORMATION where{};
    where.ThreadId = GetCurrentThreadId();
    where.ExceptionPointers = exception;
    where.ClientPointers = FALSE;
    // Stacks, the memory they point at, and the module list: enough for a backtrace
    // and a look at the objects on it, small enough to send by mail.
    const auto type =
        static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithIndirectlyReferencedMemory |
                                   MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
    if (!write(GetCurrentProcess(), GetCurrentProcessId(), file.get(), type, &where, nullptr,
               nullptr)) {
        const DWORD error = GetLastError();
        file.reset();
        DeleteFileW(dumpPathWide.c_str());
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

std::wstring textOfBox(bool logWritten, bool dumpWritten) {
    std::wstring text = L"The installer stopped unexpectedly.\r\n\r\n";
    text += L"Log: " +
            (logWritten ? runtime::win32::widen(runlog::logPath())
                        : std::wstring(L"none could be written")) +
            L"\r\n";
    text += L"Crash dump: " +
            (dumpWritten ? dumpPathWide : std::wstring(L"none could be written")) +
            L"\r\n\r\nPlease send these files to Brivola support.";
    return text;
}

void showBox() noexcept {
    // Task-modal: the main thread's windows stay disabled while it shows.
    MessageBoxW(nullptr, boxText.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

LRESULT CALLBACK boxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kShowBoxMessage) {
        SetEvent(boxAnswered);
        showBox();
        endProcess();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

[[noreturn]] void report(EXCEPTION_POINTERS* exception, const std::string& what) noexcept {
    const DWORD self = GetCurrentThreadId();
    DWORD first = 0;
    if (!reportingThread.compare_exchange_strong(first, self)) {
        // Crashed while reporting, or the main thread crashed after it was asked for
        // the box: the report cannot finish, end now. Otherwise the report ends the
        // process soon.
        if (first == self || (self == mainThread && boxAsked.load())) {
            endProcess();
        }
        for (;;) {
            Sleep(INFINITE);
        }
    }
    // The dump first: it is what counts, and it needs the least of the process.
    const DWORD dumpError = writeDump(exception);
    say(what);
    if (dumpError == 0) {
        say("Wrote a crash dump: " + runlog::dumpPath());
    } else {
        say("Could not write a crash dump to " + runlog::dumpPath() + " (system error " +
            std::to_string(dumpError) + ")");
    }
    if (vx::LogFile* file = runlog::file()) {
        file->flush(kLogWait);
    }
    try {
        boxText = textOfBox(runlog::file() != nullptr, dumpError == 0);
    } catch (...) {
        endProcess();
    }
    if (self == mainThread) {
        showBox();
    } else if (boxWindow != nullptr) {
        boxAsked = true;
        // A sent message: the main thread takes it also while it waits for other
        // threads or inside another window's modal loop. It then ends the process.
        if (SendNotifyMessageW(boxWindow, kShowBoxMessage, 0, 0) &&
            WaitForSingleObject(boxAnswered, kMainThreadAnswerMs) == WAIT_OBJECT_0) {
            for (;;) {
                Sleep(INFINITE);
            }
        }
    }
    endProcess();
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    std::string what;
    try {
        what = describe(*exception->ExceptionRecord);
    } catch (...) {
    }
    report(exception, what);
}

} // namespace

[[noreturn]] void onTerminate() noexcept {
    std::string what = "The program stopped unexpectedly: std::terminate was called";
    try {
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                what += " with an uncaught exception: " + std::string(e.what());
            } catch (...) {
                what += " with an uncaught exception";
            }
        }
        what += " on thread " + hex(GetCurrentThreadId(), 4);
    } catch (...) {
    }
    // No exception record of the system's: make one, with this point's registers, so
    // that the dump shows the stack that ended here.
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kTerminateCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(&onTerminate);
    EXCEPTION_POINTERS pointers{&record, &context};
    report(&pointers, what);
}

void install() noexcept {
    try {
        mainThread = GetCurrentThreadId();
        dumpPathWide = runtime::win32::widen(runlog::dumpPath());
        boxAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &boxWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        if (boxAnswered != nullptr && RegisterClassW(&windowClass) != 0) {
            boxWindow = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
        }
    } catch (...) {
        // No dump path or no box: the handlers below still end the process.
    }
    SetUnhandledExceptionFilter(&onUnhandledException);
    std::set_terminate(&onTerminate);
}

} // namespace installer::crash

// The library's default for std::terminate, replaced by our report: the one it has
// prints the exception's type through the demangler, some 46 KB of the program, to a
// console the program has not. A terminate before install() reports as well, with
// what can be had so early (no box window: the process just ends).
void __gnu_cxx::__verbose_terminate_handler() {
    installer::crash::onTerminate();
}
