// A file the program carries packed (tools/pack_library.py writes it): a 16-byte header
// ("BRZ1", then little-endian the unpacked size, the unpacked bytes' CRC-32 and the size
// of the deflated data that follows) and the file as raw deflate data.
#pragma once

#include "runtime/Exception.h"

#include <cstddef>
#include <vector>

namespace runtime::zip {

// Why a packed image cannot be unpacked; the message says what does not add up.
class UnpackError : public runtime::Exception {
public:
    using runtime::Exception::Exception;
};

// The largest unpacked size accepted: a damaged header must not ask for gigabytes.
inline constexpr std::size_t kLargestPackedImage = 64u << 20;

// The unpacked bytes of the `size` bytes at `packed`. Throws UnpackError unless the
// header is whole and its mark right, the deflated data is exactly as long as the header
// says, ends exactly at its end, unpacks to exactly the stated size (at most
// kLargestPackedImage) and matches the stated checksum.
std::vector<unsigned char> unpackImage(const void* packed, std::size_t size);

} // namespace runtime::zip
