// Break and termination requests: each signal only records a request, and
// leaves blocking calls to return early.

#include "platform/interrupt.h"

#include <signal.h>

#include <csignal>
#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace quelt::platform {
namespace {

class BreakSignals : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        InstallBreakHandlers();
        ClearBreakRequest();
    }
    void TearDown() override { ClearBreakRequest(); }
};

TEST_P(BreakSignals, SignalRecordsARequestWithoutRestartingCalls) {
    const int signal_number = GetParam();
    ASSERT_FALSE(BreakRequested());
    ASSERT_EQ(std::raise(signal_number), 0);
    EXPECT_TRUE(BreakRequested()) << "signal " << signal_number;

    struct sigaction installed {};
    ASSERT_EQ(sigaction(signal_number, nullptr, &installed), 0);
    EXPECT_EQ(installed.sa_flags & SA_RESTART, 0) << "signal " << signal_number;

    ClearBreakRequest();
    EXPECT_FALSE(BreakRequested());
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(BreakHandlers, BrokenPipeIsIgnoredAndKeyReaderCanRequestABreak) {
    InstallBreakHandlers();
    ClearBreakRequest();
    ASSERT_EQ(std::raise(SIGPIPE), 0);  // would end the process if not ignored
    EXPECT_FALSE(BreakRequested());
    RequestBreak();
    EXPECT_TRUE(BreakRequested());
    ClearBreakRequest();
}

}  // namespace
}  // namespace quelt::platform
