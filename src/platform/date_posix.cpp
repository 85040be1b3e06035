// The host's local date.

#include <ctime>

#include "platform/date.h"

namespace quelt::platform {

Date LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return Date{1970, 1, 1};
    }
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace quelt::platform
