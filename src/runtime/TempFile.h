// New files in the user's temporary folder, for data that outlives the call that makes
// it (the player library's file). Nothing here deletes them. Downloaded programs go
// into a folder of their own instead (TempFolder.h).
//
// The folder is the system's: GetTempPathW on Windows, $TMPDIR or else /tmp elsewhere.
// Paths are UTF-8. Errors are runtime::Exception naming the folder or file (and the
// system's error code where the system gives one).
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The user's temporary folder, UTF-8, without a trailing separator. Throws when the
// system names none.
std::string temporaryFolder();

// Creates a new, empty file with a unique name in the temporary folder and returns its
// path. The name begins with `prefix` (on Windows only its first three characters
// count). On POSIX its owner may read, write and run it (0700), as Windows allows for
// any file.
std::string createTempFile(std::string_view prefix);

} // namespace runtime
