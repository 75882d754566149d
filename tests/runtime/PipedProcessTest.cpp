// How the POSIX side of startWithPipes splits the argument text. The Windows tests
// start a program with each text of this table and compare what it received.
#include "runtime/PipedProcess.h"

#include "support/PipedProcessCases.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitArguments, BlanksSeparateAndQuotesGroup) {
    for (const auto& c : testing_support::kSplitCases) {
        EXPECT_EQ(runtime::splitArguments(c.text), c.arguments) << c.text;
    }
}

} // namespace
