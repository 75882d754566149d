// The program's diagnostic output: one line per call, "LABEL: text\n", handed to the
// system debugger output in a single call, and the same bytes to the run's log file when
// the program has set one (setFileSink), in the same order. No filtering.
// Safe from any thread: each line is built in fresh memory and written in one call.
#pragma once

#include "runtime/Format.h"

#include <string>
#include <string_view>

namespace vx::logger {

enum class Level { Trace, Info, Warn, Error };

// "TRACE", "INFO", "WARN", "ERROR". The program itself only writes INFO lines.
std::string_view label(Level level) noexcept;

// Where finished lines go. Tests install a sink to capture lines; without one
// (the default) they go to the debugger output.
class LineSink {
public:
    virtual ~LineSink() = default;
    // `line` includes the trailing "\n". Called from any thread.
    virtual void write(std::string_view line) = 0;
};

// Installs `sink` (null restores the debugger output) and returns the previous one.
// The caller keeps `sink` alive until it is replaced.
LineSink* setSink(LineSink* sink) noexcept;

// A second destination that gets every line as well, after the first (the program's
// log file; none by default). Returns the previous one; the caller keeps `sink` alive
// until it is replaced.
LineSink* setFileSink(LineSink* sink) noexcept;

// "label: text\n", the layout of every line.
std::string layout(Level level, std::string_view text);

// Writes the line "label: text\n".
void write(Level level, std::string_view text);

// Writes the line to the first destination only: for what is said about the file
// destination itself.
void writeWithoutFile(Level level, std::string_view text);

// A null message is written as "<NULL>".
void info(const char* message);

// Formats `message` with `args` ("{}" / "{0}" placeholders) and writes an INFO line.
template <class... Args> void info(std::string_view message, const Args&... args) {
    if (message.data() == nullptr) {
        write(Level::Info, "<NULL>");
    } else {
        write(Level::Info, runtime::format(message, args...));
    }
}

} // namespace vx::logger
