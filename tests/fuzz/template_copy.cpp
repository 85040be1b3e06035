// Fuzz target: the template copy. The input is a header template; the bulletin
// must receive exactly its bytes up to its end or its first byte 26, whatever
// the length (several read blocks included).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    static const quelt::fuzz::Board& board = quelt::fuzz::Board::Get();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quelt::fuzz::WriteFile(board.board() / "LASTCALL.ANS", bytes);

    const std::optional<std::string> bulletin =
        quelt::fuzz::CopyTemplateToBulletin(board, "LASTCALL.ANS");
    Expect(bulletin && *bulletin == bytes.substr(0, bytes.find('\x1a')),
           "the bulletin is not the template up to its end or its first byte 26");
    return 0;
}
