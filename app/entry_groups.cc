/*
 * Turns numeric result codes into causes and tallies entries under them. failureCause classifies a
 * failed item's code and loadReportCause a load's report; addToGroup takes such a cause and
 * updates the caller's vector of groups, which countOf later sums by kind through kindOf. No state
 * is kept here between calls, so the groups belong wholly to the caller.
 */
#include "app/entry_groups.h"

#include "core/zt_error_codes.h"

namespace {

// Refusals of the target's safety rules: a link that would point out of the folder, a device
// file, a socket.
constexpr u32 kDeviceRefused = 311;
constexpr u32 kLinkRefused = 312;
constexpr u32 kSocketRefused = 319;

bool isDamage(u32 code) {
    switch (code) {
        case ZT_E_CODEC_RUN:
        case ZT_E_CODEC_END:
        case ZT_E_BAD_DATA:
        case ZT_E_TRUNCATED:
        case ZT_E_BAD_STRONG_RECORD:
        case ZT_E_DATA_CHECK:
        case ZT_E_ZIP_LOCAL_HEADER:
        case ZT_E_ZIP_CENTRAL_HEADER:
        case ZT_E_ZIP_AES_AUTH:
        case ZT_E_ZIP_ENTRY_SKIP:
        case ZT_E_ZIP_MASKED_LOCAL:
        case ZT_E_STRONG_RECORD_TRUNCATED:
        case ZT_E_ZIP_NEXT_HEADER:
        case ZT_E_ZIP_HASH_MISMATCH:
        case ZT_E_TAR_CHECKSUM:
        case ZT_E_TAR_HEADER:
        case ZT_E_TAR_EXTENSION:
        case ZT_E_TAR_SHORT_DATA: return true;
        default: return false;
    }
}

// The components of a stored name, '/' apart.
template <class F>
void forEachComponent(const std::wstring& name, F f) {
    // Empty components are passed on too: "a//b/" gives "a", "", "b", "", and an empty name gives
    // one empty component, so the callback has to filter them.
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(L'/', start);
        f(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return;
        start = end + 1;
    }
}

}  // namespace

// A cause not listed here counts as a failure, so a new warning or rename cause needs its own
// case.
EntryKind kindOf(EntryCause cause) {
    switch (cause) {
        case EntryCause::NameOutside:
        case EntryCause::Refused:
        case EntryCause::Unverified: return EntryKind::Warning;
        case EntryCause::NameTwice:
        case EntryCause::NoName: return EntryKind::Rename;
        default: return EntryKind::Failure;
    }
}

EntryCause failureCause(u32 code) {
    if (code == ZT_E_PASSWORD_WRONG || code == ZT_E_PASSWORD_WRONG_EITHER)
        return EntryCause::WrongPassphrase;
    if (code == ZT_E_PASSWORD_DECLINED || code == ZT_E_NO_PASSWORD_LISTENER)
        return EntryCause::NoPassphrase;
    if (code == kDeviceRefused || code == kLinkRefused || code == kSocketRefused)
        return EntryCause::Unsafe;
    if (isDamage(code)) return EntryCause::Damaged;
    if (code == ZT_E_TARGET_CHANGED) return EntryCause::FolderMoved;
    return EntryCause::Failed;
}

EntryCause loadReportCause(u32 code, const std::wstring& stored) {
    if (code != ZT_E_CANNOT_EDIT) return EntryCause::Refused;
    // The tree keeps every name below the folder: a name from the top, or with a component that
    // climbs, was changed for that, whatever else it met.
    bool climbs = !stored.empty() && stored[0] == L'/';
    // Ends as the last component that is neither empty nor ".": "docs/./a.txt/" leaves "a.txt",
    // while "./" leaves nothing and is reported as NoName.
    std::wstring last;
    forEachComponent(stored, [&](const std::wstring& component) {
        if (component == L"..") climbs = true;
        if (!component.empty() && component != L".") last = component;
    });
    // Climbing is tested first because it outranks the other two causes: "../a.txt" also has a
    // usable last component and would otherwise pass for a duplicate.
    if (climbs) return EntryCause::NameOutside;
    if (last.empty()) return EntryCause::NoName;
    return EntryCause::NameTwice;
}

void addToGroup(std::vector<EntryGroup>& groups, EntryCause cause, i64 code, bool folder,
                const std::string& from, const std::string& to) {
    const bool keepsCode = cause == EntryCause::Failed || cause == EntryCause::Refused;
    // Zeroing the code merges entries that differ only in it: two Damaged entries with different
    // codes share one group, two Failed ones do not.
    if (!keepsCode) code = 0;
    EntryGroup* group = nullptr;
    for (EntryGroup& g : groups)
        if (g.cause == cause && g.code == code) group = &g;
    if (!group) {
        groups.push_back({cause, code, 0, 0, {}});
        // Taken after push_back, which may reallocate the vector and invalidate earlier pointers
        // into it.
        group = &groups.back();
    }
    ++group->count;
    if (folder) ++group->folders;
    // Only the naming is capped, not the counts: after five entries count is 5 and first holds the
    // earliest 3.
    if (group->first.size() < kEntriesNamed) group->first.push_back({from, to, folder});
}

i64 countOf(const std::vector<EntryGroup>& groups, EntryKind kind) {
    i64 count = 0;
    for (const EntryGroup& g : groups)
        if (kindOf(g.cause) == kind) count += g.count;
    return count;
}
