// Children with piped output on POSIX: what they receive (arguments, the null device,
// no reading end of ours) and when their streams end. The child is PIPED_CHILD
// (tests/support/posix/piped_child.cpp).
#include "runtime/PipedProcess.h"

#include "runtime/Exception.h"
#include "runtime/LineReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using runtime::PipedChild;
using runtime::Process;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

const std::string kChild = PIPED_CHILD;

std::vector<std::string> linesOf(runtime::PipeReader& pipe) {
    std::vector<std::string> lines;
    runtime::readLines([&pipe](char* b, std::size_t n) { return pipe.read(b, n); },
                       [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

// Both streams read to their end at once, then the child waited for.
struct Ended {
    std::vector<std::string> out;
    std::vector<std::string> err;
    Process::Exit exit;
};

Ended runToEnd(const std::string& arguments) {
    PipedChild child = runtime::startWithPipes(kChild, arguments);
    Ended ended;
    std::thread errors([&] { ended.err = linesOf(child.stderrPipe); });
    ended.out = linesOf(child.stdoutPipe);
    errors.join();
    ended.exit = child.process.wait();
    return ended;
}

TEST(PipedChild, ArgumentsArriveAsSplitWithThePathFirst) {
    const Ended ended = runToEnd("install \"my app\" -args 1 -path \"C:\\Program Files\\x\"");
    EXPECT_THAT(ended.out, ElementsAre("Installing my app", "[" + kChild + "]", "[install]",
                                       "[my app]", "[-args]", "[1]", "[-path]",
                                       "[C:\\Program Files\\x]", "Installed my app"));
    EXPECT_TRUE(ended.err.empty());
    EXPECT_EQ(ended.exit.kind, Process::Exit::Kind::Ended);
    EXPECT_EQ(ended.exit.code, 0);
}

TEST(PipedChild, StandardInputIsTheNullDeviceAndNoReadingEndIsInherited) {
    // A second child running meanwhile holds pipes of its own; neither may reach this one.
    PipedChild other = runtime::startWithPipes(kChild, "install other -lines 1");
    const Ended ended = runToEnd("install fds -fds 1");
    EXPECT_THAT(ended.out, ElementsAre("Installing fds", "stdin null", "Installed fds"));
    linesOf(other.stdoutPipe);
    other.process.wait();
}

// Two requests' children side by side: each stream ends with its own child.
TEST(PipedChild, AStreamEndsWithItsChildWhileAnotherChildStillRuns) {
    PipedChild holder = runtime::startWithPipes(kChild, "install holder -hold 1");
    std::string pidLine;
    for (char c = 0; holder.stdoutPipe.read(&c, 1) == 1 && c != '\n';) {
        pidLine += c;
    }
    const pid_t holderPid = std::stoi(pidLine);

    const Ended ended = runToEnd("install quick -lines 2");
    EXPECT_THAT(ended.out, ElementsAre("Installing quick", "line 1", "line 2", "Installed quick"));
    // The streams ended while the holder still runs: they did not wait for its end.
    EXPECT_EQ(::waitpid(holderPid, nullptr, WNOHANG), 0);

    ::kill(holderPid, SIGKILL);
    const Process::Exit held = holder.process.wait();
    EXPECT_EQ(held.code, 128 + SIGKILL);
    char buffer[16];
    EXPECT_EQ(holder.stdoutPipe.read(buffer, sizeof buffer), 0u);
}

TEST(PipedChild, ExitCodesAndADeathBySignal) {
    const Ended three = runToEnd("install a -exit 3");
    EXPECT_EQ(three.exit.code, 3);
    EXPECT_FALSE(three.exit.abnormal);
    EXPECT_FALSE(three.exit.succeeded());
    EXPECT_EQ(three.exit.describe(), "exit code 3");
    EXPECT_TRUE(runToEnd("install z").exit.succeeded());
    const Ended crashed = runToEnd("install b -crash 1");
    EXPECT_THAT(crashed.out, ElementsAre("Installing b", "half a li"));
    EXPECT_EQ(crashed.exit.code, 128 + SIGSEGV);
    EXPECT_TRUE(crashed.exit.abnormal);
    EXPECT_FALSE(crashed.exit.succeeded());
    EXPECT_EQ(crashed.exit.describe(), "signal 11");
}

// A program the child started holds the streams open after the child's end: a reader
// that stops waiting still gets everything the child wrote, then the end.
TEST(PipeReader, AfterStopWaitingWhatThePipeHoldsIsReadThenTheEnd) {
    PipedChild child = runtime::startWithPipes(kChild, "install x -descendant 60 -lines 3");
    const Process::Exit exit = child.process.wait();
    EXPECT_TRUE(exit.succeeded());
    child.stdoutPipe.stopWaiting();
    child.stderrPipe.stopWaiting();
    const std::vector<std::string> lines = linesOf(child.stdoutPipe);
    EXPECT_THAT(lines, ElementsAre("Installing x", StartsWith("descendant "), "line 1", "line 2",
                                   "line 3", "Installed x"));
    EXPECT_TRUE(linesOf(child.stderrPipe).empty());
    ASSERT_EQ(lines.size(), 6u);
    const pid_t descendant = std::stoi(lines[1].substr(std::string("descendant ").size()));
    EXPECT_EQ(::kill(descendant, 0), 0); // it still holds them
    ::kill(descendant, SIGKILL);
}

// A read that waits for a writer that never writes wakes when another thread stops
// waiting, and so does every later read.
TEST(PipeReader, StopWaitingWakesAWaitingRead) {
    PipedChild holder = runtime::startWithPipes(kChild, "install holder -hold 1");
    std::string pidLine;
    for (char c = 0; holder.stdoutPipe.read(&c, 1) == 1 && c != '\n';) {
        pidLine += c;
    }
    std::size_t got = 1;
    std::thread reader([&] {
        char buffer[16];
        got = holder.stdoutPipe.read(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely waiting by now
    holder.stdoutPipe.stopWaiting();
    reader.join();
    EXPECT_EQ(got, 0u);
    char buffer[16];
    EXPECT_EQ(holder.stdoutPipe.read(buffer, sizeof buffer), 0u);
    ::kill(std::stoi(pidLine), SIGKILL);
    holder.process.wait();
}

TEST(PipedChild, WhatCannotStartThrowsWithTheSystemError) {
    const fs::path text = fs::temp_directory_path() / ("not-a-program-" + std::to_string(getpid()));
    std::ofstream(text) << "plain text, no program";
    for (const std::string& path : {std::string("/no/such/program"), text.string()}) {
        try {
            runtime::startWithPipes(path, "install x");
            ADD_FAILURE() << path << " started";
        } catch (const runtime::Exception& e) {
            EXPECT_THAT(e.message(), StartsWith("Cannot start the program " + path + " ("));
            EXPECT_THAT(e.message(), HasSubstr("system error"));
        }
    }
    fs::remove(text);
}

TEST(PipeReader, AClosedOrEmptyReaderReadsNothing) {
    runtime::PipeReader none;
    char buffer[4];
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.read(buffer, sizeof buffer), 0u);
    PipedChild child = runtime::startWithPipes(kChild, "install x");
    child.stdoutPipe.close();
    EXPECT_FALSE(child.stdoutPipe.valid());
    EXPECT_EQ(child.stdoutPipe.read(buffer, sizeof buffer), 0u);
    child.process.wait();
}

} // namespace
