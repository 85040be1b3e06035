#pragma once
// What the bulletin stages keep for the run: which templates exist, today's
// date key and the two bulletins while they are being written.

#include "base/text.h"
#include "platform/files.h"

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

struct BulletinState {
    TemplateSet Templates;
    Text TodayKey;  // YY-MM-DD
    // Declared before the bulletins, so that unfinished bulletins are removed
    // before the lock is given up.
    platform::BulletinLock Lock;
    platform::BulletinFile AnsiBulletin;
    platform::BulletinFile AsciiBulletin;
};

}  // namespace quelt::bulletin
