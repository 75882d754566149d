// The download layer under Wine against the content server with its fault routes. The
// server is started by the test run (a ctest fixture) on a free port and serves
// CONTENT_FOLDER/root: payload.bin, copies of it the server breaks (content_fixture.py)
// and a copy of record_args.exe.
#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "runtime/TempFile.h"
#include "runtime/win32/WinText.h"
#include "support/QuickRetries.h"
#include "support/win32/TestPaths.h"
#include "vx/Exception.h"
#include "vx/net/MonitoredHttpDownloader.h"
#include "vx/net/TempHttpDownloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::StartsWith;
using testing_support::ScopedEnvironment;
using testing_support::wineVisible;
using vx::net::MonitoredHttpDownloader;
using vx::net::TempHttpDownloader;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The downloader takes paths as UTF-8 text, so every target path goes through this conversion
// before it is passed in.
std::string text(const fs::path& path) {
    return runtime::utf8FromPath(path);
}

// Gives up on a silent server after a second instead of the usual thirty.
class ImpatientDownloader : public MonitoredHttpDownloader {
protected:
    // Each request this downloader makes is built by this hook, here with 1.0f as the second
    // argument, so the silent route fails within the test instead of holding it up.
    std::unique_ptr<vx::net::http::HttpRequest> createRequest(const runtime::Uri& uri) override {
        return std::make_unique<vx::net::http::HttpRequest>(uri, 1.0f);
    }
};

// Each test gets the server's base URL from the port file the server writes, the reference bytes
// of payload.bin, and an empty folder of its own named after the test and the process id, so runs
// side by side do not share files.
class ContentServerTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string content = wineVisible(CONTENT_FOLDER);
        std::ifstream portFile(runtime::pathFromUtf8(content + "\\port"));
        int port = 0;
        // A missing or unreadable port file means no server; a fatal assertion in SetUp keeps
        // gtest from running the test body.
        ASSERT_TRUE(portFile >> port) << "the content server is not running";
        base_ = runtime::format("http://127.0.0.1:{}", port);
        payload_ = readFile(runtime::pathFromUtf8(content + "\\root\\payload.bin"));
        // An empty payload would let every whole-file comparison pass on an empty download.
        ASSERT_FALSE(payload_.empty());

        folder_ = fs::temp_directory_path() /
                  runtime::format("download-{}-{}",
                                  testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  GetCurrentProcessId());
        // Clears whatever an earlier run with the same name left behind, so the folder is created
        // empty.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string url(const std::string& target) const { return base_ + target; }

    std::string base_;
    std::string payload_;
    fs::path folder_;
};

// Plain, chunked, length-less and redirected (relative and absolute) deliveries must all store the
// same bytes. The last progress call must report every byte read, with the total as the length
// when the final answer carried one and -1 when it did not.
TEST_F(ContentServerTest, EveryWayOfDeliveringTheBodyGivesTheWholeFile) {
    struct Case {
        const char* target;
        bool hasLength;
    };
    for (const Case& c : {Case{"/payload.bin", true}, Case{"/_fault/chunked/payload.bin", false},
                          Case{"/_fault/no-length/payload.bin", false},
                          Case{"/_fault/redirect/3/payload.bin", true},
                          Case{"/_fault/redirect-abs/2/payload.bin", true}}) {
        SCOPED_TRACE(c.target);
        // Each progress callback's (bytes read, length) pair, in call order.
        std::vector<std::pair<std::int32_t, std::int32_t>> calls;
        MonitoredHttpDownloader downloader(
            [&](std::int32_t read, std::int32_t length) { calls.emplace_back(read, length); });
        // The sub folder does not exist yet, so each case also needs the folder to be created.
        const fs::path target = folder_ / "sub" / "payload.bin";

        downloader.downloadToFile(url(c.target), text(target));

        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing the whole payload.
        EXPECT_TRUE(readFile(target) == payload_);
        ASSERT_FALSE(calls.empty());
        const auto size = static_cast<std::int32_t>(payload_.size());
        EXPECT_EQ(calls.back().first, size);
        EXPECT_EQ(calls.back().second, c.hasLength ? size : -1);
        // Removed so the next case starts with no file at the target.
        fs::remove(target);
    }
}

