#include "runtime/Process.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/win32/CommandLine.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

namespace runtime {

namespace {

// What the system gives a program that died of an exception: an error status (0xC...,
// and 0xD... or 0xE... for those a program raises itself, as a C++ exception does) or
// one of the debugging exceptions (0x80000001 to 0x80000004). -1, -2 and the like
// (0xFFFFFFFF, ...) are what programs return themselves.
bool isExceptionStatus(DWORD code) {
    const DWORD severity = code >> 28;
    return (severity >= 0xC && severity <= 0xE) || (code >= 0x80000001u && code <= 0x80000004u);
}

} // namespace

Process Process::start(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw Exception("Cannot start a program without a path");
    }
    std::vector<std::wstring> wide;
    wide.reserve(args.size());
    for (const std::string& arg : args) {
        wide.push_back(win32::widen(arg));
    }
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring commandLine = win32::buildCommandLine(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The path is named on its own too, so nothing is searched for and no ".exe" is
    // added to a name that has another extension.
    if (!CreateProcessW(wide[0].c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
        const DWORD error = GetLastError();
        throw win32::SystemError("Cannot start the program " + args[0], "CreateProcessW", error);
    }
    win32::UniqueHandle thread(started.hThread);
    return Process(reinterpret_cast<std::intptr_t>(started.hProcess));
}

Process::Exit Process::wait() noexcept {
    if (handle_ == none) {
        return {Exit::Kind::WaitFailed, -1, false};
    }
    const win32::UniqueHandle process(reinterpret_cast<HANDLE>(std::exchange(handle_, none)));
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        return {Exit::Kind::WaitFailed, static_cast<std::int32_t>(GetLastError()), false};
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return {Exit::Kind::WaitFailed, static_cast<std::int32_t>(GetLastError()), false};
    }
    // Codes such as 0xC0000005 read as negative numbers, as the program's own int did.
    return {Exit::Kind::Ended, static_cast<std::int32_t>(code), isExceptionStatus(code)};
}

std::string Process::Exit::describe() const {
    if (kind == Kind::WaitFailed) {
        return format("no exit status (system error {})", code);
    }
    if (abnormal) {
        // Exception statuses are known by their hexadecimal form.
        static const char digits[] = "0123456789ABCDEF";
        const auto value = static_cast<std::uint32_t>(code);
        std::string hex = "0x";
        for (int shift = 28; shift >= 0; shift -= 4) {
            hex += digits[(value >> shift) & 0xF];
        }
        return "exception " + hex;
    }
    return format("exit code {}", code);
}

void Process::release() noexcept {
    if (handle_ != none) {
        const win32::UniqueHandle closing(reinterpret_cast<HANDLE>(std::exchange(handle_, none)));
    }
}

} // namespace runtime
