/*
 * Turns a list of scripted entries into an archive reader whose contents live in memory. create()
 * prepares the reader over a fake session, sets its flags and then has loadDirectory() build one
 * item per entry and place it in the root's tree. Each item answers questions about dates, owners,
 * links and extra data from its entry. On extraction the reader finds the entry behind the item
 * again, notes its name in `reads_` and serves its data through a stream that can fail at a chosen
 * byte. A separate failure code can make verification fail after the base class has done its work.
 */
#include "support/scripted_archive_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "api/zt_archive_item_set.h"
#include "api/zt_zip_archive_item.h"
#include "engine/extract_archive_item_stream.h"
#include "support/fake_session.h"

namespace cvtest {

namespace {

// The entry's data, read once; throws the entry's failure code at its point.
class ScriptedDataStream final : public ZtObjectImpl<ZtStream> {
public:
    ScriptedDataStream(std::string data, u32 failure, u32 failAfter)
        : data_(std::move(data)), failure_(failure), failAfter_(failAfter) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    // Delivers the bytes before the failure point first and throws on the next read. With 10
    // bytes, failAfter 4 and reads of 8, the first read returns 4 and the second throws; with
    // failAfter 0 the first read throws.
    u32 read(void* buffer, u32 length) override {
        if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
        size_t end = data_.size();
        if (failure_) {
            if (position_ >= failAfter_) throw ZtException(failure_);
            end = std::min<size_t>(end, failAfter_);
        }
        // Cannot wrap: `position_` never passes the data's size, and when a failure is set it is
        // below `failAfter_` here.
        size_t n = std::min<size_t>(length, end - position_);
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        // Covers a failure point beyond the data: 3 bytes with failAfter 10 give 3 bytes, then the
        // failure instead of an end of stream.
        if (n == 0 && failure_) throw ZtException(failure_);
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    void flush() override {}
    // Only the question for the current position is answered; a real move throws, so a reader has
    // to take the data front to back.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (direction == ZT_SEEK_CURRENT && offset == 0) return static_cast<i64>(position_);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
    // The empty usage mask tells the caller that no field was filled in, and the result offers
    // reading alone.
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        return ZT_CAP_READ;
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    std::string data_;
    size_t position_ = 0;
    u32 failure_;
    u32 failAfter_;
};

// The ZIP face of an entry with an extra-field block: the block and its fields, nothing else.
class ScriptedZipFace final : public ZtObjectImpl<ZtObject>, public ZtZipArchiveItem {
public:
    explicit ScriptedZipFace(std::string extra) : extra_(std::move(extra)) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ZIP_ARCHIVE_ITEM ? static_cast<ZtObject*>(this) : nullptr;
    }
    u32 addSignature(ZtCertificate*, u16, const u8*, u32) override { return 0; }
    u32 getSignatureCount() override { return 0; }
    ZtPtr<ZtCertificate> getSignature(u32, u16*, u16*) override { return nullptr; }
    void removeSignature(u32) override {}
    void clearSignatureList() override {}
    u32 getAuthMethod() override { return 0; }
    u16 getGeneralFlags() override { return 0; }
    u16 getInternalAttributes() override { return 0; }
    u16 getVersionCreatedBy() override { return 0; }
    u16 getVersionToExtract() override { return 0; }
    ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> certificateIterator() override { return nullptr; }
    u32 getRecipientHashData(u16*, u16*, ZtBuffer&) override { return 0; }
    bool isSignedBy(ZtCertificate*, u16) override { return false; }
    // An empty string still has a non-null data pointer, so the absence of a block has to be
    // turned into null here.
    const u8* getExtraData() override {
        return extra_.empty() ? nullptr : reinterpret_cast<const u8*>(extra_.data());
    }
    u32 getExtraSize() override { return static_cast<u32>(extra_.size()); }
    // Reads one field header, a little-endian id and then a size, and returns a pointer to the
    // field's data. `remaining` drops by the 4 header bytes only, so the caller must step over the
    // data itself. The bytes 01 00 02 00 AA BB with remaining 6 give id 1, size 2, remaining 2 and
    // a pointer to AA. A cut-off header or field returns null and leaves the outputs untouched.
    const u8* parseExtraField(const u8* p, u16& id, u16& size, u32& remaining) override {
        if (!p || remaining < 4) return nullptr;
        u16 length = static_cast<u16>(p[2] | (p[3] << 8));
        if (remaining - 4 < length) return nullptr;
        id = static_cast<u16>(p[0] | (p[1] << 8));
        size = length;
        remaining -= 4;
        return p + 4;
    }
    void addExtraField(u16, const u8*, u32) override {}
    void appendExtraField(u16, const u8*, u32) override {}
    void delExtraField(u16) override {}
    u32 getAltStreamKind() override { return 0; }

private:
    std::string extra_;
};

// Either sign is enough: a trailing slash in the name, or a directory type in the Unix mode held
// in the upper 16 bits of the attributes.
bool isFolderEntry(const ScriptedEntry& entry) {
    return (!entry.name.empty() && entry.name.back() == L'/') ||
           ((entry.attributes >> 16) & S_IFMT) == S_IFDIR;
}

}  // namespace

// The Unix mode goes into the upper half of the attributes: mode 0644 becomes 0x81A40000.
ScriptedEntry scriptedFile(std::wstring name, std::string data, u32 mode, i64 modified) {
    ScriptedEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.attributes = (S_IFREG | mode) << 16;
    entry.modified = modified;
    return entry;
}

// The name gets a trailing slash if it lacks one. Mode 0755 gives the attributes 0x41ED0010.
ScriptedEntry scriptedFolder(std::wstring name, u32 mode, i64 modified) {
    ScriptedEntry entry;
    entry.name = std::move(name);
    if (entry.name.empty() || entry.name.back() != L'/') entry.name += L'/';
    entry.attributes = ((S_IFDIR | mode) << 16) | 0x10;
    entry.modified = modified;
    return entry;
}

// The target is kept in `linkTarget` and not in the data, so the item made from this entry has
// size 0.
ScriptedEntry scriptedSymlink(std::wstring name, std::wstring target) {
    ScriptedEntry entry;
    entry.name = std::move(name);
    entry.attributes = (S_IFLNK | 0777u) << 16;
    entry.linkType = ZT_LINK_SYMBOLIC;
    entry.linkTarget = std::move(target);
    return entry;
}

// Attributes and date keep the entry's defaults, so only `linkType` marks this as a link.
ScriptedEntry scriptedHardLink(std::wstring name, std::wstring target) {
    ScriptedEntry entry;
    entry.name = std::move(name);
    entry.linkType = ZT_LINK_HARD;
    entry.linkTarget = std::move(target);
    return entry;
}

// Both sizes are the data's length, as for an entry stored without compression. A modification
// time of 0 means none, and no date is set then.
ScriptedArchiveItem::ScriptedArchiveItem(const ScriptedEntry& entry) : entry_(entry) {
    setName(entry.name.c_str());
    setAttributes(entry.attributes);
    if (entry.modified) setDate(ZtDate(static_cast<u64>(entry.modified)), ZT_DATE_MODIFY);
    setSize(entry.data.size());
    setCompressSize(entry.data.size());
    u32 flags = entry.extraFlags;
    if (entry.linkType) flags |= ZT_ITEM_LINK;
    if (flags) setFlags(flags, 0);
}

ZtObject* ScriptedArchiveItem::getInterface(u32 id) {
    if (id == ZT_IID_ZIP_ARCHIVE_ITEM && !entry_.zipExtra.empty()) {
        // Made on the first request and kept by the item, so later calls return the same object
        // and the raw pointer stays valid as long as the item holds it.
        if (!zipFace_) zipFace_ = ZtPtr<ZtObject>(ztNew<ScriptedZipFace>(entry_.zipExtra));
        return zipFace_.get();
    }
    // Before the first addStream() there is no collection, and the request goes on to the base
    // class.
    if (id == ZT_IID_ITEM_COLLECTION && streams_)
        return static_cast<ZtItemCollection*>(streams_.get());
    return LinkableArchiveItem::getInterface(id);
}

// Finder info counts only at exactly 32 bytes; any other length is treated as none.
const u8* ScriptedArchiveItem::getFinderInfo() {
    if (entry_.finderInfo.size() != 32) return nullptr;
    return reinterpret_cast<const u8*>(entry_.finderInfo.data());
}

ZtDate ScriptedArchiveItem::getDate(ZT_DATE_TYPE type) {
    if (type == ZT_DATE_ACCESS) return ZtDate(static_cast<u64>(entry_.accessed));
    return LinkableArchiveItem::getDate(type);
}

// User and group are absent when negative, so id 0 still counts as given. The access date is
// absent when 0.
u32 ScriptedArchiveItem::getUsageMask() {
    u32 mask = LinkableArchiveItem::getUsageMask();
    if (entry_.accessed) mask |= ZtStat::USE_ACCESS_DATE;
    if (entry_.user >= 0) mask |= ZtStat::USE_USER;
    if (entry_.group >= 0) mask |= ZtStat::USE_GROUP;
    if (entry_.linkType) mask |= ZtStat::USE_LINK_NAME;
    return mask;
}

void ScriptedArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    // Read before the base call, which receives the same `st` and could change its mask; the
    // checks below need what the caller asked for.
    u16 wanted = st.getUsageMask();
    LinkableArchiveItem::getStat(st, flags, relativeTo);
    if ((wanted & ZtStat::USE_ACCESS_DATE) && entry_.accessed)
        st.setAccessDate(ZtDate(static_cast<u64>(entry_.accessed)));
    if ((wanted & ZtStat::USE_USER) && entry_.user >= 0)
        st.setUserID(static_cast<u32>(entry_.user));
    if ((wanted & ZtStat::USE_GROUP) && entry_.group >= 0)
        st.setGroupID(static_cast<u32>(entry_.group));
    if ((wanted & ZtStat::USE_DEVICE) && (entry_.major || entry_.minor))
        st.setDevice(entry_.major, entry_.minor);
    if ((wanted & ZtStat::USE_LINK_NAME) && entry_.linkType) {
        // What a tar header says: the target text, and for a hard link a count that asks the file
        // layer for a link.
        st.setLinkName(entry_.linkTarget.c_str());
        if (entry_.linkType == ZT_LINK_HARD) st.setLinkCount(2);
    }
}

