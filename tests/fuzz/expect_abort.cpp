// A broken expectation in a libFuzzer build: the message, then an abort, so
// that the fuzzer reports the input as a crash and keeps it.

#include <cstdio>
#include <cstdlib>

#include "harness.h"

namespace quelt::fuzz {

void Expect(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken expectation: %s\n", what);
        std::abort();
    }
}

}  // namespace quelt::fuzz
