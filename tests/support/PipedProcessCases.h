// Argument texts and the arguments a child receives for each; shared by the portable
// test of splitArguments and the Windows test that starts a program with each text.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

inline const SplitCase kSplitCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"install abc", {"install", "abc"}},
    {"  install   abc\t-x  1 ", {"install", "abc", "-x", "1"}},
    {"uninstall abc -path \"C:\\My Folder\\app\" -k v",
     {"uninstall", "abc", "-path", "C:\\My Folder\\app", "-k", "v"}},
    {"a \"\" b", {"a", "", "b"}},
    {"pre\"fix with\"post x", {"prefix withpost", "x"}},
    {"C:\\a\\b\\ c:\\d", {"C:\\a\\b\\", "c:\\d"}},
    {"install abc : def -x y", {"install", "abc", ":", "def", "-x", "y"}},
    {"\"unclosed quote  here", {"unclosed quote  here"}},
    {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
};

} // namespace testing_support
