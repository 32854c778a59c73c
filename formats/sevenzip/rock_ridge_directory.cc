#include "formats/sevenzip/rock_ridge_directory.h"

#include <algorithm>
#include <cstring>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"

namespace {

constexpr u32 kSector = 2048;
constexpr u32 kFirstDescriptor = 16;
constexpr u32 kMaxDescriptors = 32;
constexpr u32 kRootRecordAt = 156;
constexpr u32 kBlockSizeAt = 128;
constexpr u32 kRecordFixed = 33;
// A folder's extent larger than this is not read.
constexpr u32 kMaxFolderBytes = 16u << 20;
// Continuation areas followed from one record.
constexpr u32 kMaxContinuations = 8;
// Continuation fields taken from one record: one more than can be followed, so that a record
// naming more is known as damaged.
constexpr u32 kMaxPendingContinuations = kMaxContinuations + 1;
// Records read between two questions whether the walk is cancelled.
constexpr u32 kRecordsPerPoll = 4096;
// Continuation areas read between two such questions.
constexpr u32 kAreasPerPoll = 64;
// The bytes one read of a file's data moves.
constexpr u32 kCopyChunk = 64u << 10;
// The module's extraction mode "extract" (setStream).
constexpr int kExtractMode = 0;
// Directory record flags.
constexpr u8 kRecordFolder = 0x02;
constexpr u8 kRecordMoreSections = 0x80;

bool is(const u8* field, const char* signature) {
    return field[0] == static_cast<u8>(signature[0]) && field[1] == static_cast<u8>(signature[1]);
}

// The name without its version (";1") and, for a name that has no extension, its final '.'.
std::string withoutVersion(std::string name) {
    const size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) {
        name.resize(semicolon);
        if (!name.empty() && name.back() == '.') name.pop_back();
    }
    return name;
}

// A name that can stand as one component of a path.
bool isComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A date of seven bytes (years since 1900, month, day, hour, minute, second, offset from GMT in
// quarter hours), as directory records and short "TF" fields keep it; false when unset or not a
// date.
bool shortDate(const u8* b, ZtDate& out) {
    if (b[1] < 1 || b[1] > 12 || b[2] < 1 || b[2] > 31 || b[3] > 23 || b[4] > 59 || b[5] > 59)
        return false;
    const ZtDate local(static_cast<i16>(1900 + b[0]), b[1], b[2], b[3], b[4], b[5]);
    out = local - ZtDateSpan(i64{static_cast<i8>(b[6])} * 15 * 60);
    return true;
}

// A date of seventeen bytes ("YYYYMMDDHHMMSScc" in digits, then the offset), as long "TF" fields
// keep it; false when unset or not a date.
bool longDate(const u8* b, ZtDate& out) {
    i16 v[6] = {};
    const u32 widths[6] = {4, 2, 2, 2, 2, 2};
    for (u32 f = 0, at = 0; f < 6; at += widths[f++]) {
        for (u32 i = 0; i < widths[f]; ++i) {
            if (b[at + i] < '0' || b[at + i] > '9') return false;
            v[f] = static_cast<i16>(v[f] * 10 + (b[at + i] - '0'));
        }
    }
    if (v[0] < 1900 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 ||
        v[5] > 59)
        return false;
    const ZtDate local(v[0], v[1], v[2], v[3], v[4], v[5]);
    out = local - ZtDateSpan(i64{static_cast<i8>(b[16])} * 15 * 60);
    return true;
}

}  // namespace

