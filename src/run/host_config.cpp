// The host directories named by the environment, and CONFIG.RA.

#include "run/host_config.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/file_check.h"
#include "base/run_end.h"
#include "base/text.h"
#include "failure/report.h"
#include "files/files.h"

namespace quelt::run {

namespace {

// The check of the code page's setting, which comes before everything else.
constexpr FailureLocation kCodePageSetting{kSegmentRun, 0x0010};

// The checks of reading CONFIG.RA.
constexpr FailureLocation kConfigOpen{kSegmentRun, 0x0130};
constexpr FailureLocation kConfigRead{kSegmentRun, 0x0148};
constexpr FailureLocation kConfigClose{kSegmentRun, 0x0160};

// Where the bulletin directory's length byte is; the text follows it.
constexpr std::size_t kBulletinPathOffset = 812;

constexpr std::string_view kTooShortWords = " is too short to name a bulletin directory";
constexpr std::size_t kScreenColumns = 80;

}  // namespace

Text HostDirectory(console::Console& console, const files::HostFileSystem& files,
                   const Text& variable_name) {
    // Used whole: a directory cut short would name another one.
    const Text value(
        EnvironmentValue(files.environment, UpperCase(variable_name)).value_or(std::string_view()));
    if (value.empty()) {
        failure::ReportMissingEnvironment(console, variable_name);
    }
    return WithBackslash(value);
}

Text BinkdLogPath(const files::HostFileSystem& files) {
    return Text(
        EnvironmentValue(files.environment, "QUELT_BINKD_LOG").value_or(std::string_view()));
}

Text PagePath(const files::HostFileSystem& files) {
    return Text(EnvironmentValue(files.environment, "QUELT_HTML").value_or(std::string_view()));
}

LockWait LockWaitOf(const files::HostFileSystem& files) {
    LockWait wait;
    const std::string_view value =
        EnvironmentValue(files.environment, "QUELT_LOCK_WAIT").value_or(std::string_view());
    if (value.empty()) {
        return wait;
    }
    wait.given = Text(value);
    std::uint64_t seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || seconds > files::kLongestLockWait_s) {
            wait.valid = false;
            return wait;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (seconds > files::kLongestLockWait_s) {
        wait.valid = false;
        return wait;
    }
    wait.seconds = static_cast<std::uint32_t>(seconds);
    return wait;
}

BoardCodePage CodePageSetting(const files::HostFileSystem& files) {
    const std::string_view value =
        EnvironmentValue(files.environment, "QUELT_CODEPAGE").value_or(std::string_view());
    if (value.empty()) {
        return BoardCodePage::k437;
    }
    if (const std::optional<BoardCodePage> page = CodePageNumbered(value)) {
        return *page;
    }
    FailRun(kExitUnknownCodePage, kCodePageSetting, {}, 0,
            "QUELT_CODEPAGE=" + std::string(value) +
                " names no code page that quelt knows; set it to the number of the board's "
                "code page, one of " +
                CodePageNumbers() + ", or leave it unset for 437");
}

Text WithBackslash(const Text& directory) {
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
        return directory;
    }
    // Never cut: a directory that lost its separator would run into the file name.
    return directory + "\\";
}

HostConfig ReadHostConfig(console::Console& console, const files::HostFileSystem& files) {
    const Text path = HostDirectory(console, files, "RA") + "CONFIG.RA";
    HostConfig config;
    files::InputFile file;
    const files::FileCode opened = file.Open(files, path);
    CheckFile(opened, kConfigOpen, path, file.Explanation());
    std::size_t got = 0;
    CheckFile(file.Read(config.image.data(), config.image.size(), got), kConfigRead, file.Path());
    CheckFile(file.Close(), kConfigClose, file.Path());
    // An empty or cut-off CONFIG.RA names no bulletin directory: reading it as
    // an empty one would put the bulletins into the root directory.
    if (got <= kBulletinPathOffset ||
        got < kBulletinPathOffset + 1 + config.image[kBulletinPathOffset]) {
        // Named as the host has it, centred on the error screen's row as far
        // as it fits there.
        const std::string message =
            files::HostPath(files, path).value_or(path) + std::string(kTooShortWords);
        const std::size_t blanks =
            message.size() < kScreenColumns ? (kScreenColumns - message.size()) / 2 : 0;
        failure::FailureState failure;
        failure.ErrorMessage = MakeText(std::string(blanks, ' ') + message);
        failure::ReportError(console, failure, failure::kCodeOwnMessage);
    }
    return config;
}

}  // namespace quelt::run
