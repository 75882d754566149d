/*
 * Checks a packed image's 16-byte header, inflates its raw deflate data in one zlib call into a
 * buffer of exactly the stated size, and then checks three things: that the stream ended, that
 * every input byte was used, and that the CRC-32 matches. Each mismatch throws UnpackError with a
 * message naming the figure that does not add up.
 */
#include "runtime/zip/PackedImage.h"

#include "runtime/Format.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace runtime::zip {

namespace {

constexpr char kMark[4] = {'B', 'R', 'Z', '1'};
// The 4-byte mark followed by three little-endian 32-bit fields at offsets 4, 8 and 12.
constexpr std::size_t kHeaderSize = 16;

// Byte 0 is the lowest; for example, bytes 10 00 01 00 give 0x00010010, which is 65552.
std::uint32_t little32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::vector<unsigned char> unpackImage(const void* packed, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(packed);
    if (size < kHeaderSize) {
        throw UnpackError(runtime::format("it has {} bytes, less than its header", size));
    }
    if (std::memcmp(bytes, kMark, sizeof kMark) != 0) {
        throw UnpackError("it does not begin with the mark of a packed image");
    }
    const std::uint32_t imageSize = little32(bytes + 4);
    const std::uint32_t checksum = little32(bytes + 8);
    const std::uint32_t deflatedSize = little32(bytes + 12);
    // The check above guarantees size is at least kHeaderSize, so this subtraction cannot wrap; a
    // 116-byte input must declare 100 deflated bytes.
    if (deflatedSize != size - kHeaderSize) {
        throw UnpackError(runtime::format("it has {} bytes of packed data where its header says {}",
                                          size - kHeaderSize, deflatedSize));
    }
    // Zero and oversized values are rejected before the vector is allocated, so the cap also
    // bounds the allocation.
    if (imageSize == 0 || imageSize > kLargestPackedImage) {
        throw UnpackError(
            runtime::format("its header gives an unpacked size of {} bytes", imageSize));
    }

    std::vector<unsigned char> image(imageSize);
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or trailer; the checksum is
    // checked separately below.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        throw UnpackError("zlib cannot start inflating");
    }
    z.next_in = const_cast<Bytef*>(bytes + kHeaderSize);
    z.avail_in = deflatedSize;
    z.next_out = image.data();
    z.avail_out = imageSize;
    // All input and output are supplied at once, so a single call either ends the stream or stops
    // short; everything needed is copied out before inflateEnd.
    const int status = inflate(&z, Z_FINISH);
    const std::string zlibMessage = z.msg != nullptr ? z.msg : "";
    const uInt unread = z.avail_in;
    const uInt room = z.avail_out;
    const uLong unpacked = z.total_out;
    inflateEnd(&z);

    if (status == Z_DATA_ERROR) {
        throw UnpackError("its packed data is corrupt (" + zlibMessage + ")");
    }
    if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) {
        throw UnpackError(runtime::format("zlib failed to inflate it (status {})", status));
    }
    // Here status is Z_OK or Z_BUF_ERROR, meaning the stream did not end.
    if (status != Z_STREAM_END) {
        // Out of room first: it unpacks to more; else the data was cut.
        throw UnpackError(room == 0 ? runtime::format("it unpacks to more than the {} bytes its "
                                                      "header says",
                                                      imageSize)
                                    : runtime::format("its packed data ends early, after {} of "
                                                      "{} bytes",
                                                      unpacked, imageSize));
    }
    if (unread != 0) {
        throw UnpackError(
            runtime::format("data follows the end of its packed data ({} bytes)", unread));
    }
    if (unpacked != imageSize) {
        throw UnpackError(runtime::format("it unpacks to {} bytes where its header says {}",
                                          unpacked, imageSize));
    }
    // imageSize is at most 64 MiB here, so it fits in zlib's uInt length.
    const uLong actual = crc32(0L, image.data(), imageSize);
    if (actual != checksum) {
        throw UnpackError(runtime::format(
            "its checksum does not match: {} where its header says {}", actual, checksum));
    }
    return image;
}

} // namespace runtime::zip