RockRidgeDirectory::RockRidgeDirectory(ZtStream* image, std::function<bool()> cancelled)
    : image_(image), cancelled_(std::move(cancelled)) {
    if (!image_) return;
    try {
        imageSize_ = static_cast<u64>(image_->seek(0, ZT_SEEK_END, 0));
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return;
    }
    u8 sector[kSector];
    u8 root[34] = {};
    bool havePrimary = false;
    for (u32 s = kFirstDescriptor; s < kFirstDescriptor + kMaxDescriptors; ++s) {
        if (!readSector(s, sector) || std::memcmp(sector + 1, "CD001", 5) != 0) break;
        if (sector[0] == 255) break;
        if (sector[0] == 1) {
            // Extents count in logical blocks: read here only where a block is a sector.
            if (ztGetLE16(sector + kBlockSizeAt) != kSector) return;
            std::memcpy(root, sector + kRootRecordAt, sizeof root);
            havePrimary = true;
            break;
        }
    }
    if (!havePrimary) return;
    const u32 rootExtent = ztGetLE32(root + 2);
    const u32 rootSize = ztGetLE32(root + 10);
    // Rock Ridge announces itself with an "SP" field in the root's own record (whose one-byte
    // name needs no padding), which also tells the bytes to skip in every system-use area.
    if (!readSector(rootExtent, sector)) return;
    const u32 length = sector[0];
    const u32 use = kRecordFixed + 1;
    if (sector[32] != 1 || length < use + 7 || length > kSector || !is(sector + use, "SP") ||
        sector[use + 4] != 0xBE || sector[use + 5] != 0xEF)
        return;
    skip_ = sector[use + 6];
    Record self;
    readSystemUse(sector + use, length - use, self);
    firstVisit(rootExtent);
    walk(rootExtent, rootSize, kNoParent, 0);
    checkUnplaced();
    present_ = present_ || self.rockRidge;
    if (!present_) entries_.clear();
}

bool RockRidgeDirectory::readAt(u64 offset, u8* out, u32 length) {
    if (offset > imageSize_ || length > imageSize_ - offset) return false;
    try {
        if (image_->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, 0) != static_cast<i64>(offset))
            return false;
        return ztStreamReadFully(image_.get(), out, length) == length;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}

bool RockRidgeDirectory::readSector(u32 sector, u8* out) {
    return readAt(u64{sector} * kSector, out, kSector);
}

bool RockRidgeDirectory::firstVisit(u32 extent) { return visited_.insert(extent).second; }

void RockRidgeDirectory::poll() {
    if (cancelled_ && cancelled_()) throw ZtException(ZT_E_CANCEL);
}

bool RockRidgeDirectory::readFolder(u32 extent, u32 size, std::vector<Record>& records) {
    // Each folder is read once, so together they are no larger than the image unless their
    // extents overlap, which only a damaged or made-up image does.
    if (size > kMaxFolderBytes || size > imageSize_ - std::min(folderBytes_, imageSize_)) {
        fail(ZT_E_SEVEN_ZIP_DATA);
        return false;
    }
    folderBytes_ += size;
    poll();
    u8 sector[kSector];
    for (u32 offset = 0; offset < size; offset += kSector) {
        if (!readSector(extent + offset / kSector, sector)) {
            fail(ZT_E_TRUNCATED);
            return false;
        }
        for (u32 pos = 0; pos + kRecordFixed < kSector;) {
            const u32 length = sector[pos];
            if (length == 0) break;  // the rest of the sector is padding
            const u8* record = sector + pos;
            const u32 nameLength = length > kRecordFixed ? record[32] : 0;
            if (length < kRecordFixed + 1 || pos + length > kSector ||
                kRecordFixed + nameLength > length) {
                fail(ZT_E_SEVEN_ZIP_DATA);
                return false;
            }
            pos += length;
            const u8* name = record + kRecordFixed;
            if (nameLength == 1 && (name[0] == 0 || name[0] == 1)) continue;  // "." and ".."
            if (++records_ > kMaxEntries) {
                fail(ZT_E_ITEM_LIMIT);
                return false;
            }
            if (records_ % kRecordsPerPoll == 0) poll();
            const u8 flags = record[25];
            // A file's data starts after its extended attribute record, if it has one.
            const Section section{(u64{ztGetLE32(record + 2)} + record[1]) * kSector,
                                  ztGetLE32(record + 10)};
            std::string isoName =
                withoutVersion(std::string(reinterpret_cast<const char*>(name), nameLength));
            // The further sections of a file come as records of the same name right after it.
            if (!records.empty() && records.back().moreSections &&
                records.back().isoName == isoName && !(flags & kRecordFolder)) {
                Record& file = records.back();
                file.sections.push_back(section);
                file.total += section.size;
                file.moreSections = (flags & kRecordMoreSections) != 0;
                continue;
            }
            if (!records.empty()) records.back().moreSections = false;
            Record r;
            r.isoName = std::move(isoName);
            r.extent = ztGetLE32(record + 2);
            r.size = section.size;
            r.folder = (flags & kRecordFolder) != 0;
            if (!r.folder) {
                r.moreSections = (flags & kRecordMoreSections) != 0;
                r.sections.push_back(section);
                r.total = section.size;
                // Interleaved data (file units with gaps between them) is not read here.
                r.plain = record[26] == 0 && record[27] == 0;
            }
            std::memcpy(r.date, record + 18, sizeof r.date);
            u32 use = kRecordFixed + nameLength + ((nameLength & 1) ? 0 : 1);
            use += skip_;
            if (use < length) readSystemUse(record + use, length - use, r);
            if (r.rockRidge) present_ = true;
            records.push_back(std::move(r));
        }
    }
    return true;
}

