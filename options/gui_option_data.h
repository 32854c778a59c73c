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

// "none" 0, "random" 1, "dod5220" 3, "nsa" 2: the `file_wipe` attribute of `orbikw`.
extern const NAME_CODE tblFileWipe[];
// "prompt" 0, "require" 1, "noprompt" 2: the `temp_delete` attribute of `orbikw`.
extern const NAME_CODE tblTempDelete[];

class GUIOptionData : public ZtObjectImpl<ZtGUIOptionData, ZtPersistMemory> {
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
    u32 setInt32(u32 id, u32 value) override;
    u32 getInt64(u32 id, u64* value) override;
    u32 setInt64(u32 id, u64 value) override;
    u32 getString(u32 id, const wchar_t** value) override;
    u32 setString(u32 id, const wchar_t* value) override;
    u32 getObject(u32 id, void** value) override;
    u32 setObject(u32 id, void* value) override;
    u32 setStatus(u32 id, u32 set, u32 clear) override;

    void addFilter(ZtItemFilter* filter, u32 usage) override;
    ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) override;
    u32 getFilterCount(u32 usage) override;
    ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) override;
    void removeFilter(ZtItemFilter* filter, u32 usage) override;
    void addCompressProfile(ZtCompressProfile* profile) override;
    ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) override;
    u32 getCompressProfileCount() override;
    ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) override;
    void removeCompressProfile(ZtCompressProfile* profile) override;
    ZtPtr<ZtCompressProfile> getDefaultCompressProfile() override;
    void setDefaultCompressProfile(ZtCompressProfile* profile) override;
    // Every desktop value, the common set and the side settings to their defaults; the dirty
    // flag and the policy stay.
    void reset() override;
    u32 getProductID() override { return productId_; }
    u64 getProductFlags() override { return productFlags_; }
    bool isCreateOptionEnabled(u32 what) override;
    void verifyCertificates() override;

    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) override;
    u32 load(const wchar_t* path, u32 flags) override;
    bool save(const wchar_t* path, u32 flags) override;
    u32 getPathMode(ZT_PATH_TYPE type) override;
    void setPathMode(ZT_PATH_TYPE type, u32 mode) override;
    const wchar_t* getPath(ZT_PATH_TYPE type) override;
    void setPath(ZT_PATH_TYPE type, const wchar_t* path) override;
    bool isDirty() override;
    void setDirty(bool dirty) override { dirty_ = dirty; }

    // The document as XML text. sizeMax and save write the set into the kept document first (a
    // fresh one with flag 0x01); without a document they answer 0. load keeps the parsed
    // document and answers `size` when it held `orbik`; text that does not parse answers 0 and
    // changes nothing. Null data or size 0: 104.
    u32 sizeMax(u32 flags) const override;
    u32 load(const void* data, u32 size, u32 flags) override;
    u32 save(void* buffer, u32 size, u32 flags) const override;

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
    CommonOptionData* getCommon() const noexcept { return common_.get(); }
    MailAttachData* getMailAttach() const noexcept { return mail_.get(); }
    ViewOptionData* getView() const noexcept { return view_.get(); }
    VirusScanData& getVirusScan() noexcept { return scan_; }
    ZtXMLElement* getDocument() const noexcept { return document_.get(); }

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
    CommonOptionData& common();
    Folder* folder(ZT_PATH_TYPE type);
    // Writes the set into the kept document (a fresh one with flag 0x01) and answers its text
    // size with the terminator; 0 without a document.
    u32 writeMemory(void* buffer, u32 size, u32 flags);

    bool dirty_ = false;
    u32 productId_;
    u64 productFlags_;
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
    ZtPtr<CommonOptionData> common_;
    ZtPtr<MailAttachData> mail_;
    ZtPtr<ViewOptionData> view_;
    VirusScanData scan_;
    ZtPtr<ZtPolicyData3> policy_;
    ZtPtr<ZtXMLElement> document_;
};
