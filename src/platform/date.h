#pragma once

#include "base/date.h"

namespace quelt::platform {

// The host's local date.
Date LocalDate();

}  // namespace quelt::platform
