#include "terminal/cp437.h"

#include <algorithm>
#include <utility>

namespace quelt::terminal {

namespace {

using Entry = std::pair<char32_t, std::uint8_t>;

// The table turned round and sorted by Unicode character; 0 and 255 share the
// blank with 32, which is the code a blank maps back to.
constexpr std::array<Entry, 256> kUnicodeToCp437 = [] {
    std::array<Entry, 256> table{};
    for (std::size_t code = 0; code < table.size(); ++code) {
        table[code] = {kCp437ToUnicode[code], static_cast<std::uint8_t>(code)};
    }
    table[0x00].second = 0x20;
    table[0xFF].second = 0x20;
    std::sort(table.begin(), table.end());
    return table;
}();

}  // namespace

bool Cp437FromUnicode(char32_t code_point, std::uint8_t& code) {
    const auto found =
        std::lower_bound(kUnicodeToCp437.begin(), kUnicodeToCp437.end(), Entry{code_point, 0});
    if (found == kUnicodeToCp437.end() || found->first != code_point) {
        return false;
    }
    code = found->second;
    return true;
}

}  // namespace quelt::terminal
