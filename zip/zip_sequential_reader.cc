#include "zip/zip_sequential_reader.h"

#include <algorithm>
#include <cstring>

#include "api/progress_reporter.h"
#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "streams/zip_data_sub_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_directory_loader.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_local_header.h"

namespace {

constexpr u32 kLocalSignature = 0x04034B50;               // "PK\x03\x04"
constexpr u32 kSequentialCentralSignature = 0x02014B50;   // "PK\x01\x02"
constexpr u32 kSequentialEndSignature = 0x06054B50;       // "PK\x05\x06"
constexpr u32 kSequentialZip64EndSignature = 0x06064B50;  // "PK\x06\x06"

// Reads and drops `count` bytes; returns the bytes that could be read.
u64 skipStreamBytes(ZtStream* stream, u64 count) {
    u64 read = 0;
    if (count) ztStreamCopyTo(stream, nullptr, count, &read, nullptr);
    return read;
}

// Whether the four bytes are the signature of a record the walk passes over: a descriptor, a
// split marker, a signature record.
bool otherRecord(const u8 window[4]) {
    return window[0] == 'P' && window[1] == 'K' &&
           ((window[2] >= 1 && window[2] <= 8 && window[3] >= 1 && window[3] <= 8) ||
            (window[2] == '0' && window[3] == '0'));
}

// Whether `signature` is one of the records passed over that may stand where another record
// ended: a data descriptor or split marker, the digital signature, the Zip64 end locator, the
// archive extra data record, the split marker of a set that became one file.
bool passedRecord(u32 signature) {
    return signature == 0x08074B50 || signature == 0x05054B50 || signature == 0x07064B50 ||
           signature == 0x08064B50 || signature == 0x30304B50;
}

// Whether an entry as the walk read it (`local`: its local header, the sizes and CRC-32 taken
// from its descriptor when it has one) and its central header describe the same data, as the
// directory's reader holds each entry's local header and data against its central header: the
// same encryption and method, sizes and CRC-32. A folder has no data to hold against anything;
// an entry that the central header says needs a version of 6.6 or more the directory's reader
// refuses, which the local header did not ask of the walk.
bool sameData(ZipArchiveItem& local, ZipArchiveItem& central) {
    if (central.getFlags() & ZT_ITEM_FOLDER) return true;
    if ((central.getVersionToExtract() & 0xFF) >= 66 && (local.getVersionToExtract() & 0xFF) < 66)
        return false;
    const u16 flags = local.getGeneralFlags();
    if ((flags ^ central.getGeneralFlags()) &
        (kZipFlagEncrypted | kZipFlagStrong | kZipFlagPatched))
        return false;
    if (local.getMethodID() != central.getMethodID()) return false;
    return local.getSize() == central.getSize() &&
           local.getCompressSize() == central.getCompressSize() &&
           local.getCheckSum() == central.getCheckSum();
}

// Whether `stream` has nothing more to read (it is read on: the walk ends either way).
bool atStreamEnd(ZtStream* stream) {
    u8 next;
    return stream->read(&next, 1) == 0;
}

}  // namespace

ZipSequentialReader::ZipSequentialReader(ZipExtractArchive& reader,
                                         ZipDirectoryLoader& directory) noexcept
    : reader_(reader), directory_(directory) {}

ZipSequentialReader::~ZipSequentialReader() = default;

// ---- The walk -----------------------------------------------------------------------------------

