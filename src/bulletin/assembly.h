#pragma once
// The bulletin stages: template discovery, creating the bulletins and writing
// their sections, separators and credit line.

#include "base/date.h"
#include "base/text.h"
#include "bulletin/state.h"
#include "files/files.h"

namespace quelt::bulletin {

// Which section header and separator templates the current directory holds.
TemplateDiscovery DiscoverTemplates(const files::HostFileSystem& files);
void CreateBulletins(const BulletinJob& job, Bulletins& bulletins);
void AssembleBulletins(const BulletinJob& job, Bulletins& bulletins);

// True when the path names a regular file; an existence test that cannot be
// answered ends the run with its failure code.
bool FileExists(const files::HostFileSystem& files, const Text& path);

// Appends the template's bytes up to its end or its first byte 26.
void CopyTemplate(const files::HostFileSystem& files, const Text& template_name,
                  files::BulletinFile& bulletin);

enum class Flavour { kAnsi, kAscii };
void WriteCreditLine(const Text& credit_name, Flavour flavour, files::BulletinFile& bulletin);

// The date key YY-MM-DD of a date, cut to 8 characters.
Text DateKey(unsigned year, unsigned month, unsigned day);
Text BuildTodayKey(const Date& today);

}  // namespace quelt::bulletin
