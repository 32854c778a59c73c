// The desktop product's settings for zipping mail attachments (interface ids 2017 and 2122): a
// flag word, a minimum attachment size, the name patterns and domain lists that decide which
// attachments are skipped or compressed, and the name and extension of the attachment archive.
// The settings are only stored here: nothing in the engine sends mail. The desktop option set
// owns one and hands it out for those ids.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Which list getFilter and setFilter address.
enum ZT_MAIL_FILTER : u32 {
    ZT_MAIL_FILTER_SKIP_PATTERN = 0,
    ZT_MAIL_FILTER_COMPRESS_PATTERN = 1,
    ZT_MAIL_FILTER_SKIP_DOMAINS = 2,
    ZT_MAIL_FILTER_COMPRESS_DOMAINS = 3,
};

// Interface id 2017.
class ZtMailAttachData : public ZtObject {
public:
    virtual u32 getFlags() = 0;
    // (flags AND NOT clear) OR set.
    virtual void setFlags(u32 set, u32 clear) = 0;
    virtual void setFlags(u32 value) = 0;
    virtual u64 getMinSize() = 0;
    virtual void setMinSize(u64 size) = 0;
    // The record's own strings, null when empty. The setters store a ';'-separated list without
    // empty entries.
    virtual const wchar_t* getSkipPattern() = 0;
    virtual void setSkipPattern(const wchar_t* pattern) = 0;
    virtual const wchar_t* getCompressPattern() = 0;
    virtual void setCompressPattern(const wchar_t* pattern) = 0;
    // Every value but the two domain lists to its default.
    virtual void reset() = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

protected:
    ~ZtMailAttachData() override = default;
};

// Interface id 2122: the domain lists too. A kind above 3 answers null and changes nothing.
class ZtMailAttachData2 : public ZtMailAttachData {
public:
    virtual const wchar_t* getFilter(ZT_MAIL_FILTER kind) = 0;
    virtual void setFilter(ZT_MAIL_FILTER kind, const wchar_t* list) = 0;

protected:
    ~ZtMailAttachData2() override = default;
};
