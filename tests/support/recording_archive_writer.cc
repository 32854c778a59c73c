/*
 * Writes archive entries to an output as plain text, a BEGIN line, the data and an END line, and
 * keeps a record of each finished entry. addItemEx, addFolder and copyExistingItem run through
 * put, which writes, inserts into the tree and records in one call. addItemBeginEx and addItemEnd
 * split that work around a stream the caller fills, and open_ carries the entry between them. An
 * entry that fails in put or is ended without success is cut back out of the output. Full names
 * tie alternate streams to their owner's record. save refuses while an entry is open and turns to
 * abort when it fails.
 */
#include "support/recording_archive_writer.h"

#include <sys/stat.h>

#include <stdexcept>

#include "api/progress_reporter.h"
#include "engine/archive_folder_item.h"
#include "engine/linkable_archive_item.h"
#include "fs/file_name.h"
#include "support/stub_streams.h"

namespace cvtest {

namespace {

std::string narrow(const std::wstring& text) { return ZtString(text.c_str()).toUtf8(); }

// An entry of the recording writer: a link when its status says so (symbolic) or when it names the
// entry it shares its data with (hard), with its alternate streams as a collection of its own.
class RecordedArchiveItem final : public LinkableArchiveItem {
public:
    // Lives inside its item as a plain member, so it has no lifetime of its own: addRef and
    // release count on the owner, and a reference to the collection keeps the whole item alive.
    class Streams final : public ZtItemCollection {
    public:
        explicit Streams(RecordedArchiveItem* owner) : owner_(owner) {}
        u32 addRef() override { return owner_->addRef(); }
        u32 release() override { return owner_->release(); }
        ZtObject* getInterface(u32 id) override {
            return id == ZT_IID_ITEM_COLLECTION ? this : nullptr;
        }
        ZtPtr<ZtIterator> itemIterator(u32, bool, ZT_ITEM_SORT, u32) override { return nullptr; }
        u32 itemCount(u32, bool) override { return static_cast<u32>(items_.size()); }
        // An index past the end gives null, not an exception. The pointer is borrowed from items_,
        // without a reference for the caller.
        ZtArchiveItem* getItem(u32 index, u32) override {
            return index < items_.size() ? items_[index].get() : nullptr;
        }
        // By the stream's own name ("rsrc"); the items carry the whole in-archive name.
        ZtArchiveItem* findItem(const wchar_t* path, u32) override {
            // Each item's name is split into base, kind and stream, and just the stream part is
            // compared with the path. A name that does not parse as an alternate stream is passed
            // over, and null means no match.
            if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
            for (auto& item : items_) {
                ZtString base;
                ZtString stream;
                u32 kind = 0;
                if (ztAltStreamParseName(item->getName(), base, kind, stream) &&
                    ZtString::compare(stream.c_str(), path) == 0)
                    return item.get();
            }
            return nullptr;
        }
        std::vector<ZtPtr<BaseArchiveItem>> items_;

    private:
        // A plain pointer without a reference: a counted one would make the item hold itself alive
        // for good.
        RecordedArchiveItem* owner_;
    };

    RecordedArchiveItem() : streams_(this) {}

    // An item without streams does not offer the collection itself but leaves the question to the
    // base, so the answer changes once addStream has run.
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_ITEM_COLLECTION && !streams_.items_.empty()) return &streams_;
        return LinkableArchiveItem::getInterface(id);
    }
    u32 isLink() override { return linkType_; }
    // The target is left as the caller passed it when the item is no link; the returned type tells
    // the two cases apart.
    u32 getLinkInfo(ZtString& target) override {
        if (linkType_ != ZT_LINK_NONE) target = linkName_.c_str();
        return linkType_;
    }
    void setLink(u32 type, const std::wstring& name) {
        linkType_ = type;
        linkName_ = name;
        if (type != ZT_LINK_NONE) setFlags(ZT_ITEM_LINK, 0);
    }
    // Takes the whole in-archive name, which findItem later parses. The flag is set together with
    // the first stream, so it agrees with what getInterface offers.
    void addStream(const wchar_t* name) {
        ZtPtr<BaseArchiveItem> stream(ztNew<BaseArchiveItem>());
        stream->setName(name);
        stream->setFlags(ZT_ITEM_ALT_STREAM, 0);
        stream->setParentCollection(&streams_);
        streams_.items_.push_back(stream);
        setFlags(ZT_ITEM_HAS_ALT_STREAMS, 0);
    }

private:
    Streams streams_;
    u32 linkType_ = ZT_LINK_NONE;
    std::wstring linkName_;
};

