// Packed images (the program's player library): what unpacks, and every way a damaged
// or cut one is refused, with the reason.
#include "runtime/zip/PackedImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using runtime::zip::UnpackError;
using runtime::zip::unpackImage;

// Writes value little-endian, lowest byte first, into the four bytes from at; out must already
// hold at + 4 bytes, as the 16-byte header built in pack does.
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// As tools/pack_library.py writes it; level 0 makes stored blocks, whose bytes are the
// image's own.
Bytes pack(const Bytes& image, int level = 9) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, so the packed data
    // starts with the first block's header bits, which the b[16] and b[16 + 5 + 100] cases below
    // rely on.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // More than any stored or deflated form of it needs.
    Bytes deflated(image.size() + image.size() / 8 + 1024);
    z.next_in = const_cast<Bytef*>(image.data());
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(deflated.size());
    // With Z_FINISH and output room to spare, this one call must finish the whole stream; any
    // result but Z_STREAM_END means the buffer was too small.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflated.resize(z.total_out);
    deflateEnd(&z);
    // The 16-byte header holds the mark at 0, the unpacked size at 4, the CRC-32 of the image at 8
    // and the deflated length at 12, all little-endian, with the deflated bytes after it.
    Bytes out(16);
    std::memcpy(out.data(), "BRZ1", 4);
    put32(out, 4, static_cast<std::uint32_t>(image.size()));
    put32(out, 8,
          static_cast<std::uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size()))));
    put32(out, 12, static_cast<std::uint32_t>(deflated.size()));
    out.insert(out.end(), deflated.begin(), deflated.end());
    return out;
}

// Something like a program: repeats with variations, so that deflate has work to do.
Bytes sampleImage(std::size_t size) {
    Bytes image(size);
    // A fixed seed keeps the sample, and so every packed byte and every expected length below, the
    // same on each run.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Every seventh byte comes from the pseudo-random state and the rest climb by one every 64
        // bytes: bytes 64 to 127 hold 1 except at indexes divisible by 7, such as 70 and 77.
        image[i] = i % 7 == 0 ? static_cast<unsigned char>(state >> 24)
                              : static_cast<unsigned char>(i / 64);
    }
    return image;
}

// Returns the UnpackError message, or "(unpacked)" when unpackImage accepts the bytes; any other
// exception passes through and fails the test.
std::string refusal(const Bytes& packed) {
    try {
        unpackImage(packed.data(), packed.size());
    } catch (const UnpackError& e) {
        return e.what();
    }
    return "(unpacked)";
}

TEST(PackedImage, UnpacksToTheImage) {
    // Each size is packed both stored (level 0) and at level 9, so both block kinds are checked;
    // 300000 bytes needs several stored blocks, each at most 65535 bytes.
    for (std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{300000}}) {
        for (int level : {0, 9}) {
            const Bytes image = sampleImage(size);
            const Bytes packed = pack(image, level);
            EXPECT_EQ(unpackImage(packed.data(), packed.size()), image) << size << " " << level;
        }
    }
}

