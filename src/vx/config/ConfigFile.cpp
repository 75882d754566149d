/*
 * Reads a whole file into a string. Each failure becomes a VXFileException whose cause gives the
 * reason: the path is a folder, it cannot be opened, or a read fails.
 */
#include "vx/config/ConfigFile.h"

#include "vx/Exception.h"

#include "runtime/File.h"
#include "runtime/FileSystem.h"
#include "runtime/Format.h"

#include <system_error>

namespace vx::config {

namespace {

[[noreturn]] void fail(std::string message, const std::error_code& reason) {
    // The error code becomes a std::system_error cause, so messageWithCauses appends the system's
    // wording.
    throw VXFileException(std::move(message), std::make_exception_ptr(std::system_error(reason)));
}

} // namespace

std::string readFileText(const std::string& path) {
    // Say so plainly for a folder, rather than with whatever the system makes of it.
    if (runtime::fileKind(path) == runtime::FileKind::Folder) {
        fail(runtime::format("Cannot read \"{}\": it is a folder", path),
             std::make_error_code(std::errc::is_a_directory));
    }
    runtime::File file;
    try {
        file = runtime::File::openForReading(path);
    } catch (const runtime::Exception&) {
        throw VXFileException(runtime::format("Cannot open \"{}\" for reading", path),
                              std::current_exception());
    }
    try {
        std::string text;
        char block[16 * 1024];
        // Reads 16 KiB blocks until read returns 0; an empty file gives an empty string.
        for (std::size_t got; (got = file.read(block, sizeof block)) > 0;) {
            text.append(block, got);
        }
        return text;
    } catch (const runtime::Exception&) {
        throw VXFileException(runtime::format("Cannot read the configuration file \"{}\"", path),
                              std::current_exception());
    }
}

} // namespace vx::config
