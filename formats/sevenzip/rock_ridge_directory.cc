#include "formats/sevenzip/rock_ridge_directory.h"

#include <cstring>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"

namespace {

constexpr u32 kSector = 2048;
constexpr u32 kFirstDescriptor = 16;
constexpr u32 kMaxDescriptors = 32;
constexpr u32 kRootRecordAt = 156;
constexpr u32 kRecordFixed = 33;
// A folder's extent larger than this is not read.
constexpr u32 kMaxFolderBytes = 16u << 20;
// Continuation areas followed from one record.
constexpr u32 kMaxContinuations = 8;

bool is(const u8* field, const char* signature) {
    return field[0] == static_cast<u8>(signature[0]) && field[1] == static_cast<u8>(signature[1]);
}

// The name without its version (";1") and, for a name that has no extension, its final '.'.
template <class Text>
Text withoutVersion(Text name) {
    const size_t semicolon = name.find(';');
    if (semicolon != Text::npos) {
        name.resize(semicolon);
        if (!name.empty() && name.back() == '.') name.pop_back();
    }
    return name;
}

std::wstring wide(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), 0).c_str();
}

}  // namespace

RockRidgeDirectory::RockRidgeDirectory(ZtStream* image) : image_(image) {
    if (!image_) return;
    u8 sector[kSector];
    u8 primary[34] = {};
    u8 joliet[34] = {};
    bool havePrimary = false;
    bool haveJoliet = false;
    for (u32 s = kFirstDescriptor; s < kFirstDescriptor + kMaxDescriptors; ++s) {
        if (!readSector(s, sector) || std::memcmp(sector + 1, "CD001", 5) != 0) break;
        if (sector[0] == 255) break;
        if (sector[0] == 1 && !havePrimary) {
            std::memcpy(primary, sector + kRootRecordAt, sizeof primary);
            havePrimary = true;
        } else if (sector[0] == 2 && !haveJoliet && sector[88] == '%' && sector[89] == '/' &&
                   (sector[90] == '@' || sector[90] == 'C' || sector[90] == 'E')) {
            std::memcpy(joliet, sector + kRootRecordAt, sizeof joliet);
            haveJoliet = true;
        }
    }
    if (!havePrimary) return;
    const u32 rootExtent = ztGetLE32(primary + 2);
    const u32 rootSize = ztGetLE32(primary + 10);
    // Rock Ridge announces itself with an "SP" field in the root's own record (whose one-byte
    // name needs no padding), which also tells the bytes to skip in every system-use area.
    if (!readSector(rootExtent, sector)) return;
    const u32 length = sector[0];
    const u32 use = kRecordFixed + 1;
    if (sector[32] != 1 || length < use + 7 || length > kSector || !is(sector + use, "SP") ||
        sector[use + 4] != 0xBE || sector[use + 5] != 0xEF)
        return;
    skip_ = sector[use + 6];
    if (haveJoliet) {
        walkBoth(rootExtent, rootSize, ztGetLE32(joliet + 2), ztGetLE32(joliet + 10), std::string(),
                 std::wstring(), 0);
    } else {
        walkPrimary(rootExtent, rootSize, std::string(), 0);
    }
}

const RockRidgeDirectory::Entry* RockRidgeDirectory::find(const std::wstring& path) const {
    auto found = byPath_.find(path);
    return found == byPath_.end() ? nullptr : &found->second;
}

bool RockRidgeDirectory::readAt(u64 offset, u8* out, u32 length) {
    try {
        if (image_->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, 0) != static_cast<i64>(offset))
            return false;
        return ztStreamReadFully(image_, out, length) == length;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return false;  // what cannot be read here, the module reports
    }
}

bool RockRidgeDirectory::readSector(u32 sector, u8* out) {
    return readAt(u64{sector} * kSector, out, kSector);
}

std::vector<RockRidgeDirectory::Record> RockRidgeDirectory::readFolder(u32 extent, u32 size,
                                                                       bool joliet) {
    std::vector<Record> records;
    if (size > kMaxFolderBytes) return records;
    u8 sector[kSector];
    for (u32 offset = 0; offset < size; offset += kSector) {
        if (!readSector(extent + offset / kSector, sector)) break;
        for (u32 pos = 0; pos + kRecordFixed < kSector;) {
            const u32 length = sector[pos];
            if (length == 0) break;  // the rest of the sector is padding
            if (length < kRecordFixed + 1 || pos + length > kSector) break;
            const u8* record = sector + pos;
            pos += length;
            const u32 nameLength = record[32];
            if (kRecordFixed + nameLength > length) continue;
            const u8* name = record + kRecordFixed;
            if (nameLength == 1 && (name[0] == 0 || name[0] == 1)) continue;  // "." and ".."
            if (entries_ >= kMaxEntries) return records;
            ++entries_;
            Record r;
            r.extent = ztGetLE32(record + 2);
            r.size = ztGetLE32(record + 10);
            r.folder = (record[25] & 0x02) != 0;
            if (joliet) {
                std::wstring text;
                for (u32 i = 0; i + 1 < nameLength; i += 2) {
                    u32 c = ztGetBE16(name + i);
                    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < nameLength) {
                        const u32 low = ztGetBE16(name + i + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                            i += 2;
                        }
                    }
                    text.push_back(static_cast<wchar_t>(c));
                }
                r.joliet = withoutVersion(text);
            } else {
                r.name =
                    withoutVersion(std::string(reinterpret_cast<const char*>(name), nameLength));
                u32 use = kRecordFixed + nameLength + ((nameLength & 1) ? 0 : 1);
                use += skip_;
                if (use < length) readSystemUse(record + use, length - use, r, 0);
                if (r.named) r.name = r.fullName;
            }
            records.push_back(std::move(r));
        }
    }
    return records;
}

