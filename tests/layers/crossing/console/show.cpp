// A console file that reaches up into the bulletin code.
#include "bulletin/state.h"
#include "console/console.h"
