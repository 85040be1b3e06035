#pragma once
// What the bulletin stages are given and what they make: which templates
// exist, the job of writing the bulletins (the board's names, the options,
// today's date and where the mail sessions come from), and the two bulletins
// and the web page while they are being written.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/code_pages.h"
#include "base/date.h"
#include "base/run_end.h"
#include "base/text.h"
#include "bulletin/page_feed.h"
#include "files/files.h"

namespace quelt::bulletin {

struct TemplateSet {
    bool HasLastcallAns = false;
    bool HasInboundAns = false;
    bool HasOutboundAns = false;
    bool HasLastcallAsc = false;
    bool HasInboundAsc = false;
    bool HasOutboundAsc = false;
};

inline bool AnsiActive(const TemplateSet& t) {
    return t.HasLastcallAns || t.HasInboundAns || t.HasOutboundAns;
}
inline bool AsciiActive(const TemplateSet& t) {
    return t.HasLastcallAsc || t.HasInboundAsc || t.HasOutboundAsc;
}

// What template discovery found. Discovery stops at the first problem, so a
// problem leaves the templates unknown.
struct TemplateDiscovery {
    TemplateSet templates;
    bool no_header_templates = false;  // not one section header template exists
    Text missing_separator;            // the separator that an active flavour lacks
};

// Everything the bulletins are made of, besides the files themselves.
struct BulletinJob {
    const files::HostFileSystem& files;
    TemplateSet templates;
    Text bulletin_directory;  // ends in a separator
    Text credit_name;
    Text excluded_name;  // the caller left out of the callers section; empty: nobody
    bool exclude_name = false;
    bool show_hidden = true;
    bool use_handles = false;
    Text excluded_node;  // the node whose sessions are left out
    Text today_key;      // YY-MM-DD
    // The host directory that an environment variable (RA, FD) names, looked up
    // each time a section needs it: an unset variable ends the run.
    std::function<Text(const Text& variable_name)> host_directory;
    Date today;  // whose day and month binkd's log lines are compared with
    // binkd's log, whose sessions take the place of the two histories; empty:
    // the histories of FD.
    Text binkd_log;
    // How long the run waits for another run's lock on the bulletin directory.
    std::uint32_t lock_wait_s = files::kDefaultLockWait_s;
    // The board's code page, into which the names of binkd's log are turned.
    BoardCodePage code_page = BoardCodePage::k437;
    // Tells the sysop of something that leaves the mail sections empty or
    // wrong, without ending the run: the file (a path text, as the run names
    // files) and what it looks like. Null: nobody is told.
    std::function<void(const Text& subject, std::string_view what)> warning;

    // A check (quelt --check): the bulletins are only looked at
    // (files::CreateMode::kLookOnly), nothing is written and no lock is taken;
    // everything else is read as a run reads it.
    bool look_only = false;
    // Tells a check what the run reads and would write: which item it is
    // ("callers log"), the file (a path text) and what of it counts. Null in a
    // run: nobody is told.
    std::function<void(std::string_view item, const Text& subject, std::string_view what)> note;
    // In a check, a lock that a run could not take, or a bulletin that it
    // could not replace, is told here and the check goes on, so that every
    // such bulletin is named and the sections are still read. Null: the
    // failure ends the run.
    std::function<void(const RunEnded& ended)> carry_on;

    // The web page of the bulletin (QUELT_HTML): the path text of its file,
    // made from the ANSI bulletin where that flavour is active and from the
    // plain one otherwise; empty: no page.
    Text page_path;
};

// The bulletins while they are written, and the web page with them.
struct Bulletins {
    // Declared before the bulletins, so that unfinished bulletins are removed
    // before the lock is given up.
    files::BulletinLock Lock;
    files::BulletinFile AnsiBulletin;
    files::BulletinFile AsciiBulletin;
    files::BulletinFile Page;
    // The bulletin that the page shows, and what makes the page from its
    // bytes while it is written; declared after the files, so that a run that
    // ends early stops making the page before the files go.
    files::BulletinFile* PageSource = nullptr;
    std::unique_ptr<PageFeed> PageMaker;
};

}  // namespace quelt::bulletin