void RockRidgeDirectory::readSystemUse(const u8* area, u32 length, Record& record) {
    // The areas a record's fields go on in are followed one after the other, each at most once
    // and no more than kMaxContinuations of them: an area named again (a loop, or fields that
    // fan out to one area) or one past the bound is damage of the record.
    std::vector<Continuation> pending;
    std::vector<u64> read;
    readFields(area, length, record, pending);
    std::vector<u8> more;
    for (size_t next = 0; next < pending.size() && !record.damaged; ++next) {
        const Continuation c = pending[next];
        const u64 at = u64{c.block} * kSector + c.offset;
        if (read.size() >= kMaxContinuations ||
            std::find(read.begin(), read.end(), at) != read.end() || c.size == 0 ||
            c.size > kMaxField || c.size > imageSize_ - std::min(continuationBytes_, imageSize_)) {
            record.damaged = true;
            break;
        }
        read.push_back(at);
        continuationBytes_ += c.size;
        if (++areas_ % kAreasPerPoll == 0) poll();
        more.resize(c.size);
        if (!readAt(at, more.data(), c.size)) {
            record.damaged = true;
            break;
        }
        readFields(more.data(), c.size, record, pending);
    }
}

void RockRidgeDirectory::readFields(const u8* area, u32 length, Record& record,
                                    std::vector<Continuation>& continuations) {
    for (u32 i = 0; i + 4 <= length;) {
        const u8* field = area + i;
        const u32 size = field[2];
        if (size < 4 || i + size > length) {
            // Zeros after the last field are padding; anything else is a field cut or a length
            // that cannot be, and the fields after it are lost.
            if (std::any_of(field, area + length, [](u8 b) { return b != 0; }))
                record.damaged = true;
            break;
        }
        i += size;
        const u8* data = field + 4;
        const u32 dataSize = size - 4;
        if (is(field, "ST")) break;
        if (is(field, "PX") && dataSize >= 8) {
            record.mode = ztGetLE32(data);
            record.hasMode = true;
            record.rockRidge = true;
        } else if (is(field, "NM") && dataSize >= 1) {
            record.rockRidge = true;
            // A name that is "." or "..", or one longer than names are taken, cannot stand.
            if ((data[0] & 0x06) || record.name.size() + dataSize - 1 > kMaxField) {
                record.damaged = true;
                continue;
            }
            record.name.append(reinterpret_cast<const char*>(data + 1), dataSize - 1);
            record.named = true;
        } else if (is(field, "SL") && dataSize >= 1) {
            record.rockRidge = true;
            record.isLink = true;
            std::string& link = record.link;
            for (u32 p = 1; p + 2 <= dataSize;) {
                const u32 flags = data[p];
                const u32 partSize = data[p + 1];
                if (p + 2 + partSize > dataSize) {
                    record.damaged = true;
                    break;
                }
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
                    if (link.size() + part.size() > kMaxField) {
                        record.damaged = true;
                        break;
                    }
                    link += part;
                }
                record.partGoesOn = (flags & 0x01) != 0;
                p += 2 + partSize;
            }
        } else if (is(field, "TF") && dataSize >= 1) {
            record.rockRidge = true;
            const u32 flags = data[0];
            const bool isLong = (flags & 0x80) != 0;
            const u32 width = isLong ? 17 : 7;
            u32 p = 1;
            // Creation, modification, access, then times not kept here, in that order.
            for (u32 bit = 0; bit < 7; ++bit) {
                if (!(flags & (1u << bit))) continue;
                if (p + width > dataSize) break;
                ZtDate date;
                const bool ok = isLong ? longDate(data + p, date) : shortDate(data + p, date);
                p += width;
                if (!ok) continue;
                if (bit == 0) {
                    record.created = date;
                    record.hasCreated = true;
                } else if (bit == 1) {
                    record.modified = date;
                    record.hasModified = true;
                } else if (bit == 2) {
                    record.accessed = date;
                    record.hasAccessed = true;
                }
            }
        } else if (is(field, "CL") && dataSize >= 8) {
            record.rockRidge = true;
            record.hasChildLink = true;
            record.childLink = ztGetLE32(data);
        } else if (is(field, "RE")) {
            record.rockRidge = true;
            record.relocated = true;
        } else if (is(field, "ZF")) {
            // zisofs: the data is compressed in blocks of its own.
            record.rockRidge = true;
            record.plain = false;
        } else if (is(field, "CE")) {
            if (dataSize < 24) {
                record.damaged = true;
                continue;
            }
            if (continuations.size() < kMaxPendingContinuations) {
                continuations.push_back(
                    {ztGetLE32(data), ztGetLE32(data + 8), ztGetLE32(data + 16)});
            } else {
                record.damaged = true;
            }
        }
    }
}

