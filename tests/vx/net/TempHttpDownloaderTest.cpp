// Download-to-temp and download-and-run against the loopback test server. Each test
// gets its own temporary folder (TMPDIR), so what a call leaves behind can be counted.
// The programs run are small shell scripts that record their arguments.
#include "vx/net/TempHttpDownloader.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "support/CapturedLog.h"
#include "support/LoopbackServer.h"
#include "support/QuickRetries.h"
#include "vx/Exception.h"
#include "vx/logger.h"
#include "vx/net/MonitoredHttpDownloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_support::CapturedLog;
using testing_support::TestServer;
using vx::net::TempHttpDownloader;

// Builds a complete 200 reply whose Content-Length is the body's byte count, so ok("odd name")
// declares 8 and the client reads exactly the body.
std::string ok(const std::string& body) {
    return runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

// Content-Length 9 is the length of the nine-character body.
const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";

// Writes $0 and every argument, each ended by a zero byte, to $RECORD_ARGS_FILE and
// exits with $RECORD_EXIT_CODE.
const std::string recordArgs = "#!/bin/sh\n"
                               "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done"
                               " > \"$RECORD_ARGS_FILE\"\n"
                               "exit \"${RECORD_EXIT_CODE:-0}\"\n";

// Binary mode reads the bytes unchanged, so a downloaded script can be compared byte for byte with
// what the server sent.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // The previous value is saved before it is overwritten; the optional tells an unset variable
    // from one set to the empty string, so the destructor either restores the value or removes the
    // variable. Only the pointer name is kept, so its text must outlive the object, as the
    // literals passed here do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Copying is refused because two objects would each restore or unset the same variable when
    // destroyed.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each test runs in its own folder; its tmp subfolder becomes TMPDIR, and RECORD_ARGS_FILE points
// at folder/args for the recording script.
class TempHttpDownloaderTest : public testing::Test {
protected:
    // Members initialize in declaration order, so folder_ and temp_ exist before tmpdir_ reads
    // temp_, and TMPDIR is set before server_, log_ and http_ are built. The test name and process
    // id keep concurrent runs apart, as in tempdl-BeforeRunComesBetweenDownloadAndStart-4242.
    TempHttpDownloaderTest()
        : folder_(fs::temp_directory_path() /
                  runtime::format("tempdl-{}-{}",
                                  testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  ::getpid())),
          temp_(folder_ / "tmp"), tmpdir_("TMPDIR", runtime::utf8FromPath(temp_)),
          record_("RECORD_ARGS_FILE", runtime::utf8FromPath(folder_ / "args")) {
        // Clears anything an earlier run under the same name left behind, so tempEntries and
        // tempFiles count only what this test creates.
        fs::remove_all(folder_);
        fs::create_directories(temp_);
    }
    // The folder is removed in the destructor body, before the members are destroyed, so TMPDIR
    // and RECORD_ARGS_FILE are still set while it goes.
    ~TempHttpDownloaderTest() override { fs::remove_all(folder_); }

    // What the temporary folder holds.
    std::vector<fs::path> tempEntries() const {
        // Lists direct children only, folders included, so a download folder that outlives its
        // object shows up here.
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(temp_)) {
            entries.push_back(entry.path());
        }
        return entries;
    }

    // The files of the temporary folder and its folders.
    std::vector<fs::path> tempFiles() const {
        std::vector<fs::path> files;
        // Recurses and keeps only regular files, so empty folders are not counted but a partial
        // download anywhere below temp_ would be.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp_)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // The arguments the last recording script was started with.
    std::vector<std::string> recordedArgs() const {
        // Each argument ends in a zero byte, so the text is split at each zero. For example,
        // "a\0\0b\0" gives a, an empty string and b, which keeps empty arguments, and any bytes
        // after the last zero are dropped.
        const std::string text = readFile(folder_ / "args");
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1) {
            args.push_back(text.substr(start, end - start));
        }
        return args;
    }

    fs::path folder_;
    fs::path temp_;
    ScopedEnv tmpdir_;
    ScopedEnv record_;
    TestServer server_;
    CapturedLog log_;
    // One downloader shared by each TempHttpDownloader a test builds.
    std::shared_ptr<vx::net::MonitoredHttpDownloader> http_ =
        std::make_shared<vx::net::MonitoredHttpDownloader>();
};

