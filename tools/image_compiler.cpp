// quelt-image-compiler: turns the picture sources into the C++ definitions of
// the program's screen images, and optionally writes each picture's 25 rows as
// a raw 80-column character/attribute file for viewers.
//
//   quelt-image-compiler --cpp OUT.cpp [--bin-dir DIR] Name=source.txt ...
//
// Each Name becomes a quelt::images::ScreenImage; the raw file is DIR/<source
// stem>.bin. Any fault in a source stops the build with its file and line.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image_source.h"

namespace {

namespace fs = std::filesystem;
using quelt::image_tool::Cells;

bool ReadWhole(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target and renames, so that an interrupted build never
// leaves a half-written file that looks up to date.
bool WriteWhole(const fs::path& path, std::string_view bytes) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

int Usage() {
    std::cerr << "usage: quelt-image-compiler --cpp OUT.cpp [--bin-dir DIR] Name=source.txt ...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path cpp_path;
    fs::path bin_dir;
    std::vector<std::pair<std::string, fs::path>> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--cpp" || argument == "--bin-dir") && i + 1 < argc) {
            (argument == "--cpp" ? cpp_path : bin_dir) = argv[++i];
            continue;
        }
        const auto equals = argument.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
            return Usage();
        }
        sources.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    }
    if (cpp_path.empty() || sources.empty()) {
        return Usage();
    }

    std::vector<std::pair<std::string, Cells>> pictures;
    for (const auto& [name, path] : sources) {
        std::string text;
        if (!ReadWhole(path, text)) {
            std::cerr << path.string() << ": cannot read\n";
            return 1;
        }
        const auto parsed = quelt::image_tool::ParsePicture(text);
        if (!parsed.ok) {
            std::cerr << path.string() << ':';
            if (parsed.error_line > 0) {
                std::cerr << parsed.error_line << ':';
            }
            std::cerr << " error: " << parsed.error << '\n';
            return 1;
        }
        pictures.emplace_back(name, parsed.cells);
        if (!bin_dir.empty()) {
            const fs::path bin_path = bin_dir / (path.stem().string() + ".bin");
            const std::string_view bytes(reinterpret_cast<const char*>(parsed.cells.data()),
                                         parsed.cells.size());
            if (!WriteWhole(bin_path, bytes)) {
                std::cerr << bin_path.string() << ": cannot write\n";
                return 1;
            }
        }
    }
    if (!WriteWhole(cpp_path, quelt::image_tool::GenerateImagesSource(pictures))) {
        std::cerr << cpp_path.string() << ": cannot write\n";
        return 1;
    }
    return 0;
}