u32 ZipSequentialReader::walk(ZtArchiveContext* context, ZtStream* stream,
                              ZtExtractArchive::ItemCallback callback, void* user,
                              u32 extractFlags) {
    if (!stream || !callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveRootFolder* root = reader_.getRootFolder();
    if (!root) throw ZtException(ZT_E_NO_OBJECT);
    walked_.clear();
    central_.clear();
    damage_ = 0;
    u32 count = 0;
    u8 window[4];
    u32 held = 0;
    // Whether the window stands where the previous record ended: there the next one must begin.
    // Not before the first record, which may follow a stub.
    bool aligned = false;
    bool stepped = false;  // bytes stood where a record should have begun
    bool ended = false;    // the end record was read
    bool stopped = false;  // the callback stopped the walk
    for (;;) {
        if (ztStreamReadFully(stream, window + held, 4 - held) != 4 - held) break;
        held = 0;
        const u32 signature = ztGetLE32(window);
        if (signature == kLocalSignature) {
            u32 outcome = 0;
            try {
                outcome = extractLocalItem(context, callback, user, stream, extractFlags);
            } catch (const ZtException& e) {
                if (e.code != ZT_E_ZIP_LOCAL_HEADER) throw;
                // A header that cannot be read loses its entry: the walk looks for the next
                // record, and the stream's end or the directory tells what was lost.
                stepped = true;
                aligned = false;
                continue;
            }
            aligned = true;
            if (outcome == 0) {
                ++count;
            } else if (outcome == ZT_EXTRACT_ANSWER_STOP) {
                stopped = true;
                break;
            } else if (outcome != ZT_EXTRACT_SKIPPED) {
                break;  // the entry's data ends with the stream
            }
        } else if (signature == kSequentialCentralSignature) {
            try {
                takeCentralHeader(stream);
                aligned = true;
            } catch (const ZtException& e) {
                if (e.code != ZT_E_ZIP_CENTRAL_HEADER) throw;
                stepped = true;
                aligned = false;
            }
        } else if (signature == kSequentialEndSignature ||
                   signature == kSequentialZip64EndSignature) {
            ZipCentralDirEnd& end = directory_.end();
            try {
                end.readStream(stream, signature == kSequentialZip64EndSignature);
            } catch (const ZtException& e) {
                // An end record cut short is an archive cut short.
                if (e.code != ZT_E_ZIP_END_RECORD || !atStreamEnd(stream)) throw;
                break;
            }
            root->setComment(end.getComment().c_str());
            root->setSegmentCount(end.getSegment() + 1);
            ended = true;
            break;
        } else {
            if (aligned && !passedRecord(signature)) stepped = true;
            aligned = false;
            if (!otherRecord(window)) {
                // Resynchronise without losing a partial signature at the window's end.
                if (window[1] == 'P' && window[2] == 'K') {
                    held = 3;
                } else if (window[2] == 'P' && window[3] == 'K') {
                    held = 2;
                } else if (window[3] == 'P') {
                    held = 1;
                }
                std::memmove(window, window + 4 - held, held);
            }
        }
    }
    reset();
    // The central headers take their entries' places even in an archive cut short; only a walk
    // the callback stopped leaves the entries it did not reach unreported.
    const bool whole = ended && !stepped && directory_.end().countAgrees(central_.size());
    const bool complete = settle(context, callback, user, ended, !stopped, whole);
    count -= withdrawn_ < count ? withdrawn_ : count;
    if (!ended && !stopped) {
        damage_ = ZT_E_TRUNCATED;
    } else if (ended && (!complete || !directory_.end().countAgrees(central_.size()))) {
        damage_ = ZT_E_ZIP_CENTRAL_HEADER;
    } else if (stepped) {
        damage_ = ZT_E_ZIP_LOCAL_HEADER;
    }
    walked_.clear();
    central_.clear();
    return count;
}

void ZipSequentialReader::takeCentralHeader(ZtStream* stream) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readCentralHeader(stream, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
    central_.push_back(std::move(item));
}

bool ZipSequentialReader::settle(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback,
                                 void* user, bool ended, bool report, bool whole) {
    bool complete = true;
    withdrawn_ = 0;
    // Bytes in front of the archive move its entries as far as they move its directory: the
    // directory met later in the stream than the end record places it. Met earlier, the end
    // record disagrees with it. An end record that leaves the directory's place to a Zip64 end
    // record the stream did not have (as a writer forcing Zip64 onto a pipe writes it) places it
    // nowhere: the entries are held where they stand.
    u64 shift = 0;
    const ZipCentralDirEnd& end = directory_.end();
    const bool unplaced = !end.hasZip64Record() && end.getDirectoryOffset() == 0xFFFFFFFFu;
    if (ended && !central_.empty() && !unplaced) {
        const u64 met = central_.front()->getStreamOffset(ZipArchiveItem::kSecondaryPosition);
        const u64 placed = end.getDirectoryOffset();
        if (met >= placed) {
            shift = met - placed;
        } else {
            complete = false;
        }
    }
    // How each central header found its entry.
    enum class Found : u8 { kNone, kSame, kMoved, kRenamed };
    std::vector<Found> found(central_.size(), Found::kNone);
    std::vector<Walked*> entry(central_.size(), nullptr);
    auto claim = [&](size_t i, Walked* walked, Found how) {
        walked->claimed = true;
        found[i] = how;
        entry[i] = walked;
    };
    // First the entry where the header places it, under the same name; then one of the same name
    // elsewhere (its data is out, but the directory places it wrongly); last the entry where the
    // header places it under another name (the two headers disagree on the name only).
    auto placedAt = [&](ZipArchiveItem* item) -> Walked* {
        const u64 offset = item->getStreamOffset(0);
        if (offset > ~u64{0} - shift) return nullptr;
        auto at = walked_.find({item->getStreamSegment(0), offset + shift});
        return at == walked_.end() || at->second.claimed ? nullptr : &at->second;
    };
    for (size_t i = 0; i < central_.size(); ++i) {
        Walked* walked = placedAt(central_[i].get());
        if (walked && !walked->item->storedNameDiffers(*central_[i]))
            claim(i, walked, Found::kSame);
    }
    std::multimap<u32, Walked*> byName;  // in stream order for each name
    for (auto& [at, walked] : walked_) {
        if (!walked.claimed) byName.emplace(walked.item->storedNameKey(), &walked);
    }
    for (size_t i = 0; i < central_.size(); ++i) {
        if (found[i] != Found::kNone) continue;
        auto [first, last] = byName.equal_range(central_[i]->storedNameKey());
        for (auto at = first; at != last; ++at) {
            Walked* walked = at->second;
            if (walked->claimed || walked->item->storedNameDiffers(*central_[i])) continue;
            claim(i, walked, Found::kMoved);
            break;
        }
    }
    for (size_t i = 0; i < central_.size(); ++i) {
        if (found[i] != Found::kNone) continue;
        if (Walked* walked = placedAt(central_[i].get())) claim(i, walked, Found::kRenamed);
    }
    // A sound directory that lists every entry as walked leaves out the entries it does not list
    // (an older copy of a name written again, an entry deleted by leaving it out): they go, and
    // never keep a name the directory gives another.
    bool listed = report && whole && complete;
    for (size_t i = 0; listed && i < central_.size(); ++i) {
        listed = found[i] == Found::kRenamed ||
                 (found[i] == Found::kSame && sameData(*entry[i]->item, *central_[i]));
    }
    if (listed) withdrawn_ = withdrawUnlisted(context, callback, user);
    for (size_t i = 0; i < central_.size(); ++i) {
        ZipArchiveItem* item = central_[i].get();
        if (found[i] == Found::kRenamed) {
            // The entry is on disk under its local name already: that name stays.
            reader_.reportNameMismatch(context, entry[i]->item.get(), ZtString(item->getName()));
            continue;
        }
        // The entry is out already: a central header that places it elsewhere or describes
        // other data than its local header did is the directory's disagreement, which the walk
        // can only report.
        if (found[i] != Found::kSame || !sameData(*entry[i]->item, *item)) complete = false;
        if (found[i] == Found::kNone) {
            // Stands for an entry that was never walked, under a name of its own.
            reader_.addToTree(nullptr, item, ZT_ADD_RENAME, nullptr);
            continue;
        }
        // Takes the place of the entry its local header made, under the name the tree gave it
        // there (a rename was reported then); an entry the tree refused (and reported) stays
        // out.
        ZipArchiveItem* local = entry[i]->item.get();
        ArchiveFolder* holder = ztArchiveFolderOf(local->getParentFolder());
        if (holder && !holder->replaceEntry(local, item)) complete = false;
    }
    if (!report) return complete;
    for (size_t i = 0; i < central_.size(); ++i) {
        if (found[i] != Found::kNone) continue;
        // Its data was never read: a failed item, as the directory would report it.
        ZipArchiveItem* item = central_[i].get();
        ZtPtr<ZtStream> target;
        u32 answer = callback(context, item, ZT_EXTRACT_STEP_BEGIN, target, 0, user);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer == ZT_EXTRACT_ANSWER_STOP) break;
        if (answer != 0) continue;
        answer = callback(context, item, ZT_EXTRACT_STEP_END, target, ZT_E_ZIP_LOCAL_HEADER, user);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer == ZT_EXTRACT_ANSWER_STOP) break;
    }
    return complete;
}

