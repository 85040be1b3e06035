#pragma once
// What the fuzz targets share: the way a target reports a broken expectation,
// and whole quiet runs of the program on a board of its own, so that the
// readers of CONFIG.RA, the callers log, the session histories and the
// templates are driven through the program's own entry point.
//
// Each target is one file that defines LLVMFuzzerTestOneInput. It is linked
// either with libFuzzer (a broken expectation aborts, so the fuzzer keeps the
// input) or with the corpus replay (a broken expectation is a test failure).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"

namespace quelt::fuzz {

// Reports `what` when `holds` is false. Defined by the program the target is linked into.
void Expect(bool holds, const char* what);

// The fuzz input read from its front: fixed-size choices first, the rest as
// the bytes of a file.
class InputBytes {
  public:
    InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next byte, 0 once the input is used up.
    std::uint8_t Byte();
    // The next `count` bytes, fewer at the end of the input.
    std::string_view Bytes(std::size_t count);
    // All bytes not yet taken.
    std::string_view Rest();

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t taken_ = 0;
};

// A board in a temporary folder, made at first use and removed at exit:
//   board/      the current directory of a run: the templates
//   ra/         the RA host directory (CONFIG.RA, LASTCALL.BBS)
//   fd/         the FD host directory (INBOUND.HIS, OUTBOUND.HIS)
//   bulletins/  the bulletin folder
class Board {
  public:
    static const Board& Get();

    std::filesystem::path board() const { return root_ / "board"; }
    std::filesystem::path ra() const { return root_ / "ra"; }
    std::filesystem::path fd() const { return root_ / "fd"; }
    std::filesystem::path bulletins() const { return root_ / "bulletins"; }

    // "RA=<ra>" and "FD=<fd>", and drive B: mapped to the board's folder.
    std::vector<std::string> Environment() const;

    // Removes whatever an earlier input left in the four folders.
    void Clear() const;

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

  private:
    Board();
    std::filesystem::path root_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// A length byte and the text, the way CONFIG.RA and the records store texts.
void PutText(std::string& image, std::size_t offset, std::string_view text);

// A CONFIG.RA image of the full 6,331 bytes naming the board's bulletin folder.
std::string ConfigNamingBulletins(const Board& board);

// Offsets of the fields of CONFIG.RA that the program reads.
inline constexpr std::size_t kConfigBytes = 6331;
inline constexpr std::size_t kBulletinPathOffset = 812;
inline constexpr std::size_t kCreditNameOffset = 1258;
inline constexpr std::size_t kExcludedNameOffset = 1374;
inline constexpr std::size_t kExcludeNameFlagOffset = 1490;

struct RunResult {
    int exit_code = -1;
    std::string standard_output;       // the run-time failure line, if any
    std::optional<std::string> ansi;   // QUELT.ANS afterwards, if it exists
    std::optional<std::string> ascii;  // QUELT.ASC afterwards
};

// Runs the program once in the board's template folder, without a terminal
// (nothing waits, nothing is shown), with "/Q" after `arguments`.
RunResult RunQuiet(const Board& board, std::vector<std::string> arguments,
                   const platform::Date& today);

}  // namespace quelt::fuzz