bool RockRidgeDirectory::folderSize(u32 extent, u32& size) {
    u8 sector[kSector];
    if (!readSector(extent, sector)) return false;
    const u32 length = sector[0];
    if (length < kRecordFixed + 1 || sector[32] != 1 || sector[33] != 0 ||
        !(sector[25] & kRecordFolder) || ztGetLE32(sector + 2) != extent)
        return false;
    size = ztGetLE32(sector + 10);
    return true;
}

std::string RockRidgeDirectory::path(u32 index) const {
    std::vector<u32> chain;
    size_t length = 0;
    for (u32 at = index; at != kNoParent; at = entries_[at].parent) {
        chain.push_back(at);
        length += entries_[at].name.size() + 1;
    }
    std::string joined;
    joined.reserve(length);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (!joined.empty()) joined += '/';
        joined += entries_[*at].name;
    }
    return joined;
}

bool RockRidgeDirectory::walk(u32 extent, u32 size, u32 parent, u32 depth) {
    std::vector<Record> records;
    readFolder(extent, size, records);
    u32 moved = 0;
    u32 others = 0;
    for (Record& r : records) {
        if (r.relocated) {
            // Listed where its "CL" record stands.
            ++moved;
            if (r.folder) moved_.emplace_back(r.extent, r.size);
            continue;
        }
        ++others;
        // A Rock Ridge name that cannot stand leaves the entry under its ISO 9660 name.
        if (r.named && !isComponent(r.name)) r.damaged = true;
        const std::string& name = r.named && !r.damaged ? r.name : r.isoName;
        if (!isComponent(name)) {
            fail(ZT_E_SEVEN_ZIP_DATA);
            continue;
        }
        bool folder = r.folder;
        u32 childExtent = r.extent;
        u32 childSize = r.size;
        if (r.hasChildLink) {
            // A record that stands for a relocated folder: the folder is read from where it lies,
            // once, and never from a folder on its own path.
            if (!folderSize(r.childLink, childSize)) {
                fail(ZT_E_SEVEN_ZIP_DATA);
                continue;
            }
            folder = true;
            childExtent = r.childLink;
            placed_.insert(childExtent);
        }
        // Listed here: entries of depth + 1 components.
        const bool tooDeep = depth >= kMaxDepth;
        if (folder && !tooDeep && !firstVisit(childExtent)) {
            fail(ZT_E_SEVEN_ZIP_DATA);
            continue;
        }
        if (entries_.size() >= kMaxEntries) {
            fail(ZT_E_ITEM_LIMIT);
            return false;
        }
        Entry e;
        e.parent = parent;
        e.name = name;
        e.folder = folder;
        e.tooDeep = tooDeep;
        e.damaged = r.damaged;
        e.hasMode = r.hasMode;
        e.mode = r.mode;
        e.isLink = r.isLink && !folder;
        e.link = std::move(r.link);
        // A link's target is its whole content.
        if (!folder && !e.isLink) {
            e.size = r.total;
            e.sections = std::move(r.sections);
            e.plain = r.plain;
        }
        if (r.hasModified) {
            e.modified = r.modified;
        } else if (!shortDate(r.date, e.modified)) {
            e.modified = ZtDate();
        }
        e.hasAccessed = r.hasAccessed;
        e.accessed = r.accessed;
        e.hasCreated = r.hasCreated;
        e.created = r.created;
        entries_.push_back(std::move(e));
        if (!folder) continue;
        if (tooDeep) {
            cut_ = true;
            continue;
        }
        const size_t at = entries_.size() - 1;
        // A folder that held nothing but relocated folders is the relocation's, not the tree's.
        if (walk(childExtent, childSize, static_cast<u32>(at), depth + 1) && !r.hasChildLink &&
            entries_.size() == at + 1)
            entries_.pop_back();
    }
    return moved > 0 && others == 0;
}

