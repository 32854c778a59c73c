/*
 * Answers questions about an archive entry that is still to be written, and takes edits to it,
 * working on a status, an option set and a flag word held in memory. When the data link leads to
 * an entry of another archive, setOptions looks through it to decide what the recorded options
 * must keep from that entry. The signer calls join two lists under one numbering and work out the
 * boundary anew on each call. The recorded option flags decide whether the first list takes part,
 * so recording new options can change what a signer index means.
 */
#include "archive/delay_archive_item.h"

#include "api/zt_certificate.h"
#include "api/zt_item_collection.h"
#include "api/zt_zip_archive_item.h"
#include "crypto/crypto_provider.h"
#include "engine/base_archive_item.h"

namespace {
constexpr u16 kAuthSign = 0x2;  // authentication bit: the entry is to be signed
}  // namespace

ZtPtr<DelayArchiveItem> DelayArchiveItem::create(const ZtStat& stat) {
    ZtPtr<DelayArchiveItem> item(ztNew<DelayArchiveItem>());
    item->stat_ = stat;
    return item;
}

// ztDelayArchiveItemOf casts the answer back through ZtArchiveItemUpdate, so the entry's own ids
// must be answered through that same base. Ids of the data link get null while no link is set.
ZtObject* DelayArchiveItem::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_ITEM:
        case ZT_IID_ARCHIVE_ITEM_UPDATE:
        case ZT_CID_DELAY_ARCHIVE_ITEM:
        // The signer face is a part of this object: callers dynamic_cast the answer.
        case ZT_IID_SIGNATURE_LIST: return static_cast<ZtArchiveItemUpdate*>(this);
        case ZT_IID_ITEM_OPTIONS: return options_.getInterface(id);
        case ZT_IID_DATA_LINK:
        case ZT_IID_DATA_LINK2:
        case ZT_CID_DATA_LINK_ARCHIVE:
        case ZT_CID_DATA_LINK_FILE:
        case ZT_CID_DATA_LINK_MONIKER:
        case 127:
        case ZT_CID_DATA_LINK_EX: return link_ ? link_->getInterface(id) : nullptr;
        default: return nullptr;
    }
}

ZtArchiveRootFolder* DelayArchiveItem::getArchive() { return ztArchiveItemGetArchive(this); }

bool DelayArchiveItem::getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) {
    return ztArchiveItemGetFullName(this, out, relativeTo, clear);
}

const wchar_t* DelayArchiveItem::getComment() {
    // The usage bit decides, not the text: without it the answer is null even if the status holds
    // a string.
    return (stat_.getUsageMask() & ZtStat::USE_COMMENT) ? stat_.getComment().c_str() : nullptr;
}

void DelayArchiveItem::setComment(const wchar_t* comment) {
    if (comment) {
        stat_.setComment(comment);
    } else {
        stat_.setComment(L"");
        // Cleared after the text is set, so that getComment answers null whatever setting the text
        // did to the bit.
        stat_.setUsageMask(0, ZtStat::USE_COMMENT);
    }
}

ZT_COMPRESS_METHOD DelayArchiveItem::getCompressMethodID() {
    return options_.getCompressMethodID(nullptr, nullptr);
}

const wchar_t* DelayArchiveItem::getCompressMethodName(ZtString& out, u32) {
    u16 level = 0;
    ZT_COMPRESS_METHOD method = options_.getCompressMethodID(&level, nullptr);
    out = ZtCompressMethod::getName(method);
    if (method == ZT_COMPRESS_DEFLATE || method == ZT_COMPRESS_DEFLATE64) {
        switch (level) {
            case 9: out.append(L'X'); break;
            case 2: out.append(L'F'); break;
            case 1: out.append(L'S'); break;
            default: out.append(L'N'); break;
        }
    }
    return out.c_str();
}

ZtDate DelayArchiveItem::getDate(ZT_DATE_TYPE type) {
    ZtDate date;
    stat_.getDate(date, type);
    return date;
}

ZT_ENCRYPT_METHOD DelayArchiveItem::getEncryptMethod(u32* keyLength, u32* flags) {
    return options_.getEncryptMethod(keyLength, flags);
}

const wchar_t* DelayArchiveItem::getEncryptMethodName(ZtString& out, u32) {
    u32 keyLength = 0;
    ZT_ENCRYPT_METHOD method = options_.getEncryptMethod(&keyLength, nullptr);
    if (method == 0) {
        out = ZtString();
        return out.c_str();
    }
    return ztGetCryptoMethodName(out, method, keyLength);
}

u32 DelayArchiveItem::getFlags() {
    // The four bits are worked out afresh, so values stored there through setFlags do not show.
    // Stored flags of 0x302 on a file whose options only compress give 0x002, then 0x102; on a
    // folder they stay 0x002.
    u32 flags = flags_ & ~0xF00u;
    if (flags_ & ZT_ITEM_FOLDER) return flags;
    if (options_.getCompressMethodID(nullptr, nullptr) != 0) flags |= ZT_ITEM_COMPRESSED;
    if (options_.getEncryptMethod(nullptr, nullptr) != 0) flags |= ZT_ITEM_ENCRYPTED;
    if (options_.getAuthMethod() & 3) flags |= ZT_ITEM_SIGNED;
    if (options_.getContentType() == ZT_CONTENT_TEXT) flags |= ZT_ITEM_TEXT;
    return flags;
}

void DelayArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    st.setUsageMask(0);
    st.copy(stat_);
    if (flags & ZT_STAT_FULL_NAME) {
        // The full name is written straight into the name string of st, so the usage bit for the
        // name has to be set by hand afterwards.
        getFullName(st.getName(), relativeTo, true);
        st.setUsageMask(ZtStat::USE_NAME, 0);
    }
}

u32 DelayArchiveItem::getUsageMask() {
    u32 mask = 0xA0063;
    if (getLinkType() == ZT_DATA_LINK_MONIKER) {
        // The methods of an entry in a named archive are known only once it is opened.
        const u16 of = options_.getOptionFlags();
        mask = 0x63;
        if (of & ZT_IOPT_TAKE_ENCRYPTION) mask |= ZT_ITEM_USE_ENCRYPT_METHOD;
        if (of & ZT_IOPT_TAKE_COMPRESSION) mask |= ZT_ITEM_USE_METHOD;
    }
    // A date whose time value is 0 counts as not set, and its bit is left out.
    if (getDate(ZT_DATE_ACCESS).getStdTime64() != 0) mask |= ZtStat::USE_ACCESS_DATE;
    if (getDate(ZT_DATE_CREATE).getStdTime64() != 0) mask |= ZtStat::USE_CREATE_DATE;
    if (getDate(ZT_DATE_MODIFY).getStdTime64() != 0) mask |= ZtStat::USE_MODIFY_DATE;
    return mask;
}

void DelayArchiveItem::setCompressMethodID(ZT_COMPRESS_METHOD method) {
    options_.setCompressMethod(method, 0, 0);
}

void DelayArchiveItem::setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) {
    options_.setEncryptMethod(method, keyLength, flags);
}

u32 DelayArchiveItem::getLinkType() { return link_ ? link_->getType() : 0; }

ZtArchiveItem* DelayArchiveItem::sourceEntry() {
    return link_ ? ztGetInterface<ZtArchiveItem>(link_.get(), ZT_IID_ARCHIVE_ITEM) : nullptr;
}

// Works in a fixed order: signers are merged into the caller's options, which are thereby changed,
// then the options are recorded, and the later steps adjust only the recorded copy. The merge has
// to come first because it reads the signers from the options the entry still has.
void DelayArchiveItem::setOptions(ZtItemOptions* options) {
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u16 of = options->getOptionFlags();
    const bool reconcile = (options->getAuthMethod() & kAuthSign) &&
                           (of & ZT_IOPT_RECONCILE_SIGNERS) && (of & ZT_IOPT_COUNT_SIGNATURES);
    if (reconcile) {
        // Signers the entry has now and the new options lack join the new options, so that
        // replacing the options never drops a signature the entry was to get.
        const u32 present = getSignatureCount();
        for (u32 i = 0; i < present; ++i) {
            u16 hash = 0;
            ZtPtr<ZtCertificate> certificate = getSignature(i, &hash, nullptr);
            if (!certificate) continue;
            bool known = false;
            // Counted again for every signer, so one added in an earlier round is found and not
            // added twice.
            const u32 count = options->getSignatureCount();
            for (u32 j = 0; j < count && !known; ++j) {
                u16 otherHash = 0;
                ZtPtr<ZtCertificate> other = options->getSignature(j, &otherHash, nullptr);
                // Certificate and hash must both match. The same certificate with another hash is
                // a separate signer and is added beside the first.
                known = otherHash == hash && other && certificate->isEqual(other.get());
            }
            if (!known) options->addSignature(certificate.get(), hash, nullptr, 0);
        }
    }

    ZtArchiveItem* source = sourceEntry();
    options_.record(options);
    if (source && !(of & ZT_IOPT_TAKE_ENCRYPTION)) {
        // The entry is copied as it is stored: it keeps the encryption it has.
        u32 keyLength = 0, flags = 0;
        ZT_ENCRYPT_METHOD method = source->getEncryptMethod(&keyLength, &flags);
        try {
            options_.setEncryptMethod(method, keyLength, flags);
        } catch (const ZtException&) {
            // A key length the options do not know for the method: the method is what counts.
            try {
                options_.setEncryptMethod(method, 0, flags);
            } catch (const ZtException&) {
            }
        }
    }
    // A method of the source format's own (7z's, RAR's: 255) is none a writer can write: such an
    // entry is written from its data, compressed as the options say.
    const bool keepsMethod = source && !(of & ZT_IOPT_TAKE_COMPRESSION) &&
                             source->getCompressMethodID() != ZT_COMPRESS_END;
    // The source's method wins over the profile. Without a kept method the profile chooses, and
    // without a profile the recorded method stands.
    if (keepsMethod) {
        options_.setCompressMethod(source->getCompressMethodID(), 0, 0);
    } else if (ZtPtr<ZtCompressProfile> profile = options->getCompressProfile()) {
        options_.setCompressMethod(profile->getCompressMethod());
    }

    ZtZipArchiveItem* zip = source ? ztZipArchiveItemOf(source) : nullptr;
    if (zip && (of & ZT_IOPT_RECONCILE_SIGNERS) && (of & ZT_IOPT_COUNT_SIGNATURES)) {
        // Signers that already signed the source entry are not asked to sign it again. After a
        // removal the next signer moves into the same index, so the index advances only past a
        // signer that stays.
        u32 i = 0;
        // With signers A, B and C, of which A and B have signed, index 0 removes A, then B, then
        // meets C and moves to 1, where the count, now 1, ends the loop. Signers of the ZIP entry
        // that the merge copied into the options drop out here too.
        while (i < options_.getSignatureCount()) {
            u16 hash = 0;
            ZtPtr<ZtCertificate> certificate = options_.getSignature(i, &hash, nullptr);
            if (certificate && isSignedBy(zip, certificate.get(), hash)) {
                options_.removeSignature(i);
            } else {
                ++i;
            }
        }
    }
}

