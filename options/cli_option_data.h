// CLIOptionData: the command-line product's option set (api/zt_cli_option_data.h). It wraps a
// common set of the command-line type and answers the ids it does not own through it; around it
// come the listing, display, logging and SNMP settings, two warning sets, the numbered string
// lists, and the FTP, mail and virus-scan settings. Its document is `orbik` (version "8.1") with
// `orbikc` and, beside it, `common`, `ftp_connect`, `mail_connect` and `virus_scan`.
//
// The ids the set answers itself are rows (numberRows, textRows, listRows): the kind, which
// decides the status word and what setStatus does, how the value is reached and the default;
// every other id goes to the common set.
//
// The set keeps the document it last loaded or saved, so that a save without flag 0x01 keeps the
// elements and attributes it does not know. Files are written 0600 through a temporary file and a
// rename; passwords are never written.
//
// A policy applied to the set (setPolicy) is only kept and handed out through getInterface
// 2022, 2029 and 2030; the command-line product checks its locks itself.
#pragma once

#include <span>
#include <vector>

#include "api/zt_cli_option_data.h"
#include "api/zt_policy_data.h"
#include "core/zt_persist.h"
#include "options/common_option_data.h"
#include "options/connect_data.h"
#include "options/virus_scan_data.h"
#include "options/wrapped_option_set.h"

// The `view` and `sort` attributes of `orbikc` ("-" before a sort key: descending, 0x8000).
extern const NAME_CODE tblView[];
extern const NAME_CODE tblSort[];

class CLIOptionData
    : public WrappedOptionSet<CLIOptionData,
                              ZtObjectImpl<ZtCLIOptionData, ZtCLIWarnData, ZtPersistMemory>> {
    friend class WrappedOptionSet;

public:
    // What one of the set's own ids is: the kind decides the status word beyond "0x10 at default"
    // and what setStatus(id, set, clear) does with 0x10 in `set` (to the default) and 0x01 in
    // `set` and `clear` (on and off).
    enum class Kind : u8 {
        // Numbers, through getInt32 and setInt32.
        Flag,   // 0 or 1: 0x01 on; setStatus: the default
        Value,  // setStatus: the default
        // A Value with 0x01 while encoding is on; setStatus: the default, which also switches
        // encoding off, then 0x01 in `clear` off and 0x01 in `set` on.
        EncodeType,
        // Texts, through getString and setString: the set's own text, never null.
        Text,        // 0x10 without text; setStatus: the default releases the text
        NamedText,   // 0x01 with text, 0x10 without; setStatus as Text
        SilentText,  // status always 0; setStatus as Text
        Community,   // 0x01 with text, else 0; setStatus: the default text
        Header,      // 0x01 while the header is on, never 0x10; setStatus as Text, then the
                     // header switched as EncodeType switches encoding
        // 0x10 without text, 0x01 while the scanner is on; setting null switches it off;
        // setStatus as Header, for the scanner.
        ScannerProgram,
        // String lists, through ZtOptionStringList.
        List,          // items compared with regard to case; setStatus not handled
        CaseFreeList,  // items compared without regard to case; setStatus not handled
        SingleItem,    // one text, compared without regard to case; setStatus not handled
        AddressList,   // as List; setStatus: the default empties it
    };
    // The rows of the set's own ids.
    struct NumberRow {
        ZT_OPTION_ID id;
        Kind kind;
        u64 (*get)(CLIOptionData&);
        void (*set)(CLIOptionData&, u64);
        u64 defaultValue;
    };
    struct TextRow {
        ZT_OPTION_ID id;
        Kind kind;
        ZtString& (*field)(CLIOptionData&);
        // What setting the text also changes (null: nothing); `value` as given to setString.
        void (*stored)(CLIOptionData&, const wchar_t* value);
        const wchar_t* defaultText;  // null: none (the text is released)
    };
    struct ListRow {
        ZT_OPTION_ID id;
        Kind kind;
        std::vector<ZtString>* (*items)(CLIOptionData&);  // null for SingleItem
        const char* element;  // its children of `orbikc`; null: not saved there
    };
    static std::span<const NumberRow> numberRows();
    static std::span<const TextRow> textRows();
    // In the order their elements are written.
    static std::span<const ListRow> listRows();

    static constexpr u32 kDefaultFlags = 0x2;
    static constexpr u32 kDefaultDisplayMask = 0xFFED;
    static constexpr u32 kDefaultEncodeType = 11;
    static constexpr u32 kDefaultPriority = 20;
    static constexpr u32 kDefaultTimeout = 30;
    static constexpr u32 kDefaultSnmpPort = 162;
    static constexpr const wchar_t* kDefaultCommunity = L"mondra";
    // The most items one string list takes from a document.
    static constexpr size_t kMaxListItems = 4096;

    // Null session: 104.
    static ZtPtr<CLIOptionData> create(ZtSession* session, u32 productId, u64 productFlags);
    CLIOptionData(ZtSession* session, u32 productId, u64 productFlags);
    ~CLIOptionData() override;

    ZtObject* getInterface(u32 id) override;

    u32 getInt32(u32 id, u32* value) override;
    u32 getInt64(u32 id, u64* value) override;
    u32 setInt64(u32 id, u64 value) override;
    u32 getString(u32 id, const wchar_t** value) override;
    u32 setStatus(u32 id, u32 set, u32 clear) override;

    void reset() override;

    void getEmbedArchiveTypes(u32& process, u32& noProcess) override;
    void setEmbedArchiveTypes(u32 process, u32 noProcess) override;
    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) override;
    u32 load(const wchar_t* path, u32 flags) override;
    u32 save(const wchar_t* path, u32 flags) override;
    bool isDirty() override;
    wchar_t getChar(u16 which) override;
    void setChar(u16 which, wchar_t c) override;

    u32 getStringCount(u32 list, u32* count) override;
    u32 getStringItem(u32 list, u32 index, const wchar_t** text) override;
    u32 addStringItem(u32 list, const wchar_t* text) override;
    u32 removeStringItem(u32 list, const wchar_t* text) override;
    u32 clearStringList(u32 list) override;

    bool getWarning(u8 set, u32 number) override;
    void setWarning(u8 set, u32 number, bool on) override;
    u32 getWarningText(u8 set, ZtString& out) override;
    void setWarningText(u8 set, const wchar_t* text) override;
    void clearWarnings(u8 set) override;

    // The memory form (sizeMax, load and save of a buffer) is WrappedOptionSet's, over `orbik`.
    using WrappedOptionSet::load;
    using WrappedOptionSet::save;

    // With `root`, `element` is a document and `orbik` below it is read (false, after the
    // reset, without one). Null element: 104.
    bool loadXML(ZtXMLElement* element, bool root, u32 flags);
    // Flags bit 0x10 writes only `file_wipe` of `orbikc` (and leaves its lists alone).
    void saveXML(ZtXMLElement* element, bool root, u32 flags);

    FtpConnectData& getFtp() noexcept { return ftp_; }
    MailConnectData& getMail() noexcept { return mail_; }
    VirusScanData& getVirusScan() noexcept { return scan_; }
    void setPolicy(ZtPolicyData3* policy) { policy_ = policy; }
    ZtPolicyData3* getPolicy() const noexcept { return policy_.get(); }

