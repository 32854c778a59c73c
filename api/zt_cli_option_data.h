// The command-line product's option set (interface id 2025): the common set's operations by
// option id, the listing, display and logging settings of the command-line product, two warning
// sets (ZtCLIWarnData, 2014), numbered string lists (ZtOptionStringList, 2028), the FTP, mail
// and virus-scan settings, and the option file. A command-line policy holds one; callers make one
// with ztCreateCLIOptionData. The concrete set also answers ZtPersistMemory (35).
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "api/zt_session.h"
#include "core/zt_string.h"

// The numbered string lists (option ids): ZT_OPT_RECIPIENT_LIST, ZT_OPT_PGP_RECIPIENT_LIST,
// ZT_OPT_SPONSOR_ADD (one text), ZT_OPT_SPONSOR_EXTRACT_LIST (compared without regard to case),
// ZT_OPT_VERIFY_SIGNER_LIST, ZT_OPT_PGP_VERIFY_SIGNER_LIST, ZT_OPT_MAIL_TO, ZT_OPT_MAIL_CC and
// ZT_OPT_MAIL_BCC. Each operation answers 0, or ZT_OPTION_NOT_HANDLED for an unknown list, a
// null text or an index past the end. Interface id 2028; it has no ZtObject base: ask the set for
// 2028 and cast.
class ZtOptionStringList {
public:
    virtual u32 getStringCount(u32 list, u32* count) = 0;
    virtual u32 getStringItem(u32 list, u32 index, const wchar_t** text) = 0;
    virtual u32 addStringItem(u32 list, const wchar_t* text) = 0;
    virtual u32 removeStringItem(u32 list, const wchar_t* text) = 0;
    virtual u32 clearStringList(u32 list) = 0;

protected:
    virtual ~ZtOptionStringList() = default;
};

// Interface id 2014: two sets of warning numbers 1-127 (0 errors, 1 prompts). Another set: 104.
class ZtCLIWarnData : public ZtObject {
public:
    virtual bool getWarning(u8 set, u32 number) = 0;
    // Numbers above 127 are ignored.
    virtual void setWarning(u8 set, u32 number, bool on) = 0;
    // "3,17": the numbers that are on, ascending; answers how many.
    virtual u32 getWarningText(u8 set, ZtString& out) = 0;
    // "3,-5,17" switches 3 and 17 on and 5 off; the rest of the set stays.
    virtual void setWarningText(u8 set, const wchar_t* text) = 0;
    virtual void clearWarnings(u8 set) = 0;

protected:
    ~ZtCLIWarnData() override = default;
};

// Interface id 2025.
class ZtCLIOptionData : public ZtCommonOptionData, public ZtOptionStringList {
public:
    virtual void getEmbedArchiveTypes(u32& process, u32& noProcess) = 0;
    virtual void setEmbedArchiveTypes(u32 process, u32 noProcess) = 0;
    virtual void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) = 0;
    // 0 loaded (saved), 5 not. Null path: 104.
    virtual u32 load(const wchar_t* path, u32 flags) = 0;
    virtual u32 save(const wchar_t* path, u32 flags) = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;
    // 0 the list character ('@'), 1 the option character ('-'); others 0 (and store nothing).
    virtual wchar_t getChar(u16 which) = 0;
    virtual void setChar(u16 which, wchar_t c) = 0;

protected:
    ~ZtCLIOptionData() override = default;
};

// A command-line set in its reset state. Null session: 104.
ZtPtr<ZtCLIOptionData> ztCreateCLIOptionData(ZtSession* session, u32 productId, u64 productFlags);
