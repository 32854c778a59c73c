// GUIOptionData: the desktop product's option set (api/zt_gui_option_data.h). It wraps a common
// set of the desktop type and answers the ids it does not own through it; around it come the
// desktop switches and values, the remembered folders, the mail-attachment, view and virus-scanner
// settings, and the option document `orbik` (version "7.0") with `orbikw`, `common`,
// `mail_attach`, `office`, `view` and `virus_scan`. The security policy attaches itself with
// setPolicy: its lock state then shows in the status words and setStatus passes lock bits on.
//
// The set keeps the document it last loaded or saved, so that a save without flag 0x01 keeps the
// elements and attributes it does not know. Files are written 0600 through a temporary file and a
// rename. Scanner, mail and view settings are only stored here.
#pragma once

#include "api/zt_gui_option_data.h"
#include "api/zt_policy_data.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"
#include "options/common_option_data.h"
#include "options/mail_attach_data.h"
#include "options/view_option_data.h"
#include "options/virus_scan_data.h"
#include "options/wrapped_option_set.h"

// "none" 0, "random" 1, "dod5220" 3, "nsa" 2: the `file_wipe` attribute of `orbikw`.
extern const NAME_CODE tblFileWipe[];
// "prompt" 0, "require" 1, "noprompt" 2: the `temp_delete` attribute of `orbikw`.
extern const NAME_CODE tblTempDelete[];

class GUIOptionData
    : public WrappedOptionSet<GUIOptionData, ZtObjectImpl<ZtGUIOptionData, ZtPersistMemory>> {
    friend class WrappedOptionSet;

public:
    static constexpr u32 kDefaultFlags = 0x2101;
    static constexpr u32 kDefaultOffice = 235;
    static constexpr u64 kProductOffice = 0x10000;
    static constexpr const wchar_t* kDefaultOfficeFilter =
        L"*.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv";
    static constexpr const wchar_t* kDefaultCertExpire = L"15,7,1";

    // Null session: 104.
    static ZtPtr<GUIOptionData> create(ZtSession* session, u32 productId, u64 productFlags);
    GUIOptionData(ZtSession* session, u32 productId, u64 productFlags);
    ~GUIOptionData() override;

    ZtObject* getInterface(u32 id) override;

    u32 getInt32(u32 id, u32* value) override;
    u32 getInt64(u32 id, u64* value) override;
    u32 setInt64(u32 id, u64 value) override;
    u32 getString(u32 id, const wchar_t** value) override;
    u32 setStatus(u32 id, u32 set, u32 clear) override;

    // Every desktop value, the common set and the side settings to their defaults; the dirty
    // flag and the policy stay.
    void reset() override;

    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) override;
    u32 load(const wchar_t* path, u32 flags) override;
    bool save(const wchar_t* path, u32 flags) override;
    u32 getPathMode(ZT_PATH_TYPE type) override;
    void setPathMode(ZT_PATH_TYPE type, u32 mode) override;
    const wchar_t* getPath(ZT_PATH_TYPE type) override;
    void setPath(ZT_PATH_TYPE type, const wchar_t* path) override;
    bool isDirty() override;

    // The memory form (sizeMax, load and save of a buffer) is WrappedOptionSet's, over `orbik`.
    using WrappedOptionSet::load;
    using WrappedOptionSet::save;

    // With `whole`, `element` is a document and `orbik` below it (or below its XML declaration)
    // is read; false, after the reset, when it has none. Otherwise the elements are read directly
    // below `element`. Null element: 104.
    bool loadXML(ZtXMLElement* element, bool whole, u32 flags);
    // With `whole`, writes `orbik` (found or added) with its version; otherwise writes directly
    // below `element`. Elements are found or added; what the set does not know stays.
    void saveXML(ZtXMLElement* element, bool whole, u32 flags);

    // Called by the policy that is applied to the set (null detaches it).
    void setPolicy(ZtPolicyData3* policy) { policy_ = policy; }
    ZtPolicyData3* getPolicy() const noexcept { return policy_.get(); }
    MailAttachData* getMailAttach() const noexcept { return mail_.get(); }
    ViewOptionData* getView() const noexcept { return view_.get(); }
    VirusScanData& getVirusScan() noexcept { return scan_; }

private:
    struct Folder {
        ZtString path;
        u32 mode = 2;
    };

    u32 getOwnInt32(u32 id, u32* value);
    bool setOwnInt32(u32 id, u32 value);
    u32 getOwnString(u32 id, const wchar_t** value);
    bool setOwnString(u32 id, const wchar_t* value);
    bool resetOwn(u32 id, u32 set, u32 clear);
    u32 withLock(u32 id, u32 status);
    MailAttachData& mail();
    Folder* folder(ZT_PATH_TYPE type);

    u16 showLog_ = 0;
    ZtString certExpire_;
    u32 flags_ = kDefaultFlags;
    u32 fileWipe_ = 0;
    u16 recentLength_ = 10;
    u16 tempDelete_ = 0;
    ZtString tempPath_;
    Folder folders_[6];  // by ZT_PATH_TYPE; index 4 is unused
    u32 office_ = kDefaultOffice;
    ZtString officeFilter_;
    ZtPtr<MailAttachData> mail_;
    ZtPtr<ViewOptionData> view_;
    VirusScanData scan_;
    ZtPtr<ZtPolicyData3> policy_;
};
