/*
 * Reports whether this process runs elevated and starts another program as administrator.
 * processIsElevated reads TokenElevation from the process token, unless a test has stored an
 * answer in the shared atomic. runAsAdministrator quotes the arguments and launches the program
 * through the shell's "runas" verb. It then blocks until that program ends and returns its exit
 * code, or reports that the user declined the prompt.
 */
#include "runtime/win32/Elevation.h"

#include "runtime/Exception.h"
#include "runtime/win32/ComInit.h"
#include "runtime/win32/CommandLine.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>

namespace runtime::win32 {

namespace {

// -1: ask the token; 0 or 1: the tests' answer.
std::atomic<int> elevationForTests{-1};

} // namespace

bool processIsElevated() {
    // -1, the starting value, means no test answer is set, so the token is read.
    const int forced = elevationForTests.load();
    if (forced >= 0) {
        return forced == 1;
    }
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    // Owns the token from here on, so it is closed on each return below.
    const UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

void setElevationForTests(std::optional<bool> elevated) {
    elevationForTests.store(elevated ? (*elevated ? 1 : 0) : -1);
}

ElevatedExit runAsAdministrator(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw Exception("No program to run as administrator");
    }
    // The shell may call into shell extensions, which want COM on this thread.
    const ComInit com;
    const std::wstring file = widen(args[0]);
    std::wstring parameters;
    // Every element after args[0] is passed through quoteArgument and joined with single spaces,
    // so {"a.exe", "b", "c"} yields two quoted pieces with one space between them and none
    // leading.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) {
            parameters += L' ';
        }
        parameters += quoteArgument(widen(args[i]));
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle, so its end can be read; no error boxes of the shell's own.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        // A refused prompt is not an error: it comes back as declined with code 0, and no program
        // ran.
        if (error == ERROR_CANCELLED) {
            return {true, 0};
        }
        throw SystemError("Cannot start " + args[0] + " as administrator", "ShellExecuteExW",
                          error);
    }
    // Without a process handle there is nothing to wait on or read an exit code from.
    if (info.hProcess == nullptr) {
        throw Exception("The shell started " + args[0] + " but gave no process to wait for");
    }
    const UniqueHandle process(info.hProcess);
    // INFINITE means this thread blocks for as long as the started program runs.
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        throw SystemError::last("Cannot wait for " + args[0], "WaitForSingleObject");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        throw SystemError::last("Cannot read the exit code of " + args[0], "GetExitCodeProcess");
    }
    return {false, code};
}

} // namespace runtime::win32
