// A file of the system's, opened by its UTF-8 path and read or written through the
// system's own calls, without a buffer of its own: callers read and write in blocks.
// (The C++ file streams would bring the library's whole locale machinery into the
// program for this, most of its size.)
//
// One small interface; the source file per system is chosen by CMake. A File is used
// by one thread at a time. Errors are runtime::Exception naming the file and the
// system's reason (runtime::win32::SystemError on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace runtime {

class File {
public:
    // Opens an existing file for reading. Fails for a missing file, one we may not read,
    // and a folder. Others may read and write the file meanwhile.
    static File openForReading(const std::string& path);
    // Creates the file for writing, or empties the one there. Others may read it while
    // it is open (a log file); on Windows they cannot delete or rename it meanwhile.
    static File create(const std::string& path);

    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Closes the file; a failure to close is not reported here (call close() for that).
    ~File();

    bool isOpen() const noexcept { return handle_ != kClosed; }
    const std::string& path() const noexcept { return path_; }

    // Up to `size` bytes from the current position; fewer only at the end of the file,
    // zero there.
    std::size_t read(void* buffer, std::size_t size);
    // Exactly `size` bytes, or throws (a file shorter than that as well).
    void readExactly(void* buffer, std::size_t size);
    // All of `data`, at the current position.
    void write(const void* data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }
    // Moves the position to `offset` bytes from the start.
    void seek(std::uint64_t offset);
    // The file's size in bytes.
    std::uint64_t size() const;
    // Closes the file, throwing when the system reports that what was written did not
    // reach it. Closed either way; a closed file's close() does nothing.
    void close();

private:
    static constexpr std::intptr_t kClosed = -1; // INVALID_HANDLE_VALUE and a bad fd alike

    // The system source's opening code, which makes a File of what it opened.
    friend struct FileOpener;
    File(std::intptr_t handle, std::string path) noexcept
        : handle_(handle), path_(std::move(path)) {}
    // Closes without a word; the handle is kClosed afterwards.
    void release() noexcept;

    std::intptr_t handle_ = kClosed;
    std::string path_;
};

// The whole content of an existing file (openForReading's failures).
std::string readWholeFile(const std::string& path);

} // namespace runtime
