// ZIP helpers for codec interoperability tests: the raw (compressed) data of an entry in an
// archive written by a peer, and a one-entry archive around raw data written by us.
#pragma once

#include <cstdint>
#include <string>

namespace cvtest {

struct ZipEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t dosDateTime = 0;  // as stored in the central header (date high, time low)
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    std::string data;   // the compressed bytes
    std::string extra;  // the central header's extra fields
};

// The DOS date-time zipWithEntry stores.
inline constexpr uint32_t kZipEntryDosDateTime = 0x5A21;

// The first entry of `zip` (or the one named `name`), found through the central directory so
// that entries with data descriptors work too. Fails the current test when there is none.
ZipEntry zipEntry(const std::string& zip, const std::string& name = std::string());

// An archive holding one entry `name` whose data is `raw`, compressed with `method`, with the
// CRC-32 and size of the plain data `plain`. `flags` (general-purpose flags) replaces the default
// when not negative (with 0x0008 a data descriptor follows the data); `extra` goes into both
// headers as given; `crc` (when not negative) replaces the CRC-32 of `plain` (an AE-2 entry stores
// 0).
std::string zipWithEntry(const std::string& name, uint16_t method, const std::string& raw,
                         const std::string& plain, int flags = -1,
                         const std::string& extra = std::string(), int64_t crc = -1);

// An archive of `count` empty stored entries named by their index in five hex digits ("f00000",
// "f00001", ...), in that order, as a writer that knew no Zip64 writes it: no Zip64 record, and
// the end record's counts keep only the low 16 bits of `count`.
std::string zipOfEmptyEntries(uint32_t count);

}  // namespace cvtest
