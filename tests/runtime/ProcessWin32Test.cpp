// Starting programs under Wine: arguments must arrive exactly as given, whatever they
// hold, and exit codes must come back whole. The program started is record_args.
#include "runtime/Process.h"

#include "runtime/Exception.h"
#include "runtime/Paths.h"
#include "runtime/PipedProcess.h"
#include "support/PipedProcessCases.h"
#include "support/win32/TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using runtime::Process;
using testing_support::ScopedEnvironment;
using testing_support::wineVisible;

// Reads what record_args wrote: "<byte count>:<bytes>\n" per argument.
std::vector<std::string> readRecord(const fs::path& file) {
    // Binary mode keeps line feeds and every other byte as written, so the byte counts match what
    // is read back.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::string> args;
    std::size_t at = 0;
    // Each argument is length-prefixed, so it may hold colons, line feeds or quotes: "3:a:b\n"
    // gives a:b, with the colon at 1 and at moved to 1 + 1 + 3 + 1 = 6.
    while (at < text.size()) {
        const std::size_t colon = text.find(':', at);
        if (colon == std::string::npos) {
            ADD_FAILURE() << "malformed record: " << text;
            break;
        }
        // std::stoul throws on a count that is not a number, which fails the test with an
        // exception.
        const std::size_t length = std::stoul(text.substr(at, colon - at));
        args.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length + 1; // and the line feed
    }
    return args;
}

// Each test gets a record file named after this process, and RECORD_ARGS_FILE set to it, for the
// children it starts.
class ProcessTest : public testing::Test {
protected:
    // record_ is declared before recordEnv_ and so is built first; recordEnv_ reads it, and
    // swapping the two declarations would read the path before it exists.
    ProcessTest()
        : record_(fs::temp_directory_path() /
                  ("record-" + std::to_string(GetCurrentProcessId()) + ".txt")),
          recordEnv_(L"RECORD_ARGS_FILE", runtime::utf8FromPath(record_)) {
        // Removes any file left over, so a stale record cannot pass for one the child wrote.
        fs::remove(record_);
    }
    ~ProcessTest() override { fs::remove(record_); }

    const std::string program_ = wineVisible(RECORD_ARGS_EXE);
    fs::path record_;
    ScopedEnvironment recordEnv_;
};

TEST_F(ProcessTest, EveryArgumentArrivesExactly) {
    // Empty arguments, blanks, tabs, line feeds, quotes, trailing backslashes, UTF-8 and shell
    // characters each need quoting or escaping to come through the command line unchanged.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/S"},
        {""},
        {"", "", "x", ""},
        {"two words", "\ttab", "new\nline"},
        {"say \"hi\"", "\"", "\"\"", "a\"b\"c"},
        // Backslashes are literal unless a quote follows them, also the closing one.
        {"C:\\path\\to\\dir\\", "C:\\path with blank\\", "\\\\server\\share", "\\"},
        {"back\\\"quote", "two\\\\\"quotes", "end\\\\"},
        {"n\xC3\xAF\xC3\xB1o", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80"},
        {"%PATH%", "^&|<>", "*?", "-opt=\"a b\""},
    };
    for (const std::vector<std::string>& args : cases) {
        // The record begins with the program path, so the expected list is the whole command, path
        // included.
        std::vector<std::string> command{program_};
        command.insert(command.end(), args.begin(), args.end());

        Process process = Process::start(command);
        const Process::Exit exit = process.wait();

        EXPECT_EQ(exit.kind, Process::Exit::Kind::Ended);
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(readRecord(record_), command);
    }
}

TEST_F(ProcessTest, ExitCodesComeBackWhole) {
    struct Case {
        int code;
        const char* described; // exception statuses in hexadecimal, as they are known
    };
    // Values above 0x7FFFFFFF become negative ints here, and -1 has every bit set, so these codes
    // show that all 32 bits come back.
    const Case cases[] = {{0, "exit code 0"},
                          {1, "exit code 1"},
                          {3010, "exit code 3010"},
                          {-1, "exit code -1"},
                          {static_cast<int>(0xC0000005u), "exception 0xC0000005"},
                          {static_cast<int>(0xE06D7363u), "exception 0xE06D7363"}};
    for (const auto& [code, described] : cases) {
        // The exit code record_args returns comes through RECORD_EXIT_CODE, held by a
        // ScopedEnvironment that lives for this iteration only.
        ScopedEnvironment exitCode(L"RECORD_EXIT_CODE", std::to_string(code));
        Process process = Process::start({program_});

        const Process::Exit exit = process.wait();

        EXPECT_EQ(exit.kind, Process::Exit::Kind::Ended) << code;
        EXPECT_EQ(exit.code, code);
        EXPECT_EQ(exit.describe(), described);
        EXPECT_EQ(exit.succeeded(), code == 0);
        // abnormal must hold exactly for the exception statuses; -1 and 3010 count as plain exit
        // codes.
        EXPECT_EQ(exit.abnormal, std::string(described).starts_with("exception")) << code;
        // Waiting again has no program left to wait for.
        const Process::Exit again = process.wait();
        // The second wait yields WaitFailed with code -1 instead of repeating the first result.
        EXPECT_EQ(again.kind, Process::Exit::Kind::WaitFailed);
        EXPECT_EQ(again.code, -1);
    }
}

// A child with pipes splits its argument text itself; it reads what the POSIX side's
// splitArguments makes of the same text, so the engine's children see the same
// arguments on both systems.
TEST_F(ProcessTest, APipedChildReadsItsArgumentsAsThePosixSideSplitsThem) {
    for (const auto& c : testing_support::kSplitCases) {
        // Uses the same kSplitCases table as the POSIX splitArguments test, so both systems are
        // held to one expected list.
        runtime::PipedChild child = runtime::startWithPipes(program_, c.text);
        char buffer[64];
        // Reads stdout to its end before waiting, so a child that writes more than the pipe holds
        // can still finish.
        while (child.stdoutPipe.read(buffer, sizeof buffer) > 0) {
        }
        const Process::Exit exit = child.process.wait();
        EXPECT_EQ(exit.kind, Process::Exit::Kind::Ended);
        std::vector<std::string> expected{program_};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(readRecord(record_), expected) << c.text;
    }
}

TEST_F(ProcessTest, WhatCannotStartThrowsWithTheSystemError) {
    // An empty file and a text file, both named .exe, together with a missing path give three ways
    // a start can fail.
    const fs::path empty = fs::temp_directory_path() / "not-a-program.exe";
    std::ofstream(empty).close();
    const fs::path text = fs::temp_directory_path() / "text.exe";
    std::ofstream(text) << "plain text, no program";
    for (const std::string& path : {std::string("C:\\no\\such\\program.exe"),
                                    runtime::utf8FromPath(empty), runtime::utf8FromPath(text)}) {
        try {
            Process::start({path, "/S"});
            ADD_FAILURE() << path << " started";
        } catch (const runtime::Exception& e) {
            EXPECT_THAT(e.message(), testing::StartsWith("Cannot start the program " + path));
            EXPECT_THAT(e.message(), testing::HasSubstr("system error"));
        }
    }
    fs::remove(empty);
    fs::remove(text);
    // An empty command also throws, as it names no program to start.
    EXPECT_THROW(Process::start({}), runtime::Exception);
}

} // namespace
