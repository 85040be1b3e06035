#pragma once
// The line buffer in which each bulletin line is built, and the fixed-buffer
// forms of the number and fitting rules of the text helpers. The section
// writers build a line per record here, without touching the heap, and hand it
// to the bulletin in one write.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bulletin/neutral_text.h"

namespace quelt::bulletin {

// Longest text of a signed 32-bit number: a minus sign and ten digits.
inline constexpr std::size_t kMaxNumberChars = 11;

// A line buffer up to this size is blanked whole by Clear; a larger one is
// blanked this many bytes at a time as lines are added.
inline constexpr std::size_t kWholeBlankBytes = 4096;
inline constexpr std::size_t kBlankStep = 4096;

// Writes the plain decimal text of `value` at `out` and returns its length.
template <typename Integer>
inline std::size_t FormatNumber(char* out, Integer value) {
    const std::to_chars_result result = std::to_chars(out, out + kMaxNumberChars, value);
    return static_cast<std::size_t>(result.ptr - out);
}

// Text of at most kCapacity bytes: one line, or a run of whole lines that a
// section writer hands to the bulletin in one write. The bytes after the text
// are kept blank, so that blanks and the fill of fitted fields cost nothing but
// a step of the length: Clear blanks a small buffer whole, and a large one only
// as far as it has been used; Reserve blanks a large one further, a step at a
// time, before each line. Appending beyond the capacity is cut: a fault in a
// caller's widths can shorten a line but never overrun the buffer.
template <std::size_t Capacity>
struct BasicLineBuffer {
    static constexpr std::size_t kCapacity = Capacity;
    // Left unfilled: a large buffer is blanked only where it is used.
    char bytes[kCapacity];
    std::size_t length = 0;
    std::size_t blank_end = 0;  // the bytes from length up to here are blanks

    void Clear() {
        if constexpr (kCapacity <= kWholeBlankBytes) {
            std::memset(bytes, ' ', kCapacity);
            blank_end = kCapacity;
        } else {
            // Beyond the text the blanks are still in place.
            std::memset(bytes, ' ', length);
            if (blank_end < length) {
                blank_end = length;
            }
        }
        length = 0;
    }

    // Makes the next `count` bytes blanks, and as many after them as the
    // fixed-size copies below may reach.
    void Reserve(std::size_t count) {
        const std::size_t need = std::min(kCapacity, length + count + 2 * kFieldReadBytes);
        if (blank_end < need) {
            const std::size_t end = std::min(kCapacity, std::max(need, blank_end + kBlankStep));
            std::memset(bytes + blank_end, ' ', end - blank_end);
            blank_end = end;
        }
    }

    void Append(const char* data, std::size_t count) {
        if (count > kCapacity - length) {
            count = kCapacity - length;
        }
        std::memcpy(bytes + length, data, count);
        length += count;
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }

    // Blanks are already in place since the last Clear.
    void AppendBlanks(std::size_t count) {
        length += count < kCapacity - length ? count : kCapacity - length;
    }

    // The text cut or filled with blanks at its end to exactly `width` characters.
    void AppendFitted(const char* data, std::size_t count, std::size_t width) {
        const std::size_t start = length;
        Append(data, count < width ? count : width);
        length = start;
        AppendBlanks(width);
    }

    // Record fields are copied through a staging area in fixed 32-byte pieces,
    // which the compiler turns into a few vector moves instead of a byte loop.
    // The source must hold kFieldReadBytes readable bytes (a record inside a
    // read block with that much room after its end).
    static constexpr std::size_t kFieldReadBytes = 32;

    // Fields are text that callers and remote systems typed: each control
    // byte in them is written as the stand-in (bulletin/neutral_text.h).

    // The first `count` characters of a field, fitted to `Width`.
    template <std::size_t Width>
    void AppendFittedField(const char* data, std::size_t count) {
        static_assert(Width <= kFieldReadBytes);
        const std::size_t start = length;
        AppendNeutralPiece<NeutralPieceBytes(Width)>(data, count < Width ? count : Width);
        length = start;
        AppendBlanks(Width);
    }

    // The same, fitted to `width` (at most `Width`).
    template <std::size_t Width>
    void AppendFittedField(const char* data, std::size_t count, std::size_t width) {
        static_assert(Width <= kFieldReadBytes);
        const std::size_t fitted = width < Width ? width : Width;
        const std::size_t start = length;
        AppendNeutralPiece<NeutralPieceBytes(Width)>(data, count < fitted ? count : fitted);
        length = start;
        AppendBlanks(fitted);
    }

    // A text of `count` characters as stored, from a field of room `Room`.
    template <std::size_t Room>
    void AppendStoredField(const char* data, std::size_t count) {
        static_assert(Room <= kFieldReadBytes);
        AppendNeutralPiece<NeutralPieceBytes(Room)>(data, count < Room ? count : Room);
    }

