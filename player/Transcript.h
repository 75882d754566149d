// The transcript file: the lines of movie/TranscriptLine.h appended to the file named by
// the environment variable BRIVOLA_PLAYER_TRANSCRIPT (read through the Windows API, so
// a Windows path; UTF-8 text) when it is set. Lines are written whole with one write
// each, so they survive a crash of the process. Any thread.
#pragma once

#include <string_view>

namespace player::transcript {

// Appends one event; movieLine 0 when no line of the movie made it.
void write(int movieLine, std::string_view event, std::string_view detail = {});

// Closes the file; the next write opens it again.
void close();

} // namespace player::transcript
