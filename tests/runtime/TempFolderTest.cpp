// Folders of our own under the temporary folder, and the free space of a volume,
// against the real file system of each system.
#include "runtime/TempFolder.h"

#include "runtime/Exception.h"
#include "runtime/FreeSpace.h"
#include "runtime/Paths.h"
#include "runtime/TempFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using runtime::TempFolder;

// Each test gets its own parent folder, named after the test. It is removed before it is created,
// so leftovers from an interrupted run do not count, and removed again afterwards.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override {
        parent_ = fs::temp_directory_path() /
                  ("tempfolder-" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }

    std::string parent() const { return runtime::utf8FromPath(parent_); }

    fs::path parent_;
};

// Each name is the prefix followed by 16 lowercase hex digits, and the two names must differ.
// Leaving the scope must remove each folder together with a nested subfolder and file, leaving the
// parent empty.
TEST_F(TempFolderTest, EachIsNewWithARandomNameAndGoesWithItsContent) {
    std::set<std::string> names;
    std::string kept;
    {
        TempFolder first("dl-", parent());
        TempFolder second("dl-", parent());
        for (const TempFolder* folder : {&first, &second}) {
            const fs::path path = runtime::pathFromUtf8(folder->path());
            EXPECT_EQ(path.parent_path(), parent_);
            EXPECT_TRUE(fs::is_directory(path));
            EXPECT_TRUE(fs::is_empty(path));
            const std::string name = runtime::utf8FromPath(path.filename());
            ASSERT_EQ(name.size(), 3u + 16u) << name;
            EXPECT_EQ(name.substr(0, 3), "dl-");
            EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 3), std::string::npos) << name;
            names.insert(name);
        }
#ifndef _WIN32
        // On POSIX systems the folder may be opened by its owner alone.
        EXPECT_EQ(fs::status(runtime::pathFromUtf8(first.path())).permissions(),
                  fs::perms::owner_all);
#endif
        const fs::path inside = runtime::pathFromUtf8(first.path()) / "sub";
        fs::create_directories(inside);
        std::ofstream(inside / "setup.exe") << "program";
        // The path is copied out so it can be checked after the TempFolder has been destroyed.
        kept = first.path();
    }
    EXPECT_EQ(names.size(), 2u);
    EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(kept)));
    EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(TempFolderTest, TheTemporaryFolderIsTheDefaultParent) {
    // With no parent given, the folder goes directly under runtime::temporaryFolder().
    const TempFolder folder("brivola-test-");
    EXPECT_EQ(runtime::pathFromUtf8(folder.path()).parent_path(),
              runtime::pathFromUtf8(runtime::temporaryFolder()));
}

TEST_F(TempFolderTest, AParentThatIsNoFolderIsAnError) {
    std::ofstream(parent_ / "file") << "x";
    // A file used as the parent, and a parent whose own parent is missing, must both throw with
    // the path in the message; TempFolder does not create missing parents.
    for (const std::string& bad : {runtime::utf8FromPath(parent_ / "file"),
                                   runtime::utf8FromPath(parent_ / "missing" / "deeper")}) {
        SCOPED_TRACE(bad);
        try {
            TempFolder folder("dl-", bad);
            ADD_FAILURE() << "made " << folder.path();
        } catch (const runtime::Exception& e) {
            EXPECT_THAT(e.message(), testing::HasSubstr(bad));
        }
    }
}

TEST_F(TempFolderTest, FreeSpaceOfAFolderAndOfNone) {
    // freeSpace must report more than zero for the test's own folder, and must throw, naming the
    // path, for a folder that does not exist.
    EXPECT_GT(runtime::freeSpace(parent()), 0u);
    const std::string missing = runtime::utf8FromPath(parent_ / "missing");
    try {
        runtime::freeSpace(missing);
        ADD_FAILURE() << "a missing folder has no volume";
    } catch (const runtime::Exception& e) {
        EXPECT_THAT(e.message(), testing::HasSubstr("Cannot read the free space of " + missing));
    }
}

} // namespace
