// The platform may implement the console's host interfaces, and use nothing else of it.
#include "console/host.h"
#include "console/stages.h"
#include "console/vga.h"
