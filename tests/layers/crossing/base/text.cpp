// The base uses nothing above it, not even by a qualified name.
#include "base/text.h"

int Width() {
    return quelt::console::kColumns;  // console::kColumns in a comment is no use
}