void RockRidgeDirectory::checkUnplaced() {
    // A relocated folder that no "CL" record placed is left out; it is damage unless it holds
    // only relocated folders itself (a relocation folder marked as relocated, as xorriso makes
    // it), which are checked in turn.
    // Below a folder left unread the "CL" records that place them were not met.
    if (cut_) return;
    std::set<u32> checked;
    for (size_t i = 0; i < moved_.size(); ++i) {
        const auto [extent, size] = moved_[i];
        if (placed_.count(extent) || !checked.insert(extent).second) continue;
        std::vector<Record> records;
        readFolder(extent, size, records);
        for (const Record& r : records) {
            if (!r.relocated) {
                fail(ZT_E_SEVEN_ZIP_DATA);
                return;
            }
            if (r.folder) moved_.emplace_back(r.extent, r.size);
        }
    }
}

SevenZipResult RockRidgeDirectory::extract(const u32* indices, u32 count,
                                           ztSevenZipCallbacks& callbacks) {
    std::lock_guard<std::mutex> one(calls_);
    std::vector<u8> buffer;
    for (u32 k = 0; k < count; ++k) {
        const u32 index = indices[k];
        if (index >= entries_.size()) return SZ_E_INVALIDARG;
        const Entry& entry = entries_[index];
        SevenZipResult r = callbacks.setStream(index, kExtractMode);
        if (r != SZ_OK && r != SZ_FALSE) return r;
        void* user = nullptr;
        ztSevenZipCallbacks::WriteFunction write =
            r == SZ_OK ? callbacks.getWriteBuf(&user) : nullptr;
        if (entry.folder) {
            r = callbacks.setOperationResult(entry.damaged ? SZ_RESULT_DATA_ERROR : SZ_RESULT_OK);
            if (r != SZ_OK) return r;
            continue;
        }
        if (!write || !user) continue;
        int result = entry.damaged ? SZ_RESULT_DATA_ERROR
                     : entry.plain ? SZ_RESULT_OK
                                   : SZ_RESULT_UNSUPPORTED_METHOD;
        for (const Section& section : entry.sections) {
            if (result != SZ_RESULT_OK || section.size == 0) continue;
            if (section.offset > imageSize_ || section.size > imageSize_ - section.offset ||
                image_->seek(static_cast<i64>(section.offset), ZT_SEEK_BEGIN, 0) !=
                    static_cast<i64>(section.offset)) {
                result = SZ_RESULT_DATA_ERROR;
                continue;
            }
            if (buffer.empty()) buffer.resize(kCopyChunk);
            for (u32 left = section.size; left > 0;) {
                const u32 want = std::min(left, kCopyChunk);
                const u32 got = ztStreamReadFully(image_.get(), buffer.data(), want);
                if (got > 0) write(buffer.data(), got, user);
                if (got < want) {
                    result = SZ_RESULT_DATA_ERROR;
                    break;
                }
                left -= got;
            }
        }
        r = callbacks.setOperationResult(result);
        if (r != SZ_OK) return r;
    }
    return SZ_OK;
}