u32 ZipSequentialReader::withdrawUnlisted(ZtArchiveContext* context,
                                          ZtExtractArchive::ItemCallback callback, void* user) {
    // The entries that hold a name as files do, by their folder and stored name, in stream order.
    std::map<std::pair<ArchiveFolder*, u32>, std::vector<std::vector<Walked*>>> named;
    bool unlisted = false;
    for (auto& [at, walked] : walked_) {
        ZipArchiveItem* item = walked.item.get();
        ArchiveFolder* holder = ztArchiveFolderOf(item->getParentFolder());
        if (!holder || (item->getFlags() & ZT_ITEM_FOLDER)) continue;
        std::vector<std::vector<Walked*>>& groups = named[{holder, item->storedNameKey()}];
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            return !g.front()->item->storedNameDiffers(*item);
        });
        if (group == groups.end()) group = groups.emplace(groups.end());
        group->push_back(&walked);
        unlisted = unlisted || !walked.claimed;
    }
    if (!unlisted) return 0;
    ProgressReporter* reporter = ztProgressReporterOf(context);
    u32 withdrawn = 0;
    ZtPtr<ZtStream> none;
    for (auto& [key, groups] : named) {
        ArchiveFolder* holder = key.first;
        for (const std::vector<Walked*>& group : groups) {
            if (std::all_of(group.begin(), group.end(), [](Walked* w) { return w->claimed; }))
                continue;
            // The names the group's entries held, in stream order, and whether each was changed.
            std::vector<std::pair<ZtString, bool>> names;
            std::vector<Walked*> kept;
            for (Walked* walked : group) {
                ZipArchiveItem* item = walked->item.get();
                names.emplace_back(ZtString(item->getName()),
                                   (item->getFlags() & ZT_ITEM_NAME_CHANGED) != 0);
                if (walked->claimed) {
                    kept.push_back(walked);
                } else {
                    ZtString name;
                    item->getFullName(name, nullptr, true);
                    if (reporter && reporter->notifyProgressResult(
                                        &reader_, item, ZT_PROGRESS_ENTRY_REFUSED, name.c_str(),
                                        ZT_E_ZIP_LOCAL_HEADER) == ZT_E_CANCEL)
                        throw ZtException(ZT_E_CANCEL);
                    if (walked->handed && callback(context, item, ZT_EXTRACT_STEP_WITHDRAW, none,
                                                   ZT_E_ZIP_LOCAL_HEADER, user) == ZT_E_CANCEL)
                        throw ZtException(ZT_E_CANCEL);
                    if (walked->counted) ++withdrawn;
                }
                holder->removeItem(item);  // walked_ holds it still
            }
            // The entries the directory lists take the group's names in order, as its load would
            // have given them.
            for (size_t k = 0; k < kept.size(); ++k) {
                ZipArchiveItem* item = kept[k]->item.get();
                const ZtString was(item->getName());
                const bool renamed = !(was == names[k].first);
                if (renamed) {
                    item->setName(names[k].first.c_str());
                    item->setFlags(names[k].second ? ZT_ITEM_NAME_CHANGED : 0u,
                                   ZT_ITEM_NAME_CHANGED);
                }
                if (!holder->insertItem(item, 0)) {
                    item->setName(was.c_str());
                    holder->insertItem(item, 0);
                    continue;
                }
                if (renamed && kept[k]->handed &&
                    callback(context, item, ZT_EXTRACT_STEP_RENAMED, none, 0, user) == ZT_E_CANCEL)
                    throw ZtException(ZT_E_CANCEL);
            }
        }
    }
    return withdrawn;
}

