/*
 * Decodes the data of single ZIP extra fields into small structs and encodes three of them (NTFS
 * times, Unix, AES) back to bytes. Each parse tests its length before it reads, so unsigned
 * subtractions such as length minus offset cannot wrap. Variable parts, Unicode text, hashes and
 * recipient entries are not copied: the structs point into the caller's buffer, which must outlive
 * them. For AES recipients, parse only marks out the entry list, and copyHashes walks and checks
 * it afterwards.
 */
#include "zip/zip_extra_layouts.h"

#include <zlib.h>

#include <cstring>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "zip/extra_field.h"

bool ZipNtfsExtra::parse(const u8* data, u32 length) {
    if (!data || length < 4) return false;
    u32 remaining = length - 4;
    const u8* p = data + 4;
    u16 tag;
    u32 size;
    while (const u8* value = ztParseExtraField(p, tag, size, remaining, ZT_EXTRA_WIDTH_HEADER)) {
        // The first attribute that matches both tests wins; a tag 1 of another size is stepped
        // over like a foreign tag.
        if (tag == 1 && size == 24) {
            modify = ztGetLE64(value);
            access = ztGetLE64(value + 8);
            create = ztGetLE64(value + 16);
            return true;
        }
        remaining -= size;
        p = value + size;
    }
    return false;
}

// The old data must stay readable after the allocation, since its attributes are copied only then.
void ZipNtfsExtra::build(ZtBuffer& out, const u8* old, u32 oldLength, u64 modify, u64 access,
                         u64 create) {
    u8 reserved[4] = {0, 0, 0, 0};
    const u8* attributes = nullptr;
    u32 attributesLength = 0;
    if (old && oldLength >= 4) {
        std::memcpy(reserved, old, 4);
        attributes = old + 4;
        attributesLength = oldLength - 4;
    }
    const u32 kept = ztGetExtraFieldSize(attributes, 1, attributesLength, ZT_EXTRA_WIDTH_HEADER);
    // The last 28 bytes are the new tag 1: tag, size, three times. With 12 bytes kept, the total
    // is 44 and tag 1 starts at offset 16.
    const u32 total = 4 + kept + 4 + 24;
    out.allocate(total, false);
    u8* p = out.bytes();
    std::memcpy(p, reserved, 4);
    ztCopyExtraField(p + 4, attributes, 1, kept, attributesLength, ZT_EXTRA_WIDTH_HEADER);
    p += 4 + kept;
    ztPutLE16(p, 1);
    ztPutLE16(p + 2, 24);
    ztPutLE64(p + 4, modify);
    ztPutLE64(p + 12, access);
    ztPutLE64(p + 20, create);
}

bool ZipUnixExtra::parse(const u8* data, u32 length) {
    if (!data || length < kFixed) return false;
    access = ztGetLE32(data);
    modify = ztGetLE32(data + 4);
    user = ztGetLE16(data + 8);
    group = ztGetLE16(data + 10);
    variableLength = length - kFixed;
    // A field of exactly 12 bytes gives a null pointer, not one to the end of the data.
    variable = variableLength ? data + kFixed : nullptr;
    return true;
}

void ZipUnixExtra::build(ZtBuffer& out, u32 access, u32 modify, u16 user, u16 group,
                         const u8* variable, u32 variableLength) {
    out.allocate(kFixed + variableLength, false);
    u8* p = out.bytes();
    ztPutLE32(p, access);
    ztPutLE32(p + 4, modify);
    ztPutLE16(p + 8, user);
    ztPutLE16(p + 10, group);
    if (variableLength) std::memcpy(p + kFixed, variable, variableLength);
}

// Use a fresh object: the has flags are set here but never cleared.
bool ZipExtendedTimeExtra::parse(const u8* data, u32 length) {
    if (!data || length < 1) return false;
    flags = data[0];
    u32 at = 1;
    auto take = [&](u8 bit, bool& has, u32& value) {
        // The offset moves only when a time is taken. Flags 0x7 with 5 bytes of data yield the
        // modification time and leave nothing for the other two, whose has flags stay false.
        if ((flags & bit) && length - at >= 4) {
            value = ztGetLE32(data + at);
            has = true;
            at += 4;
        }
    };
    take(0x1, hasModify, modify);
    take(0x2, hasAccess, access);
    take(0x4, hasCreate, create);
    return true;
}

