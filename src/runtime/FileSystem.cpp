#include "runtime/FileSystem.h"

#include "runtime/Exception.h"
#include "runtime/File.h"

namespace runtime {

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The length of the root at the start of `path`: "/" on POSIX; "\", "C:", "C:\" or
// "\\server\share\" on Windows. Zero for a relative path.
std::size_t rootLength(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // A share's root: two names after the two separators.
        std::size_t at = 2;
        for (int names = 0; names < 2 && at < path.size(); ++names) {
            while (at < path.size() && !isSeparator(path[at])) {
                ++at;
            }
            if (at < path.size()) {
                ++at;
            }
        }
        return at;
    }
    std::size_t length = 0;
    if (path.size() >= 2 && path[1] == ':') {
        length = 2;
    }
    if (length < path.size() && isSeparator(path[length])) {
        ++length;
    }
    return length;
#else
    return !path.empty() && path[0] == '/' ? 1 : 0;
#endif
}

} // namespace

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && !isSeparator(out.back())) {
        out.push_back(kNativeSeparator);
    }
    out.append(name);
    return out;
}

std::string parentPath(std::string_view path) {
    const std::size_t root = rootLength(path);
    std::size_t end = path.size();
    // The last name, then the separators before it.
    while (end > root && !isSeparator(path[end - 1])) {
        --end;
    }
    while (end > root && isSeparator(path[end - 1])) {
        --end;
    }
    return std::string(path.substr(0, end));
}

void createFolders(const std::string& path) {
    // Without its trailing separators, so that its parent is the folder above.
    std::string folder = path;
    const std::size_t root = rootLength(folder);
    while (folder.size() > root && isSeparator(folder.back())) {
        folder.pop_back();
    }
    if (folder.size() <= root) {
        return; // a root, or nothing: there already
    }
    const FileKind kind = fileKind(folder);
    if (kind == FileKind::Folder) {
        return;
    }
    if (kind != FileKind::Missing && kind != FileKind::Unknown) {
        throw Exception("Cannot create the folder " + path + ": something else has its name");
    }
    const std::string parent = parentPath(folder);
    if (!parent.empty() && parent != folder) {
        createFolders(parent);
    }
    // Made meanwhile by someone else is as good.
    if (!createFolder(folder) && fileKind(folder) != FileKind::Folder) {
        throw Exception("Cannot create the folder " + path + ": something else has its name");
    }
}

void copyFile(const std::string& from, const std::string& to) {
    File source = File::openForReading(from);
    File copy = File::create(to);
    std::vector<char> block(64 * 1024);
    for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;) {
        copy.write(block.data(), got);
    }
    copy.close();
}

} // namespace runtime