TEST(PackedImage, DamageIsRefusedWithItsReason) {
    const Bytes image = sampleImage(5000);
    const Bytes good = pack(image);
    const Bytes stored = pack(image, 0);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::string reason;
    };
    // Each case changes one thing in a good pack; the expected reasons are prefixes, since some
    // messages go on after them.
    const Case cases[] = {
        {"nothing", [] { return Bytes{}; }, "it has 0 bytes, less than its header"},
        {"a cut header", [&] { return Bytes(good.begin(), good.begin() + 15); },
         "it has 15 bytes, less than its header"},
        {"another mark",
         [&] {
             Bytes b = good;
             // Only the mark's last byte changes, so only the mark check can fail.
             b[3] = '2';
             return b;
         },
         "it does not begin with the mark of a packed image"},
        {"cut at the end", [&] { return Bytes(good.begin(), good.end() - 1); },
         "it has " + std::to_string(good.size() - 17) +
             " bytes of packed data where its header says " + std::to_string(good.size() - 16)},
        {"a byte more at the end",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         },
         "it has " + std::to_string(good.size() - 15) +
             " bytes of packed data where its header says " + std::to_string(good.size() - 16)},
        {"cut, with a header that agrees",
         [&] {
             // A stored pack keeps the image bytes as they are, and with the header's length set
             // to match, the length check passes: 1000 data bytes less the first stored block's
             // 5-byte header leave 995 of 5000 image bytes.
             Bytes b(stored.begin(), stored.begin() + 16 + 1000);
             put32(b, 12, 1000);
             return b;
         },
         "its packed data ends early, after 995 of 5000 bytes"},
        {"a byte after the deflate data, with a header that agrees",
         [&] {
             Bytes b = good;
             b.push_back(0);
             // The length now counts the extra byte, so only the check for bytes after the end of
             // the deflate stream can catch it.
             put32(b, 12, static_cast<std::uint32_t>(b.size() - 16));
             return b;
         },
         "data follows the end of its packed data (1 bytes)"},
        {"a reserved block type",
         [&] {
             Bytes b = good;
             // 0x07 sets the first block's final bit and, in the next two bits, block type 3,
             // which deflate reserves.
             b[16] = 0x07;
             return b;
         },
         "its packed data is corrupt (invalid block type)"},
        {"a changed byte of the image",
         [&] {
             Bytes b = stored;
             // Skips the 16-byte header and the first stored block's 5-byte header to flip a bit
             // of image byte 100; inflation still succeeds, so only the CRC-32 can notice.
             b[16 + 5 + 100] ^= 0x01;
             return b;
         },
         "its checksum does not match: "},
        {"a changed checksum",
         [&] {
             Bytes b = good;
             b[8] ^= 0x01;
             return b;
         },
         "its checksum does not match: "},
        {"a header that says more",
         [&] {
             Bytes b = good;
             // Sizes just above and just below the real 5000 take different paths: one ends short,
             // the other overruns the size the header gives.
             put32(b, 4, 5001);
             return b;
         },
         "it unpacks to 5000 bytes where its header says 5001"},
        {"a header that says less",
         [&] {
             Bytes b = good;
             put32(b, 4, 4999);
             return b;
         },
         "it unpacks to more than the 4999 bytes its header says"},
        {"an empty image",
         [&] {
             Bytes b = good;
             // Both 0 and 0xFFFFFFFF are refused by the header's size check, with the size in the
             // message.
             put32(b, 4, 0);
             return b;
         },
         "its header gives an unpacked size of 0 bytes"},
        {"an image too large to be ours",
         [&] {
             Bytes b = good;
             put32(b, 4, 0xFFFFFFFF);
             return b;
         },
         "its header gives an unpacked size of 4294967295 bytes"},
    };
    for (const Case& c : cases) {
        const std::string reason = refusal(c.make());
        // rfind(reason, 0) is 0 only when c.reason is a prefix of the message; the checksum
        // messages, for one, go on after "does not match: ".
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

// Whatever single byte changes or wherever the image is cut, it is refused: nothing is
// read outside the bytes given (the sanitizers watch) and nothing damaged comes out.
TEST(PackedImage, EveryChangedByteAndEveryCutIsRefused) {
    const Bytes image = sampleImage(700);
    for (int level : {0, 9}) {
        const Bytes packed = pack(image, level);
        // at is both the byte flipped and the cut length, so for each level every byte is damaged
        // once and every cut from 0 bytes up to one byte short is tried.
        for (std::size_t at = 0; at < packed.size(); ++at) {
            Bytes changed = packed;
            // Every bit: the last byte's high bits may be padding after the end.
            changed[at] ^= 0xFF;
            EXPECT_NE(refusal(changed), "(unpacked)") << level << " byte " << at;
            // A copy of exactly the bytes kept, so that reading past them is caught.
            const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(at));
            EXPECT_NE(refusal(cut), "(unpacked)") << level << " cut at " << at;
        }
    }
}

} // namespace
