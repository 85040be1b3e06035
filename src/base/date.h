#pragma once
// A calendar date, as the host's clock gives it.

namespace quelt {

struct Date {
    int year = 0;   // four digits
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};

}  // namespace quelt
