// A folder of our own under the user's temporary folder, for downloaded programs and
// what comes with them: nobody else can have put a file into it before us.
//
// Paths are UTF-8. Errors are runtime::Exception naming the folder.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

class TempFolder {
public:
    // Creates `prefix` + 16 random hexadecimal digits under `parent` (the temporary
    // folder when empty). The folder is made by this call: a name that exists already
    // is never taken over (another name is tried, a few times, then it throws). On
    // POSIX only its owner may use it (0700); on Windows it inherits the temporary
    // folder's protection, which is the user's own.
    explicit TempFolder(std::string_view prefix, const std::string& parent = {});
    // remove(); a failure is not reported here (call remove() to learn of it).
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Deletes the folder and everything in it. False when something could not be
    // deleted (a file still open in a running program on Windows); what could be
    // deleted is gone then. Further calls try again.
    bool remove() noexcept;

private:
    std::string path_;
};

} // namespace runtime
