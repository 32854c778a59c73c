/*
 * Holds a certificate's issuer and serial as raw bytes, stores them as a record and compares them
 * with another pair. The record has a long form with 32-bit lengths behind two totals, and a
 * compact form with 16-bit lengths and no totals. load and save walk the fields in the same order,
 * issuer then serial, through a shared cursor and count of bytes left, so a change to one side
 * must be made in the other.
 */
#include "certificates/certificate_id.h"

#include <cstring>

#include "core/zt_exception.h"

namespace {

void checkForm(u32 form) {
    if (form != CertificateID::FORM_LONG && form != CertificateID::FORM_COMPACT)
        throw ZtException(ZT_E_BAD_ARGUMENT);
}

void copyInto(ZtBuffer& field, const void* data, u32 length) {
    if (!data || length == 0)
        field.release();
    else
        field.assign(data, length);
}

// One length-prefixed field: the length in 16 (compact) or 32 (long) bits, then the bytes.
const u8* loadField(const u8* p, u32& left, bool compact, ZtBuffer& field) {
    u32 length = 0;
    if (compact) {
        u16 shortLength = 0;
        p = ztLoadVerifyUINT16(p, left, shortLength);
        length = shortLength;
    } else {
        p = ztLoadVerifyUINT32(p, left, length);
    }
    // Checked before the copy, so a length prefix that claims more than the record still holds is
    // refused and not read past its end.
    if (length > left) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length != 0) field.assign(p, length);
    left -= length;
    return p + length;
}

u8* saveField(u8* p, u32& left, bool compact, const ZtBuffer& field) {
    if (compact) {
        // The cast would cut a longer length, 65536 to 0 for instance; save rules that out before
        // it writes anything.
        p = ztSaveUINT16(p, left, static_cast<u16>(field.getLength()));
    } else {
        p = ztSaveUINT32(p, left, field.getLength());
    }
    return ztSaveBytes(p, left, field.getData(), field.getLength());
}

}  // namespace

u32 CertificateID::sizeMax(u32 form) const {
    checkForm(form);
    // With a 100-byte issuer and a 9-byte serial, the compact form takes 109 + 4 = 113 bytes and
    // the long form 109 + 16 = 125: two totals and two lengths of 4 bytes each.
    const u32 fields = issuer_.getLength() + serial_.getLength();
    return form == FORM_COMPACT ? fields + 4 : fields + 16;
}

void CertificateID::setIssuer(const void* data, u32 length) { copyInto(issuer_, data, length); }

void CertificateID::setSerial(const void* data, u32 length) { copyInto(serial_, data, length); }

u32 CertificateID::load(const void* record, u32 size, u32 form) {
    ztPersistCheckLoad(record, size);
    checkForm(form);
    const bool compact = form == FORM_COMPACT;
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    if (!compact) {
        u32 total = 0;
        p = ztLoadVerifyUINT32(p, left, total);  // both totals are redundant: the fields say it
        p = ztLoadVerifyUINT32(p, left, total);
    }
    p = loadField(p, left, compact, issuer_);
    loadField(p, left, compact, serial_);
    // The count of bytes used, which may be less than size; bytes after the serial are left to the
    // caller.
    return size - left;
}

u32 CertificateID::save(void* out, u32 size, u32 form) const {
    const u32 needed = sizeMax(form);
    ztPersistCheckSave(out, size, needed);
    const bool compact = form == FORM_COMPACT;
    if (compact && (issuer_.getLength() > 0xFFFF || serial_.getLength() > 0xFFFF))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    if (!compact) {
        // Each total leaves out 4 of the record's bytes: 109 bytes of fields give 121 in a record
        // of 125.
        const u32 total = issuer_.getLength() + serial_.getLength() + 12;
        p = ztSaveUINT32(p, left, total);
        p = ztSaveUINT32(p, left, total);
    }
    p = saveField(p, left, compact, issuer_);
    saveField(p, left, compact, serial_);
    return needed;
}

// An empty issuer or serial never matches, not even another empty one.
bool CertificateID::isEqual(const u8* issuer, u32 issuerLength, const u8* serial,
                            u32 serialLength) const {
    if (!issuer || issuerLength == 0 || issuerLength != issuer_.getLength() ||
        std::memcmp(issuer, issuer_.getData(), issuerLength) != 0) {
        return false;
    }
    if (!serial || serialLength == 0) return false;
    const u32 held = serial_.getLength();
    // Serials lie least significant byte first: a given 34 92 matches a held 34 92 00, since 0x92
    // has its top bit set, but 34 12 does not match 34 12 00. The reverse, a held serial shorter
    // than the given one, is no match.
    if (held == serialLength) return std::memcmp(serial, serial_.getData(), held) == 0;
    // The given serial may lack the sign byte that follows a most significant byte >= 0x80.
    return held == serialLength + 1 && (serial[serialLength - 1] & 0x80) &&
           serial_.bytes()[serialLength] == 0 &&
           std::memcmp(serial, serial_.getData(), serialLength) == 0;
}