// Gives the name as the tree sees it, so the item should be inserted first. The result is the key
// that find and addItemAltStream compare with.
std::wstring fullNameOf(ZtArchiveItem* item) {
    ZtString name;
    item->getFullName(name, nullptr, true);
    return name.toWString();
}

}  // namespace

// What addItemBeginEx must hand on to addItemEnd. The status is a copy, because the caller's may
// be gone or changed by then, and inserted stays null when the tree took no item.
struct RecordingArchiveWriter::OpenEntry {
    ZtPtr<RecordedArchiveItem> item;
    ZtArchiveItem* inserted = nullptr;
    i64 start = 0;
    ZtPtr<ZtStream> stream;
    u32 addFlags = 0;
    ZtStat stat;
};

ZtPtr<RecordingArchiveWriter> RecordingArchiveWriter::create(ZtSession* session, ZtStream* output,
                                                             ZT_ARCHIVE_TYPE type,
                                                             ZtArchiveOptions* options, u32 flags) {
    ZtPtr<RecordingArchiveWriter> writer(ztNew<RecordingArchiveWriter>(type));
    writer->initialize(session, nullptr, output, options, flags);
    return writer;
}

// Frees an entry that was begun but never ended or aborted. It is defined here because OpenEntry
// is an incomplete type in the header.
RecordingArchiveWriter::~RecordingArchiveWriter() { delete open_; }

ZtObject* RecordingArchiveWriter::getInterface(u32 id) {
    // Switched off, this answers null at once without asking the base. The inner cast selects the
    // alternate-stream base, so the caller gets the ZtObject of that face and not the one of
    // CreateArchive.
    if (id == ZT_IID_CREATE_ARCHIVE_ALT_STREAM) {
        return altStreams_ ? static_cast<ZtObject*>(static_cast<ZtCreateArchiveAltStream*>(this))
                           : nullptr;
    }
    return CreateArchive::getInterface(id);
}

// The first match wins. The pointer goes into items_, so adding another entry can invalidate it.
const RecordedItem* RecordingArchiveWriter::find(const std::wstring& fullName) const {
    for (const RecordedItem& item : items_) {
        if (item.fullName == fullName) return &item;
    }
    return nullptr;
}

// Falls back to the root both for a null folder and for one that yields no ArchiveFolder.
ArchiveFolder* RecordingArchiveWriter::folderFor(ZtArchiveFolder* folder) {
    ArchiveFolder* target = folder ? ztArchiveFolderOf(folder) : nullptr;
    return target ? target : root();
}

void RecordingArchiveWriter::writeText(const std::string& text) {
    ztStreamWriteAll(output(), text.data(), static_cast<u32>(text.size()));
}

i64 RecordingArchiveWriter::position() {
    return output() ? output()->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT) : 0;
}

