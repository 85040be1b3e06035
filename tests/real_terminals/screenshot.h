#pragma once
// Screenshots of X windows as taken by xwd, read into plain RGB pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelt::testing {

struct Pixel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // row by row
    double at_ms = 0;           // when it was taken, from the start of the run

    const Pixel& At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Reads an image in the X window dump format (TrueColor, 24 or 32 bits a pixel).
std::optional<Screenshot> ParseWindowDump(const std::string& bytes);

}  // namespace quelt::testing
