#include "vx/logger.h"

#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::CapturedLog;

// A null char pointer and a default string_view both print as <NULL>, while "" prints an empty
// text; every line ends in one newline.
TEST(Logger, LineLayout) {
    CapturedLog log;
    vx::logger::info("Starting Message Loop");
    vx::logger::info(static_cast<const char*>(nullptr));
    vx::logger::info(std::string_view());
    vx::logger::info("");
    vx::logger::info("Downloaded {} of {}", 10, 20);
    vx::logger::info(std::string("Parent created at C:/x"));
    const std::vector<std::string> expected = {
        "INFO: Starting Message Loop\n",
        "INFO: <NULL>\n",
        "INFO: <NULL>\n",
        "INFO: \n",
        "INFO: Downloaded 10 of 20\n",
        "INFO: Parent created at C:/x\n",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(Logger, FinishedTextsWithBracesPassThrough) {
    CapturedLog log;
    // A std::string argument is logged as-is, so the {} and {0} in it are kept and not read as
    // format fields.
    vx::logger::info(std::string("<invoke name=\"f\">{}{0}</invoke>"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "INFO: <invoke name=\"f\">{}{0}</invoke>\n");
}

// The level names that the lines are prefixed with.
TEST(Logger, Labels) {
    using vx::logger::Level;
    EXPECT_EQ(vx::logger::label(Level::Trace), "TRACE");
    EXPECT_EQ(vx::logger::label(Level::Info), "INFO");
    EXPECT_EQ(vx::logger::label(Level::Warn), "WARN");
    EXPECT_EQ(vx::logger::label(Level::Error), "ERROR");
}

// 4 threads each log 2000 formatted lines into both the default capture and the File destination.
TEST(Logger, LinesFromManyThreadsNeverMixAndBothDestinationsAgreeOnTheOrder) {
    CapturedLog log;
    // The second destination, where the program puts its log file, must see the lines in
    // the order the first saw them, whatever the threads do.
    CapturedLog file(CapturedLog::Destination::File);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                vx::logger::info("thread {} line {}", t, i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto lines = log.lines();
    // 4 * 2000 lines, so none was lost or merged with another.
    ASSERT_EQ(lines.size(), 8000u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("INFO: thread ", 0), 0u) << line;
        // The only newline is the last character, so no line carries a piece of another.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    // Compares whole sequences, so the two destinations must agree on order as well as content.
    EXPECT_TRUE(file.lines() == lines) << "the file sink saw the lines in another order";
}

} // namespace
