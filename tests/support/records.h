#pragma once
// Builders for the tests: byte images of the records that the BBS and the mail
// program write, a CONFIG.RA image, and a fresh board in a temporary folder
// (templates, RA and FD folders, bulletin folder) that is removed afterwards.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::testing {

// Writes a length-prefixed text into a field of `room` characters after its
// length byte at `offset`: the length byte is the text's length (at most 255),
// and only the first `room` characters are stored, so a text longer than its
// room gives a length byte larger than the room.
void PutLengthPrefixed(std::string& image, std::size_t offset, std::size_t room,
                       std::string_view text);
void PutUint16(std::string& image, std::size_t offset, std::uint16_t value);
void PutInt32(std::string& image, std::size_t offset, std::int32_t value);

// One entry of LASTCALL.BBS.
struct CallerFields {
    std::string RealName;   // room 35
    std::string Handle;     // room 35
    std::string ExtraText;  // room 25
    std::uint16_t Figure = 0;
    std::int32_t CallCount = 0;
    std::string StartText;  // room 5
    std::string EndText;    // room 5
    std::uint8_t AttributeFlags = 0;
};
inline constexpr std::size_t kCallerRecordBytes = 118;
// The 118 bytes of the record; unused bytes are zero.
std::string CallerRecordBytes(const CallerFields& fields);

// One entry of INBOUND.HIS or OUTBOUND.HIS.
struct SessionFields {
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Zone = 0;
    std::uint16_t Net = 0;
    std::uint16_t Node = 0;
    std::uint16_t Point = 0;
    std::string FirstText;   // room 30
    std::string SecondText;  // room 50
};
inline constexpr std::size_t kSessionRecordBytes = 102;
// The 102 bytes of the record; unused bytes are zero.
std::string SessionRecordBytes(const SessionFields& fields);

// The fields of CONFIG.RA that the program reads.
struct ConfigFields {
    // Empty optional: the board's bulletin folder (TempBoard::WriteConfig).
    std::optional<std::string> BulletinPath;
    std::string CreditName;
    std::string ExcludedName;
    std::uint8_t ExcludeNameFlag = 0;
    std::size_t image_bytes = 6331;  // a shorter image cuts the fields beyond it
};
// A CONFIG.RA image; an unset BulletinPath is written as an empty text.
std::string ConfigImage(const ConfigFields& fields);

// A template's default content: its name in angle brackets and CR LF, so that
// a bulletin shows which template went where.
std::string TemplateBytes(std::string_view name);

inline constexpr std::string_view kHeaderTemplates[] = {
    "LASTCALL.ANS", "LASTCALL.ASC", "INBOUND.ANS", "INBOUND.ASC", "OUTBOUND.ANS", "OUTBOUND.ASC"};
inline constexpr std::string_view kSeparatorTemplates[] = {"ENTER.ANS", "ENTER.ASC"};

// A fresh board in a new temporary folder:
//   board/      the current directory of a run: the templates
//   ra/         the RA host directory (CONFIG.RA, LASTCALL.BBS)
//   fd/         the FD host directory (INBOUND.HIS, OUTBOUND.HIS)
//   bulletins/  the bulletin folder
// The destructor removes the whole folder.
class TempBoard {
  public:
    TempBoard();
    TempBoard(const TempBoard&) = delete;
    TempBoard& operator=(const TempBoard&) = delete;
    ~TempBoard();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path board() const { return root_ / "board"; }
    std::filesystem::path ra() const { return root_ / "ra"; }
    std::filesystem::path fd() const { return root_ / "fd"; }
    std::filesystem::path bulletins() const { return root_ / "bulletins"; }

    // Writes the named templates into board/ with TemplateBytes content.
    void WriteTemplates(const std::vector<std::string_view>& names) const;
    // All six header templates and both separators.
    void WriteAllTemplates() const;
    void WriteTemplate(std::string_view name, std::string_view bytes) const;

    // ra/CONFIG.RA; an unset BulletinPath names bulletins/ (absolute path).
    void WriteConfig(ConfigFields fields = {}) const;
    void WriteCallers(const std::vector<CallerFields>& callers) const;
    // Writes fd/<name>; the first record is the one that is never listed.
    void WriteSessions(std::string_view name, const std::vector<SessionFields>& sessions) const;

    // "RA=<ra>" and "FD=<fd>", for the run's environment.
    std::vector<std::string> Environment() const;

  private:
    std::filesystem::path root_;
};

void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
// The whole file as bytes; a missing file fails the calling test's assertion
// through an empty optional.
std::optional<std::string> ReadBytes(const std::filesystem::path& path);

// The names in a directory, sorted: a test sees at once a stray file left beside a bulletin.
std::vector<std::string> DirectoryListing(const std::filesystem::path& directory);

// Changes the current directory for the lifetime of the object.
class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
    ~ScopedCurrentDirectory();

  private:
    std::filesystem::path previous_;
};

}  // namespace quelt::testing
