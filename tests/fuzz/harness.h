#pragma once
// What the fuzz targets share: the way a target reports a broken expectation,
// and a board of files on which the readers of CONFIG.RA, the callers log, the
// session histories and the templates are run in-process.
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

#include "base/date.h"
#include "base/text.h"
#include "bulletin/state.h"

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

    // "RA=<ra>" and "FD=<fd>".
    std::vector<std::string> Environment() const;

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

  private:
    Board();
    std::filesystem::path root_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// Writes the file, or removes it when there are no bytes to give it.
void PutFile(const std::filesystem::path& path, std::optional<std::string_view> bytes);

// The content the targets give a template whose bytes do not matter: its name
// in angle brackets and CR LF, so that a bulletin shows which template went where.
std::string TemplateText(std::string_view name);

// The date of every run unless a target chooses one: 7 May 1996.
inline constexpr Date kToday{1996, 5, 7};

// A length byte and the text, the way CONFIG.RA and the records store texts.
void PutText(std::string& image, std::size_t offset, std::string_view text);

// Offsets of the fields of CONFIG.RA that the program reads.
inline constexpr std::size_t kConfigBytes = 6331;
inline constexpr std::size_t kBulletinPathOffset = 812;
inline constexpr std::size_t kCreditNameOffset = 1258;
inline constexpr std::size_t kExcludedNameOffset = 1374;
inline constexpr std::size_t kExcludeNameFlagOffset = 1490;

// The choices that shape the lines of the callers and sessions sections.
struct SectionChoices {
    bool exclude_name = false;  // CONFIG.RA's ExcludeNameFlag
    Text excluded_name;         // its ExcludedName, as the run keeps it
    bool show_hidden = true;    // not /D
    bool use_handles = false;   // /H
    Text excluded_node;         // /X:<node>
    Date today = kToday;
};

// The job of writing the bulletins on the board, with these choices.
bulletin::BulletinJob SectionJob(const Board& board, const SectionChoices& choices);

// Copies the template of the board's template folder into a new ANSI bulletin
// of the board, puts it in place and reads it back.
std::optional<std::string> CopyTemplateToBulletin(const Board& board,
                                                  std::string_view template_name);

// CONFIG.RA of the board's RA folder as the run reads it.
struct ConfigRead {
    bool ended = false;  // the run ended on an error screen
    int exit_code = 0;   // its exit code then
    std::string image;   // the bytes the run keeps of the file
    Text bulletin_path;
    Text credit_name;
    bool exclude_name_flag = false;
    Text excluded_name;
};
ConfigRead ReadConfig(const Board& board);

}  // namespace quelt::fuzz
