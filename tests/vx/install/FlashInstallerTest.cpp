// The trust files in the test prefix's real trust folders, and the Flash Player
// installer run (its failure paths; the whole run is in the end-to-end tests).
#include "vx/install/FlashInstaller.h"

#include "runtime/Paths.h"
#include "support/CapturedLog.h"
#include "vx/Exception.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/TrustedPayloads.h"
#include "vx/vxpath.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
namespace FlashInstaller = vx::install::FlashInstaller;
using testing_support::CapturedLog;

const std::string kEntry = "C:/ProgramData/vxi/static";

// The machine-wide trust folder and the user's own, both empty at the start.
class TrustFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = runtime::pathFromUtf8(vx::vxpath::GetFlashTrustDirectory());
        file = folder / FlashInstaller::kTrustFileName;
        userFolder = runtime::pathFromUtf8(vx::vxpath::GetUserFlashTrustDirectory());
        userFile = userFolder / FlashInstaller::kTrustFileName;
        fs::remove_all(folder);
        fs::remove_all(userFolder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        fs::remove_all(userFolder);
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string read() const { return read(file); }
    void write(const std::string& text) const {
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << text;
    }
    // A file where `where` (a trust folder) should be: it cannot be created.
    static void block(const fs::path& where) {
        fs::create_directories(where.parent_path());
        std::ofstream(where) << "in the way";
    }
    static std::string pathText(const fs::path& path) { return runtime::utf8FromPath(path); }

    fs::path folder;
    fs::path file;
    fs::path userFolder;
    fs::path userFile;
};

TEST_F(TrustFileTest, CreatesTheFolderAndOneLine) {
    CapturedLog log;
    FlashInstaller::writeTrustFile("C:\\ProgramData\\vxi\\.\\static");
    EXPECT_EQ(read(), kEntry + "\r\n");
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Flash trust file being written",
                                        "Flash trust file is written: " +
                                            vx::vxpath::join(vx::vxpath::GetFlashTrustDirectory(),
                                                             FlashInstaller::kTrustFileName)}));
    // A second run leaves it as it is; the user's own is not touched.
    FlashInstaller::writeTrustFile(kEntry);
    EXPECT_EQ(read(), kEntry + "\r\n");
    EXPECT_FALSE(fs::exists(userFolder));
}

bool anyWritten(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Flash trust file is written", 0) == 0;
    });
}

TEST_F(TrustFileTest, ExistingFiles) {
    struct Case {
        const char* before;
        const char* after; // the same as before: nothing written
    };
    const Case cases[] = {
        {"C:/ProgramData/vxi/static\r\n", "C:/ProgramData/vxi/static\r\n"},
        {"# other\nC:\\ProgramData\\vxi\\static\n", "# other\nC:\\ProgramData\\vxi\\static\n"},
        {"C:/ProgramData/vxi/other/../static", "C:/ProgramData/vxi/other/../static"},
        // Case counts; other lines stay as they are.
        {"c:/programdata/vxi/static\r\n",
         "c:/programdata/vxi/static\r\nC:/ProgramData/vxi/static\r\n"},
        {"D:/x\r\n", "D:/x\r\nC:/ProgramData/vxi/static\r\n"},
        {"", "C:/ProgramData/vxi/static\r\n"},
    };
    for (const Case& c : cases) {
        write(c.before);
        CapturedLog log;
        FlashInstaller::writeTrustFile(kEntry);
        EXPECT_EQ(read(), c.after) << c.before;
        EXPECT_EQ(anyWritten(log.texts()), std::string(c.before) != c.after) << c.before;
    }
}

