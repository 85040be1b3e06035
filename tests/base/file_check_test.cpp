// The failure line and the check that follows every file operation.

#include "base/file_check.h"

#include <string>

#include "base/break_request.h"
#include "base/run_end.h"
#include "gtest/gtest.h"

namespace quelt {
namespace {

class FileCheckTest : public ::testing::Test {
  protected:
    FileCheckTest() { ClearBreakRequest(); }
    ~FileCheckTest() override { ClearBreakRequest(); }
};

// The run writes the failure line of the check that ended it (the whole-run
// tests see it on standard output).
TEST_F(FileCheckTest, FailureEndsTheRunWithItsCodeAndLine) {
    const struct {
        int code;
        FailureLocation where;
        std::string line;
    } cases[] = {
        {2, {0x1000, 0x0130}, "Runtime error 002 at 1000:0130.\r\n"},
        {5, {0x2000, 0x0011}, "Runtime error 005 at 2000:0011.\r\n"},
        {101, {0x2300, 0xABCD}, "Runtime error 101 at 2300:ABCD.\r\n"},
        {162, {0x0000, 0x000F}, "Runtime error 162 at 0000:000F.\r\n"},
        {31, {0xFFFF, 0xFFFF}, "Runtime error 031 at FFFF:FFFF.\r\n"},
    };
    for (const auto& c : cases) {
        try {
            CheckFile(c.code, c.where);
            ADD_FAILURE() << "code " << c.code << " did not end the run";
        } catch (const RunEnded& ended) {
            EXPECT_EQ(ended.exit_code, c.code);
            EXPECT_EQ(ended.kind, EndKind::kRuntimeFailure);
            EXPECT_EQ(FailureLine(ended.exit_code, ended.where), c.line) << "code " << c.code;
        }
    }
}

TEST_F(FileCheckTest, SuccessGoesOnUnlessABreakIsPending) {
    EXPECT_NO_THROW(CheckFile(0, {kSegmentRun, 1}));
    RequestBreak();
    for (const int outcome : {0, 2, 101}) {
        try {
            CheckFile(outcome, {kSegmentRun, 1});
            ADD_FAILURE() << "a pending break did not end the run";
        } catch (const RunEnded& ended) {
            EXPECT_EQ(ended.exit_code, 255) << "outcome " << outcome;
            EXPECT_EQ(ended.kind, EndKind::kInterrupted)
                << "an interruption writes no failure line";
        }
    }
}

}  // namespace
}  // namespace quelt
