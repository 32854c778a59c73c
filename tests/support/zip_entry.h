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
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    std::string data;  // the compressed bytes
};

// The first entry of `zip` (or the one named `name`), found through the central directory so
// that entries with data descriptors work too. Fails the current test when there is none.
ZipEntry zipEntry(const std::string& zip, const std::string& name = std::string());

// An archive holding one entry `name` whose data is `raw`, compressed with `method`, with the
// CRC-32 and size of the plain data `plain`. `flags` (general-purpose flags) replaces the default
// when not negative.
std::string zipWithEntry(const std::string& name, uint16_t method, const std::string& raw,
                         const std::string& plain, int flags = -1);

}  // namespace cvtest
