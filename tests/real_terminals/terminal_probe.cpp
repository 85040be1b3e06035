// Asks the terminal it runs in for its colours and writes what it answered to
// a file, so that the colours can be compared before and after a run. The file
// starts with the count of bytes that were already waiting as input before the
// queries went out: a program that ran before must leave none behind.
//
//   terminal_probe OUTPUT
//
// With --answers it records instead what the terminal answers to the queries
// that the program itself sends when drawing begins, asked as the program
// asks them in this environment, for the table of recorded answers in
// tests/terminal/answers/ (whose README tells the fixture's form):
//
//   terminal_probe --answers OUTPUT

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux_console.h"
#include "terminal/conversation.h"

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

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The bytes as one line of text: the escape character as \e, a backslash as
// \\, any other byte that is no printable ASCII as \xHH.
std::string Escaped(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b) {
            text += "\\e";
        } else if (byte == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

// Writes `bytes` one escape sequence a line, each line opened by `label`.
void WriteSequences(FILE* out, const char* label, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A string's end belongs to the sequence it ends: ESC and a backslash, or an ESC
        // alone, with which rxvt-unicode ends its answers.
        std::size_t end = bytes.find('\x1b', at + 1);
        while (end != std::string::npos && end + 1 < bytes.size() && bytes[end + 1] == '\\') {
            end = bytes.find('\x1b', end + 2);
        }
        if (end == std::string::npos || end + 1 == bytes.size()) {
            end = bytes.size();
        } else if (bytes[end + 1] == '\x1b') {
            end += 1;
        }
        std::fprintf(out, "%s %s\n", label, Escaped(bytes.substr(at, end - at)).c_str());
        at = end;
    }
}

// A name and its value on a line; the name alone for an empty value.
void WriteValue(FILE* out, const char* name, const std::string& value) {
    std::fprintf(out, "%s%s%s\n", name, value.empty() ? "" : " ", value.c_str());
}

// Sends the program's own queries, as it would here, and writes to `output`
// what is known beforehand, the queries and every answer that came within
// three seconds, up to a short quiet after the device attributes.
int RecordAnswers(int fd, const char* output) {
    quelt::terminal::TerminalFacts facts;
    facts.term = Environment("TERM");
    facts.colour_term = Environment("COLORTERM");
    facts.forced_colours = Environment("QUELT_COLOURS");
    facts.in_tmux = !Environment("TMUX").empty();
    facts.in_screen = !Environment("STY").empty();
    facts.virtual_console =
        quelt::platform::FindVirtualConsole(fd, quelt::platform::RunningKernel()).has_value();
    const std::string queries = quelt::terminal::TerminalQueries(facts);
    const ssize_t written = write(fd, queries.data(), queries.size());
    const std::string answers =
        written == static_cast<ssize_t>(queries.size()) ? ReadFor(fd, 3000, true) : "";
    FILE* out = std::fopen(output, "wb");
    if (out == nullptr) {
        return 1;
    }
    WriteValue(out, "TERM", facts.term);
    WriteValue(out, "COLORTERM", facts.colour_term);
    WriteValue(out, "QUELT_COLOURS", facts.forced_colours);
    std::fprintf(out, "TMUX %s\n", facts.in_tmux ? "set" : "unset");
    std::fprintf(out, "STY %s\n", facts.in_screen ? "set" : "unset");
    std::fprintf(out, "virtual-console %s\n", facts.virtual_console ? "yes" : "no");
    WriteSequences(out, "ask", queries);
    WriteSequences(out, "got", answers);
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool record = argc == 3 && std::strcmp(argv[1], "--answers") == 0;
    if (argc != 2 && !record) {
        std::fprintf(stderr, "usage: terminal_probe OUTPUT | terminal_probe --answers OUTPUT\n");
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
    if (record) {
        const int status = RecordAnswers(fd, argv[2]);
        tcsetattr(fd, TCSANOW, &before);
        return status;
    }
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