// These copies fail the first attempts, and the downloader must try again until the file is whole.
// Progress reported across the attempts must never decrease and must end at the full size.
TEST_F(ContentServerTest, ABrokenLineIsTriedAgainAndTheFileComesWhole) {
    // Each path once: the server counts its faults per path.
    for (const char* route : {"/cut.bin", "/norange.bin", "/badrange.bin", "/busy.bin"}) {
        SCOPED_TRACE(route);
        std::vector<std::int32_t> seen;
        MonitoredHttpDownloader downloader(
            [&](std::int32_t read, std::int32_t) { seen.push_back(read); });
        const fs::path target = folder_ / "payload.bin";

        downloader.downloadToFile(url(route), text(target));

        EXPECT_TRUE(readFile(target) == payload_);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), static_cast<std::int32_t>(payload_.size()));
        fs::remove(target);
    }
}

TEST_F(ContentServerTest, ABodyThatBreaksOffLeavesNoFile) {
    for (const char* route : {"/_fault/short/payload.bin", "/_fault/chunked-cut/payload.bin",
                              "/_fault/drop/payload.bin"}) {
        SCOPED_TRACE(route);
        MonitoredHttpDownloader downloader;
        const fs::path target = folder_ / "payload.bin";
        try {
            downloader.downloadToFile(url(route), text(target));
            ADD_FAILURE() << "a broken body must fail";
        } catch (const vx::VXException& e) {
            ADD_FAILURE() << "taken for a file error: " << e.message();
        } catch (const runtime::Exception& e) {
            // rfind from position 0 can only match at the start, so this checks that the message
            // begins with the text.
            EXPECT_EQ(e.message().rfind("Bad response from " + url(route), 0), 0u) << e.message();
        }
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(text(target) + ".part"));
    }
}

// Statuses other than 200 come back in the returned status rather than as an exception. They leave
// no file and give getContent an empty result.
TEST_F(ContentServerTest, AnotherStatusLeavesNoFileAndRaisesNothing) {
    for (const char* route : {"/not-there.bin", "/_fault/status/500", "/_fault/status/403"}) {
        SCOPED_TRACE(route);
        MonitoredHttpDownloader downloader;
        const fs::path target = folder_ / "file.bin";

        const vx::net::model::DownloadStatus status =
            downloader.downloadToFile(url(route), text(target));

        EXPECT_FALSE(status.ok());
        // The expected code is the route's tail after the 15 characters of /_fault/status/, so
        // /_fault/status/500 expects 500; the missing file expects 404.
        EXPECT_EQ(std::to_string(status.code), route == std::string("/not-there.bin")
                                                   ? std::string("404")
                                                   : std::string(route).substr(15));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(downloader.getContent(url(route)), "");
    }
}

// Faults in the response head, including a redirect loop and a server that never answers, each
// become a VXDownloadException with the same message and a cause. The impatient downloader keeps
// the silent case short.
TEST_F(ContentServerTest, ABrokenOrHostileHeadIsADownloadError) {
    for (const char* route : {"/_fault/redirect-loop", "/_fault/bad-status", "/_fault/bad-header",
                              "/_fault/huge-header", "/_fault/bad-length", "/_fault/silent"}) {
        SCOPED_TRACE(route);
        ImpatientDownloader downloader;
        const fs::path target = folder_ / "file.bin";
        try {
            downloader.downloadToFile(url(route), text(target));
            ADD_FAILURE() << "the request must fail";
        } catch (const vx::VXDownloadException& e) {
            EXPECT_EQ(e.message(), "Getting an input stream for " + url(route) + " failed");
            EXPECT_TRUE(e.getCause() != nullptr);
        }
        EXPECT_FALSE(fs::exists(target));
    }
}

// Adds the file where record_args writes what it was called with. It sits inside the test's own
// folder, so TearDown removes it.
class DownloadAndRunTest : public ContentServerTest {
protected:
    void SetUp() override {
        ContentServerTest::SetUp();
        record_ = folder_ / "args.txt";
    }

    // record_args's arguments; the program writes one "<count>:<bytes>\n" each.
    std::vector<std::string> recorded() const {
        const std::string record = readFile(record_);
        std::vector<std::string> args;
        // Walks the records one at a time: the count before the colon says how many bytes follow,
        // so an argument may hold colons or newlines. For "2:/S" and a newline, at is 0, colon is
        // 1, length is 2, the argument is /S, and at moves to 1 + 2 + 2 = 5, past the newline.
        for (std::size_t at = 0; at < record.size();) {
            const std::size_t colon = record.find(':', at);
            const std::size_t length = std::stoul(record.substr(at, colon - at));
            args.push_back(record.substr(colon + 1, length));
            at = colon + 2 + length;
        }
        return args;
    }

