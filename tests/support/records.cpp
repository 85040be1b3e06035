#include "records.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace quelt::testing {

void PutLengthPrefixed(std::string& image, std::size_t offset, std::size_t room,
                       std::string_view text) {
    image[offset] = static_cast<char>(std::min<std::size_t>(text.size(), 255));
    const std::size_t stored = std::min(text.size(), room);
    image.replace(offset + 1, stored, text.substr(0, stored));
}

void PutUint16(std::string& image, std::size_t offset, std::uint16_t value) {
    image[offset] = static_cast<char>(value & 0xFF);
    image[offset + 1] = static_cast<char>(value >> 8);
}

void PutInt32(std::string& image, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
}

std::string CallerRecordBytes(const CallerFields& fields) {
    std::string image(kCallerRecordBytes, '\0');
    PutLengthPrefixed(image, 1, 35, fields.RealName);
    PutLengthPrefixed(image, 37, 35, fields.Handle);
    PutLengthPrefixed(image, 73, 25, fields.ExtraText);
    PutUint16(image, 99, fields.Figure);
    PutInt32(image, 101, fields.CallCount);
    PutLengthPrefixed(image, 105, 5, fields.StartText);
    PutLengthPrefixed(image, 111, 5, fields.EndText);
    image[117] = static_cast<char>(fields.AttributeFlags);
    return image;
}

std::string SessionRecordBytes(const SessionFields& fields) {
    std::string image(kSessionRecordBytes, '\0');
    PutUint16(image, 0, fields.Year);
    PutUint16(image, 2, fields.Month);
    PutUint16(image, 4, fields.Day);
    PutUint16(image, 6, fields.Hour);
    PutUint16(image, 8, fields.Minute);
    PutUint16(image, 12, fields.Zone);
    PutUint16(image, 14, fields.Net);
    PutUint16(image, 16, fields.Node);
    PutUint16(image, 18, fields.Point);
    PutLengthPrefixed(image, 20, 30, fields.FirstText);
    PutLengthPrefixed(image, 51, 50, fields.SecondText);
    return image;
}

std::string ConfigImage(const ConfigFields& fields) {
    // Wide enough for every field with a count of 255; cut to the wanted size at the end.
    std::string image(6331, '\0');
    PutLengthPrefixed(image, 812, 255, fields.BulletinPath.value_or(""));
    PutLengthPrefixed(image, 1258, 255, fields.CreditName);
    PutLengthPrefixed(image, 1374, 35, fields.ExcludedName);
    image[1490] = static_cast<char>(fields.ExcludeNameFlag);
    image.resize(std::min(fields.image_bytes, image.size()));
    return image;
}

std::string TemplateBytes(std::string_view name) {
    std::string bytes = "<";
    bytes.append(name);
    bytes.append(">\r\n");
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::optional<std::string> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> DirectoryListing(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TempBoard::TempBoard() {
    // A folder that no other board has: a random name, made only if it is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("quelt-board-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) {
            root_ = folder;
        }
    }
    if (root_.empty()) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    for (const char* folder : {"board", "ra", "fd", "bulletins"}) {
        std::filesystem::create_directory(root_ / folder);
    }
}

TempBoard::~TempBoard() {
    std::error_code ignored;
    // Read-only bulletins left by a test must not stop the removal.
    std::filesystem::permissions(bulletins(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void TempBoard::WriteTemplates(const std::vector<std::string_view>& names) const {
    for (const std::string_view name : names) {
        WriteTemplate(name, TemplateBytes(name));
    }
}

void TempBoard::WriteAllTemplates() const {
    for (const std::string_view name : kHeaderTemplates) {
        WriteTemplate(name, TemplateBytes(name));
    }
    for (const std::string_view name : kSeparatorTemplates) {
        WriteTemplate(name, TemplateBytes(name));
    }
}

void TempBoard::WriteTemplate(std::string_view name, std::string_view bytes) const {
    WriteBytes(board() / name, bytes);
}

void TempBoard::WriteConfig(ConfigFields fields) const {
    if (!fields.BulletinPath) {
        fields.BulletinPath = bulletins().string();
    }
    WriteBytes(ra() / "CONFIG.RA", ConfigImage(fields));
}

void TempBoard::WriteCallers(const std::vector<CallerFields>& callers) const {
    std::string bytes;
    for (const CallerFields& caller : callers) {
        bytes += CallerRecordBytes(caller);
    }
    WriteBytes(ra() / "LASTCALL.BBS", bytes);
}

void TempBoard::WriteSessions(std::string_view name,
                              const std::vector<SessionFields>& sessions) const {
    std::string bytes;
    for (const SessionFields& session : sessions) {
        bytes += SessionRecordBytes(session);
    }
    WriteBytes(fd() / name, bytes);
}

std::vector<std::string> TempBoard::Environment() const {
    return {"RA=" + ra().string(), "FD=" + fd().string()};
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace quelt::testing
