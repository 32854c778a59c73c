// The desktop product's option set (interface id 2026): the common set's operations by option id,
// the desktop's own switches and values, five remembered folders, the dirty flag, turning the
// settings into archive and item options, and the option file. The desktop application takes the
// set its policy holds or, without a policy, makes one with ztCreateGUIOptionData(session, 0, 0).
// The concrete set also answers ZtPersistMemory (35): its document as XML text.
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "api/zt_session.h"

// Which remembered folder getPath and setPath address.
enum ZT_PATH_TYPE : u32 {
    ZT_PATH_EXTRACT = 0,
    ZT_PATH_ADD = 1,
    ZT_PATH_OPEN = 2,
    ZT_PATH_SAVE = 3,
    ZT_PATH_NONE = 4,  // no folder
    ZT_PATH_SAVE_SECURE = 5,
};

// Answers of ZtGUIOptionData::load (and of the command-line set's).
inline constexpr u32 ZT_OPTION_LOAD_OK = 0;
inline constexpr u32 ZT_OPTION_LOAD_NOT_LOADED = 5;
inline constexpr u32 ZT_OPTION_LOAD_FAILED = 109;

// Interface id 2026.
class ZtGUIOptionData : public ZtCommonOptionData {
public:
    // Flags as for the common set's initOptions; 0x04 also applies the mail-attachment settings.
    virtual void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) = 0;
    // ZT_OPTION_LOAD_*. Flags as for loadXML. Null path: 104.
    virtual u32 load(const wchar_t* path, u32 flags) = 0;
    // Flags bit 0x01: a fresh document (what the set does not know is dropped). Null path: 104.
    virtual bool save(const wchar_t* path, u32 flags) = 0;
    // 2 (and null) for ZT_PATH_NONE and values above 5; the setters throw 104 for them.
    virtual u32 getPathMode(ZT_PATH_TYPE type) = 0;
    virtual void setPathMode(ZT_PATH_TYPE type, u32 mode) = 0;
    virtual const wchar_t* getPath(ZT_PATH_TYPE type) = 0;
    virtual void setPath(ZT_PATH_TYPE type, const wchar_t* path) = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

protected:
    ~ZtGUIOptionData() override = default;
};

// A desktop set in its reset state. Null session: 104.
ZtPtr<ZtGUIOptionData> ztCreateGUIOptionData(ZtSession* session, u32 productId, u64 productFlags);
