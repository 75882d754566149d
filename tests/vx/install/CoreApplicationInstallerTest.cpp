// Preparing the core archives from files the test writes (the downloader hands them out
// as downloaded): what lands in the working folder, and that a damaged archive or too
// little disk space stops the request before any installer could run from a folder
// that holds part of an archive.
#include "vx/install/CoreApplicationInstaller.h"

#include "runtime/Paths.h"
#include "support/DroppedLog.h"
#include "support/ZipWriter.h"
#include "vx/Exception.h"
#include "vx/release/ReleaseError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::ZipEntrySpec;
using testing_support::ZipWriter;
using vx::install::CoreApplicationInstaller;

// "Downloads" an address by answering the archive the test wrote for its last segment.
// An address named `refused` fails its integrity check, as the program's downloader
// refuses it.
class LocalDownloader : public vx::net::TempHttpDownloader {
public:
    explicit LocalDownloader(fs::path folder, std::string refused = {})
        : TempHttpDownloader(nullptr), folder_(std::move(folder)), refused_(std::move(refused)) {}
    std::string downloadToTemp(const std::string& url) override {
        const std::string name = url.substr(url.rfind('/') + 1);
        if (name == refused_) {
            throw vx::release::PayloadError(vx::release::PayloadError::Reason::Mismatch, url,
                                            url + " failed its integrity check: SHA-256 ...");
        }
        return runtime::utf8FromPath(folder_ / name);
    }

private:
    fs::path folder_;
    std::string refused_;
};

const char kList[] = "http://server/apps/core/dependencies.zip\r\n"
                     "http://server/apps/core/installer.zip\r\n";

class CoreArchivesTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = fs::temp_directory_path() / (std::string("core-archives-") + info->name());
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        ZipWriter dependencies;
        dependencies.add({.name = "lib/one.dll", .data = std::string(5000, 'd')});
        dependencies.add({.name = "lib/two.dll", .data = "two"});
        write("dependencies.zip", dependencies);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    void write(const std::string& name, const ZipWriter& writer) {
        writer.write(runtime::utf8FromPath(scratch_ / name));
    }
    CoreApplicationInstaller installer(
        CoreApplicationInstaller::FreeSpace freeSpace = CoreApplicationInstaller::volumeFreeSpace) {
        return CoreApplicationInstaller(std::make_shared<LocalDownloader>(scratch_), kList,
                                        std::move(freeSpace), workingFolder());
    }
    std::string workingFolder() const { return runtime::utf8FromPath(scratch_) + "/VXI"; }

    // Every file below the working folder, relative, "/"-separated, sorted.
    std::vector<std::string> unpacked() const {
        std::vector<std::string> found;
        const fs::path root = scratch_ / "VXI";
        if (!fs::exists(root)) {
            return found;
        }
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (item.is_regular_file()) {
                std::string name = runtime::utf8FromPath(fs::relative(item.path(), root));
                std::replace(name.begin(), name.end(), '\\', '/');
                found.push_back(name);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    testing_support::DroppedLog log_;
    fs::path scratch_;
};

TEST_F(CoreArchivesTest, UnpacksEveryArchiveAndNamesTheInstaller) {
    ZipWriter writer;
    writer.add({.name = "Installer.exe", .data = "program"});
    write("installer.zip", writer);
    EXPECT_EQ(installer().getInstaller(), workingFolder() + "/Installer.exe");
    EXPECT_EQ(unpacked(),
              (std::vector<std::string>{"Installer.exe", "dependencies.zip", "installer.zip",
                                        "lib/one.dll", "lib/two.dll"}));
}

// Both archives are fetched before either is unpacked: when the second is refused, the
// first is not unpacked either.
TEST_F(CoreArchivesTest, ARefusedArchiveLeavesTheWorkingFolderAlone) {
    ZipWriter writer;
    writer.add({.name = "Installer.exe", .data = "program"});
    write("installer.zip", writer);
    CoreApplicationInstaller refusing(std::make_shared<LocalDownloader>(scratch_, "installer.zip"),
                                      kList, CoreApplicationInstaller::volumeFreeSpace,
                                      workingFolder());
    try {
        refusing.getInstaller();
        ADD_FAILURE() << "no error";
    } catch (const vx::release::PayloadError& e) {
        EXPECT_THAT(e.message(), HasSubstr("installer.zip failed its integrity check"));
    }
    EXPECT_EQ(unpacked(), std::vector<std::string>{});
}

// One entry that fails stops the request, named in the message with its archive; the
// tool brivola-unzip would have gone on with the rest.
TEST_F(CoreArchivesTest, ABrokenEntryStopsTheRequestNamingIt) {
    struct Case {
        const char* what;
        ZipEntrySpec broken;
        std::vector<std::string> left; // what the failing archive left behind
    };
    const Case cases[] = {
        // Entries before the broken one stay; the installer after it never comes.
        {"bad data",
         {.name = "data/bad.bin", .data = std::string(3000, 'x'), .crcDelta = 1},
         {"first.txt"}},
        // A refused name is found before anything of the archive is written.
        {"a refused name", {.name = "../escape.txt", .data = "out"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch_ / "VXI");
        ZipWriter writer;
        writer.add({.name = "first.txt", .data = "1"});
        writer.add(c.broken);
        writer.add({.name = "Installer.exe", .data = "program"});
        write("installer.zip", writer);
        try {
            installer().getInstaller();
            ADD_FAILURE() << "no error";
        } catch (const vx::VXFileException& e) {
            EXPECT_THAT(e.message(),
                        HasSubstr("Cannot unpack installer.zip into " + workingFolder() + ": "));
            EXPECT_THAT(e.message(), HasSubstr("archive entry \"" + c.broken.name + "\""));
        }
        std::vector<std::string> expected{"dependencies.zip", "lib/one.dll", "lib/two.dll"};
        expected.insert(expected.begin(), c.left.begin(), c.left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(unpacked(), expected);
        EXPECT_FALSE(fs::exists(scratch_ / "escape.txt"));
    }
}

// The volume must hold what the archive declares and its copy; otherwise nothing of
// it is written and the message names the folder and both sizes.
TEST_F(CoreArchivesTest, TooLittleDiskSpaceStopsBeforeUnpacking) {
    ZipWriter writer;
    writer.add({.name = "Installer.exe", .data = std::string(20000, 'p')});
    write("installer.zip", writer);
    const std::uint64_t dependencies = 5000 + 3 + fs::file_size(scratch_ / "dependencies.zip");
    const std::uint64_t installerNeeds = 20000 + fs::file_size(scratch_ / "installer.zip");
    ASSERT_LT(dependencies, installerNeeds - 1);

    // Room for the first archive only.
    std::vector<std::string> asked;
    const auto freeSpace = [&](const std::string& folder) {
        asked.push_back(folder);
        return installerNeeds - 1;
    };
    try {
        installer(freeSpace).getInstaller();
        ADD_FAILURE() << "no error";
    } catch (const vx::VXFileException& e) {
        EXPECT_EQ(e.message(), "Not enough disk space in " + workingFolder() +
                                   ": installer.zip needs " + std::to_string(installerNeeds) +
                                   " bytes, " + std::to_string(installerNeeds - 1) +
                                   " bytes are free");
    }
    EXPECT_EQ(asked, std::vector<std::string>(2, workingFolder()));
    EXPECT_EQ(unpacked(),
              (std::vector<std::string>{"dependencies.zip", "lib/one.dll", "lib/two.dll"}));

    // Exactly enough is enough.
    EXPECT_NO_THROW(installer([&](const std::string&) { return installerNeeds; }).getInstaller());
}

// An archive whose entries declare more than any disk holds is refused the same way,
// whatever its real data.
TEST_F(CoreArchivesTest, DeclaredSizesCountNotTheData) {
    ZipWriter writer;
    writer.add({.name = "Installer.exe",
                .data = "p",
                .deflate = false,
                .zip64 = true,
                .declaredSizeDelta = std::int64_t(1) << 50});
    write("installer.zip", writer);
    try {
        installer([](const std::string&) { return std::uint64_t(1) << 40; }).getInstaller();
        ADD_FAILURE() << "no error";
    } catch (const vx::VXFileException& e) {
        EXPECT_THAT(e.message(), HasSubstr("installer.zip needs 112589990684"));
    }
    EXPECT_FALSE(fs::exists(scratch_ / "VXI" / "Installer.exe"));
}

// Without a working folder given, each object unpacks into "VXI" inside its downloader's
// own new folder, and that folder goes with the object: two requests never share files,
// and nothing stays behind for a later run to find.
TEST_F(CoreArchivesTest, EachObjectUnpacksIntoAFolderOfItsOwnThatGoesWithIt) {
    ZipWriter writer;
    writer.add({.name = "Installer.exe", .data = "program"});
    write("installer.zip", writer);
    auto first = std::make_unique<CoreApplicationInstaller>(
        std::make_shared<LocalDownloader>(scratch_), kList);
    auto second = std::make_unique<CoreApplicationInstaller>(
        std::make_shared<LocalDownloader>(scratch_), kList);
    const fs::path one = runtime::pathFromUtf8(first->getInstaller());
    const fs::path two = runtime::pathFromUtf8(second->getInstaller());
    EXPECT_EQ(one.parent_path().filename(), "VXI");
    EXPECT_NE(one.parent_path(), two.parent_path());
    EXPECT_TRUE(fs::exists(one.parent_path() / "lib" / "one.dll"));
    first.reset();
    EXPECT_FALSE(fs::exists(one.parent_path().parent_path()));
    EXPECT_TRUE(fs::exists(two));
    second.reset();
    EXPECT_FALSE(fs::exists(two.parent_path().parent_path()));
}

} // namespace
