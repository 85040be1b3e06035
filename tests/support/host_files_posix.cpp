// The tests' arrangements of files on a POSIX host.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host_files.h"

namespace quelt::testing {

void AgeAccessTime(const std::filesystem::path& path) {
    const timespec times[2] = {{631152000, 0}, {0, UTIME_OMIT}};  // 1 January 1990
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t AccessTime(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return static_cast<std::int64_t>(info.st_atim.tv_sec);
}

std::FILE* OpenTemporaryFile() {
    return std::tmpfile();
}

bool NoPermissionsKeepReadersOut() {
    return geteuid() != 0;
}

std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& work) {
    if (geteuid() != 0) {
        return work();
    }
    constexpr uid_t kOrdinaryUser = 4242;
    int result[2] = {-1, -1};
    if (pipe(result) != 0) {
        ADD_FAILURE() << "no pipe for the ordinary user's result";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        std::string report = "(could not become an ordinary user)";
        if (setgroups(0, nullptr) == 0 && setgid(kOrdinaryUser) == 0 &&
            setuid(kOrdinaryUser) == 0) {
            report = work();
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t wrote = write(result[1], report.data() + done, report.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        _exit(0);
    }
    close(result[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(result[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the ordinary user's process did not end of itself";
        return std::nullopt;
    }
    return report;
}

void OpenToEveryone(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const auto open_up = [](const fs::path& path) {
        const bool is_folder = fs::is_directory(fs::symlink_status(path));
        fs::permissions(path,
                        is_folder ? fs::perms::all
                                  : fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write |
                                        fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add);
    };
    open_up(folder);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink()) {
            open_up(entry.path());
        }
    }
}

}  // namespace quelt::testing
