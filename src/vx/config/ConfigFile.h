// The file operations of the configuration store. Reading is portable; replacing a
// file has one source per system (ConfigFile_win32.cpp, ConfigFile_posix.cpp).
// Paths are UTF-8. Failures are vx::VXFileException with the system's reason as cause.
#pragma once

#include <string>
#include <string_view>

namespace vx::config {

// The bytes of an existing file. Fails for a missing file, one we may not read, and a
// folder.
std::string readFileText(const std::string& path);

// Replaces the file at `path` with `text` in one step, so that a reader sees the old
// text or the new, never a part:
//   - the text goes to a new file with a name of its own, created in the folder of the
//     file being replaced, so that nothing else that lives beside it (a "<file>.new"
//     of somebody else's, a folder of any name) is touched or in the way;
//   - when `path` is a symbolic link, the file it leads to is replaced and the link
//     stays a link;
//   - the replaced file's attributes stay: Windows ReplaceFileW keeps its attributes
//     and security, the POSIX version gives the new file the old one's mode (and its
//     owner, where we may);
//   - a missing file is created;
//   - the new text is flushed to the disk before it takes the file's name.
// On failure the old file is as it was, under its name, and the new text is removed:
// no file of ours is left beside it. On Windows a file that another program holds open
// for a moment is tried again for about a second (ConfigFile_win32.h); POSIX renames
// are not kept from replacing an open file.
void replaceFileContents(const std::string& path, std::string_view text);

} // namespace vx::config
