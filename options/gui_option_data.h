// GUIOptionData: the desktop product's option set (api/zt_gui_option_data.h). It wraps a common
// set of the desktop type and answers the ids it does not own through it; around it come the
// desktop switches and values, the remembered folders, the mail-attachment, view and virus-scanner
// settings, and the option document `orbik` (version "7.0") with `orbikw`, `common`,
// `mail_attach`, `office`, `view` and `virus_scan`. The security policy attaches itself with
// setPolicy: its lock state then shows in the status words and setStatus passes lock bits on.
//
// The ids the set answers itself are rows (numberRows, textRows): the kind, which decides the
// status word and what setStatus does, the getter, the setter and the default; every other id
// goes to the common set.
//
// The set keeps the document it last loaded or saved, so that a save without flag 0x01 keeps the
// elements and attributes it does not know. Files are written 0600 through a temporary file and a
// rename. Scanner, mail and view settings are only stored here.
#pragma once

#include <optional>
#include <span>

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
    // What one of the set's own ids is: the kind decides the status word beyond "0x10 at default"
    // and what setStatus(id, set, clear) does with 0x10 in `set` (to the default) and 0x01 in
    // `set` and `clear` (on and off). The policy's lock bits are added to every status.
    enum class Kind : u8 {
        // Numbers, through getInt32 and setInt32.
        Flag,       // 0 or 1: 0x01 on; setStatus: the default
        Value,      // setStatus: the default
        WideValue,  // a 64-bit Value, reached only through getInt64 and setInt64
        // A bit of the mail-attachment flags: never 0x01; setStatus: 0x01 in `clear` clears the
        // bit, 0x01 in `set` sets it, then the default. Without mail settings nothing changes.
        AttachBit,
        InvertedAttachBit,  // as AttachBit, for an option that is on while its bit is clear
        // Texts, through getString and setString.
        Text,        // setStatus: the default
        AttachText,  // a Text of the mail settings: without them get and set throw 102 and
                     // setStatus changes nothing
        // A Text with 0x01 while the scanner is on; setting null switches it off; setStatus:
        // 0x01 in `clear` off, 0x01 in `set` on, then the default (empty and off).
        ScannerProgram,
        OfficeFilter,  // 0x01 while bit 0 of the office word is set, never 0x10; setStatus: the
                       // default
    };
    // The rows of the set's own ids.
    struct NumberRow {
        ZT_OPTION_ID id;
        Kind kind;
        // Nothing while the set does not hold the value (the office word without the office
        // product, the mail values without mail settings): it then reads 0 with status 0.
        std::optional<u64> (*get)(GUIOptionData&);
        void (*set)(GUIOptionData&, u64);
        u64 defaultValue;
    };
    struct TextRow {
        ZT_OPTION_ID id;
        Kind kind;
        const wchar_t* (*get)(GUIOptionData&);        // null when empty
        void (*set)(GUIOptionData&, const wchar_t*);  // null empties
        const wchar_t* defaultText;
    };
    static std::span<const NumberRow> numberRows();
    static std::span<const TextRow> textRows();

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
    // The rows and their accessors.
    struct Rows;

    u32 getOwnInt32(u32 id, u32* value);
    bool setOwnInt32(u32 id, u32 value);
    u32 getOwnString(u32 id, const wchar_t** value);
    bool setOwnString(u32 id, const wchar_t* value);
    bool resetOwn(u32 id, u32 set, u32 clear);
    // The value of a number row, written to `out`, and its status.
    template <class T>
    u32 answerNumber(const NumberRow& row, T* out);
    void resetNumber(const NumberRow& row, u32 set, u32 clear);
    void resetText(const TextRow& row, u32 set, u32 clear);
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
