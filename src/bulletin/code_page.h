#pragma once
// Texts that remote systems send in their own character set, turned into the
// board's code page. A mailer passes a remote's system name and location on
// as the remote sent them: today mostly UTF-8, from older systems a
// single-byte set of their region. A text that is valid UTF-8 is read as
// UTF-8; any other is read byte by byte in the set that senders of the
// board's region use (RemoteSetsOf below):
//
//   437, 850, 858, 860, 861, 863, 865   Latin-1 (ISO 8859-1)
//   852                                 CP1250
//   737                                 CP1253
//   775                                 CP1257
//   866, 1125                           whichever of the board's own code page,
//                                       CP1251, KOI8-R (with KOI8-U's
//                                       Ukrainian letters) and Latin-1 reads
//                                       the text most likely (ReadingOf); a
//                                       text of CP866 reads the same in 1125
//                                       but for 866's few Ukrainian and
//                                       Belarusian letters
//
// Each character becomes its code in the board's code page where the code
// page has that letter, and the stand-in of the byte rule
// (bulletin/neutral_text.h) where it has not. No conversion gives a control
// byte (0x00 to 0x1F, 0x7F): a control character of the text becomes the
// stand-in too, as the line builder would make it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/code_pages.h"
#include "bulletin/neutral_text.h"

namespace quelt::bulletin {

// The single-byte sets in which remote systems send text that is no UTF-8.
enum class RemoteSet : std::uint8_t {
    kLatin1,
    kCp1250,
    kCp1251,
    kCp1253,
    kCp1257,
    kKoi8U,
    kCp866,
    kCp1125,
};

// The Unicode character of each code from 0x80 to 0xFF of a set, 0 where it has none.
const std::array<char32_t, 128>& LettersOf(RemoteSet set);

// The sets that a text which is no UTF-8 may be in, on a board of this code
// page: the first where there is one, else the one that reads it most likely.
std::span<const RemoteSet> RemoteSetsOf(BoardCodePage page);

// The set in which a text that is no UTF-8 is read on a board of this code
// page. Where its region's senders use more than one, each reading is costed
// and the cheapest wins (the first of RemoteSetsOf on a tie): every
// Cyrillic letter by how rare it is in Russian and Ukrainian text
// (bulletin/letter_costs.h), an accented Latin letter at a fixed cost (more
// where it stands among other accented letters only, unlike any Western
// word), a sign more, box drawing more still, and a code without a
// character most; a word that mixes Cyrillic and Latin letters, or a capital
// after a small letter inside a word, or a text that begins with a small
// letter, adds to it. The reading in the wrong set scrambles the letters
// into rare ones, capitals into small ones, letters into signs and box
// drawing; the right one reads as names do.
RemoteSet ReadingOf(std::string_view text, BoardCodePage page);

// The code of a Unicode character in the board's code page, or kStandIn: for
// a control character, and for a character that the code page lacks.
char CodeOf(char32_t code_point, BoardCodePage page);

// Writes at most `room` characters of the text in the board's code page to
// `out` and returns how many it wrote: one for each character of the text (a
// UTF-8 sequence is one character) until the room is full.
std::size_t ToBoardCodePage(std::string_view text, BoardCodePage page, char* out, std::size_t room);

}  // namespace quelt::bulletin
