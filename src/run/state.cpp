// The fields of CONFIG.RA that the program reads.

#include "run/state.h"

#include <algorithm>
#include <cstddef>

namespace quelt::run {

namespace {

// Byte offsets in the CONFIG.RA image (see HostConfig).
constexpr std::size_t kBulletinPathOffset = 812;
constexpr std::size_t kCreditNameOffset = 1258;
constexpr std::size_t kExcludedNameOffset = 1374;
constexpr std::size_t kExcludeNameFlagOffset = 1490;
constexpr std::size_t kExcludedNameUsed = 35;

// A count byte followed by that many characters. The count is trusted: even 255
// keeps every field read here inside the image.
Text LengthPrefixed(const HostConfig& config, std::size_t offset) {
    const std::size_t count = config.image[offset];
    const auto first = config.image.begin() + static_cast<std::ptrdiff_t>(offset + 1);
    return Text(first, first + static_cast<std::ptrdiff_t>(count));
}

static_assert(kExcludedNameOffset + 1 + 255 <= kHostConfigBytes);

}  // namespace

Text BulletinPath(const HostConfig& config) {
    return LengthPrefixed(config, kBulletinPathOffset);
}

Text CreditName(const HostConfig& config) {
    return LengthPrefixed(config, kCreditNameOffset);
}

bool ExcludeNameFlag(const HostConfig& config) {
    return config.image[kExcludeNameFlagOffset] != 0;
}

Text ExcludedName(const HostConfig& config) {
    if (!ExcludeNameFlag(config)) {
        return Text();
    }
    Text name = LengthPrefixed(config, kExcludedNameOffset);
    name.resize(std::min(name.size(), kExcludedNameUsed));
    return name;
}

}  // namespace quelt::run