    fs::path record_;
};

TEST_F(DownloadAndRunTest, RunsTheDownloadedProgramWithItsPathAndTheArguments) {
    // RECORD_ARGS_FILE tells the program where to record and RECORD_EXIT_CODE which exit code to
    // return, so the result status can be checked against each case.
    const ScopedEnvironment recordEnv(L"RECORD_ARGS_FILE", text(record_));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    for (const Case& c : {Case{{"/S"}, 0}, Case{{}, 0}, Case{{"/q", "/norestart"}, 1}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ScopedEnvironment exitCode(L"RECORD_EXIT_CODE", std::to_string(c.exitCode));
        bool beforeRun = false;
        std::string folder;
        {
            TempHttpDownloader downloader(std::make_shared<MonitoredHttpDownloader>(),
                                          [&] { beforeRun = true; });

            const TempHttpDownloader::RunResult result =
                downloader.downloadAndRun(url("/record_args.exe"), c.args);

            // Copied out of the block so the folder can still be looked for after the downloader
            // is destroyed.
            folder = downloader.downloadFolder();
            EXPECT_TRUE(beforeRun);
            EXPECT_EQ(result.outcome, TempHttpDownloader::ran);
            EXPECT_EQ(result.status, c.exitCode);
            const std::vector<std::string> args = recorded();
            // The first recorded argument is the program's own path, so there is one more than
            // were passed.
            ASSERT_EQ(args.size(), c.args.size() + 1);
            EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.args);
            // The program ran from a new folder of the temporary folder, under the
            // name it was served with.
            const fs::path program = runtime::pathFromUtf8(args[0]);
            EXPECT_EQ(program, runtime::pathFromUtf8(folder) / "record_args.exe");
            EXPECT_EQ(program.parent_path().parent_path(),
                      runtime::pathFromUtf8(runtime::temporaryFolder()));
            // Matching the size of the served copy shows the whole program was downloaded.
            EXPECT_EQ(fs::file_size(program),
                      fs::file_size(runtime::pathFromUtf8(wineVisible(CONTENT_FOLDER) +
                                                          "\\root\\record_args.exe")));
        }
        // The folder goes with the downloader.
        EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(folder)));
    }
}

// A file that downloads but cannot start is a VXProcessException whose cause describes the failed
// start. A silent server, a cut body, a 404 and a 500 are each a VXDownloadException from
// downloadAndRun; unlike downloadToFile, a status other than 200 raises here.
TEST_F(DownloadAndRunTest, WhatCannotRunIsAProcessErrorAndWhatCannotDownloadADownloadError) {
    // Impatient, so the silent route below fails after a short wait rather than the usual one.
    TempHttpDownloader downloader(std::make_shared<ImpatientDownloader>());
    try {
        // A text file is no program.
        downloader.downloadAndRun(url("/payload.bin"), {"/S"});
        ADD_FAILURE() << "a text file cannot run";
    } catch (const vx::VXProcessException& e) {
        EXPECT_EQ(e.message(),
                  "The downloaded file from " + url("/payload.bin") + " is not executing properly");
        EXPECT_THAT(runtime::describe(e.getCause()), StartsWith("Cannot start the program "));
    }
    for (const char* route : {"/_fault/silent", "/_fault/short/record_args.exe",
                              "/no-installer.exe", "/_fault/status/500"}) {
        try {
            downloader.downloadAndRun(url(route), {"/S"});
            ADD_FAILURE() << route << " cannot download";
        } catch (const vx::VXDownloadException& e) {
            EXPECT_THAT(e.message(),
                        StartsWith("The file failed to download from " + url(route) + ": "));
            EXPECT_TRUE(e.getCause() != nullptr);
        }
    }
    // The answers that are not 200 are named.
    for (const auto& [route, status] :
         {std::pair{"/no-installer.exe", "404 Not Found"},
          std::pair{"/_fault/status/500", "500 Internal Server Error"}}) {
        // downloadToTemp names the status with its reason phrase in the exception message.
        try {
            downloader.downloadToTemp(url(route));
            ADD_FAILURE() << route << " cannot download";
        } catch (const vx::VXDownloadException& e) {
            EXPECT_EQ(e.message(), "The server answered " + url(route) + " with " + status);
        }
    }
}

} // namespace
