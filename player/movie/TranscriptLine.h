// The transcript's line format (docs/movie-format.md), apart from the file it goes to,
// so that the host build tests it: "LINE EVENT DETAIL", where LINE is the movie line
// the event came from ("-" for none) and EVENT and DETAIL are escaped so that an event
// stays one line and reads back without doubt.
#pragma once

#include <string>
#include <string_view>

namespace player::transcript {

// "LINE EVENT DETAIL\n", or "LINE EVENT\n" when detail is empty. movieLine 0 is
// written "-". Backslashes, carriage returns, line feeds and tabs inside the event and
// the detail are written \\, \r, \n and \t.
std::string formatLine(int movieLine, std::string_view event, std::string_view detail);

} // namespace player::transcript
