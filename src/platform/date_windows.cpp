// The host's local date on Windows.

#include <windows.h>

#include "platform/date.h"

namespace quelt::platform {

Date LocalDate() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return Date{local.wYear, local.wMonth, local.wDay};
}

}  // namespace quelt::platform
