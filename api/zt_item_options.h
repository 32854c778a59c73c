// ZtItemOptions: the settings applied to each item that an operation adds or extracts:
// compression (or a profile that picks it per item), encryption and signing, end-of-line
// translation, kept attributes and dates, how names and paths are stored, what extraction does
// with existing targets, and the recipients of certificate encryption. The desktop job and the
// option layer make one with ztCreateItemOptions; adding, the update archive and extraction take
// it, and every writer and reader makes its own when given none. ItemOptions (class id 145) is the
// full implementation; the update archive keeps a compact per-item form (DelayItemOptions) behind
// the same interface.
//
// Interface id 25; answers 35 and 44 with its record and signer faces.
#pragma once

#include "api/stream_factories.h"
#include "api/zt_archive_type.h"
#include "api/zt_certificate_store.h"
#include "api/zt_compress_profile.h"
#include "api/zt_content_type.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_name_conventions.h"
#include "api/zt_signature_list.h"
#include "core/compress_method.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_types.h"

// What extraction does with a target that exists.
enum ZT_OVERWRITE : u32 {
    ZT_OVERWRITE_NEVER = 0,
    ZT_OVERWRITE_NEVER2 = 1,   // the same as 0
    ZT_OVERWRITE_ALWAYS2 = 2,  // the same as 3
    ZT_OVERWRITE_ALWAYS = 3,
    ZT_OVERWRITE_ASK = 4,     // the item-filter listener decides
    ZT_OVERWRITE_NUMBER = 6,  // the new file gets a numbered name
};

// Which items extraction takes.
enum ZT_PROCESS_MODE : u32 {
    ZT_PROCESS_ALL = 0,
    ZT_PROCESS_EXISTING = 1,  // only items whose target exists
    ZT_PROCESS_NEWER = 2,     // only items that are new or newer than their target
};

// Option flag bits (the default 3 is the first two).
inline constexpr u16 ZT_IOPT_REAL_FOLDERS = 0x0001;      // adding: folders become real entries
inline constexpr u16 ZT_IOPT_FULL_STATUS = 0x0002;       // extracting: full status of items
inline constexpr u16 ZT_IOPT_LOWER_CASE = 0x0004;        // names lower-cased
inline constexpr u16 ZT_IOPT_UPPER_CASE = 0x0008;        // names upper-cased (when 0x4 is clear)
inline constexpr u16 ZT_IOPT_FOLLOW_LINKS = 0x0010;      // symbolic links are followed
inline constexpr u16 ZT_IOPT_HARD_LINKS = 0x0020;        // hard links looked for / followed
inline constexpr u16 ZT_IOPT_RESTORE_OWNER = 0x0040;     // extracting: user id restored
inline constexpr u16 ZT_IOPT_RESTORE_GROUP = 0x0080;     // extracting: group id restored
inline constexpr u16 ZT_IOPT_SPECIAL_DATA = 0x0200;      // data of FIFOs, devices and sockets
inline constexpr u16 ZT_IOPT_COUNT_SIGNATURES = 0x0800;  // count a source entry's signatures
inline constexpr u16 ZT_IOPT_TAKE_ENCRYPTION = 0x1000;   // re-encrypt entries of other archives
inline constexpr u16 ZT_IOPT_TAKE_COMPRESSION = 0x2000;  // re-compress entries of other archives
inline constexpr u16 ZT_IOPT_RECONCILE_SIGNERS = 0x4000;

// Save actions: what happens to a source file once the archive is saved.
inline constexpr u16 ZT_SAVE_ACTION_DELETE = 2;
inline constexpr u16 ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED = 4;

// Setters validate: a value outside a setting's range throws 104 and changes nothing.
class ZtItemOptions : public ZtObject, public ZtSignatureList, public ZtPersistMemory {
public:
    virtual u16 getAuthMethod() const = 0;
    virtual void setAuthMethod(u16 method) = 0;  // low 8 bits kept
    // An item's attributes become (attributes AND mask) OR add.
    virtual u32 getAttributeMask() const = 0;
    virtual void setAttributeMask(u32 mask) = 0;
    virtual const ZtCompressMethod& getCompressMethod() const = 0;
    // Out-pointers may be null.
    virtual ZT_COMPRESS_METHOD getCompressMethodID(u16* level, u16* options) const = 0;
    // Normalised as ZtCompressMethod::setMethod does.
    virtual void setCompressMethod(ZT_COMPRESS_METHOD method, u16 level, u16 options) = 0;
    virtual void setCompressMethod(const ZtCompressMethod& method) = 0;
    // A new reference, or null.
    virtual ZtPtr<ZtCompressProfile> getCompressProfile() const = 0;
    virtual void setCompressProfile(ZtCompressProfile* profile) = 0;
    virtual ZT_CONTENT_TYPE getContentType() const = 0;
    virtual void setContentType(ZT_CONTENT_TYPE type) = 0;  // above 2: 104
    virtual ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) const = 0;
    // The key length follows the method (AE-1/AE-2 take 0, 128, 192 or 256 from the caller, RC2
    // and RC4 0, 40, 64 or 128); flags 0 with a method become 0x4101. Anything else: 104.
    virtual void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) = 0;
    virtual ZT_EOL getEOLMode() const = 0;
    virtual void setEOLMode(ZT_EOL mode) = 0;  // above 10: 104
    virtual ZT_NAME_CONVERT getNameConvert() const = 0;
    virtual void setNameConvert(ZT_NAME_CONVERT mode) = 0;  // above 2: 104
    virtual u16 getOptionFlags() const = 0;
    virtual void setOptionFlags(u16 flags) = 0;
    virtual ZT_OVERWRITE getOverwrite() const = 0;
    virtual void setOverwrite(ZT_OVERWRITE mode) = 0;  // 0 to 4 and 6; else 104
    virtual ZT_PROCESS_MODE getProcessMode() const = 0;
    virtual void setProcessMode(ZT_PROCESS_MODE mode) = 0;  // above 2: 104
    virtual u16 getSaveActions() const = 0;
    virtual void setSaveActions(u16 actions) = 0;  // low 8 bits kept
    // Kept dates: 0x1 access, 0x2 modification, 0x4 creation.
    virtual u16 getTimeMask() const = 0;
    virtual void setTimeMask(u16 mask) = 0;  // low 8 bits kept
    virtual ZT_PATH_STORE getPathStorage() const = 0;
    virtual void setPathStorage(ZT_PATH_STORE storage) = 0;  // above 3: 104
    // Empty when none is set; otherwise absolute and ending in '/'.
    virtual const wchar_t* getRelativePath() const = 0;
    // Null clears it; otherwise made absolute, '/' appended.
    virtual void setRelativePath(const wchar_t* path) = 0;
    // The store of certificates each item is encrypted to (a new reference), or null.
    virtual ZtPtr<ZtCertificateStore> getRecipientList() const = 0;
    virtual void setRecipientList(ZtCertificateStore* store) = 0;
    // Adds to the recipient store with the store's `add` mode `flags`. Null certificate 104; no
    // recipient store set 103.
    virtual void addRecipient(ZtCertificate* certificate, u32 flags) = 0;
    // Every setting to its default; the compression method by archive type.
    virtual void reset(ZT_ARCHIVE_TYPE type) = 0;
    virtual u32 getAttributeAdd() const = 0;
    virtual void setAttributeAdd(u32 add) = 0;
};

// New options with the defaults of `type`, holding one reference; 101 when out of memory, 102
// without the process-wide file system.
ZtPtr<ZtItemOptions> ztCreateItemOptions(ZT_ARCHIVE_TYPE type);