// ---- One entry ----------------------------------------------------------------------------------

u32 ZipSequentialReader::extractLocalItem(ZtArchiveContext* context,
                                          ZtExtractArchive::ItemCallback callback, void* user,
                                          ZtStream* stream, u32 extractFlags) {
    if (!stream || !callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 segment = stream->getSegment();
    ZtPtr<ZipArchiveItem> item = readLocalEntry(stream, segment);
    const u64 dataStart = static_cast<u64>(stream->tell());

    // Taken whether the tree takes it or not: its central header is no lost entry.
    Walked& walked = walked_[{segment, item->getStreamOffset(0)}];
    walked.item = item;
    u32 added = 0;
    // Entries of one name are kept apart and the rename reported, as the directory's load does.
    if (!reader_.addToTree(ztEngineContextOf(context), item.get(), ZT_ADD_RENAME, &added))
        return skipRest(stream, item.get(), dataStart);

    // Provisionally: the directory at the archive's end may leave the entry out.
    ZtPtr<ZtStream> target;
    const u32 answer =
        callback(context, item.get(), ZT_EXTRACT_STEP_BEGIN, target, ZT_EXTRACT_PROVISIONAL, user);
    if (answer == ZT_EXTRACT_ANSWER_STOP) return ZT_EXTRACT_ANSWER_STOP;
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer != 0) return skipRest(stream, item.get(), dataStart);
    walked.handed = true;
    const u32 result = extractEntry(context, callback, user, item.get(), target, extractFlags);
    // Whatever became of the data, the walk goes on behind it: an entry with a descriptor is
    // read through to its descriptor, any other stepped over by its size.
    const u32 skip = skipRest(stream, item.get(), dataStart);
    if (skip != ZT_EXTRACT_SKIPPED) return skip;
    walked.counted = result == 0;
    return result ? ZT_EXTRACT_SKIPPED : 0;
}

