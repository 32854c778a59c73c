// The caller's callbacks that an archive context carries through a job: progress (and its extended
// face that receives security objects), passwords, item filtering, split-archive volumes and the
// locator of already open archives. Every engine part reaches them through the context only.
//
// Answers are u32: 0 means go on and 4 means cancel everywhere (the reporter then throws
// ZtException 4); other answers are passed back to the asker, whose meaning they are.
#pragma once

#include "api/zt_password_listener.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

struct ZtStat;
class ZtBuffer;
class ZtArchiveRootFolder;
class ZtArchiveItem;
class ZtArchiveContext;
class ZtCertificateStore;
enum ZT_ARCHIVE_TYPE : u32;

// Progress phases. Extraction adds ZT_PROGRESS_EXTRACT_FLAG to phases 12 and 13 when its flags ask
// for it; the OpenPGP reader reports each packet as ZT_PROGRESS_PGP_PACKET + tag.
enum ZT_PROGRESS : u32 {
    ZT_PROGRESS_READ_SOURCE = 1,
    ZT_PROGRESS_COMPRESS = 2,
    ZT_PROGRESS_COPY = 3,
    ZT_PROGRESS_ENCRYPT = 4,
    ZT_PROGRESS_EXTRACT = 5,
    ZT_PROGRESS_STORE = 6,
    ZT_PROGRESS_WIPE_FILE = 7,
    ZT_PROGRESS_ADD_FILE = 8,
    ZT_PROGRESS_ADD_ITEM = 9,
    ZT_PROGRESS_LOAD_DIRECTORY = 10,
    ZT_PROGRESS_WRITE_CENTRAL = 11,
    ZT_PROGRESS_EXTRACT_SET = 12,
    ZT_PROGRESS_EXTRACT_ITEM = 13,
    ZT_PROGRESS_SAVE = 14,
    ZT_PROGRESS_SAVE_ITEM = 15,
    ZT_PROGRESS_DELETE_SOURCES = 16,
    ZT_PROGRESS_CLEAR_ARCHIVE_ATTRIBUTE = 17,
    ZT_PROGRESS_VERIFY_CRC = 18,
    ZT_PROGRESS_SIGNATURE = 20,
    ZT_PROGRESS_SIGNATURE_STATUS = 21,
    ZT_PROGRESS_SIGNER_STATUS = 22,
    ZT_PROGRESS_VERSION_NEEDED = 23,
    ZT_PROGRESS_WIPE_FOLDER = 24,
    ZT_PROGRESS_ITEM_LEFT_OUT = 26,
    ZT_PROGRESS_COPY_STORED = 27,
    ZT_PROGRESS_ENTRY_REFUSED = 28,
    ZT_PROGRESS_SIGN_CENTRAL = 29,
    ZT_PROGRESS_SIGN = 30,
    ZT_PROGRESS_SOURCE_NOT_DELETED = 31,
    ZT_PROGRESS_RECIPIENT = 33,
    ZT_PROGRESS_LINK_TARGET_MISSING = 39,
    ZT_PROGRESS_SEARCH = 40,
    ZT_PROGRESS_EXTRACT_TOTAL = 42,
    ZT_PROGRESS_TIMESTAMP_REQUEST = 44,
    ZT_PROGRESS_EVIDENCE_RECORD = 45,
    ZT_PROGRESS_TIMESTAMP = 46,
    ZT_PROGRESS_TIMESTAMP_STATUS = 47,
    ZT_PROGRESS_TIMESTAMP_SIGNER_STATUS = 48,
    ZT_PROGRESS_AUTHENTICATION = 50,
    ZT_PROGRESS_SECURITY_INFORMATION = 51,
    ZT_PROGRESS_PGP_PACKET = 0x100,
    ZT_PROGRESS_EXTRACT_FLAG = 0x10000,
};

// Results that listeners and reporters exchange besides the error codes.
inline constexpr u32 ZT_ANSWER_CONTINUE = 0;
inline constexpr u32 ZT_ANSWER_CANCEL = 4;
// End result of a step ended by an exception that is not a ZtException.
inline constexpr u32 ZT_RESULT_FOREIGN_EXCEPTION = 109;

class ZtProgressListener : public ZtObject {
public:
    // `root` and `item` may be null; `text` may be null.
    virtual u32 onProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                                const wchar_t* text, u64 total) = 0;
    virtual u32 onProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                           const wchar_t* text, u64 done, u64 total) = 0;
    virtual u32 onProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                              const wchar_t* text, u32 result) = 0;
};

