#include "runtime/DebugOutput.h"

#include <windows.h>

#include <atomic>
#include <initializer_list>

namespace runtime {

namespace {

// A debugger output monitor creates this event (in the session's namespace, or the
// global one when it watches services too) and keeps it while it runs.
bool monitorRunning() noexcept {
    for (const wchar_t* name : {L"DBWIN_BUFFER_READY", L"Global\\DBWIN_BUFFER_READY"}) {
        HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, name);
        if (ready != nullptr) {
            CloseHandle(ready);
            return true;
        }
    }
    return false;
}

// Asking for the monitor takes two wineserver round trips under Wine, and a movie call
// logs four lines: eight round trips, where the call's own cross-thread message takes
// about ten. So the answer is kept for a tenth of a second.
constexpr DWORD kMonitorRecheckMs = 100;
std::atomic<bool> monitorAsked{false};
std::atomic<DWORD> monitorAskedAt{0}; // GetTickCount() of the last question
std::atomic<bool> monitorSeen{false};

bool monitorListening() noexcept {
    const DWORD now = GetTickCount();
    // Unsigned difference: right across the counter's wrap too.
    if (monitorAsked.load(std::memory_order_acquire) &&
        now - monitorAskedAt.load(std::memory_order_relaxed) < kMonitorRecheckMs) {
        return monitorSeen.load(std::memory_order_relaxed);
    }
    const bool seen = monitorRunning();
    monitorSeen.store(seen, std::memory_order_relaxed);
    monitorAskedAt.store(now, std::memory_order_relaxed);
    monitorAsked.store(true, std::memory_order_release);
    return seen;
}

} // namespace

// OutputDebugStringA raises an exception for a debugger and then, debugger or not,
// opens the monitor's mutex, buffer and events by name, for every line. With neither
// a debugger nor a monitor the line goes nowhere, so that work is skipped. The
// debugger is asked per line (it costs nothing); a monitor that starts later sees the
// lines from at most a tenth of a second after its start.
void writeDebugOutput(const char* line) noexcept {
    if (IsDebuggerPresent() || monitorListening()) {
        OutputDebugStringA(line);
    }
}

} // namespace runtime
