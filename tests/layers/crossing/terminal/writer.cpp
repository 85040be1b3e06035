// The terminal's bytes are no host's: not even a host's name is used.
#include "console/vga.h"

int Columns() {
    return quelt::platform::WindowColumns();
}