    // A text of the program's own of `count` characters (at most
    // kFieldReadBytes, with kFieldReadBytes readable), copied as it is.
    void AppendPiece(const char* data, std::size_t count) { AppendPaddedPiece(data, count); }

    // Numbers are formatted into a piece of kFieldReadBytes and copied the same
    // fixed-size way as record fields.

    // A number fitted to `width`, left-aligned (blanks after it).
    template <typename Integer>
    void AppendNumberFitted(Integer value, std::size_t width) {
        char digits[kFieldReadBytes];
        const std::size_t count = FormatNumber(digits, value);
        const std::size_t start = length;
        AppendPaddedPiece(digits, count < width ? count : width);
        length = start;
        AppendBlanks(width);
    }

    // A number fitted to `width` and right-justified: its first `width`
    // characters, or blanks before it when it is shorter.
    template <typename Integer>
    void AppendNumberRightJustified(Integer value, std::size_t width) {
        char digits[kFieldReadBytes];
        const std::size_t count = FormatNumber(digits, value);
        if (count >= width) {
            AppendPaddedPiece(digits, width);
        } else {
            AppendBlanks(width - count);
            AppendPaddedPiece(digits, count);
        }
    }

    template <typename Integer>
    void AppendNumber(Integer value) {
        char digits[kFieldReadBytes];
        AppendPaddedPiece(digits, FormatNumber(digits, value));
    }

    // A number of at least two digits: "0" before a one-character text.
    template <typename Integer>
    void AppendTwoDigits(Integer value) {
        // Hours and minutes: two digits written in place.
        if (value >= 0 && value < 100 && kCapacity - length >= 2) {
            bytes[length] = static_cast<char>('0' + value / 10);
            bytes[length + 1] = static_cast<char>('0' + value % 10);
            length += 2;
            return;
        }
        char digits[1 + kFieldReadBytes];
        digits[0] = '0';
        const std::size_t count = FormatNumber(digits + 1, value);
        if (count == 1) {
            AppendPaddedPiece(digits, 2);
        } else {
            AppendPaddedPiece(digits + 1, count);
        }
    }

    std::string_view View() const { return {bytes, length}; }

  private:
    // Writes `count` characters (at most kFieldReadBytes) and keeps the buffer
    // blank after the new length: the fixed-size copy may bring bytes beyond
    // the text along, and the blanks written right after the text cover them.
    void AppendPaddedPiece(const char* data, std::size_t count) {
        if (kCapacity - length < 2 * kFieldReadBytes) {
            Append(data, count);
            return;
        }
        std::memcpy(bytes + length, data, kFieldReadBytes);
        std::memcpy(bytes + length + count, kBlanks, kFieldReadBytes);
        length += count;
    }

    // A field of at most `width` characters is copied in a piece of 16 bytes
    // (one vector) when that holds it, else of kFieldReadBytes.
    static constexpr std::size_t NeutralPieceBytes(std::size_t width) {
        return width <= 16 ? 16 : kFieldReadBytes;
    }

    // The same for a field's text of at most `PieceBytes` characters, each
    // control byte written as the stand-in.
    template <std::size_t PieceBytes>
    void AppendNeutralPiece(const char* data, std::size_t count) {
        static_assert(PieceBytes <= kFieldReadBytes);
        if (kCapacity - length < 2 * kFieldReadBytes) {
            const std::size_t kept = count < kCapacity - length ? count : kCapacity - length;
            CopyNeutral(bytes + length, data, kept);
            length += kept;
            return;
        }
        CopyNeutral<PieceBytes>(bytes + length, data);
        std::memcpy(bytes + length + count, kBlanks, kFieldReadBytes);
        length += count;
    }

    static constexpr char kBlanks[kFieldReadBytes] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

// No line that the section writers build is longer than this.
inline constexpr std::size_t kMaxLineBytes = 160;

using LineBuffer = BasicLineBuffer<kMaxLineBytes>;

// Whole lines gathered for one write: a new line is begun only while at least
// kMaxLineBytes are free, after Reserve(kMaxLineBytes).
using LineBlock = BasicLineBuffer<256 * 1024>;

inline bool LineBlockFull(const LineBlock& block) {
    return LineBlock::kCapacity - block.length < kMaxLineBytes;
}

// The date key YY-MM-DD of a date: the last two characters of the year's
// decimal text, then month and day with a "0" before a one-digit text, the
// whole cut to 8 characters.
inline void BuildDateKey(LineBuffer& key, unsigned year, unsigned month, unsigned day) {
    key.Clear();
    char digits[kMaxNumberChars];
    const std::size_t count = FormatNumber(digits, year);
    const std::size_t kept = count < 2 ? count : 2;
    key.Append(digits + count - kept, kept);
    key.Append("-", 1);
    key.AppendTwoDigits(month);
    key.Append("-", 1);
    key.AppendTwoDigits(day);
    if (key.length > 8) {
        key.length = 8;
    }
}

}  // namespace quelt::bulletin
