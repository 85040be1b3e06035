// The options and the exit codes are listed in four places that a user reads:
// the help screen, README.md, QUELT.DOC and the man page. Each test reads one
// table out of every document that has it and checks that they agree, and that
// the failure codes given for the operating system's errors are the codes that
// the program gives. The promises that several documents make in words (which
// bulletins a run leaves, which ones it may replace), the packages a build
// needs, the time of the nightly run and the licence are kept in step the same
// way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "run/host_conventions.h"

namespace {

using Lines = std::vector<std::string>;

Lines ReadDocument(const std::string& name) {
    std::ifstream in(std::string(QUELT_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(in) << "cannot read " << name;
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Collapse(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Markup of Markdown and roff taken out, so that the words can be compared.
std::string Plain(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\c$)"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex("`"), "");
    return Collapse(text);
}

struct Row {
    std::string key;
    std::string text;
};
using Table = std::vector<Row>;

std::string Describe(const Table& table) {
    std::string out;
    for (const Row& row : table) {
        out += "  [" + row.key + "] " + row.text + "\n";
    }
    return out;
}

// A Markdown table, found by its header row.
Table MarkdownTable(const Lines& lines, const std::string& header) {
    Table table;
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != header) {
        ++at;
    }
    EXPECT_LT(at, lines.size()) << "no table headed " << header;
    for (at += 2; at < lines.size() && lines[at].starts_with("|"); ++at) {
        const std::string& line = lines[at];
        const std::size_t bar = line.find('|', 1);
        table.push_back({Plain(line.substr(1, bar - 1)),
                         Plain(line.substr(bar + 1, line.rfind('|') - bar - 1))});
    }
    return table;
}

std::size_t Indent(const std::string& line) {
    return line.find_first_not_of(' ');
}

// A table of the plain-text manual: a header line of column titles, a line of
// dashes, then rows up to the first empty line. A row begins at the header's
// indent; its key runs to the first two blanks, and deeper lines continue it.
Table TextTable(const Lines& lines, const std::regex& header) {
    Table table;
    std::size_t at = 0;
    while (at < lines.size() && !std::regex_match(lines[at], header)) {
        ++at;
    }
    EXPECT_LT(at, lines.size()) << "no table with that header in QUELT.DOC";
    if (at == lines.size()) {
        return table;
    }
    const std::size_t indent = Indent(lines[at]);
    for (at += 2; at < lines.size() && !Collapse(lines[at]).empty(); ++at) {
        const std::string& line = lines[at];
        if (Indent(line) == indent) {
            const std::size_t gap = line.find("  ", indent);
            table.push_back({Plain(line.substr(indent, gap - indent)),
                             gap == std::string::npos ? "" : Plain(line.substr(gap))});
        } else if (!table.empty()) {
            table.back().text = Plain(table.back().text + " " + line);
        }
    }
    return table;
}

// The words of one line of roff: a text line as it is, a font macro (.B,
// .BR...) as its arguments, quoted ones keeping their blanks, joined without
// blanks where the macro alternates fonts. Any other macro gives nothing.
std::string RoffWords(const std::string& line) {
    if (!line.starts_with(".")) {
        return line;
    }
    const std::size_t blank = line.find(' ');
    const std::string macro = line.substr(0, blank);
    static const std::set<std::string> kSingleFont = {".B", ".I"};
    static const std::set<std::string> kAlternating = {".BR", ".RB", ".BI", ".IB", ".IR", ".RI"};
    const bool alternating = kAlternating.contains(macro);
    if (!alternating && !kSingleFont.contains(macro)) {
        return "";
    }
    std::vector<std::string> arguments;
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    for (std::size_t at = 0; at < rest.size();) {
        if (rest[at] == ' ') {
            ++at;
        } else if (rest[at] == '"') {
            const std::size_t end = rest.find('"', at + 1);
            arguments.push_back(rest.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? rest.size() : end + 1;
        } else {
            const std::size_t end = rest.find(' ', at);
            arguments.push_back(rest.substr(at, end - at));
            at = end == std::string::npos ? rest.size() : end;
        }
    }
    std::string words;
    for (const std::string& argument : arguments) {
        if (!alternating && !words.empty()) {
            words += ' ';
        }
        words += argument;
    }
    return words;
}

// The tagged paragraphs (.TP) of one part of the man page, from the line
// `from` to the next section or subsection.
Table ManList(const Lines& lines, const std::string& from) {
    Table table;
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != from) {
        ++at;
    }
    EXPECT_LT(at, lines.size()) << "no " << from << " in the man page";
    bool tag_next = false;
    bool in_paragraph = false;
    for (++at; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (line.starts_with(".SH") || line.starts_with(".SS")) {
            break;
        }
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        if (line.starts_with(".PP")) {
            tag_next = false;
            in_paragraph = false;
            continue;
        }
        const std::string words = RoffWords(line);
        if (tag_next) {
            table.push_back({Plain(words), ""});
            tag_next = false;
            in_paragraph = true;
        } else if (in_paragraph) {
            table.back().text = Plain(table.back().text + " " + words);
        }
    }
    return table;
}

// The program's own option letters of a list of option names ("/X:<node>" is
// X), leaving out the host's words ("--help").
std::vector<std::string> OptionLetters(const Table& table) {
    std::vector<std::string> letters;
    for (const Row& row : table) {
        if (row.key.starts_with("--")) {
            continue;
        }
        letters.push_back(row.key.size() >= 2 && row.key[0] == '/' ? row.key.substr(1, 1)
                                                                   : "(" + row.key + ")");
    }
    return letters;
}

std::vector<std::string> HostWords(const Table& table) {
    std::vector<std::string> words;
    for (const Row& row : table) {
        if (row.key.starts_with("--")) {
            words.push_back(row.key);
        }
    }
    return words;
}

std::vector<std::string> LettersIn(const std::string& text, const std::regex& option) {
    std::vector<std::string> letters;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        letters.push_back((*it)[1]);
    }
    return letters;
}

std::string FirstLineMatching(const Lines& lines, const std::regex& pattern) {
    for (const std::string& line : lines) {
        if (std::regex_search(line, pattern)) {
            return line;
        }
    }
    ADD_FAILURE() << "no line matches";
    return {};
}

const std::vector<std::string> kOptionLetters = {"?", "D", "H", "Q", "X"};
const std::vector<std::string> kHostWords = {"--check", "--help", "--version"};

TEST(DocumentTables, EveryDocumentListsTheSameOptions) {
    // The help picture's option list: "/D  -  Don't show hidden users".
    const Lines help = ReadDocument("src/images/help.txt");
    const std::regex help_row(R"(^\|\s+/(\S)\s+-\s+\S.*\|$)");
    std::vector<std::string> help_letters;
    std::string usage;
    for (const std::string& line : help) {
        if (line == "[colours]") {
            break;
        }
        std::smatch match;
        if (std::regex_match(line, match, help_row)) {
            help_letters.push_back(match[1]);
        }
        if (line.find("Usage:") != std::string::npos) {
            usage = line;
        }
    }
    EXPECT_EQ(help_letters, kOptionLetters) << "the help screen's option list";
    EXPECT_EQ(LettersIn(usage, std::regex("/(.)")), kOptionLetters)
        << "the help screen's usage line: " << usage;

    const Lines readme = ReadDocument("README.md");
    const Table readme_options = MarkdownTable(readme, "| Option | Effect |");
    EXPECT_EQ(OptionLetters(readme_options), kOptionLetters) << Describe(readme_options);
    EXPECT_EQ(HostWords(readme_options), kHostWords) << Describe(readme_options);
    const std::regex synopsis_option(R"(\[/(.))");
    EXPECT_EQ(LettersIn(FirstLineMatching(readme, std::regex(R"(^\s+quelt \[)")), synopsis_option),
              kOptionLetters)
        << "README's usage line";

    const Lines manual = ReadDocument("QUELT.DOC");
    const Table manual_options = TextTable(manual, std::regex(R"(\s*Option\s{2,}Effect\s*)"));
    EXPECT_EQ(OptionLetters(manual_options), kOptionLetters) << Describe(manual_options);
    EXPECT_EQ(HostWords(manual_options), kHostWords) << Describe(manual_options);
    EXPECT_EQ(LettersIn(FirstLineMatching(manual, std::regex(R"(^\s+quelt \[)")), synopsis_option),
              kOptionLetters)
        << "QUELT.DOC's usage line";
    // The manual copies README's table, word for word.
    for (std::size_t i = 0; i < readme_options.size() && i < manual_options.size(); ++i) {
        EXPECT_EQ(manual_options[i].text, readme_options[i].text)
            << "option " << readme_options[i].key;
    }

    const Lines man = ReadDocument("docs/quelt.1");
    const Table man_options = ManList(man, ".SH OPTIONS");
    EXPECT_EQ(OptionLetters(man_options), kOptionLetters) << Describe(man_options);
    EXPECT_EQ(HostWords(man_options), kHostWords) << Describe(man_options);
    // The synopsis's first form, up to its first line break.
    std::string synopsis;
    for (std::size_t at = 0; at < man.size(); ++at) {
        if (man[at] == ".SH SYNOPSIS") {
            for (++at; at < man.size() && !man[at].starts_with(".SH") && man[at] != ".br"; ++at) {
                synopsis += man[at] + " ";
            }
            break;
        }
    }
    EXPECT_EQ(LettersIn(synopsis, std::regex(R"(\[ /(.))")), kOptionLetters)
        << "the man page's synopsis: " << synopsis;

    // What quelt --help prints: its usage line and its option list.
    std::istringstream usage_text{std::string(quelt::run::UsageText())};
    Lines printed;
    for (std::string line; std::getline(usage_text, line);) {
        printed.push_back(line);
    }
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(LettersIn(printed.front(), synopsis_option), kOptionLetters) << printed.front();
    Table printed_options;
    const std::regex printed_row(R"(^  (/\S+|--\S+)\s{2,}(\S.*)$)");
    for (const std::string& line : printed) {
        std::smatch match;
        if (std::regex_match(line, match, printed_row)) {
            printed_options.push_back({match[1], match[2]});
        }
    }
    EXPECT_EQ(OptionLetters(printed_options), kOptionLetters) << Describe(printed_options);
    EXPECT_EQ(HostWords(printed_options), kHostWords) << Describe(printed_options);
}

// The program's own environment variables of a list, in its order: RA, FD and
// those of QUELT_, each drive's variable as one (QUELT_DRIVE_C, _X: QUELT_DRIVE_).
std::vector<std::string> OwnVariables(const Table& table) {
    std::vector<std::string> own;
    for (const Row& row : table) {
        std::string name = row.key;
        if (name.starts_with("QUELT_DRIVE_")) {
            name = "QUELT_DRIVE_";
        }
        if (name == "RA" || name == "FD" || name.starts_with("QUELT_")) {
            own.push_back(name);
        }
    }
    return own;
}

TEST(DocumentTables, EveryDocumentListsTheSameEnvironment) {
    const std::vector<std::string> expected = {
        "RA",         "FD",           "QUELT_BINKD_LOG", "QUELT_CODEPAGE",
        "QUELT_HTML", "QUELT_DRIVE_", "QUELT_COLOURS",   "QUELT_LOCK_WAIT"};
    EXPECT_EQ(OwnVariables(MarkdownTable(ReadDocument("README.md"), "| Variable | Meaning |")),
              expected)
        << "README";
    EXPECT_EQ(OwnVariables(TextTable(ReadDocument("QUELT.DOC"),
                                     std::regex(R"(\s*Variable\s{2,}Meaning\s*)"))),
              expected)
        << "QUELT.DOC";
    EXPECT_EQ(OwnVariables(ManList(ReadDocument("docs/quelt.1"), ".SH ENVIRONMENT")), expected)
        << "the man page";

    // What quelt --help prints under "Environment".
    std::istringstream usage_text{std::string(quelt::run::UsageText())};
    Table printed;
    bool in_environment = false;
    for (std::string line; std::getline(usage_text, line);) {
        if (line.starts_with("Environment")) {
            in_environment = true;
        } else if (line.empty()) {
            in_environment = false;
        } else if (in_environment) {
            std::smatch match;
            if (std::regex_match(line, match, std::regex(R"(^  (\S+)\s{2,}\S.*$)"))) {
                printed.push_back({match[1], ""});
            }
        }
    }
    EXPECT_EQ(OwnVariables(printed), expected) << "quelt --help";
}

// The version that --version prints is the one that the man page and the
// package name.
TEST(DocumentTables, EveryDocumentNamesTheSameVersion) {
    const std::string printed(quelt::run::VersionText());
    std::smatch version;
    ASSERT_TRUE(std::regex_match(printed, version, std::regex("QuElT ([0-9.]+)\n"))) << printed;
    const std::string number = version[1];
    const std::string title = ReadDocument("docs/quelt.1").front();
    EXPECT_NE(title.find("\"QuElT " + number + "\""), std::string::npos)
        << "the man page's title line: " << title;
    const std::string changelog = ReadDocument("debian/changelog").front();
    EXPECT_TRUE(changelog.starts_with("quelt (" + number + ")"))
        << "debian/changelog: " << changelog;
}

// A claim's words as the three documents can share them: without the pointers
// to where each document says more ("(chapter 9)", "(table below)", "(see
// DIAGNOSTICS)"), quotation marks, and the stop or colon at its end.
std::string Claim(const std::string& text) {
    std::string words = std::regex_replace(
        Plain(text), std::regex(R"( \((?:see [^)]*|table below|chapter [0-9]+|section [0-9.]+)\))"),
        "");
    words = std::regex_replace(words, std::regex("\""), "");
    while (!words.empty() && (words.back() == '.' || words.back() == ':')) {
        words.pop_back();
    }
    return words;
}

Table Claims(Table table) {
    for (Row& row : table) {
        row.text = Claim(row.text);
    }
    return table;
}

TEST(DocumentTables, EveryDocumentListsTheSameExitCodes) {
    const Table readme = Claims(MarkdownTable(ReadDocument("README.md"), "| Code | Meaning |"));
    const Table manual =
        Claims(TextTable(ReadDocument("QUELT.DOC"), std::regex(R"(\s*Code\s{2,}Meaning\s*)")));
    const Table man = Claims(ManList(ReadDocument("docs/quelt.1"), ".SH EXIT STATUS"));
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(Describe(manual), Describe(readme)) << "QUELT.DOC against README";
    EXPECT_EQ(Describe(man), Describe(readme)) << "the man page against README";

    // quelt --help names each code of its own in its "Exit codes:" sentence,
    // and the failure codes as "any other".
    std::vector<std::string> own;
    for (const Row& row : readme) {
        if (std::regex_match(row.key, std::regex("[0-9]+"))) {
            own.push_back(row.key);
        }
    }
    const std::string usage(quelt::run::UsageText());
    const std::size_t at = usage.find("Exit codes:");
    ASSERT_NE(at, std::string::npos) << usage;
    std::string sentence = usage.substr(at, usage.find("\n\n", at) - at);
    std::replace(sentence.begin(), sentence.end(), '\n', ' ');
    sentence = Collapse(sentence);
    std::vector<std::string> printed;
    const std::regex code(R"((?:: |, )([0-9]+) )");
    for (std::sregex_iterator it(sentence.begin(), sentence.end(), code), end; it != end; ++it) {
        printed.push_back((*it)[1]);
    }
    EXPECT_EQ(printed, own) << sentence;
    EXPECT_NE(sentence.find("any other a failed file operation"), std::string::npos) << sentence;
}

// The paragraph that opens with `opening`: in Markdown and the plain-text
// manual up to the next empty line, in roff up to the next macro that is no
// font change.
std::string Paragraph(const Lines& lines, const std::string& opening, bool roff) {
    std::size_t at = 0;
    while (at < lines.size() && !Collapse(lines[at]).starts_with(opening)) {
        ++at;
    }
    if (at == lines.size()) {
        ADD_FAILURE() << "no paragraph opens with: " << opening;
        return {};
    }
    std::string text;
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (roff ? line.starts_with(".") && RoffWords(line).empty() : Collapse(line).empty()) {
            break;
        }
        text += (roff ? RoffWords(line) : line) + " ";
    }
    return Claim(text);
}

// What the documents promise in words, each said once in each of them.
TEST(DocumentClaims, EveryDocumentMakesTheSamePromises) {
    const char* const openings[] = {
        // Which bulletins a run leaves, however it ends.
        "The two bulletins are replaced as a pair",
        // Which old bulletin a run may replace.
        "A run replaces an old bulletin only when",
        // What a power cut leaves, and what the syncs cost.
        "On Linux a power cut or a system crash at any moment",
    };
    const Lines readme = ReadDocument("README.md");
    const Lines manual = ReadDocument("QUELT.DOC");
    const Lines man = ReadDocument("docs/quelt.1");
    for (const std::string opening : openings) {
        const std::string said = Paragraph(readme, opening, false);
        EXPECT_EQ(Paragraph(manual, opening, false), said) << "QUELT.DOC against README";
        EXPECT_EQ(Paragraph(man, opening, true), said) << "the man page against README";
    }
}

// The packages that a build needs are the Debian package's build
// dependencies, with Debian's compilers; README and QUELT.DOC give that list.
TEST(DocumentClaims, TheBuildDependenciesAreThoseOfTheDebianPackage) {
    std::set<std::string> wanted = {"build-essential"};
    const Lines control = ReadDocument("debian/control");
    std::string depends;
    for (std::size_t at = 0; at < control.size(); ++at) {
        if (control[at].starts_with("Build-Depends:")) {
            depends = control[at].substr(std::strlen("Build-Depends:"));
            while (at + 1 < control.size() && control[at + 1].starts_with(" ")) {
                depends += control[++at];
            }
        }
    }
    std::istringstream entries(depends);
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::smatch name;
        ASSERT_TRUE(std::regex_search(entry, name, std::regex("[a-z0-9][a-z0-9.+-]*"))) << entry;
        // debhelper-compat is the debhelper package at a compatibility level.
        wanted.insert(name.str() == "debhelper-compat" ? "debhelper" : name.str());
    }
    ASSERT_GT(wanted.size(), 2U) << "no Build-Depends in debian/control";

    for (const char* name : {"README.md", "QUELT.DOC"}) {
        const Lines lines = ReadDocument(name);
        std::string command;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (Collapse(lines[at]).starts_with("apt-get install build-essential")) {
                command = lines[at];
                while (command.ends_with("\\") && at + 1 < lines.size()) {
                    command.pop_back();
                    command += lines[++at];
                }
                break;
            }
        }
        std::istringstream words(command);
        std::set<std::string> listed;
        for (std::string word; words >> word;) {
            listed.insert(word);
        }
        listed.erase("apt-get");
        listed.erase("install");
        EXPECT_EQ(listed, wanted) << name << ": " << command;
    }
}

// The nightly run's time: the timer's, in every crontab line and in the
// scheduled task of the documents; and the timer settings that QUELT.DOC and
// README explain are those of the timer.
TEST(DocumentClaims, TheNightlyRunStartsAtTheTimersTime) {
    std::map<std::string, std::string> timer;
    for (const std::string& line : ReadDocument("examples/systemd/quelt.timer")) {
        std::smatch setting;
        if (std::regex_match(line, setting, std::regex(R"(([A-Za-z]+)=(.*))"))) {
            timer[setting[1]] = setting[2];
        }
    }
    std::smatch at;
    const std::string on_calendar = timer["OnCalendar"];
    ASSERT_TRUE(
        std::regex_match(on_calendar, at, std::regex(R"(\*-\*-\* ([0-9]{2}):([0-9]{2}):00)")))
        << "OnCalendar=" << on_calendar;
    const int hour = std::stoi(at[1]);
    const int minute = std::stoi(at[2]);

    const std::regex crontab_line(R"(^\s*([0-9]+) ([0-9]+) \* \* \* )");
    const std::regex scheduled_task(R"(/SC DAILY /ST ([0-9]{2}):([0-9]{2}))");
    int lines_seen = 0;
    for (const char* name : {"README.md", "QUELT.DOC", "docs/quelt.1"}) {
        for (const std::string& line : ReadDocument(name)) {
            std::smatch time;
            if (std::regex_search(line, time, crontab_line)) {
                ++lines_seen;
                EXPECT_EQ(std::stoi(time[2]), hour) << name << ": " << line;
                EXPECT_EQ(std::stoi(time[1]), minute) << name << ": " << line;
            }
            if (std::regex_search(line, time, scheduled_task)) {
                ++lines_seen;
                EXPECT_EQ(std::stoi(time[1]), hour) << name << ": " << line;
                EXPECT_EQ(std::stoi(time[2]), minute) << name << ": " << line;
            }
        }
    }
    EXPECT_GE(lines_seen, 4) << "the crontab lines and the scheduled task";

    for (const char* key : {"AccuracySec", "Persistent"}) {
        ASSERT_TRUE(timer.contains(key)) << "the timer sets no " << key;
        const std::regex mention(std::string(key) + "=([A-Za-z0-9]+)");
        for (const char* name : {"README.md", "QUELT.DOC"}) {
            int mentions = 0;
            for (const std::string& line : ReadDocument(name)) {
                if (line.find(key) == std::string::npos) {
                    continue;
                }
                for (std::sregex_iterator it(line.begin(), line.end(), mention), end; it != end;
                     ++it) {
                    ++mentions;
                    EXPECT_EQ((*it)[1].str(), timer[key]) << name << ": " << line;
                }
            }
            EXPECT_GT(mentions, 0) << name << " says nothing of " << key;
        }
    }
}

// LICENSE and debian/copyright hold the same licence and copyright holder.
TEST(DocumentClaims, TheLicenceIsTheSameInLicenseAndDebianCopyright) {
    const Lines licence = ReadDocument("LICENSE");
    const Lines copyright = ReadDocument("debian/copyright");
    std::vector<std::string> licence_text;
    std::string holder;
    for (const std::string& line : licence) {
        if (line.starts_with("Copyright (c) ")) {
            holder = line.substr(std::strlen("Copyright (c) "));
        } else if (line.starts_with("Permission") || !licence_text.empty()) {
            licence_text.push_back(line);
        }
    }
    while (!licence_text.empty() && licence_text.back().empty()) {
        licence_text.pop_back();
    }
    std::vector<std::string> copyright_text;
    std::string copyright_holder;
    std::string license_field;
    bool in_text = false;
    for (const std::string& line : copyright) {
        if (line.starts_with("Copyright: ")) {
            copyright_holder = line.substr(std::strlen("Copyright: "));
        } else if (line.starts_with("License: ")) {
            license_field = line.substr(std::strlen("License: "));
            in_text = !copyright_text.empty() || license_field == "Expat";
        } else if (in_text && line.starts_with(" ")) {
            copyright_text.push_back(line == " ." ? "" : line.substr(1));
        } else {
            in_text = false;
        }
    }
    EXPECT_EQ(license_field, "Expat") << "the MIT licence, under the name Debian gives it";
    EXPECT_FALSE(holder.empty()) << "LICENSE names no copyright holder";
    EXPECT_EQ(copyright_holder, holder);
    EXPECT_EQ(copyright_text, licence_text);
}

// The errno names in a failure code's text: "(`ENOTDIR`, `ELOOP`)".
std::vector<std::string> ErrnoNames(const std::string& text) {
    std::vector<std::string> names;
    const std::regex list(R"(\((E[A-Z0-9]+(?:, E[A-Z0-9]+)*)\))");
    for (std::sregex_iterator it(text.begin(), text.end(), list), end; it != end; ++it) {
        const std::string inside = (*it)[1];
        const std::regex name("E[A-Z0-9]+");
        for (std::sregex_iterator n(inside.begin(), inside.end(), name); n != end; ++n) {
            names.push_back(n->str());
        }
    }
    return names;
}

TEST(DocumentTables, FailureCodesAgreeWithEachOtherAndWithTheProgram) {
    const Table readme = MarkdownTable(ReadDocument("README.md"), "| Code | Error |");
    const Table manual =
        TextTable(ReadDocument("QUELT.DOC"), std::regex(R"(\s*Code\s{2,}Error\s*)"));
    const Table man = ManList(ReadDocument("docs/quelt.1"), ".SS Failure codes");
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(Describe(manual), Describe(readme)) << "QUELT.DOC against README";
    EXPECT_EQ(Describe(man), Describe(readme)) << "the man page against README";

    // Every errno that the host has, by name.
    std::map<std::string, int> errno_by_name;
    for (int number = 1; number < 200; ++number) {
        if (const char* name = strerrorname_np(number)) {
            errno_by_name.emplace(name, number);
        }
    }

    // The codes under which each errno is listed, and the code for the rest.
    std::map<std::string, std::set<int>> listed;
    int other_code = -1;
    for (const Row& row : readme) {
        const int code = std::stoi(row.key);
        const std::vector<std::string> names = ErrnoNames(row.text);
        if (row.text.find("any other error") != std::string::npos) {
            other_code = code;
        }
        for (const std::string& name : names) {
            EXPECT_TRUE(errno_by_name.contains(name)) << name << " is no errno of this host";
            listed[name].insert(code);
        }
    }
    ASSERT_NE(other_code, -1) << "no failure code for any other error";

    for (const auto& [name, number] : errno_by_name) {
        const int code = quelt::files::CodeForErrno(number);
        if (const auto found = listed.find(name); found != listed.end()) {
            EXPECT_TRUE(found->second.contains(code))
                << name << " gives code " << code << ", which the table does not list it under";
        } else {
            EXPECT_EQ(code, other_code) << name << " gives its own code " << code
                                        << " but the table counts it as any other error";
        }
    }
}

TEST(Manual, IsPlainTextOfAtMost79Columns) {
    const Lines manual = ReadDocument("QUELT.DOC");
    ASSERT_FALSE(manual.empty());
    for (std::size_t i = 0; i < manual.size(); ++i) {
        const std::string& line = manual[i];
        EXPECT_LE(line.size(), 79U) << "QUELT.DOC line " << i + 1 << ": " << line;
        for (const char c : line) {
            EXPECT_TRUE(c >= ' ' && c <= '~')
                << "QUELT.DOC line " << i + 1 << " holds the byte "
                << static_cast<int>(static_cast<unsigned char>(c)) << ": " << line;
        }
    }
}

// Every section that the manual points the reader to is there, once: a section
// inserted or renumbered without its references leads the reader astray.
TEST(Manual, EverySectionItNamesIsThereOnce) {
    const Lines manual = ReadDocument("QUELT.DOC");
    std::map<std::string, int> headings;
    const std::regex heading(R"(^ ([0-9]+\.[0-9]+)  \S)");
    for (const std::string& line : manual) {
        std::smatch found;
        if (std::regex_search(line, found, heading)) {
            ++headings[found[1]];
        }
    }
    ASSERT_FALSE(headings.empty());
    for (const auto& [number, count] : headings) {
        EXPECT_EQ(count, 1) << "QUELT.DOC has " << count << " sections " << number;
    }
    // A reference may be cut between "section" and its number at a line's end.
    std::string text;
    for (const std::string& line : manual) {
        text += line + " ";
    }
    const std::regex reference(R"(sections?\s+([0-9]+\.[0-9]+))");
    for (auto at = std::sregex_iterator(text.begin(), text.end(), reference);
         at != std::sregex_iterator(); ++at) {
        EXPECT_EQ(headings.count((*at)[1]), 1U)
            << "QUELT.DOC names section " << (*at)[1] << ", which it does not have";
    }
}

}  // namespace
