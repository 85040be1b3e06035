// Asks the terminal it runs in for its colours and writes what it answered to
// a file, so that the colours can be compared before and after a run. The file
// starts with the count of bytes that were already waiting as input before the
// queries went out: a program that ran before must leave none behind.
//
//   terminal_probe OUTPUT

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string ReadFor(int fd, int timeout_ms, bool stop_at_attributes) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool attributes = false;
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd watched{fd, POLLIN, 0};
        // A multiplexer answers the device attributes itself and passes other
        // queries on to the terminal outside: their answers come after it.
        if (poll(&watched, 1, attributes ? 300 : 20) <= 0) {
            if (!stop_at_attributes || attributes) {
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(count));
        // The device attributes answer comes last from a terminal itself.
        if (stop_at_attributes && got.find("\x1b[?") != std::string::npos && got.back() == 'c') {
            attributes = true;
        }
    }
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: terminal_probe OUTPUT\n");
        return 2;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return 1;
    }
    termios before{};
    tcgetattr(fd, &before);
    termios raw = before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    const std::string stray = ReadFor(fd, 100, false);

    std::string queries;
    for (int entry = 0; entry < 32; ++entry) {
        queries += "\x1b]4;" + std::to_string(entry) + ";?\x1b\\";
    }
    queries += "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[c";
    const ssize_t written = write(fd, queries.data(), queries.size());
    const std::string answers =
        written == static_cast<ssize_t>(queries.size()) ? ReadFor(fd, 3000, true) : "";
    tcsetattr(fd, TCSANOW, &before);

    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        return 1;
    }
    std::fprintf(out, "stray %zu\n", stray.size());
    for (const char c : answers) {
        if (c == '\x1b') {
            std::fputc('\n', out);
        }
        std::fputc(c == '\x1b' ? '^' : c, out);
    }
    std::fputc('\n', out);
    std::fclose(out);
    return 0;
}
