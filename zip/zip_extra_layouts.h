// The byte layouts of the individual ZIP extra fields the ZIP item reads or writes: NTFS times,
// the Unix field 0x000D, the Info-ZIP time and owner fields (including the 0x7875 form Debian's zip
// writes), the Unicode path and comment fields, the AES field 0x9901, the strong-encryption header
// and the AES recipient list. Each parse takes a field's data and its length and checks every
// offset against that length; a field too short for its layout answers false and is skipped by the
// caller, never read past. The ZIP item (its dates, owners, links, encryption method and
// recipients), the record tests and the fuzz target use them.
#pragma once

#include "api/zt_algorithm_ids.h"
#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Extra field ids the ZIP code knows by name.
enum ZT_ZIP_EXTRA_ID : u16 {
    ZT_ZIP_EXTRA_ZIP64 = 0x0001,
    ZT_ZIP_EXTRA_NTFS = 0x000A,
    ZT_ZIP_EXTRA_UNIX = 0x000D,
    ZT_ZIP_EXTRA_FINDER_INFO = 0x0010,
    ZT_ZIP_EXTRA_CERT_STORE = 0x0014,
    ZT_ZIP_EXTRA_SIGNATURE = 0x0015,
    ZT_ZIP_EXTRA_CENTRAL_SIGNER = 0x0016,
    ZT_ZIP_EXTRA_STRONG_ENCRYPTION = 0x0017,
    ZT_ZIP_EXTRA_RECIPIENTS = 0x0019,
    ZT_ZIP_EXTRA_SIGNATURE_0020 = 0x0020,
    ZT_ZIP_EXTRA_AES_RECIPIENTS = 0x0021,
    ZT_ZIP_EXTRA_EXT_TIME = 0x5455,       // Info-ZIP extended timestamp "UT"
    ZT_ZIP_EXTRA_INFOZIP_UNIX1 = 0x5855,  // Info-ZIP Unix, first form "UX"
    ZT_ZIP_EXTRA_INFOZIP_UNIX2 = 0x7855,  // Info-ZIP Unix owner, second form "Ux"
    ZT_ZIP_EXTRA_INFOZIP_UNIX3 = 0x7875,  // Info-ZIP Unix owner, any-size form "ux"
    ZT_ZIP_EXTRA_UNICODE_COMMENT = 0x6375,
    ZT_ZIP_EXTRA_UNICODE_PATH = 0x7075,
    ZT_ZIP_EXTRA_AES = 0x9901,
};

// 0x000A: a reserved word, then tagged attributes; tag 1 of exactly 24 bytes holds three FILETIME
// values (100-ns ticks since 1601).
struct ZipNtfsExtra {
    // Finds tag 1 of size 24; false when there is none (other tags or sizes do not count).
    bool parse(const u8* data, u32 length);
    // Builds the field's data with tag 1 holding the three times. The reserved word and the other
    // attributes of `old` (the present field's data, or null) are kept; tag 1 goes to the end.
    static void build(ZtBuffer& out, const u8* old, u32 oldLength, u64 modify, u64 access,
                      u64 create);

    u64 modify = 0;
    u64 access = 0;
    u64 create = 0;
};

// 0x000D: access and modification time (u32 seconds), u16 user and group, then a variable part
// (a device's major and minor, or a link's target).
struct ZipUnixExtra {
    static constexpr u32 kFixed = 12;
    bool parse(const u8* data, u32 length);
    // Builds the field's data.
    static void build(ZtBuffer& out, u32 access, u32 modify, u16 user, u16 group,
                      const u8* variable, u32 variableLength);

    u32 access = 0;
    u32 modify = 0;
    u16 user = 0;
    u16 group = 0;
    const u8* variable = nullptr;  // points into the parsed data
    u32 variableLength = 0;
};

// 0x5455: a flags byte, then the u32 times whose flag bit is set, as far as the data reaches
// (central copies usually hold only the modification time whatever the flags say).
struct ZipExtendedTimeExtra {
    bool parse(const u8* data, u32 length);

    u8 flags = 0;
    bool hasModify = false, hasAccess = false, hasCreate = false;
    u32 modify = 0, access = 0, create = 0;
};

// The Info-ZIP owner fields: 0x5855 (times, then u16 user and group when 12 bytes are there),
// 0x7855 (u16 user and group in the local copy; the central copy is empty) and 0x7875 (version 1,
// then a sized user id and a sized group id of up to 8 bytes each).
struct ZipInfoZipOwner {
    // Parses the field `id` (one of the three); false when it carries no ids.
    bool parse(u16 id, const u8* data, u32 length);

    u32 user = 0;
    u32 group = 0;
};

// 0x7075 and 0x6375: version 1, the CRC-32 of the header's own name (comment) bytes, then UTF-8.
struct ZipUnicodeExtra {
    // True when the field is usable for `raw` (the header's bytes): at least 6 bytes, version 1
    // and a matching CRC-32; `text` then points at the UTF-8 bytes.
    bool parse(const u8* data, u32 length, const u8* raw, u32 rawLength);

    const u8* text = nullptr;
    u32 textLength = 0;
};

// 0x9901: the AES field of method 99, 7 bytes.
struct ZipAesExtra {
    static constexpr u32 kLength = 7;
    // Only a field of exactly 7 bytes counts.
    bool parse(const u8* data, u32 length);
    // Writes the 7 bytes: vendor version (1 AE-1, 2 AE-2), "AE", the strength of `bits` (128,
    // 192 or 256; any other length throws 104) and the method of the data under the AES layer.
    static void build(u8* out, u16 vendorVersion, u32 bits, u16 method);
    bool isAE2() const { return vendorVersion == 2 && vendorId == 0x4541; }
    // Key bits for the strength byte: 128, 192, 256, or 0 for an unknown strength.
    u32 bits() const { return strength >= 1 && strength <= 3 ? 64 + 64 * strength : 0; }

    u16 vendorVersion = 0;
    u16 vendorId = 0;  // "AE" as a little-endian word
    u8 strength = 0;
    u16 method = 0;
};

// 0x0017: the strong-encryption header as the ZIP item reads it.
struct ZipStrongEncryptionExtra {
    // False for fewer than 8 bytes or a format above 2 (the item turns that into 1102).
    bool parse(const u8* data, u32 length);
    // The recipient part of a format-2 field: count, and with a count the hash id and size and
    // the hashes when the field holds them all. False when the field is too short for the values
    // (12 bytes, 16 with a count).
    bool parseRecipients(const u8* data, u32 length);

    u16 format = 0;
    u16 algorithm = 0;
    u16 bits = 0;
    u16 flags = 0;
    u32 recipientCount = 0;
    u16 hashAlgorithm = 0;
    u16 hashSize = 0;
    const u8* hashes = nullptr;  // count x hash size bytes, or null when not all are there
};

// 0x0021: the recipients of an AES item: u16 version (1 or 2) at 0, the count byte at 7, then one
// entry per recipient (u16 length L, L bytes whose first 20 are the SHA-1 of the certificate).
struct ZipAesRecipientsExtra {
    static constexpr u16 kHashAlgorithm = ZT_HASH_SHA1;
    static constexpr u16 kHashSize = 20;
    // False when the field is shorter than 8 bytes or its version is not 1 or 2.
    bool parse(const u8* data, u32 length);
    // Copies the first 20 bytes of each entry in order to `out` (room for count x 20) until an
    // entry's length word does not fit or its length is below 20; returns the entries copied.
    u32 copyHashes(u8* out) const;

    u16 version = 0;
    u8 count = 0;
    const u8* entries = nullptr;
    u32 entriesLength = 0;
};