// Asked of each progress listener with getInterface(ZT_IID_PROGRESS_LISTENER_EX). The engine calls
// only onSetObject, which lends the listener `object` for the duration of the call (interface ids
// 75 OpenPGP packet, 78 encryption information, 79 authentication information).
inline constexpr u32 ZT_IID_PROGRESS_LISTENER_EX = 74;
class ZtProgressListenerEx : public ZtObject {
public:
    virtual u32 onProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                                const wchar_t* text, u64 total) = 0;
    virtual u32 onProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                           const wchar_t* text, u64 done, u64 total) = 0;
    virtual u32 onProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                              const wchar_t* text, u32 result) = 0;
    virtual u32 onSetObject(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                            u32 interfaceId, ZtObject* object) = 0;
};

// Password requests (ZtPasswordListener::onNeedPassword).
enum ZT_PASSWORD_REQUEST : u32 {
    ZT_PASSWORD_DECRYPT_ITEM = 1,
    ZT_PASSWORD_ENCRYPT = 2,
    ZT_PASSWORD_OPEN_ARCHIVE = 0x11,
    ZT_PASSWORD_PRIVATE_KEY = 0x201,  // the passphrase of a private key (PKCS#12, key store)
};

// The password listener's answers (ZtPasswordListener::onNeedPassword). A listener may answer
// another value: it declines as well, and each asker says what a decline means to it.
enum class ZtPasswordAnswer : u32 {
    OK = 0,        // the buffer holds the passphrase (and the recipients are set)
    SKIP = 1,      // skip this item
    SKIP_ALL = 2,  // skip this item and every later one
    CANCEL = 4,    // cancel the job
};

class ZtItemFilterListener : public ZtObject {
public:
    enum FILTER_ACTION : u32 {
        FILTER_ADD = 0,      // searching on disk or adding to an archive
        FILTER_EXTRACT = 1,  // about to extract
    };
    // 0 take it, 4 cancel, anything else skip.
    virtual u32 onFilterItem(ZtArchiveRootFolder* root, const wchar_t* name, ZtStat& status,
                             FILTER_ACTION action) = 0;
    // An item of the same name exists. 0 with an empty newName replaces it, 0 with a newName takes
    // that name instead, 17 renames to the next free numbered name, 4 cancels, other skips.
    virtual u32 onReplaceItem(ZtArchiveRootFolder* root, const wchar_t* name,
                              const ZtStat& existing, const ZtStat& incoming, FILTER_ACTION action,
                              ZtString& newName) = 0;
};

// The split and spanned set listener. The volume questions have answers that refuse by default,
// so a listener that only finds segments never lets a volume be overwritten or wiped.
class ZtSplitArchiveListener : public ZtObject {
public:
    enum : u32 { MODE_READ = 0, MODE_WRITE = 1 };
    // Reasons of onVolumeProblem.
    enum : u32 {
        VOLUME_FULL = 0,
        VOLUME_HOLDS_PREVIOUS = 1,  // the volume in the drive still holds the previous segment
        VOLUME_NOT_WRITABLE = 2,
        VOLUME_LABEL_UNREADABLE = 3,
        VOLUME_WIPE_FAILED = 5,
    };
    // What onConfirmRemove asks about.
    enum : u32 {
        REMOVE_FILE = 1,  // `path` is a file of a segment's name that this write did not make
        WIPE_VOLUME = 2,  // every file of the volume mounted at `path` is to be wiped
    };
    // A segment is missing (reading) or a new volume is needed (writing). 0: try again in `folder`
    // (which the listener may change); 4 cancel; other gives up.
    virtual u32 onNeedSegment(u32 segment, u32 mode, const wchar_t* fileName, ZtString& folder) = 0;
    // The volume in the drive cannot take the next segment of a spanned set. The answer counts
    // only for VOLUME_LABEL_UNREADABLE: 0 takes the volume anyway, anything else refuses it.
    virtual u32 onVolumeProblem(u32 reason) {
        (void)reason;
        return 1;
    }
    // The volume belongs to another spanned set (its label is `label`): 0 lets it be overwritten,
    // anything else refuses it. Setting `answerForAll` stops the question for later volumes.
    virtual u32 onOverwriteVolume(const wchar_t* label, bool& answerForAll) {
        (void)label;
        (void)answerForAll;
        return 1;
    }
    // Asked before anything that this write did not create is removed (`what` says which, see
    // above): 0 allows it, anything else refuses, and then nothing is removed.
    virtual u32 onConfirmRemove(u32 what, const wchar_t* path) {
        (void)what;
        (void)path;
        return 1;
    }
};

class ZtArchiveLocator : public ZtObject {
public:
    // An already open archive for `name`, or null.
    virtual ZtPtr<ZtObject> locateArchive(ZtArchiveContext* context, const wchar_t* name,
                                          ZT_ARCHIVE_TYPE type) = 0;
};
