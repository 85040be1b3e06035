#pragma once
// Text that callers and remote systems typed, as the bulletins show it. The
// names, handles, cities, times, system names and locations of the callers log
// and the session histories reach every reader's terminal: a control byte in
// them would be obeyed there (a screen cleared, a window retitled, a key
// remapped). Each control byte, C0 (0 to 31) or DEL (127), is written as one
// printable stand-in instead, in both flavours, so the text is shown and never
// obeyed and every column keeps its width. Bytes 32 to 126 and the code page
// 437 letters and signs 128 to 255 stay as they are. Every source of such text
// goes through this rule; what the sysop wrote (templates, CONFIG.RA) and the
// program's own escape sequences do not.

#include <cstddef>

namespace quelt::bulletin {

// Plain ASCII, shown by every reader's terminal, ANSI or not.
inline constexpr char kStandIn = '?';

// Whether a terminal would take the byte as a control rather than show it.
// Both tests are made, without a branch between them.
constexpr bool IsControlByte(unsigned char byte) {
    return (byte < 0x20) | (byte == 0x7F);
}

// The byte as the bulletins show it.
constexpr char NeutralByte(char byte) {
    return IsControlByte(static_cast<unsigned char>(byte)) ? kStandIn : byte;
}

// Copies `Count` bytes with each control byte replaced. The loop has no branch
// and the two pieces do not overlap, so the compiler turns it into a few
// vector loads, compares, blends and stores instead of a byte loop.
template <std::size_t Count>
inline void CopyNeutral(char* __restrict out, const char* __restrict in) {
    for (std::size_t i = 0; i < Count; ++i) {
        out[i] = NeutralByte(in[i]);
    }
}

// The same for a piece of any length, a byte at a time.
inline void CopyNeutral(char* out, const char* in, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = NeutralByte(in[i]);
    }
}

}  // namespace quelt::bulletin
