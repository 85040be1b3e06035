#pragma once
// The bulletin stages: template discovery, creating the bulletins and writing
// their sections, separators and credit line.

#include "base/text.h"
#include "platform/date.h"
#include "platform/files.h"

namespace quelt::run {
struct Run;
}

namespace quelt::bulletin {

void DiscoverTemplates(run::Run& run);
void CreateBulletins(run::Run& run);
void AssembleBulletins(run::Run& run);

// Appends the template's bytes up to its end or its first byte 26.
void CopyTemplate(run::Run& run, const Text& template_name, platform::BulletinFile& bulletin);

enum class Flavour { kAnsi, kAscii };
void WriteCreditLine(run::Run& run, Flavour flavour);

void WriteCallersSection(run::Run& run, const Text& header_template,
                         platform::BulletinFile& bulletin);
void WriteSessionSection(run::Run& run, const Text& history_path, const Text& header_template,
                         platform::BulletinFile& bulletin);

// The date key YY-MM-DD of a date, cut to 8 characters.
Text DateKey(unsigned year, unsigned month, unsigned day);
void BuildTodayKey(run::Run& run, const platform::Date& today);

}  // namespace quelt::bulletin