void RockRidgeDirectory::readSystemUse(const u8* area, u32 length, Record& record, u32 depth) {
    for (u32 i = 0; i + 4 <= length;) {
        const u8* field = area + i;
        const u32 size = field[2];
        if (size < 4 || i + size > length) break;
        i += size;
        const u8* data = field + 4;
        const u32 dataSize = size - 4;
        if (is(field, "ST")) break;
        if (is(field, "PX") && dataSize >= 8) {
            record.entry.mode = ztGetLE32(data);
            record.entry.hasMode = true;
            record.rockRidge = true;
        } else if (is(field, "NM") && dataSize >= 1) {
            record.rockRidge = true;
            if (data[0] & 0x06) continue;  // "." or ".."
            if (record.fullName.size() + dataSize - 1 > kMaxField) continue;
            record.fullName.append(reinterpret_cast<const char*>(data + 1), dataSize - 1);
            record.named = true;
        } else if (is(field, "SL") && dataSize >= 1) {
            record.rockRidge = true;
            record.entry.isLink = true;
            std::string& link = record.entry.link;
            for (u32 p = 1; p + 2 <= dataSize;) {
                const u32 flags = data[p];
                const u32 partSize = data[p + 1];
                if (p + 2 + partSize > dataSize) break;
                if (flags & 0x08) {
                    link = "/";  // the root
                } else {
                    std::string part;
                    if (flags & 0x02)
                        part = ".";
                    else if (flags & 0x04)
                        part = "..";
                    else
                        part.assign(reinterpret_cast<const char*>(data + p + 2), partSize);
                    if (!record.partGoesOn && !link.empty() && link.back() != '/') link += '/';
                    if (link.size() + part.size() <= kMaxField) link += part;
                }
                record.partGoesOn = (flags & 0x01) != 0;
                p += 2 + partSize;
            }
        } else if (is(field, "CE") && dataSize >= 24 && depth < kMaxContinuations) {
            const u32 block = ztGetLE32(data);
            const u32 offset = ztGetLE32(data + 8);
            const u32 areaSize = ztGetLE32(data + 16);
            if (areaSize == 0 || areaSize > kMaxField) continue;
            std::vector<u8> more(areaSize);
            if (readAt(u64{block} * kSector + offset, more.data(), areaSize))
                readSystemUse(more.data(), areaSize, record, depth + 1);
        }
    }
}

void RockRidgeDirectory::add(const std::wstring& modulePath, const Record& record,
                             const std::string& path) {
    if (!record.rockRidge) return;
    Entry entry = record.entry;
    entry.path = path;
    byPath_[modulePath] = std::move(entry);
}

void RockRidgeDirectory::walkPrimary(u32 extent, u32 size, const std::string& path, u32 depth) {
    if (depth > kMaxDepth || folders_ >= kMaxFolders || seenFolders_.count(extent)) return;
    seenFolders_[extent] = true;
    ++folders_;
    for (const Record& r : readFolder(extent, size, false)) {
        if (r.name.empty()) continue;
        const std::string full = path.empty() ? r.name : path + "/" + r.name;
        add(wide(full), r, full);
        if (r.folder) walkPrimary(r.extent, r.size, full, depth + 1);
    }
}

void RockRidgeDirectory::walkBoth(u32 primaryExtent, u32 primarySize, u32 jolietExtent,
                                  u32 jolietSize, const std::string& path,
                                  const std::wstring& jolietPath, u32 depth) {
    if (depth > kMaxDepth || folders_ >= kMaxFolders || seenFolders_.count(jolietExtent)) return;
    seenFolders_[jolietExtent] = true;
    ++folders_;
    const std::vector<Record> primary = readFolder(primaryExtent, primarySize, false);
    for (const Record& j : readFolder(jolietExtent, jolietSize, true)) {
        if (j.joliet.empty()) continue;
        // The same data, else the one name that the Joliet name is (the start of).
        const Record* match = nullptr;
        u32 matches = 0;
        if (!j.folder && j.size > 0) {
            for (const Record& p : primary) {
                if (!p.folder && p.extent == j.extent && p.size == j.size) {
                    match = &p;
                    ++matches;
                }
            }
        }
        if (matches != 1) {
            match = nullptr;
            matches = 0;
            for (const Record& p : primary) {
                if (p.folder != j.folder) continue;
                const std::wstring name = wide(p.name);
                if (name == j.joliet || (name.size() > j.joliet.size() &&
                                         name.compare(0, j.joliet.size(), j.joliet) == 0)) {
                    match = &p;
                    ++matches;
                }
            }
        }
        if (matches != 1 || match->name.empty()) continue;
        const std::string full = path.empty() ? match->name : path + "/" + match->name;
        const std::wstring listed = jolietPath.empty() ? j.joliet : jolietPath + L"/" + j.joliet;
        add(listed, *match, full);
        if (j.folder)
            walkBoth(match->extent, match->size, j.extent, j.size, full, listed, depth + 1);
    }
}
