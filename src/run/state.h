#pragma once
// The run's own state: the options of the command line and the part of the
// BBS configuration that the program reads.

#include <array>
#include <cstdint>

#include "base/text.h"

namespace quelt::run {

// The options of a run with nothing on its command line.
struct RunOptions {
    Text ExcludedNode;  // at most 20 characters
    bool Quiet = false;
    bool ShowHidden = true;
    bool UseHandles = false;
};

inline constexpr std::size_t kHostConfigBytes = 6331;

// The first 6,331 bytes of CONFIG.RA, byte for byte (zero beyond a shorter file).
//
//   offset  812  BulletinPath     length-prefixed text
//   offset 1258  CreditName       length-prefixed text
//   offset 1374  ExcludedName     length-prefixed text, first 35 characters used
//   offset 1490  ExcludeNameFlag  byte, not 0 switches the name exclusion on
struct HostConfig {
    std::array<std::uint8_t, kHostConfigBytes> image{};
};

Text BulletinPath(const HostConfig& config);
Text CreditName(const HostConfig& config);
// The name to leave out of the callers section: the first 35 characters of
// ExcludedName while ExcludeNameFlag is set, else nothing.
bool ExcludeNameFlag(const HostConfig& config);
Text ExcludedName(const HostConfig& config);

}  // namespace quelt::run