// Shortens the output and then moves the position back, so that the next entry starts where the
// undone one did. A ZtException is swallowed because put calls this while handling another
// exception, which must be the one that leaves.
void RecordingArchiveWriter::cutBack(i64 at) {
    if (!output()) return;
    try {
        output()->setSize(static_cast<u64>(at));
        output()->seek(at, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    } catch (const ZtException&) {
        // An output that cannot be cut (a pipe, a full disk) is left for abort.
    }
}

// Writes one entry, puts it into the tree and records it, or undoes the output and rethrows. The
// order matters: the tree comes after the flush and the record after the tree, so an entry that
// fails on the way appears in neither items() nor the tree.
ZtArchiveItem* RecordingArchiveWriter::put(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                           ZtStream* data, u32 addFlags, bool folderEntry) {
    ProgressReporter* reporter = isOuterWriter() ? nullptr : ztProgressReporterOf(context);
    ZtPtr<RecordedArchiveItem> item(ztNew<RecordedArchiveItem>());
    item->setStat(stat, 0);
    if (folderEntry) item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FOLDER | ZT_ITEM_FILE);
    // The upper 16 bits of the attributes hold the Unix mode. With 0xA1FF0000 the shift gives
    // 0xA1FF and the mask 0xA000, which is S_IFLNK, a symbolic link. An entry of another kind with
    // a link name is taken as a hard link.
    u32 kind = (stat.getAttributes() >> 16) & S_IFMT;
    std::wstring linkName = stat.getLinkName().toWString();
    if ((stat.getUsageMask() & ZtStat::USE_LINK_NAME) && !linkName.empty()) {
        item->setLink(kind == S_IFLNK ? ZT_LINK_SYMBOLIC : ZT_LINK_HARD, linkName);
    }
    ZtString own;
    const wchar_t* statName = stat.getName().c_str();
    own = *statName ? ztFileNameFindName(statName, ZT_ALL) : L"";
    // A folder "docs/" is looked up as "docs", so failOn takes names without the slash.
    if (own.endsWith(L'/')) own.truncate(own.getLength() - 1);
    auto failure = failures_.find(own.toWString());

    // Nothing is written yet, so a cancel needs no cutting back. The end report is still sent, to
    // pair with the begin.
    if (reporter && reporter->notifyProgressBegin(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr,
                                                  stat.getSize()) == ZT_ANSWER_CANCEL) {
        reporter->notifyProgressEnd(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr, ZT_E_CANCEL);
        throw ZtException(ZT_E_CANCEL);
    }
    // Taken before the BEGIN line, so that cutBack removes the header together with the data.
    i64 start = position();
    ZtArchiveItem* inserted = nullptr;
    RecordedItem record;
    try {
        writeText("BEGIN " + narrow(stat.getName().toWString()) + "\n");
        if (data) {
            record.hasData = true;
            ZtPtr<ZtStream> source = getTranslateStream(context, data, nullptr);
            char buffer[4096];
            for (;;) {
                u32 n = source->read(buffer, sizeof buffer);
                if (n == 0) break;
                ztStreamWriteAll(output(), buffer, n);
                record.data.append(buffer, n);
                // A failing entry stops after its first block: of 10000 bytes at most 4096 are
                // written, which leaves a real partial entry to cut back.
                if (failure != failures_.end()) break;
            }
        }
        if (failure != failures_.end()) {
            // Code 0 throws something other than a ZtException, which takes the catch-all below
            // and is reported as ZT_RESULT_FOREIGN_EXCEPTION.
            if (failure->second == 0) throw std::runtime_error("failing entry");
            throw ZtException(failure->second);
        }
        writeText("\nEND " + std::to_string(record.data.size()) + "\n");
        // A full disk shows here, for this entry, not at some later one.
        output()->flush();
        // The bytes really read replace the size the status claimed. Without data the item keeps
        // the size from its status.
        if (data) item->setSize(record.data.size());
        inserted = folderFor(folder)->addItem(item.get(), addFlags | getFolderInsertFlags());
        // A refused insertion is handled as a failed entry: the text already written is cut back
        // too.
        if (!inserted) throw ZtException(ZT_E_CANNOT_EDIT);
    } catch (const ZtException& e) {
        cutBack(start);
        if (reporter)
            reporter->notifyProgressEnd(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr, e.code);
        throw;
    } catch (...) {
        cutBack(start);
        if (reporter)
            reporter->notifyProgressEnd(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr,
                                        ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
    // Read from the inserted item, not from the status, because the full name depends on the
    // folder it went into.
    record.fullName = fullNameOf(inserted);
    record.sourcePath = sourcePath ? sourcePath : L"";
    record.folder = folderEntry;
    record.attributes = stat.getAttributes();
    record.size = inserted->getSize();
    record.linkName = linkName;
    record.addFlags = addFlags;
    items_.push_back(std::move(record));
    if (reporter) reporter->notifyProgressEnd(this, inserted, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
    return inserted;
}

ZtArchiveItem* RecordingArchiveWriter::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                                 ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                                 ZtStream* data, ZtItemOptions* options,
                                                 u32 addFlags) {
    (void)options;
    // Logged before put runs, so calls() also shows an entry that then fails or is cancelled.
    calls_.push_back("addItemEx " + narrow(stat.getName().toWString()));
    return put(context, stat, folder, sourcePath, data, addFlags, false);
}

ZtArchiveItem* RecordingArchiveWriter::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                                 ZtArchiveFolder* folder, ZtItemOptions* options) {
    (void)options;
    calls_.push_back("addFolder " + narrow(stat.getName().toWString()));
    // The slash is added to a copy, so the caller's status keeps its name. The log line above has
    // the name as it was given.
    ZtStat named = stat;
    if (!named.getName().endsWith(L'/')) named.getName().append(L'/');
    return put(context, named, folder, nullptr, nullptr, ZT_ADD_RENAME, true);
}

ZtArchiveItem* RecordingArchiveWriter::copyExistingItem(ZtArchiveContext* context,
                                                        ZtExtractArchive* source,
                                                        ZtArchiveItem* item,
                                                        ZtArchiveFolder* folder, ZtStat* stat,
                                                        ZtItemOptions* options) {
    (void)source;
    (void)options;
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStat status;
    status.setUsageMask(0xFFFF);
    item->getStat(status, 0, nullptr);
    // A status from the caller replaces the item's own as a whole; the two are not merged. Whether
    // the entry is a folder still comes from the item's flags.
    if (stat) status = *stat;
    calls_.push_back("addExistingItem " + narrow(status.getName().toWString()));
    return put(context, status, folder, nullptr, nullptr, ZT_ADD_RENAME,
               (item->getFlags() & ZT_ITEM_FOLDER) != 0);
}

ZtArchiveItem* RecordingArchiveWriter::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                      ZtArchiveFolder* folder,
                                                      ZtPtr<ZtStream>& dataStream,
                                                      ZtItemOptions* options, u32 addFlags) {
    (void)context;
    (void)options;
    // One entry can be open at a time. A refused call is not logged, whereas addItemEnd logs
    // before it checks.
    if (open_) throw ZtException(ZT_E_WRITER_STATE);
    calls_.push_back("addItemBegin " + narrow(stat.getName().toWString()));
    auto* entry = new OpenEntry;
    entry->item = ZtPtr<RecordedArchiveItem>(ztNew<RecordedArchiveItem>());
    entry->item->setStat(stat, 0);
    // Lies before the BEGIN line, so an unsuccessful addItemEnd cuts the header away as well.
    entry->start = position();
    entry->addFlags = addFlags;
    entry->stat = stat;
    writeText("BEGIN " + narrow(stat.getName().toWString()) + "\n");
    // Unlike in put, the item enters the tree before its data is written, which is why addItemEnd
    // has to remove it again when success is false.
    entry->inserted =
        folderFor(folder)->addItem(entry->item.get(), addFlags | getFolderInsertFlags());
    // The caller's data goes to the output through this stream and is not gathered here, so the
    // record made later has hasData set but no bytes in data.
    entry->stream = ZtPtr<ZtStream>(ztNew<PassThroughStream>(output()));
    dataStream = entry->stream;
    open_ = entry;
    return entry->inserted;
}

