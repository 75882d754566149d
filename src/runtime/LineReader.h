// Splitting a byte stream into lines as a child program prints them.
//
// A line ends at a line feed; a carriage return right before it is dropped (also when
// the two arrive in different reads), and a last line without a line end is a line
// too. Lines are handed on as they are otherwise. Reads go through a fixed buffer;
// only the line being assembled is held, and with a limit at most `limit` bytes of it.
#pragma once

#include "runtime/Format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace runtime {

inline constexpr std::size_t kNoLineLimit = SIZE_MAX;

// The text that follows the first `limit` bytes of a line that was longer.
inline std::string lineCutMarker(std::size_t droppedBytes) {
    return format(" [cut: {} more bytes]", droppedBytes);
}

// `read(buffer, size)` returns the number of bytes read, 0 at the end of the data;
// `line(text)` is called once per line, in order. A line longer than `limit` bytes
// (its line end not counted) is handed on as its first `limit` bytes followed by
// lineCutMarker(the number of bytes left out); the rest of it is read and dropped. An
// error thrown by either callback ends the reading and reaches the caller.
template <class Read, class Line>
void readLines(Read&& read, Line&& line, std::size_t limit = kNoLineLimit) {
    char buffer[16 * 1024];
    std::string current;
    std::size_t dropped = 0;      // bytes of the current line beyond the limit
    bool droppedEndsInCr = false; // the last of them was a carriage return
    bool pending = false;         // bytes of an unfinished line have been seen
    const auto append = [&](const char* bytes, std::size_t size) {
        const std::size_t keep = std::min(size, limit - current.size());
        current.append(bytes, keep);
        if (size > keep) {
            dropped += size - keep;
            droppedEndsInCr = bytes[size - 1] == '\r';
        }
    };
    const auto deliver = [&] {
        if (dropped > 0) {
            line(current + lineCutMarker(dropped));
        } else {
            line(current);
        }
        current.clear();
        dropped = 0;
        droppedEndsInCr = false;
    };
    for (;;) {
        const std::size_t got = read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        std::size_t start = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                continue;
            }
            append(buffer + start, i - start);
            // The carriage return of the line end is no part of the line, kept or not.
            if (dropped > 0 && droppedEndsInCr) {
                --dropped;
            } else if (dropped == 0 && !current.empty() && current.back() == '\r') {
                current.pop_back();
            }
            deliver();
            pending = false;
            start = i + 1;
        }
        if (start < got) {
            append(buffer + start, got - start);
            pending = true;
        }
    }
    if (pending) {
        deliver();
    }
}

} // namespace runtime
