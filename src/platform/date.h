#pragma once

namespace quelt::platform {

struct Date {
    int year = 0;   // four digits
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};

// The host's local date.
Date LocalDate();

}  // namespace quelt::platform
