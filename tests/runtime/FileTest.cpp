// Files through the system's own calls, against the real file system of each system.
#include "runtime/File.h"

#include "runtime/Exception.h"
#include "runtime/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using runtime::File;

// Each test gets a fresh folder named after it, cleared before the test and removed after.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("file-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A name with characters outside ASCII: the path must reach the system as UTF-8.
    std::string path(const std::string& name = "d\xC3\xA4ten \xE2\x82\xAC.bin") const {
        // The default name has non-ASCII characters, and the result is the UTF-8 form of the full
        // path.
        return runtime::utf8FromPath(folder_ / runtime::pathFromUtf8(name));
    }

    // Reads a file with std::ifstream in binary mode, independent of runtime::File, so writes are
    // checked by a second reader.
    static std::string contentOf(const std::string& path) {
        std::ifstream in(runtime::pathFromUtf8(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

// Bytes of every value, more than one read block of readWholeFile.
std::string sample() {
    // 7 is odd, so i * 7 cycles through all 256 byte values, over 40000 bytes.
    std::string bytes;
    for (int i = 0; i < 40000; ++i) {
        bytes.push_back(static_cast<char>(i * 7));
    }
    return bytes;
}

TEST_F(FileTest, WrittenBytesReadBackAtAnyOffset) {
    const std::string bytes = sample();
    File out = File::create(path());
    // Both write overloads are used, the string one and the pointer-and-length one, and size
    // reports the total written.
    out.write(bytes.substr(0, 100));
    out.write(bytes.data() + 100, bytes.size() - 100);
    EXPECT_EQ(out.size(), bytes.size());
    out.close();
    EXPECT_FALSE(out.isOpen());
    // A second close on an already closed File must do nothing and not throw.
    out.close(); // nothing more to do
    EXPECT_EQ(contentOf(path()), bytes);

    File in = File::openForReading(path());
    EXPECT_EQ(in.size(), bytes.size());
    // At 39990, only 10 of the 40000 bytes remain: read returns 10 of the 32 asked for, and the
    // next read returns 0.
    in.seek(39990);
    char tail[32] = {};
    EXPECT_EQ(in.read(tail, sizeof tail), 10u);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(39990));
    EXPECT_EQ(in.read(tail, sizeof tail), 0u);
    in.seek(5);
    in.readExactly(tail, 4);
    EXPECT_EQ(std::string(tail, 4), bytes.substr(5, 4));
    // At 39999, one byte remains; readExactly for 2 throws instead of returning short.
    in.seek(39999);
    EXPECT_THROW(in.readExactly(tail, 2), runtime::Exception);

    EXPECT_EQ(runtime::readWholeFile(path()), bytes);
}

TEST_F(FileTest, CreateEmptiesAFileThatIsThereAndAMovedFileKeepsItsHandle) {
    { std::ofstream(runtime::pathFromUtf8(path()), std::ios::binary) << "old text, longer"; }
    File out = File::create(path());
    File moved = std::move(out);
    // The moved-from File reports closed; the handle now belongs to moved.
    EXPECT_FALSE(out.isOpen());
    moved.write("new");
    moved.close();
    EXPECT_EQ(contentOf(path()), "new");

    File empty = File::create(path("empty"));
    empty.close();
    EXPECT_EQ(runtime::readWholeFile(path("empty")), "");
}

TEST_F(FileTest, WhatCannotBeOpenedThrowsNamingIt) {
    fs::create_directories(folder_ / "sub");
    // Each case pairs a path with the operation that must fail, and the message must contain that
    // path.
    const struct {
        const char* what;
        std::string path;
        bool forWriting;
    } cases[] = {
        {"missing file", path("missing"), false},
        {"folder", path("sub"), false},
        {"file in a missing folder", path("none/file"), true},
        {"folder in the way", path("sub"), true},
    };
    for (const auto& c : cases) {
        try {
            if (c.forWriting) {
                File::create(c.path);
            } else {
                File::openForReading(c.path);
            }
            // ADD_FAILURE does not stop the test, so the loop goes on to the remaining cases.
            ADD_FAILURE() << c.what << ": opened";
        } catch (const runtime::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    EXPECT_THROW(runtime::readWholeFile(path("missing")), runtime::Exception);
}

} // namespace
