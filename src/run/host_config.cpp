// The host directories named by the environment, and CONFIG.RA.

#include "run/host_config.h"

#include <cstddef>
#include <string_view>

#include "base/file_check.h"
#include "base/text.h"
#include "failure/report.h"
#include "platform/files.h"
#include "run/program.h"

namespace quelt::run {

namespace {

// The checks of reading CONFIG.RA, and of the file-existence test.
constexpr FailureLocation kConfigOpen{kSegmentRun, 0x0130};
constexpr FailureLocation kConfigRead{kSegmentRun, 0x0148};
constexpr FailureLocation kConfigClose{kSegmentRun, 0x0160};
constexpr FailureLocation kFileExists{kSegmentRun, 0x0170};

// Where the bulletin directory's length byte is; the text follows it.
constexpr std::size_t kBulletinPathOffset = 812;

constexpr std::string_view kNoBulletinPathMessage =
    "                 CONFIG.RA is too short to name a bulletin directory";

}  // namespace

Text HostDirectory(Run& run, const Text& variable_name) {
    const Text key = UpperCase(variable_name) + "=";
    Text value;
    for (const std::string& entry : run.invocation.files.environment) {
        if (entry.compare(0, key.size(), key) == 0) {
            // Used whole: a directory cut short would name another one.
            value = entry.substr(key.size());
            break;
        }
    }
    if (value.empty()) {
        failure::ReportMissingEnvironment(run.console, variable_name);
    }
    return WithBackslash(value);
}

Text WithBackslash(const Text& directory) {
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
        return directory;
    }
    // Never cut: a directory that lost its separator would run into the file name.
    return directory + "\\";
}

bool FileExists(const Run& run, const Text& path) {
    bool exists = false;
    CheckFile(platform::FileExists(run.invocation.files, path, exists), kFileExists);
    return exists;
}

void ReadHostConfig(Run& run) {
    const Text path = HostDirectory(run, "RA") + "CONFIG.RA";
    HostConfig& config = run.state.Config;
    config.image.fill(0);
    platform::InputFile file;
    CheckFile(file.Open(run.invocation.files, path), kConfigOpen);
    std::size_t got = 0;
    CheckFile(file.Read(config.image.data(), config.image.size(), got), kConfigRead);
    CheckFile(file.Close(), kConfigClose);
    // An empty or cut-off CONFIG.RA names no bulletin directory: reading it as
    // an empty one would put the bulletins into the root directory.
    if (got <= kBulletinPathOffset ||
        got < kBulletinPathOffset + 1 + config.image[kBulletinPathOffset]) {
        failure::FailureState& failure = run.state.Failure;
        failure.ErrorMessage = MakeText(kNoBulletinPathMessage);
        failure::ReportError(run.console, failure, failure::kCodeOwnMessage);
    }
}

}  // namespace quelt::run
