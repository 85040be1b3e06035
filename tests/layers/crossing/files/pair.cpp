// The portable file layer reaches the host only through its table of calls.
#include "base/text.h"
#include "platform/interrupt.h"