// For an entry that is no link the result is 0 and `target` keeps its old content.
u32 ScriptedArchiveItem::getLinkInfo(ZtString& target) {
    if (entry_.linkType) target = entry_.linkTarget.c_str();
    return entry_.linkType;
}

// The first stream creates the set, and from then on getInterface() offers it as the item
// collection.
void ScriptedArchiveItem::addStream(ScriptedArchiveItem* stream) {
    if (!streams_) streams_ = ztCreateArchiveItemSet();
    streams_->addItem(stream);
    setFlags(ZT_ITEM_HAS_ALT_STREAMS, 0);
}

ZtPtr<ScriptedArchiveReader> ScriptedArchiveReader::create(std::vector<ScriptedEntry> entries,
                                                           u32 archiveFlags, ZT_ARCHIVE_TYPE type) {
    ZtPtr<ScriptedArchiveReader> reader(ztNew<ScriptedArchiveReader>(std::move(entries), type));
    ZtPtr<FakeSession> session = fakeSession();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    // Set before loadDirectory() so that the flags are in place when names enter the tree. Case
    // sensitivity is added whatever the caller passes.
    reader->setArchiveFlags(reader->getArchiveFlags() | archiveFlags | ZT_ARCHIVE_CASE_SENSITIVE);
    reader->loadDirectory(nullptr);
    return reader;
}

