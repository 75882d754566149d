// Files and folders through the system's own calls, checked against std::filesystem on
// the real file system of each system.
#include "runtime/FileSystem.h"

#include "runtime/Exception.h"
#include "runtime/Paths.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using runtime::FileKind;
using testing_support::readFile;
using testing_support::writeFile;

// Characters outside ASCII: the paths must reach the system as UTF-8.
const std::string kWide = "d\xC3\xA4ten \xE2\x82\xAC";

// Each test gets its own folder under the temporary directory, named after the test. The folder is
// wiped before use, so entries left by an earlier aborted run cannot change results.
class FileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("filesystem-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removing before creating clears leftovers; create_directories then builds the folder
        // fresh.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    // Owner rights are added back to the root so remove_all can enter and delete it. Both calls
    // take an error code, so teardown never throws.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // A path under the test's folder, named in UTF-8.
    std::string at(const std::string& name) const {
        // Paths go through runtime's own UTF-8 conversion and joining, so every call below also
        // exercises that conversion.
        return runtime::joinPath(runtime::utf8FromPath(root_), name);
    }
    // Turns a UTF-8 path into the system's path type, so std::filesystem can check what runtime's
    // calls did.
    fs::path native(const std::string& path) const { return runtime::pathFromUtf8(path); }

    fs::path root_;
};

// With no links present, fileKind and linkKind must agree for every case.
TEST_F(FileSystemTest, KindsOfWhatIsThere) {
    writeFile(native(at(kWide + ".txt")), "x");
    fs::create_directory(native(at(kWide)));
    struct Case {
        std::string path;
        FileKind kind;
    };
    // A missing parent and a file used as a parent both count as Missing, not as errors.
    const Case cases[] = {
        {at(kWide + ".txt"), FileKind::File},
        {at(kWide), FileKind::Folder},
        {at("missing"), FileKind::Missing},
        {at("missing/below"), FileKind::Missing},
        // A file's name used as a folder's: nothing there either.
        {at(kWide + ".txt/below"), FileKind::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime::fileKind(c.path), c.kind) << c.path;
        EXPECT_EQ(runtime::linkKind(c.path), c.kind) << c.path;
    }
}

#ifndef _WIN32
// fileKind follows links, including a dangling link, which follows to Missing. linkKind reports
// the link itself, even when its target is absent.
TEST_F(FileSystemTest, LinksAreFollowedOrSeenAsLinks) {
    writeFile(root_ / "file", "x");
    fs::create_directory(root_ / "folder");
    fs::create_symlink(root_ / "file", root_ / "to-file");
    fs::create_directory_symlink(root_ / "folder", root_ / "to-folder");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    struct Case {
        const char* name;
        FileKind followed;
    };
    const Case cases[] = {
        {"to-file", FileKind::File},
        {"to-folder", FileKind::Folder},
        {"dangling", FileKind::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime::fileKind(at(c.name)), c.followed) << c.name;
        EXPECT_EQ(runtime::linkKind(at(c.name)), FileKind::Link) << c.name;
    }
}

// The link inside the tree leads to a folder outside it. Only the link may go; the file behind it
// must survive.
TEST_F(FileSystemTest, RemovingATreeRemovesLinksNotWhatTheyLeadTo) {
    fs::create_directories(root_ / "outside");
    writeFile(root_ / "outside" / "kept", "kept");
    fs::create_directories(root_ / "tree" / "a" / "b");
    writeFile(root_ / "tree" / "a" / "b" / "file", "x");
    fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "a" / "link");

    EXPECT_TRUE(runtime::removeTree(at("tree")));
    // symlink_status does not follow links, so a leftover link would still count as something
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
    EXPECT_EQ(readFile(root_ / "outside" / "kept"), "kept");
}