// A standard user cannot write under the system folder: the same entry goes to the
// user's own trust file, by the same rules, and the log says so and names the file.
TEST_F(TrustFileTest, FallsBackToTheUsersOwnTrustFile) {
    const std::string machineFile =
        vx::vxpath::join(vx::vxpath::GetFlashTrustDirectory(), FlashInstaller::kTrustFileName);
    const std::string userFileText =
        vx::vxpath::join(vx::vxpath::GetUserFlashTrustDirectory(), FlashInstaller::kTrustFileName);
    struct Case {
        const char* name;
        std::function<HANDLE()> blockMachineWide; // returns a handle to close afterwards
        std::string reason;
    };
    const Case cases[] = {
        {"a file where the folder should be",
         [&] {
             block(folder);
             return INVALID_HANDLE_VALUE;
         },
         "Failed to create " + vx::vxpath::GetFlashTrustDirectory()},
        {"the file held open by another writer",
         [&] {
             write("");
             return CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         },
         "Failed to write to file at " + machineFile},
    };
    for (const Case& c : cases) {
        SetUp();
        const HANDLE held = c.blockMachineWide();
        CapturedLog log;
        FlashInstaller::writeTrustFile(kEntry);
        EXPECT_EQ(read(userFile), kEntry + "\r\n") << c.name;
        EXPECT_EQ(log.texts(), (std::vector<std::string>{
                                   "Flash trust file being written",
                                   "The machine-wide Flash trust file cannot be written (" +
                                       c.reason + "); writing the user's own",
                                   "Flash trust file is written: " + userFileText}))
            << c.name;
        // Listed already: the user's file is left as it is.
        CapturedLog again;
        FlashInstaller::writeTrustFile("C:\\ProgramData\\vxi\\static");
        EXPECT_EQ(read(userFile), kEntry + "\r\n") << c.name;
        EXPECT_FALSE(anyWritten(again.texts())) << c.name;
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        fs::remove_all(folder);
    }
}

TEST_F(TrustFileTest, BothFoldersBlockedIsAnErrorNamingBoth) {
    block(folder);
    block(userFolder);
    try {
        FlashInstaller::writeTrustFile(kEntry);
        ADD_FAILURE() << "no error";
    } catch (const vx::VXFileException& e) {
        EXPECT_EQ(e.message(), "The Flash trust file could not be written: Failed to create " +
                                   vx::vxpath::GetFlashTrustDirectory() + "; Failed to create " +
                                   vx::vxpath::GetUserFlashTrustDirectory());
        EXPECT_TRUE(e.getCause());
    }
    fs::remove(folder);
    fs::remove(userFolder);
}

TEST(FlashInstall, ADownloadThatCannotBeMadeIsADownloadError) {
    CapturedLog log;
    // Nothing listens on port 9 of the loopback address.
    EXPECT_THROW(FlashInstaller::installFrom("http://127.0.0.1:9/installer.exe",
                                             vx::release::TrustedPayloads::unchecked()),
                 vx::VXDownloadException);
    const std::vector<std::string> lines = log.texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Flash install starting");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Flash is installed"), 0);
}

// An installer the release does not list is refused as such, before it is asked for
// (nothing listens there: a request would have been a download error).
TEST(FlashInstall, AnInstallerTheReleaseDoesNotListIsRefusedUnasked) {
    const auto release = vx::release::TrustedPayloads::of(vx::release::Manifest::parse(
        "brivola-release-manifest 1\nkey 45eb7e4c74a9bb1b\nserial 1\n"
        "payload http://127.0.0.1:9/movie.swf 1 "
        "0000000000000000000000000000000000000000000000000000000000000000\n"));
    for (const auto& payloads : {release, vx::release::TrustedPayloads::nothing()}) {
        try {
            FlashInstaller::installFrom("http://127.0.0.1:9/installer.exe", payloads);
            ADD_FAILURE() << "no error";
        } catch (const vx::release::PayloadError& e) {
            EXPECT_EQ(e.reason(), vx::release::PayloadError::Reason::NotListed);
            EXPECT_EQ(std::string(e.what()).rfind("http://127.0.0.1:9/installer.exe failed its "
                                                  "integrity check: ",
                                                  0),
                      0u);
        }
    }
}

} // namespace
