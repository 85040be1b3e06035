#include "screenshot.h"

namespace quelt::testing {

namespace {

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

std::uint8_t Component(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1U) == 0) {
        ++shift;
    }
    const std::uint32_t level = (value & mask) >> shift;
    const std::uint32_t top = mask >> shift;
    return static_cast<std::uint8_t>(level * 255U / top);
}

}  // namespace

std::optional<Screenshot> ParseWindowDump(const std::string& bytes) {
    // The header: 25 big-endian 32-bit fields, then the window's name.
    constexpr std::size_t kHeaderFields = 25;
    if (bytes.size() < kHeaderFields * 4) {
        return std::nullopt;
    }
    auto field = [&bytes](int index) {
        return BigEndian32(bytes, static_cast<std::size_t>(index) * 4);
    };
    const std::uint32_t header_size = field(0);
    const std::uint32_t format = field(2);
    const std::uint32_t width = field(4);
    const std::uint32_t height = field(5);
    const std::uint32_t byte_order = field(7);  // 0: least significant byte first
    const std::uint32_t bits_per_pixel = field(11);
    const std::uint32_t bytes_per_line = field(12);
    const std::uint32_t red_mask = field(14);
    const std::uint32_t green_mask = field(15);
    const std::uint32_t blue_mask = field(16);
    const std::uint32_t colours = field(19);
    constexpr std::uint32_t kZPixmap = 2;
    if (format != kZPixmap || (bits_per_pixel != 32 && bits_per_pixel != 24) || width == 0 ||
        height == 0 || width > 10000 || height > 10000) {
        return std::nullopt;
    }
    const std::size_t data = header_size + static_cast<std::size_t>(colours) * 12;
    if (bytes.size() < data + static_cast<std::size_t>(bytes_per_line) * height) {
        return std::nullopt;
    }
    Screenshot shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.resize(static_cast<std::size_t>(width) * height);
    const std::size_t pixel_bytes = bits_per_pixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at =
                data + static_cast<std::size_t>(y) * bytes_per_line + x * pixel_bytes;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < pixel_bytes; ++i) {
                const std::uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
                value |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (pixel_bytes - 1 - i));
            }
            shot.pixels[static_cast<std::size_t>(y) * width + x] =
                Pixel{Component(value, red_mask), Component(value, green_mask),
                      Component(value, blue_mask)};
        }
    }
    return shot;
}

}  // namespace quelt::testing
