/*
 * The move operations, the destructor and the block-reading helpers, common to every system;
 * opening, reading, writing and closing themselves come from the per-system source.
 */
#include "runtime/File.h"

#include "runtime/Exception.h"

#include <utility>

namespace runtime {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The handle this object held is closed first, and the self-move check keeps a file from
        // closing its own handle.
        release();
        handle_ = std::exchange(other.handle_, kClosed);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    release();
}

void File::readExactly(void* buffer, std::size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const std::size_t got = read(at, size);
        // read returns zero only at the end of the file, so a file shorter than asked for throws.
        if (got == 0) {
            throw Exception("The file " + path_ + " ends early");
        }
        at += got;
        size -= got;
    }
}

std::string readWholeFile(const std::string& path) {
    File file = File::openForReading(path);
    std::string text;
    char block[16 * 1024];
    // Reads 16 KiB blocks until read returns zero at the end.
    for (std::size_t got; (got = file.read(block, sizeof block)) > 0;) {
        text.append(block, got);
    }
    return text;
}

} // namespace runtime