TEST_F(FileSystemTest, OwnerRights) {
    writeFile(root_ / "program", "x");
    // With the default replace option the file ends with group and others read only and no owner
    // rights.
    fs::permissions(root_ / "program", fs::perms::group_read | fs::perms::others_read);
    // addOwnerRights adds owner read, write and execute, and keeps the bits already set.
    runtime::addOwnerRights(at("program"));
    EXPECT_EQ(fs::status(root_ / "program").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    fs::create_directory(root_ / "private");
    // makeOwnerOnly leaves exactly owner_all, with nothing for group or others.
    runtime::makeOwnerOnly(at("private"));
    EXPECT_EQ(fs::status(root_ / "private").permissions(), fs::perms::owner_all);

    // A missing path throws instead of being ignored.
    EXPECT_THROW(runtime::addOwnerRights(at("missing")), runtime::Exception);
}
#endif

TEST_F(FileSystemTest, CreatingFoldersMakesTheMissingOnesAbove) {
    // Deep enough for a long path, still within what Windows takes without a prefix.
    std::string deep = at(kWide);
    // Twelve "level-N" parts under the non-ASCII folder; the assertion below keeps the whole path
    // under 240 bytes.
    for (int i = 0; i < 12; ++i) {
        deep = runtime::joinPath(deep, "level-" + std::to_string(i));
    }
    ASSERT_LT(deep.size(), 240u);
    runtime::createFolders(deep);
    EXPECT_TRUE(fs::is_directory(native(deep)));
    // Repeating the call, adding a trailing separator, or naming the existing root must each
    // succeed quietly.
    runtime::createFolders(deep); // there already: nothing to do
    runtime::createFolders(deep + "/");
    runtime::createFolders(runtime::utf8FromPath(root_));

    writeFile(root_ / "file", "x");
    // A file in the way throws, whether it is the target itself or a parent, and its content stays
    // as it was.
    EXPECT_THROW(runtime::createFolders(at("file")), runtime::Exception);
    EXPECT_THROW(runtime::createFolders(runtime::joinPath(at("file"), "below")),
                 runtime::Exception);
    EXPECT_EQ(readFile(root_ / "file"), "x");
}

// The result is true only when this call created the folder. An existing folder, or even a file of
// that name, gives false, while a missing parent throws.
TEST_F(FileSystemTest, CreatingOneFolderSaysWhetherThisCallMadeIt) {
    EXPECT_TRUE(runtime::createFolder(at(kWide)));
    EXPECT_FALSE(runtime::createFolder(at(kWide)));
    writeFile(root_ / "file", "x");
    EXPECT_FALSE(runtime::createFolder(at("file")));
    EXPECT_THROW(runtime::createFolder(runtime::joinPath(at("missing"), "below")),
                 runtime::Exception);
}

// removeFile deletes a file or an empty folder. A missing name also counts as success, while a
// non-empty folder gives false and is left whole.
TEST_F(FileSystemTest, RemovingAFileOrAnEmptyFolder) {
    writeFile(native(at(kWide)), "x");
    fs::create_directory(root_ / "empty");
    fs::create_directories(root_ / "full" / "inside");
    struct Case {
        const char* name;
        bool gone;
    };
    const Case cases[] = {
        {"empty", true},
        {"missing", true}, // nothing there is what was asked for
        {"full", false},
    };
    // The non-ASCII file goes first, outside the table, because its name is built from kWide
    // rather than a literal.
    EXPECT_TRUE(runtime::removeFile(at(kWide)));
    EXPECT_FALSE(fs::exists(native(at(kWide))));
    for (const Case& c : cases) {
        EXPECT_EQ(runtime::removeFile(at(c.name)), c.gone) << c.name;
        // After each call, whether the entry exists must be the opposite of what the call
        // reported.
        EXPECT_EQ(fs::exists(root_ / c.name), !c.gone) << c.name;
    }
    EXPECT_TRUE(fs::exists(root_ / "full" / "inside"));
}

// removeTree handles a nested folder, a single file, and a missing path, returning true for each.
TEST_F(FileSystemTest, RemovingATree) {
    fs::create_directories(native(at(kWide)) / "a" / "b");
    writeFile(native(at(kWide)) / "a" / "b" / "file", "x");
    writeFile(native(at(kWide)) / "top", "y");
    writeFile(root_ / "single", "z");

    EXPECT_TRUE(runtime::removeTree(at(kWide)));
    EXPECT_FALSE(fs::exists(native(at(kWide))));
    EXPECT_TRUE(runtime::removeTree(at("single")));
    EXPECT_FALSE(fs::exists(root_ / "single"));
    EXPECT_TRUE(runtime::removeTree(at("missing")));
}

TEST_F(FileSystemTest, RenamingReplacesTheFileThere) {
    writeFile(native(at(kWide + ".part")), "new");
    writeFile(root_ / "target", "old");
    // The target already holds "old"; after the rename it holds the source's bytes and the source
    // name is gone.
    runtime::renameReplacing(at(kWide + ".part"), at("target"));
    EXPECT_EQ(readFile(root_ / "target"), "new");
    EXPECT_FALSE(fs::exists(native(at(kWide + ".part"))));

    // Renaming to a name that is not taken works the same way.
    runtime::renameReplacing(at("target"), at(kWide)); // to a free name
    EXPECT_EQ(readFile(native(at(kWide))), "new");

    try {
        runtime::renameReplacing(at("missing"), at("target"));
        FAIL() << "a missing file was renamed";
    } catch (const runtime::Exception& e) {
        // The error message must name the missing source path.
        EXPECT_NE(e.message().find(at("missing")), std::string::npos) << e.message();
    }
}

TEST_F(FileSystemTest, CopyingReplacesTheFileThere) {
    std::string bytes;
    // 13 is odd, so i * 13 cycles through all 256 byte values. 150000 bytes cross many copy
    // blocks.
    for (int i = 0; i < 150000; ++i) { // more than one block
        bytes.push_back(static_cast<char>(i * 13));
    }
    writeFile(native(at(kWide)), bytes);
    // The destination starts with different, shorter content, so the copy must replace it
    // completely.
    writeFile(root_ / "copy", "an older and different text");
    runtime::copyFile(at(kWide), at("copy"));
    EXPECT_EQ(readFile(root_ / "copy"), bytes);
    EXPECT_EQ(readFile(native(at(kWide))), bytes);

    // A failed copy throws and leaves no destination file behind.
    EXPECT_THROW(runtime::copyFile(at("missing"), at("other")), runtime::Exception);
    EXPECT_FALSE(fs::exists(root_ / "other"));
}

TEST_F(FileSystemTest, SizesOfFilesOnly) {
    writeFile(native(at(kWide)), std::string(70000, 'x'));
    writeFile(root_ / "empty", "");
    fs::create_directory(root_ / "folder");
    // fileSize gives the byte count for files, including 0 for an empty one, and nullopt for
    // folders and missing paths.
    EXPECT_EQ(runtime::fileSize(at(kWide)), 70000u);
    EXPECT_EQ(runtime::fileSize(at("empty")), 0u);
    EXPECT_EQ(runtime::fileSize(at("folder")), std::nullopt);
    EXPECT_EQ(runtime::fileSize(at("missing")), std::nullopt);
}

TEST_F(FileSystemTest, EntriesOfAFolder) {
    writeFile(native(at(kWide)), "x");
    writeFile(root_ / ".hidden", "x");
    fs::create_directory(root_ / "folder");
    // Entries come back in no set order, so they are sorted before comparing. Dot-files are
    // listed, and "." and ".." are not.
    std::vector<std::string> names = runtime::folderEntries(runtime::utf8FromPath(root_));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", kWide, "folder"}));
    EXPECT_TRUE(runtime::folderEntries(at("folder")).empty());
    EXPECT_THROW(runtime::folderEntries(at("missing")), runtime::Exception);
}

TEST(FileSystem, CurrentFolder) {
    // Both sides are UTF-8 text of the same folder, so any mismatch is in the conversion.
    EXPECT_EQ(runtime::currentFolder(), runtime::utf8FromPath(fs::current_path()));
}

TEST(FileSystem, JoiningAndParents) {
    struct Case {
        const char* path;
        const char* parent;
    };
    const std::string separator(1, runtime::kNativeSeparator);
    // A separator is added only when the left part lacks one, and an empty left part gives the
    // right part alone.
    EXPECT_EQ(runtime::joinPath("a", "b"), "a" + separator + "b");
    EXPECT_EQ(runtime::joinPath("a/", "b"), "a/b");
    EXPECT_EQ(runtime::joinPath("", "b"), "b");
#ifdef _WIN32
    EXPECT_EQ(runtime::joinPath("C:\\a\\", "b"), "C:\\a\\b");
    // On Windows, a drive root and a UNC share root are their own parents, doubled separators
    // collapse, and both separator kinds count.
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a"},
        {"C:/a/b", "C:/a"},
        {"C:\\a", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\a\\\\b", "C:\\a"},
        {"name", ""},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\"},
    };
#else
    // On POSIX, "/" is its own parent, "//" counts as one separator, a trailing separator is
    // dropped, and a bare name has the empty parent.
    const Case cases[] = {
        {"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"a//b", "a"}, {"name", ""}, {"a/b/", "a/b"},
    };
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(runtime::parentPath(c.path), c.parent) << c.path;
    }
}

} // namespace
