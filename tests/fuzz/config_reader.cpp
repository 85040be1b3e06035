// Fuzz target: reading CONFIG.RA, a file of any length and content. A file
// too short to hold its bulletin directory must end the run on its error
// screen; of any other the run must keep exactly its first 6,331 bytes (zero
// beyond a shorter file), and the fields read from them must be the texts
// their length bytes give.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using quelt::fuzz::Expect;

constexpr std::size_t kExcludedNameUsed = 35;
// The exit code of an error screen.
constexpr int kErrorScreenCode = 1;

// The length-prefixed text at `offset` of the image.
std::string_view TextAt(const std::string& image, std::size_t offset) {
    return std::string_view(image).substr(offset + 1, static_cast<unsigned char>(image[offset]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quelt::fuzz::Board& board = quelt::fuzz::Board::Get();
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    quelt::fuzz::WriteFile(board.ra() / "CONFIG.RA", file);

    const quelt::fuzz::ConfigRead read = quelt::fuzz::ReadConfig(board);
    const std::size_t path_offset = quelt::fuzz::kBulletinPathOffset;
    const bool too_short = size <= path_offset || size < path_offset + 1 + data[path_offset];
    Expect(read.ended == too_short,
           "the run did not end exactly on a CONFIG.RA too short for its bulletin directory");
    if (read.ended) {
        Expect(read.exit_code == kErrorScreenCode,
               "a short CONFIG.RA ended the run with another code");
        return 0;
    }
    std::string expected(file.substr(0, quelt::fuzz::kConfigBytes));
    expected.resize(quelt::fuzz::kConfigBytes, '\0');
    Expect(read.image == expected, "the bytes kept are not the file's first 6,331, zero beyond");

    Expect(read.bulletin_path == TextAt(expected, quelt::fuzz::kBulletinPathOffset),
           "the bulletin folder is not the text its length byte gives");
    Expect(read.credit_name == TextAt(expected, quelt::fuzz::kCreditNameOffset),
           "the credit name is not the text its length byte gives");
    const bool flag = expected[quelt::fuzz::kExcludeNameFlagOffset] != 0;
    Expect(read.exclude_name_flag == flag, "the exclusion flag is not its byte");
    Expect(
        read.excluded_name ==
            (flag ? TextAt(expected, quelt::fuzz::kExcludedNameOffset).substr(0, kExcludedNameUsed)
                  : std::string_view()),
        "the excluded name is not the first 35 characters of its text while the flag is set");
    return 0;
}
