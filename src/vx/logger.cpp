#include "vx/logger.h"

#include "runtime/DebugOutput.h"

#include <atomic>
#include <mutex>

namespace vx::logger {
namespace {

std::atomic<LineSink*> currentSink{nullptr};
std::atomic<LineSink*> fileSink{nullptr};

// Both destinations take a line under one lock, so that the log file holds the lines of
// all threads in the order the debugger output got them. Recursive: a crash report may
// log from a thread that crashed inside a write.
std::recursive_mutex& writeOrder() {
    static std::recursive_mutex order;
    return order;
}

void toFirstDestination(const std::string& line) {
    if (LineSink* sink = currentSink.load()) {
        sink->write(line);
    } else {
        runtime::writeDebugOutput(line.c_str());
    }
}

} // namespace

std::string_view label(Level level) noexcept {
    switch (level) {
    case Level::Trace:
        return "TRACE";
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    return "INFO";
}

LineSink* setSink(LineSink* sink) noexcept {
    return currentSink.exchange(sink);
}

LineSink* setFileSink(LineSink* sink) noexcept {
    return fileSink.exchange(sink);
}

std::string layout(Level level, std::string_view text) {
    return runtime::format("{}: {}\n", label(level), text);
}

void write(Level level, std::string_view text) {
    const std::string line = layout(level, text);
    const std::lock_guard lock(writeOrder());
    toFirstDestination(line);
    if (LineSink* file = fileSink.load()) {
        file->write(line);
    }
}

void writeWithoutFile(Level level, std::string_view text) {
    toFirstDestination(layout(level, text));
}

void info(const char* message) {
    if (message == nullptr) {
        write(Level::Info, "<NULL>");
    } else {
        write(Level::Info, runtime::format(message));
    }
}

} // namespace vx::logger