void ScriptedArchiveReader::loadDirectory(ZtArchiveContext*) {
    ArchiveRootFolder& tree = *root_;
    u32 links = 0;
    u64 position = 0;
    for (const ScriptedEntry& entry : entries_) {
        ZtPtr<ScriptedArchiveItem> item(ztNew<ScriptedArchiveItem>(entry));
        item->setStreamPosition(position++, 0, 0);  // stored in the order listed
        // Alternate streams hang on their item alone: they are not added to the tree, take no
        // position and are not counted as links.
        for (const ScriptedEntry& stream : entry.streams) {
            ZtPtr<ScriptedArchiveItem> streamItem(ztNew<ScriptedArchiveItem>(stream));
            streamItem->setFlags(ZT_ITEM_ALT_STREAM, 0);
            item->addStream(streamItem.get());
        }
        if (entry.linkType) ++links;
        if (entry.raw && isFolderEntry(entry)) {
            tree.addItem(item.get(), ZT_ADD_AS_IS);  // beside an entry of the other kind
        } else if (entry.raw) {
            tree.insertItem(item.get(), 0);  // the name as it stands, "../" and all
        } else {
            tree.addItem(item.get(), ZT_ADD_RENAME);
        }
    }
    // Runs after the loop, when the tree also holds the entries listed after a link.
    establishLink(links);
}

ZtPtr<ZtStream> ScriptedArchiveReader::extractStream(ZtArchiveContext*, ZtArchiveItem* item,
                                                     u32 extractFlags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveItem* real = item;
    // The item may offer an update interface; the cast to the scripted type then starts from that
    // object. An item with no scripted entry behind it yields null.
    if (auto* update = ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE))
        real = update;
    auto* scripted = dynamic_cast<ScriptedArchiveItem*>(real);
    if (!scripted) return nullptr;
    const ScriptedEntry& entry = scripted->entry();
    // Noted when the stream is requested, so an entry appears here even if nothing is read from
    // it.
    reads_.push_back(entry.name);
    ZtPtr<ZtStream> data(ztNew<ScriptedDataStream>(entry.data, entry.dataFailure, entry.failAfter));
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(data.get(), item, extractFlags, nullptr,
                                                            nullptr, nullptr));
}

u64 ScriptedArchiveReader::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                         ZtStream* source, ZtStream* target) {
    // The base class runs first, so a scripted verify failure comes after its work on the target,
    // and the byte count is lost to the exception. Without a source the scripted failure is not
    // raised.
    u64 written = ExtractArchive::extractVerify(context, item, source, target);
    auto* update = ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE);
    auto* scripted = dynamic_cast<ScriptedArchiveItem*>(update ? update : item);
    if (source && scripted && scripted->entry().verifyFailure)
        throw ZtException(scripted->entry().verifyFailure);
    return written;
}

}  // namespace cvtest