// Call it after setOptions: the profile is asked here about this particular file, and a later
// setOptions would put its general choice in place of that answer.
void DelayArchiveItem::setFileOptions(ZtItemOptions* options, const ZtStat& stat, u32) {
    if (!options) return;
    if (!stat.isFolder()) {
        if (ZtPtr<ZtCompressProfile> profile = options->getCompressProfile()) {
            options_.setCompressMethod(profile->getCompressMethod(stat));
        }
    }
    const u16 actions = options->getSaveActions();
    if (actions == 0) return;
    if ((actions & ZT_SAVE_ACTION_DELETE) ||
        ((actions & ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED) && (flags_ & ZT_ITEM_ENCRYPTED))) {
        // Only a mark. The threaded save takes it off again, unless it is saving a copy, when the
        // entry could not be written.
        flags_ |= ZT_ITEM_DELETE_SOURCE;
    }
}

// ---- Signer list --------------------------------------------------------------------------------

ZtZipArchiveItem* DelayArchiveItem::getCurrentSignatureList() {
    // Null here means that no ZIP signatures count, and the signer calls below then use the
    // options' list alone, from index 0.
    if (!(options_.getOptionFlags() & ZT_IOPT_COUNT_SIGNATURES) || !link_) return nullptr;
    return ztZipArchiveItemOf(link_.get());
}

u32 DelayArchiveItem::getCurrentSignatureCount() {
    ZtZipArchiveItem* zip = getCurrentSignatureList();
    return zip ? zip->getSignatureCount() : 0;
}

bool DelayArchiveItem::isSignedBy(ZtZipArchiveItem* entry, ZtCertificate* certificate,
                                  u16 hashAlg) {
    const u32 count = entry->getSignatureCount();
    for (u32 i = 0; i < count; ++i) {
        u16 hash = 0;
        ZtPtr<ZtCertificate> signer = entry->getSignature(i, &hash, nullptr);
        if (hash != hashAlg) continue;
        // A null certificate matches any signer with the given hash.
        if (!certificate || (signer && certificate->isEqual(signer.get()))) return true;
    }
    return false;
}

u32 DelayArchiveItem::addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data,
                                   u32 length) {
    const u32 s = getCurrentSignatureCount();
    // New signers go to the options, and their answer is shifted into the joint numbering: with 2
    // ZIP signatures an answer of 1 becomes 3, which getSignature turns back into 1.
    return s + options_.addSignature(certificate, hashAlg, data, length);
}

u32 DelayArchiveItem::getSignatureCount() {
    return getCurrentSignatureCount() + options_.getSignatureCount();
}

ZtPtr<ZtCertificate> DelayArchiveItem::getSignature(u32 index, u16* hashAlg, u16* flags) {
    ZtZipArchiveItem* zip = getCurrentSignatureList();
    const u32 s = zip ? zip->getSignatureCount() : 0;
    // Testing this range first keeps the unsigned subtraction below from wrapping, and zip is not
    // used when it is null, since s is then 0.
    if (index < s) return zip->getSignature(index, hashAlg, flags);
    // With 2 ZIP signatures and 3 signers in the options, indexes 2 to 4 reach the options' 0 to
    // 2, and 5 is refused.
    if (index - s >= options_.getSignatureCount()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return options_.getSignature(index - s, hashAlg, flags);
}

void DelayArchiveItem::removeSignature(u32 index) {
    ZtZipArchiveItem* zip = getCurrentSignatureList();
    const u32 s = zip ? zip->getSignatureCount() : 0;
    if (index < s) {
        // This changes the source entry behind the link itself, and the signers after it move down
        // by one index.
        zip->removeSignature(index);
        return;
    }
    if (index - s >= options_.getSignatureCount()) throw ZtException(ZT_E_BAD_ARGUMENT);
    options_.removeSignature(index - s);
}

void DelayArchiveItem::clearSignatureList() {
    // ZIP signatures that the option flags do not count are left as they are.
    if (ZtZipArchiveItem* zip = getCurrentSignatureList()) zip->clearSignatureList();
    options_.clearSignatureList();
}