ZtPtr<ZipArchiveItem> ZipSequentialReader::readLocalEntry(ZtStream* stream, u32 segment) {
    const i64 headerStart = stream->tell() - 4;
    ZipLocalHeader header;
    header.read(stream, true);
    if (header.generalFlags & kZipFlagMasked) throw ZtException(ZT_E_ZIP_MASKED_LOCAL);
    // The item reads the header as it stands (the same bytes, once more from memory).
    ZtBuffer bytes;
    bytes.allocate(header.headerSize(0), false);
    const u32 length = header.assemble(bytes.bytes(), nullptr, 0);
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(bytes.bytes(), length);
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readLocalHeader(memory.get(), 0, ZT_CP_DOS);
    // A folder is known as stored, having no data of its own; yet writers that stream every entry
    // give it data (an empty Deflate block) and a descriptor. The walk reads that data as a
    // file's, by the method the header names, to come out where it ends.
    if ((item->getFlags() & ZT_ITEM_FOLDER) && item->getMethodID() != header.method)
        item->setCompressMethodID(static_cast<ZT_COMPRESS_METHOD>(header.method));
    item->setStreamPosition(headerStart > 0 ? static_cast<u64>(headerStart) : 0, segment, 0);
    data_.reset();
    item_ = item.get();
    zip64_ = header.hasZip64Field();
    read_ = false;
    return item;
}

u32 ZipSequentialReader::extractEntry(ZtArchiveContext* context,
                                      ZtExtractArchive::ItemCallback callback, void* user,
                                      ZipArchiveItem* item, ZtPtr<ZtStream>& target,
                                      u32 extractFlags) {
    const u32 answer = callback(context, item, ZT_EXTRACT_STEP_DATA, target, 0, user);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    // A target that could not be made is the entry's result; its data is then stepped over.
    u32 result = answer;
    if (result == 0) {
        try {
            ZtPtr<ZtStream> data = reader_.extractStream(context, item, extractFlags);
            if (data) {
                reader_.extractVerify(context, item, data.get(), target.get());
            } else if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
                result = ZT_EXTRACT_SKIPPED;
            }
        } catch (const ZtException& e) {
            result = e.code;
        }
    }
    const u32 end = callback(context, item, ZT_EXTRACT_STEP_END, target, result, user);
    if (end == ZT_E_CANCEL || result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    return result;
}

u32 ZipSequentialReader::skipRest(ZtStream* stream, ZipArchiveItem* item, u64 dataStart) {
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        if (finish(stream, item)) return ZT_EXTRACT_SKIPPED;
        // Data that runs to the stream's end was cut short; a descriptor that does not fit is
        // damage the walk cannot step over.
        if (data_ && item_ == item && !data_->foundTerminator()) return ZT_E_ZIP_ENTRY_SKIP;
        throw ZtException(ZT_E_ZIP_NEXT_HEADER);
    }
    const u64 compressed = item->getCompressSize();
    const i64 position = stream->tell();
    const u64 consumed =
        position > static_cast<i64>(dataStart) ? static_cast<u64>(position) - dataStart : 0;
    if (consumed >= compressed) return ZT_EXTRACT_SKIPPED;
    const u64 rest = compressed - consumed;
    return skipStreamBytes(stream, rest) < rest ? ZT_E_ZIP_ENTRY_SKIP : ZT_EXTRACT_SKIPPED;
}

// ---- The data-descriptor window -----------------------------------------------------------------

ZtPtr<ZipDataSubStream> ZipSequentialReader::window(ZtStream* stream, ZipArchiveItem* item,
                                                    bool zip64) {
    const bool stored = item->getMethodID() == 0 && !(item->getGeneralFlags() & kZipFlagEncrypted);
    ZtPtr<ZipDataSubStream> window = ZipDataSubStream::create(stream, zip64, stored);
    data_ = window;
    item_ = item;
    zip64_ = zip64;
    read_ = false;
    return window;
}

bool ZipSequentialReader::isDelimited(ZipArchiveItem* item) const noexcept {
    return item_ == item && data_;
}

bool ZipSequentialReader::zip64For(ZipArchiveItem* item, bool otherwise) const noexcept {
    return item_ == item ? zip64_ : otherwise;
}

bool ZipSequentialReader::finish(ZtStream* stream, ZipArchiveItem* item) {
    if (item_ == item && read_) return true;
    if (!stream) return false;
    try {
        ZtPtr<ZipDataSubStream> current = data_;
        if (!current || item_ != item) current = window(stream, item, item_ == item && zip64_);
        current->drain();
        if (!current->foundTerminator()) return false;
        if (item->readDataDescriptor(stream, zip64_, nullptr) == 0) return false;
        read_ = true;
        return true;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}

void ZipSequentialReader::reset() noexcept {
    data_.reset();
    item_ = nullptr;
}
