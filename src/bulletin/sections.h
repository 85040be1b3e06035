#pragma once
// The section writers for several bulletins at once: a callers log or session
// history is read once and each line goes to every bulletin that lists the
// section. Each bulletin receives exactly what writing it alone would give: its
// header template, then the lines.

#include <span>

#include "bulletin/text.h"
#include "platform/files.h"

namespace quelt::run {
struct Run;
}

namespace quelt::bulletin {

struct SectionTarget {
    Text header_template;
    platform::BulletinFile* bulletin = nullptr;
};

void WriteCallersSections(run::Run& run, std::span<const SectionTarget> targets);
void WriteSessionSections(run::Run& run, const Text& history_path,
                          std::span<const SectionTarget> targets);

}  // namespace quelt::bulletin
