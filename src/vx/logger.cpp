#include "vx/logger.h"

#include "runtime/DebugOutput.h"

#include <atomic>

namespace vx::logger {
namespace {

std::atomic<LineSink*> currentSink{nullptr};
std::atomic<LineSink*> fileSink{nullptr};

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