void RecordingArchiveWriter::addItemEnd(ZtArchiveContext* context, bool success) {
    (void)context;
    calls_.push_back(success ? "addItemEnd true" : "addItemEnd false");
    if (!open_) throw ZtException(ZT_E_WRITER_STATE);
    OpenEntry* entry = open_;
    // Cleared before the steps that can throw, so the writer can begin another entry whatever
    // happens below.
    open_ = nullptr;
    // Must be read before the END line moves the position.
    i64 end = position();
    if (!success) {
        cutBack(entry->start);
        if (entry->inserted)
            folderFor(entry->inserted->getParentFolder())->removeItem(entry->inserted);
        delete entry;
        return;
    }
    writeText("\nEND " + std::to_string(end - entry->start) + "\n");
    RecordedItem record;
    record.fullName = entry->inserted ? fullNameOf(entry->inserted) : L"";
    record.hasData = true;
    record.attributes = entry->stat.getAttributes();
    record.size = static_cast<u64>(end - entry->start);
    record.addFlags = entry->addFlags;
    items_.push_back(std::move(record));
    delete entry;
}

// Notes the stream in four places: the call log, the output, the owner's item in the tree and the
// owner's record. Null data gives an empty stream. The record is found by full name, and an entry
// from addItemBeginEx has none until addItemEnd, so its streams reach items() only when added
// after that.
u32 RecordingArchiveWriter::addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                             const wchar_t* streamName, u32 kind, ZtStream* data,
                                             ZtItemOptions* options, u32 flags) {
    (void)context;
    (void)options;
    (void)flags;
    if (!item || !streamName) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::wstring owner = fullNameOf(item);
    calls_.push_back("addItemAltStream " + narrow(owner) + " " + narrow(streamName));
    RecordedStream stream;
    stream.name = streamName;
    stream.kind = kind;
    if (data) {
        char buffer[4096];
        for (u32 n; (n = data->read(buffer, sizeof buffer)) != 0;) stream.data.append(buffer, n);
    }
    ZtString entryName;
    ztAltStreamMakeName(entryName, item->getName(), kind, streamName);
    writeText("STREAM " + entryName.toUtf8() + "\n" + stream.data + "\n");
    ZtArchiveItemUpdate* update =
        ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE);
    // An item of another class gets no stream in the tree, but the output and the record still
    // show it.
    if (auto* recorded = dynamic_cast<RecordedArchiveItem*>(update))
        recorded->addStream(entryName.c_str());
    for (RecordedItem& record : items_) {
        if (record.fullName == owner) record.streams.push_back(stream);
    }
    return 1;
}

