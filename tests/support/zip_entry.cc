/*
 * Reads one entry out of a ZIP archive held in a string, and builds small archives field by field.
 * zipEntry goes from the end record to the central directory, and from the matching record there
 * to the local header and its data. The two builders write the same structures in file order:
 * local part, central directory, end record. Both directions share the little-endian helpers le
 * and put, and offsets count from the start of the string.
 */
#include "zip_entry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

namespace cvtest {

namespace {

// Starts at the highest byte, so each shift makes room for the next lower one: bytes 34 12 (hex)
// give 0x1234. at() throws std::out_of_range when a field lies beyond a truncated archive.
uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
    return v;
}

// Appends the lowest byte first, so put(s, 0x1234, 2) adds 34 12 (hex). Bits above the field's
// width are dropped.
void put(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

ZipEntry zipEntry(const std::string& zip, const std::string& name) {
    ZipEntry e;
    size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        ADD_FAILURE() << "no end record";
        return e;
    }
    size_t count = le(zip, eocd + 10, 2);
    size_t at = le(zip, eocd + 16, 4);
    for (size_t i = 0; i < count; i++) {
        // A record without the central signature ends the walk, and the entry is then reported as
        // not found.
        if (le(zip, at, 4) != 0x02014B50) break;
        size_t nameLen = le(zip, at + 28, 2), extraLen = le(zip, at + 30, 2),
               commentLen = le(zip, at + 32, 2);
        std::string entryName = zip.substr(at + 46, nameLen);
        // An empty name takes the first entry of the directory.
        if (name.empty() || entryName == name) {
            e.name = entryName;
            e.flags = static_cast<uint16_t>(le(zip, at + 8, 2));
            e.method = static_cast<uint16_t>(le(zip, at + 10, 2));
            e.dosDateTime = le(zip, at + 12, 4);
            e.crc = le(zip, at + 16, 4);
            e.compressedSize = le(zip, at + 20, 4);
            e.size = le(zip, at + 24, 4);
            e.extra = zip.substr(at + 46 + nameLen, extraLen);
            size_t local = le(zip, at + 42, 4);
            // The local header has its own name and extra lengths, and its extra field may differ
            // in length from the central one, so both are read again here. With the header at 0, a
            // 5-byte name and no extra field, the data starts at 35.
            size_t dataAt = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
            e.data = zip.substr(dataAt, e.compressedSize);
            return e;
        }
        at += 46 + nameLen + extraLen + commentLen;
    }
    ADD_FAILURE() << "entry not found: " << name;
    return e;
}

std::string zipWithEntry(const std::string& name, uint16_t method, const std::string& raw,
                         const std::string& plain, int flagsGiven, const std::string& extra,
                         int64_t crcGiven) {
    // The 64-bit parameter leaves room for a negative "compute it" value beside all 32-bit
    // checksums, so a test can also store one that does not match the data.
    uint32_t crc =
        crcGiven >= 0 ? static_cast<uint32_t>(crcGiven)
                      : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()),
                                                    static_cast<uInt>(plain.size())));
    // The field holds the ZIP version times ten: 10 stands for 1.0 and 63 for 6.3.
    uint16_t version = (method == 0 || method == 1 || method == 6) ? 10
                       : method == 12                              ? 46
                       : method == 99                              ? 51
                                                                   : 63;
    // LZMA data carries the end-of-stream marker (flag bit 1).
    uint16_t flags = method == 14 ? 0x2 : 0;
    // Given flags replace the default entirely, so a caller passing them for method 14 must
    // include 0x2 itself to keep the marker bit.
    if (flagsGiven >= 0) flags = static_cast<uint16_t>(flagsGiven);
    std::string z;
    put(z, 0x04034B50, 4);
    put(z, version, 2);
    put(z, flags, 2);
    put(z, method, 2);
    put(z, kZipEntryDosDateTime, 4);  // a fixed DOS date and time
    put(z, crc, 4);
    put(z, raw.size(), 4);
    put(z, plain.size(), 4);
    put(z, name.size(), 2);
    put(z, extra.size(), 2);
    z += name;
    z += extra;
    z += raw;
    // Flag bit 3 announces a data descriptor behind the data. The local header above holds the
    // same checksum and sizes even then.
    if (flags & 0x0008) {
        put(z, 0x08074B50, 4);
        put(z, crc, 4);
        put(z, raw.size(), 4);
        put(z, plain.size(), 4);
    }
    // Taken after the optional descriptor, because the end record must point at the first byte of
    // the directory.
    size_t central = z.size();
    put(z, 0x02014B50, 4);
    put(z, 0x0300 | version, 2);
    put(z, version, 2);
    put(z, flags, 2);
    put(z, method, 2);
    put(z, kZipEntryDosDateTime, 4);
    put(z, crc, 4);
    put(z, raw.size(), 4);
    put(z, plain.size(), 4);
    put(z, name.size(), 2);
    put(z, extra.size(), 2);
    put(z, 0, 2);
    put(z, 0, 2);
    put(z, 0, 2);
    // The upper half holds the Unix mode, a regular file with 0644. The 3 in the high byte of
    // "version made by" tells readers to take it that way.
    put(z, 0100644u << 16, 4);
    put(z, 0, 4);
    z += name;
    z += extra;
    size_t centralSize = z.size() - central;
    put(z, 0x06054B50, 4);
    put(z, 0, 4);
    put(z, 1, 2);
    put(z, 1, 2);
    put(z, centralSize, 4);
    put(z, central, 4);
    put(z, 0, 2);
    return z;
}

std::string zipOfEmptyEntries(uint32_t count) {
    std::string local, central;
    for (uint32_t i = 0; i < count; ++i) {
        char name[8];
        // Five hex digits keep names at the 6 bytes written as name length, such as "f000ff" for
        // 255. This holds for counts up to 0x100000.
        std::snprintf(name, sizeof(name), "f%05x", i);
        // The local part comes first in the finished archive, so a position in this string is also
        // the offset in the file.
        const size_t offset = local.size();
        put(local, 0x04034B50, 4);
        put(local, 10, 2);     // version needed
        put(local, 0, 2 + 2);  // flags, method
        put(local, 0, 4 + 4);  // DOS time and date, CRC-32
        put(local, 0, 4 + 4);  // sizes
        put(local, 6, 2);      // name length
        put(local, 0, 2);      // extra length
        local += name;
        put(central, 0x02014B50, 4);
        put(central, 0, 2);      // version made by
        put(central, 10, 2);     // version needed
        put(central, 0, 2 + 2);  // flags, method
        put(central, 0, 4 + 4);  // DOS time and date, CRC-32
        put(central, 0, 4 + 4);  // sizes
        put(central, 6, 2);      // name length
        put(central, 0, 2 + 2);  // extra and comment lengths
        put(central, 0, 2 + 2);  // disk, internal attributes
        put(central, 0, 4);      // external attributes
        put(central, offset, 4);
        central += name;
    }
    std::string z = local + central;
    put(z, 0x06054B50, 4);
    put(z, 0, 4);  // this disk, the directory's disk
    // The count fields have 16 bits and no ZIP64 records are written: 65537 entries are stored as
    // 1, while the directory still holds them all.
    put(z, count & 0xFFFF, 2);
    put(z, count & 0xFFFF, 2);
    put(z, central.size(), 4);
    put(z, local.size(), 4);
    put(z, 0, 2);
    return z;
}

}  // namespace cvtest