TEST_F(TempHttpDownloaderTest, DownloadsGoIntoANewFolderOfTheirOwnThatGoesWithTheObject) {
    // /a%20b/ ends in a slash, so the URL gives no file name and the download is saved as
    // download. The second fetch of setup.exe collides with the first and becomes 2-setup.exe.
    server_.start({{"/get/setup.exe", ok("installer bytes")}, {"/a%20b/", ok("odd name")}});
    // What an earlier run left behind is never used.
    const fs::path earlier = temp_ / "brivola-0000000000000000";
    // A folder named like a download folder but made beforehand must be neither reused nor
    // removed, as the checks after the block show.
    fs::create_directories(earlier);
    std::string folder;
    {
        // The inner block ends the downloader's life so that its folder can be checked gone
        // afterwards.
        TempHttpDownloader downloader(http_);
        const std::string first = downloader.downloadToTemp(server_.url("/get/setup.exe"));
        // The log lines are taken after the first download alone.
        const std::vector<std::string> lines = log_.texts();
        const std::string second = downloader.downloadToTemp(server_.url("/get/setup.exe"));
        const std::string odd = downloader.downloadToTemp(server_.url("/a%20b/"));
        folder = downloader.downloadFolder();
        const fs::path where = runtime::pathFromUtf8(folder);

        EXPECT_EQ(where.parent_path(), temp_);
        EXPECT_THAT(where.filename().string(), testing::MatchesRegex("brivola-[0-9a-f]{16}"));
        EXPECT_NE(where, earlier);
        // owner_all alone means only the owner may read, write or enter the folder.
        EXPECT_EQ(fs::status(where).permissions(), fs::perms::owner_all);
        EXPECT_EQ(runtime::pathFromUtf8(first), where / "setup.exe");
        EXPECT_EQ(runtime::pathFromUtf8(second), where / "2-setup.exe");
        EXPECT_EQ(runtime::pathFromUtf8(odd), where / "download");
        EXPECT_EQ(readFile(runtime::pathFromUtf8(first)), "installer bytes");
        EXPECT_EQ(readFile(runtime::pathFromUtf8(second)), "installer bytes");
        // Three files, the two setup copies and download, so nothing else was written.
        EXPECT_EQ(tempFiles().size(), 3u);
        EXPECT_THAT(lines, testing::IsSupersetOf(std::vector<std::string>{
                               "Create temp file", "Download folder " + folder, "Reading stream",
                               "Response callback is ok", "Returning temp file"}));
        // Another object, another folder.
        TempHttpDownloader other(http_);
        EXPECT_NE(other.downloadFolder(), folder);
    }
    // Destroying the object removed its folder and files but left the folder made beforehand.
    EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(folder)));
    EXPECT_THAT(tempEntries(), ElementsAre(earlier));
}