u32 RecordingArchiveWriter::addExistingItemAltStream(ZtArchiveContext* context,
                                                     ZtExtractArchive* source,
                                                     ZtArchiveItem* sourceStreamItem,
                                                     ZtArchiveItem* item, const wchar_t* streamName,
                                                     u32 kind, ZtItemOptions* options, u32 flags) {
    (void)source;
    (void)sourceStreamItem;
    // The source is not read: the stream is recorded empty, and calls() shows it as
    // addItemAltStream.
    return addItemAltStream(context, item, streamName, kind, nullptr, options, flags);
}

void RecordingArchiveWriter::abort(ZtArchiveContext* context) {
    (void)context;
    calls_.push_back("abort");
    aborted_ = true;
    // Drops the open entry, and its hold on the output stream, before the archive is deleted. The
    // null below keeps the destructor from freeing it twice. Records in items_ stay readable after
    // an abort.
    delete open_;
    open_ = nullptr;
    deleteResult_ = deleteArchive();
}

ZtPtr<ZtExtractArchive> RecordingArchiveWriter::save(ZtArchiveContext* context) {
    calls_.push_back("save");
    // Checked outside the try, so a save that comes too early throws without aborting; the open
    // entry can still be ended and save called again.
    if (open_) throw ZtException(ZT_E_WRITER_STATE);
    try {
        // Counts recorded entries: after two good ones and one that failed, the line ends in 2.
        writeText("END OF ARCHIVE " + std::to_string(items_.size()) + "\n");
        extractStream_ = makeExtractStream(context, nullptr);
    } catch (...) {
        // A save that cannot finish leaves nothing that looks like an archive.
        abort(context);
        throw;
    }
    // Null unless a test set a reader with setSaveResult.
    return saveResult_;
}

}  // namespace cvtest
