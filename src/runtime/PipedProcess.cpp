/*
 * Splits an argument text for the POSIX start at unquoted spaces and tabs; double quotes may open
 * or close a quoted part anywhere in an argument.
 */
#include "runtime/PipedProcess.h"

namespace runtime {

std::vector<std::string> splitArguments(std::string_view arguments) {
    std::vector<std::string> out;
    std::string current;
    bool inArgument = false; // also true for an argument that is only ""
    bool quoted = false;
    for (const char c : arguments) {
        // a"b c"d is one argument, "ab cd"; a quote left open keeps the rest of the text, blanks
        // included, in the last argument.
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) {
                out.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument) {
        out.push_back(std::move(current));
    }
    return out;
}

} // namespace runtime