private:
    struct Warnings {
        u64 bits[2] = {0, 0};
    };

    // The rows and their accessors.
    struct Rows;

    u32 getOwnInt32(u32 id, u32* value);
    bool setOwnInt32(u32 id, u32 value);
    u32 getOwnString(u32 id, const wchar_t** value);
    bool setOwnString(u32 id, const wchar_t* value);
    bool resetOwn(u32 id, u32 set, u32 clear);
    // The switch of the kinds that have one (its word and bit), or null.
    u32* switchOf(Kind kind, u32& bit);
    Warnings& warnings(u8 set);

    u32 commentMask_ = 0;
    u32 displayMask_ = kDefaultDisplayMask;
    u32 embedProcess_ = 0;
    u32 encodeType_ = kDefaultEncodeType;
    u32 embedNoProcess_ = 0;
    u32 fileWipe_ = 0;
    u32 flags_ = kDefaultFlags;
    ZtString header_;
    u32 more_ = 0;
    ZtString owner_;
    std::vector<ZtString> recipients_;
    std::vector<ZtString> recipientsPgp_;
    u32 sort_ = 0;
    ZtString tempPath_;
    u32 timeout_ = kDefaultTimeout;
    std::vector<ZtString> verifySigners_;
    std::vector<ZtString> verifySignersPgp_;
    u32 view_ = 0;
    u32 listChar_ = '@';
    u32 optionChar_ = '-';
    u32 priority_ = kDefaultPriority;
    ZtString sponsorAdd_;
    std::vector<ZtString> sponsorsExtract_;
    u32 logTargets_ = 1;
    u32 errorLogTargets_ = 2;
    ZtString logFile_;
    ZtString errorLogFile_;
    u32 logFlags_ = 0;
    ZtString snmpServer_;
    u32 snmpPort_ = kDefaultSnmpPort;
    ZtString snmpCommunity_;
    ZtString auditLog_;
    Warnings warnings_[2];
    FtpConnectData ftp_;
    MailConnectData mail_;
    VirusScanData scan_;
    ZtPtr<ZtPolicyData3> policy_;
};