bool ZipInfoZipOwner::parse(u16 id, const u8* data, u32 length) {
    if (!data) return false;
    switch (id) {
        case ZT_ZIP_EXTRA_INFOZIP_UNIX1:
            if (length < 12) return false;
            user = ztGetLE16(data + 8);
            group = ztGetLE16(data + 10);
            return true;
        case ZT_ZIP_EXTRA_INFOZIP_UNIX2:
            if (length < 4) return false;
            user = ztGetLE16(data);
            group = ztGetLE16(data + 2);
            return true;
        case ZT_ZIP_EXTRA_INFOZIP_UNIX3: {
            // version, then (size, value) for the user and the group; ids wider than 32 bits do
            // not fit the status record and make the field unusable.
            if (length < 1 || data[0] != 1) return false;
            u32 at = 1;
            // Both ids are collected first, so a bad group id leaves the user field untouched.
            u64 values[2];
            for (u64& value : values) {
                if (length - at < 1) return false;
                const u32 size = data[at++];
                if (size == 0 || size > 8 || length - at < size) return false;
                value = 0;
                // Little-endian, read from the top byte down: E8 03 gives 0x03, then 0x03E8, which
                // is 1000. An 8-byte id passes if its upper four bytes are zero.
                for (u32 i = size; i-- > 0;) value = (value << 8) | data[at + i];
                if (value > 0xFFFFFFFFu) return false;
                at += size;
            }
            user = static_cast<u32>(values[0]);
            group = static_cast<u32>(values[1]);
            return true;
        }
        default: return false;
    }
}

// The checksum ties the text to the header bytes it was made for; a mismatch means those bytes
// differ now. A null raw needs a rawLength of 0. The text has no terminator, so textLength bounds
// it.
bool ZipUnicodeExtra::parse(const u8* data, u32 length, const u8* raw, u32 rawLength) {
    if (!data || length < 6 || data[0] != 1) return false;
    const u32 expected = ztGetLE32(data + 1);
    const u32 actual =
        static_cast<u32>(::crc32(0, raw ? raw : reinterpret_cast<const u8*>(""), rawLength));
    if (expected != actual) return false;
    text = data + 5;
    textLength = length - 5;
    return true;
}

// Vendor, version and strength are stored unjudged; isAE2 and bits interpret them.
bool ZipAesExtra::parse(const u8* data, u32 length) {
    if (!data || length != kLength) return false;
    vendorVersion = ztGetLE16(data);
    vendorId = ztGetLE16(data + 2);
    strength = data[4];
    method = ztGetLE16(data + 5);
    return true;
}

void ZipAesExtra::build(u8* out, u16 vendorVersion, u32 bits, u16 method) {
    // Checked before the first write, so a throw leaves the output untouched.
    if ((vendorVersion != 1 && vendorVersion != 2) || (bits != 128 && bits != 192 && bits != 256)) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ztPutLE16(out, vendorVersion);
    out[2] = 'A';
    out[3] = 'E';
    // Inverse of bits(): 128 gives 1, 192 gives 2, 256 gives 3.
    out[4] = static_cast<u8>(bits / 64 - 1);
    ztPutLE16(out + 5, method);
}

bool ZipStrongEncryptionExtra::parse(const u8* data, u32 length) {
    if (!data || length < 8) return false;
    format = ztGetLE16(data);
    if (format > 2) return false;
    algorithm = ztGetLE16(data + 2);
    bits = ztGetLE16(data + 4);
    flags = ztGetLE16(data + 6);
    return true;
}

// Takes the same field data as parse, from its first byte, and does not test the format itself.
// The earlier results are reset first, but a false for a field of 12 to 15 bytes still leaves the
// count set.
bool ZipStrongEncryptionExtra::parseRecipients(const u8* data, u32 length) {
    recipientCount = 0;
    hashAlgorithm = hashSize = 0;
    hashes = nullptr;
    if (!data || length < 12) return false;
    recipientCount = ztGetLE32(data + 8);
    if (recipientCount == 0) return true;
    if (length < 16) return false;
    hashAlgorithm = ztGetLE16(data + 12);
    hashSize = ztGetLE16(data + 14);
    // Multiplied in 64 bits, because a count of 0x10000000 with 16-byte hashes would wrap to 0 in
    // 32 bits and pass. Two 20-byte hashes need a field of at least 56 bytes.
    if (u64(recipientCount) * hashSize <= length - 16) hashes = data + 16;
    return true;
}

bool ZipAesRecipientsExtra::parse(const u8* data, u32 length) {
    if (!data || length < 8) return false;
    version = ztGetLE16(data);
    if (version != 1 && version != 2) return false;
    count = data[7];
    entries = data + 8;
    entriesLength = length - 8;
    return true;
}

u32 ZipAesRecipientsExtra::copyHashes(u8* out) const {
    u32 at = 0;
    u32 copied = 0;
    while (copied < count) {
        if (entriesLength - at < 2) break;
        const u32 entry = ztGetLE16(entries + at);
        if (entry < kHashSize || entriesLength - at - 2 < entry) break;
        std::memcpy(out + copied * kHashSize, entries + at + 2, kHashSize);
        // Input and output advance differently: an entry of 24 bytes moves the input by 26 and the
        // output by 20. The entry was checked against the bytes left, so the offset never passes
        // entriesLength.
        at += 2 + entry;
        ++copied;
    }
    return copied;
}
