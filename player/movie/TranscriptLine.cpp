/*
 * Builds one transcript line: the movie line number, or "-" when it is zero or negative, then a
 * space and the escaped event, then a space and the escaped detail when there is one, then a
 * newline.
 */
#include "movie/TranscriptLine.h"

namespace player::transcript {

namespace {

void escapeInto(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

std::string formatLine(int movieLine, std::string_view event, std::string_view detail) {
    std::string line = movieLine > 0 ? std::to_string(movieLine) : std::string("-");
    // The extra three bytes cover the two spaces and the newline; escapes can still make the
    // string grow past this.
    line.reserve(line.size() + event.size() + detail.size() + 3);
    line += ' ';
    escapeInto(line, event);
    if (!detail.empty()) {
        line += ' ';
        escapeInto(line, detail);
    }
    line += '\n';
    return line;
}

} // namespace player::transcript