TEST_F(TempHttpDownloaderTest, AnotherStatusIsADownloadErrorNamingItAndLeavesNoFile) {
    server_.start({{"/missing", notFound},
                   {"/broken", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}});
    TempHttpDownloader downloader(http_);
    // Both a 404 and a 500 must end in a download error whose message carries the status code and
    // reason phrase.
    for (const auto& [target, status] : {std::pair{"/missing", "404 Not Found"},
                                         std::pair{"/broken", "500 Internal Server Error"}}) {
        SCOPED_TRACE(target);
        try {
            downloader.downloadToTemp(server_.url(target));
            ADD_FAILURE() << "a " << status << " must fail";
        } catch (const vx::VXDownloadException& e) {
            EXPECT_EQ(e.message(),
                      "The server answered " + server_.url(target) + " with " + status);
        }
    }
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(TempHttpDownloaderTest, ABodyCutShortFailsAndLeavesNoHalfFile) {
    // The header promises 100 bytes but only 10 follow, so reading the body must fail.
    server_.start({{"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}});
    TempHttpDownloader downloader(http_);

    EXPECT_THROW(downloader.downloadToTemp(server_.url("/cut")), runtime::Exception);

    // No partial file remains, and the success line was never logged.
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_THAT(log_.texts(), testing::Not(testing::Contains("Returning temp file")));
}

TEST_F(TempHttpDownloaderTest, RunsTheFileWithItsPathAndTheArgumentsExactly) {
    server_.start({{"/record.sh", ok(recordArgs)}});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // The last case covers an empty argument, spaces, quotes, backslashes, a tab, a newline, shell
    // characters and non-ASCII UTF-8. Each must arrive byte for byte, so nothing on the way may
    // split or re-quote it.
    const std::vector<Case> cases = {
        {"no arguments", {}, 0},
        {"silent switch", {"/S"}, 0},
        // An installer that fails is still a run that ended: nothing is thrown.
        {"failing installer", {"/q", "/norestart"}, 1},
        {"hard texts",
         {"", "two words", "say \"hi\"", "back\\slash\\", "tab\there", "line\nbreak", "$HOME *",
          "n\xC3\xAF\xC3\xB1o \xE2\x82\xAC"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set per case, so each run of the script exits with that case's code and the old value
        // returns afterwards.
        ScopedEnv exitCode("RECORD_EXIT_CODE", std::to_string(c.exitCode));
        // A new downloader per case gives each run its own folder; the check after the loop shows
        // every one was removed.
        TempHttpDownloader downloader(http_);

        const TempHttpDownloader::RunResult result =
            downloader.downloadAndRun(server_.url("/record.sh"), c.args);

        EXPECT_EQ(result.outcome, TempHttpDownloader::ran);
        // A non-zero exit code is reported in status, not thrown.
        EXPECT_EQ(result.status, c.exitCode);
        const std::vector<std::string> got = recordedArgs();
        ASSERT_FALSE(got.empty());
        // The program is the downloaded file in the object's folder, there until it goes.
        EXPECT_EQ(runtime::pathFromUtf8(got[0]),
                  runtime::pathFromUtf8(downloader.downloadFolder()) / "record.sh");
        // While the downloader lives, the started file is still on disk and holds exactly the
        // served script.
        EXPECT_EQ(readFile(runtime::pathFromUtf8(got[0])), recordArgs);
        EXPECT_THAT(std::vector<std::string>(got.begin() + 1, got.end()), ElementsAreArray(c.args));
    }
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(TempHttpDownloaderTest, BeforeRunComesBetweenDownloadAndStart) {
    server_.start({{"/record.sh", ok(recordArgs)}});
    TempHttpDownloader downloader(http_, [] { vx::logger::info("Please wait"); });

    downloader.downloadAndRun(server_.url("/record.sh"), {"/S"});

    const std::vector<std::string> lines = log_.texts();
    // At least five lines keep the first line apart from the last four.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "Reading the file from url to file");
    // The callback's line falls after the download finished and before the file was started.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
                ElementsAre("Returning temp file", "Please wait", "Executing the downloaded file",
                            "Waiting for the executed file to complete"));
}

TEST_F(TempHttpDownloaderTest, AFileThatIsNoProgramIsAProcessError) {
    server_.start({{"/text", ok("just some text, not a program\n")}});
    bool beforeRun = false;
    // The flag records whether the callback ran, which it should once the download succeeds.
    TempHttpDownloader downloader(http_, [&] { beforeRun = true; });
    try {
        downloader.downloadAndRun(server_.url("/text"), {"/S"});
        FAIL() << "nothing can run";
    } catch (const vx::VXProcessException& e) {
        EXPECT_EQ(e.message(), "The downloaded file from " + server_.url("/text") +
                                   " is not executing properly");
        // The error from the failed start is kept as the cause, and its description says the file
        // could not be started.
        EXPECT_THAT(runtime::describe(e.getCause()), testing::HasSubstr("Cannot start"));
    }
    // The download itself succeeded.
    EXPECT_TRUE(beforeRun);
    // The waiting step is never reached when starting fails.
    EXPECT_THAT(log_.texts(),
                testing::Not(testing::Contains("Waiting for the executed file to complete")));
}

TEST_F(TempHttpDownloaderTest, AFailedDownloadIsADownloadErrorAndRunsNothing) {
    // Three ways to fail: a refused connection, a body cut short and a 404.
    server_.start({{"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n#!/bin/sh\n"},
                   {"/missing", notFound}});
    // Bound but not listening: connecting is refused.
    std::uint16_t port = 0;
    // reserved keeps the socket bound for the rest of the test, so no other listener can take the
    // port and connecting to it is refused.
    testing_support::Fd reserved(testing_support::boundSocket(port));
    const std::string refused = runtime::format("http://127.0.0.1:{}/setup.exe", port);

    for (const auto& [url, reason] :
         {std::pair{refused, "Getting an input stream for " + refused + " failed"},
          std::pair{server_.url("/cut"), "Bad response from " + server_.url("/cut")},
          std::pair{server_.url("/missing"),
                    "The server answered " + server_.url("/missing") + " with 404 Not Found"}}) {
        SCOPED_TRACE(url);
        bool beforeRun = false;
        TempHttpDownloader downloader(http_, [&] { beforeRun = true; });
        try {
            downloader.downloadAndRun(url, {});
            FAIL() << "the download cannot succeed";
        } catch (const vx::VXDownloadException& e) {
            // Each failure is wrapped with the URL and its own reason, and the underlying error is
            // kept as the cause.
            EXPECT_THAT(e.message(), testing::StartsWith("The file failed to download from " + url +
                                                         ": " + reason));
            EXPECT_TRUE(e.getCause() != nullptr);
        }
        // The before-run callback does not run when the download failed.
        EXPECT_FALSE(beforeRun);
    }
    // Nothing from the three attempts remains, and no run started.
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_THAT(log_.texts(), testing::Not(testing::Contains("Executing the downloaded file")));
}

} // namespace
