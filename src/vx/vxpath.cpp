// The portable half of the well-known places: normalisation and file tests.
#include "vx/vxpath.h"

#include "runtime/FileSystem.h"

#include <vector>

namespace vx::vxpath {

std::string normalise(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::string text(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string prefix;
    std::size_t i = 0;
    // A leading "//" is kept as a network-path prefix. Three or more leading slashes still give
    // "//", because the empty segments after it are skipped.
    if (text.rfind("//", 0) == 0) {
        prefix = "//";
        i = 2;
    } else if (text[0] == '/') {
        prefix = "/";
        i = 1;
    }
    std::vector<std::string> segments;
    std::size_t rooted = 0; // segments that ".." may not remove (a drive "C:")
    // Running up to i == size reads the last segment. A trailing "/" yields an empty segment,
    // which is skipped.
    while (i <= text.size()) {
        std::size_t end = text.find('/', i);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string segment = text.substr(i, end - i);
        if (segment.empty() || segment == ".") {
            // skip
        } else if (segment == "..") {
            // A ".." already kept in a relative path is not cancelled by another ".." after it, so
            // "../../a" stays as it is.
            if (segments.size() > rooted && segments.back() != "..") {
                segments.pop_back();
            } else if (prefix.empty() && rooted == 0) {
                segments.push_back(segment);
            }
        } else {
            // Only a first segment of two characters ending in ":" counts as a drive, and only in
            // a path without a leading slash.
            if (segments.empty() && prefix.empty() && segment.size() == 2 && segment[1] == ':') {
                rooted = 1;
            }
            segments.push_back(segment);
        }
        i = end + 1;
    }
    std::string out = prefix;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k > 0) {
            out.push_back('/');
        }
        out += segments[k];
    }
    if (rooted == 1 && segments.size() == 1) {
        out.push_back('/'); // "C:/" rather than the drive-relative "C:"
    }
    if (out.empty()) {
        // When every segment cancels out, "a/.." gives "." and "/.." gives "/".
        return prefix.empty() ? "." : prefix;
    }
    return out;
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string out(folder);
    if (out.back() != '/') {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

std::string GetPythonFile(const std::string& script) {
    const runtime::FileKind kind = runtime::fileKind(script);
    // Missing and Unknown both count as absent. Any other kind returns the script unchanged.
    if (kind != runtime::FileKind::Missing && kind != runtime::FileKind::Unknown) {
        return script;
    }
    const std::size_t slash = script.find_last_of("/\\");
    const std::size_t dot = script.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? script.substr(0, dot) : script) + ".pyc";
}

} // namespace vx::vxpath
