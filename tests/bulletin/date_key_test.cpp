// Today's date key, which picks the sessions that a history lists.

#include <gtest/gtest.h>

#include <string>

#include "bulletin/assembly.h"

namespace quelt::bulletin {
namespace {

struct DateKeyCase {
    unsigned year;
    unsigned month;
    unsigned day;
    const char* expected;
};

class DateKeys : public ::testing::TestWithParam<DateKeyCase> {};

TEST_P(DateKeys, AreYearMonthDayCutTo8) {
    const DateKeyCase& c = GetParam();
    EXPECT_EQ(DateKey(c.year, c.month, c.day), c.expected)
        << "year " << c.year << ", month " << c.month << ", day " << c.day;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateKeys,
    ::testing::Values(DateKeyCase{1996, 5, 7, "96-05-07"}, DateKeyCase{2096, 5, 7, "96-05-07"},
                      DateKeyCase{96, 5, 7, "96-05-07"}, DateKeyCase{1996, 12, 31, "96-12-31"},
                      DateKeyCase{1996, 5, 123, "96-05-12"}, DateKeyCase{2000, 1, 1, "00-01-01"},
                      DateKeyCase{5, 1, 1, "5-01-01"}, DateKeyCase{0, 0, 0, "0-00-00"},
                      DateKeyCase{65535, 65535, 65535, "35-65535"}),
    [](const ::testing::TestParamInfo<DateKeyCase>& info) {
        const DateKeyCase& c = info.param;
        return "Year" + std::to_string(c.year) + "Month" + std::to_string(c.month) + "Day" +
               std::to_string(c.day);
    });

}  // namespace
}  // namespace quelt::bulletin
