/*
 * Writes a single file as UU or XX text: a header line, the encoded body and an end line. The
 * caller's bytes pass through a progress stream into the encoder and from there to the output.
 * addItemBeginEx builds that chain and addItemEnd takes it down; addItemEx and copyExistingItem go
 * through the same pair. progress_ and encoder_ are set while an item is open, but item_ stays set
 * after a successful end, and that keeps the archive to one item. A failure after the header stage
 * has begun leads to undoItem, which clears item_ again. save ends an item still open and then
 * builds a reader over the written text.
 */
#include "formats/uu/uu_encode_archive.h"

#include <cstdio>
#include <limits>

#include "api/progress_reporter.h"
#include "core/text_convert.h"
#include "engine/base_archive_item.h"
#include "engine/create_archive_steps.h"
#include "formats/uu/uu_decode_archive.h"
#include "fs/file_name.h"
#include "streams/encode_stream.h"

namespace {

constexpr u32 kUuEncodeBufferSize = 4096;
constexpr u64 kUuEncodeAll = std::numeric_limits<u64>::max();
constexpr char kEndLine[] = "end\r\n";
// The End result of phase 9 for an item that was taken back.
constexpr u32 kUuEncodeItemTakenBack = 3;

void writeAll(ZtStream* out, const void* data, u32 length) {
    if (!out) throw ZtException(ZT_E_NO_OBJECT);
    // A short write becomes an exception, so a truncated header or end line takes the same undo
    // path as other errors.
    if (out->write(data, length) != length) throw ZtException(ZT_E_SHORT_WRITE);
}

// The last component of `name`, or "data" for a name without one.
ZtString lastComponent(const ZtString& name) {
    if (name.isEmpty()) return ZtString(L"data");
    ZtString last(ztFileNameFindName(name.c_str(), name.getLength()));
    if (last.isEmpty()) return ZtString(L"data");
    return last;
}

}  // namespace

ZtPtr<UUEncodeArchive> UUEncodeArchive::create(ZT_ENCODE_TYPE encoding) {
    if (encoding != ZT_ENCODE_UU && encoding != ZT_ENCODE_XX) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<UUEncodeArchive>(ztNew<UUEncodeArchive>(encoding));
}

UUEncodeArchive::UUEncodeArchive(ZT_ENCODE_TYPE encoding) noexcept : encoding_(encoding) {}

UUEncodeArchive::~UUEncodeArchive() = default;

void UUEncodeArchive::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                                 ZtArchiveOptions* options, u32 flags) {
    CreateArchive::initialize(session, context, output, options, flags | ZT_WRITER_OWN_NAMES);
}

ZtObject* UUEncodeArchive::getInterface(u32 id) {
    if (id == ZT_CID_UU_ENCODE_ARCHIVE) return static_cast<ZtCreateArchive*>(this);
    return CreateArchive::getInterface(id);
}

ZT_ARCHIVE_TYPE UUEncodeArchive::getArchiveType() {
    return encoding_ == ZT_ENCODE_XX ? ZT_ARCHIVE_XX : ZT_ARCHIVE_UU;
}

std::string UUEncodeArchive::headerLine(const ZtStat& stat) {
    // The permission bits sit in the upper half of the attributes: 0x81A40000 shifted by 16 is
    // octal 100644, and the mask leaves 644.
    u32 mode = (stat.getAttributes() >> 16) & 07777;
    if (mode == 0) mode = kDefaultMode;
    ZtString name = lastComponent(stat.getName());
    ZtBuffer bytes;
    u32 length = 0;
    name.convertToAnsi(bytes, &length);
    std::string text(reinterpret_cast<const char*>(bytes.bytes()), length);
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = '_';
    }
    char head[32];
    // At most "begin ", four octal digits, a space and the terminator, 12 bytes, go into head; the
    // name has no such bound and is joined as a string.
    std::snprintf(head, sizeof head, "begin %o ", static_cast<unsigned>(mode));
    return head + text + "\n";
}

void UUEncodeArchive::endReport(ZtArchiveContext* context, u32 result) noexcept {
    ztEndAddProgress(this, context, item_.get(), result);
}

ZtArchiveItem* UUEncodeArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                               ZtArchiveFolder*, ZtPtr<ZtStream>& dataStream,
                                               ZtItemOptions*, u32 addFlags) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    // This also refuses an add after a finished item, because only undoItem clears item_.
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
    item->setStat(stat, 0);
    // The date is filled in after setStat, so the item needs its own setDate; the caller's stat is
    // changed too.
    if (stat.getModifyDate().getStdTime64() == 0) {
        stat.setModifyDate(ZtDate::currentTime());
        item->setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
    }
    item->setFlags(addFlags & 7, 15);
    item->setName(lastComponent(stat.getName()).c_str());
    ProgressReporter* reporter = ztProgressReporterOf(context);
    // Nothing is written and item_ is not set yet, so a cancel needs no undo, only the matching
    // end report.
    if (reporter && reporter->notifyProgressBegin(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr,
                                                  stat.getSize()) == ZT_ANSWER_CANCEL) {
        reporter->notifyProgressEnd(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr, ZT_E_CANCEL);
        throw ZtException(ZT_E_CANCEL);
    }
    // Set before the try block because undoItem reports on item_ and removes it from the tree.
    item_ = item;
    try {
        if (!root()->insertItem(item.get(), 0)) throw ZtException(ZT_E_NO_OBJECT);
        const std::string header = headerLine(stat);
        writeAll(output(), header.data(), static_cast<u32>(header.size()));
        // The data starts on the line after the header, where a reader of this text looks.
        item->setStreamPosition(header.size(), 0, 0);
        // Created only once the header is out, since both write to the same output.
        encoder_ = EncodeStream::create(output(), encoding_, ZT_EOL_LF, kUuEncodeBufferSize);
        progress_ = ProgressStream::create(context, this);
        progress_->reset(encoder_.get(), item.get(), ZT_PROGRESS_STORE, stat.getSize(), nullptr);
    } catch (const ZtException&) {
        undoItem(context);
        throw;
    }
    dataStream = progress_.get();
    return item.get();
}

ZtArchiveItem* UUEncodeArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                          ZtArchiveFolder* folder, const wchar_t*, ZtStream* data,
                                          ZtItemOptions* options, u32 addFlags) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    ZtPtr<ZtStream> dataStream;
    ZtArchiveItem* item = addItemBeginEx(context, stat, folder, dataStream, options, addFlags);
    try {
        // Without data the item is still opened and ended, which gives a text with an empty body.
        if (data) {
            if (!dataStream) throw ZtException(ZT_E_NO_OBJECT);
            data->copyTo(dataStream.get(), kUuEncodeAll, nullptr, nullptr);
        }
        addItemEnd(context, true);
    } catch (const ZtException&) {
        // If addItemEnd(true) threw after undoing the item, item_ is already clear and this call
        // returns at its first test. If the copy failed, this call does the undoing.
        addItemEnd(context, false);
        throw;
    }
    return item;
}

void UUEncodeArchive::addItemEnd(ZtArchiveContext* context, bool success) {
    // With no item open this does nothing, so save can call it whether or not the item was already
    // ended.
    if (!item_ || !progress_) return;
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (success) {
        try {
            // The size recorded is what really passed through the stream, not the size stat
            // announced.
            const u64 size = progress_->getDone();
            progress_->close();
            encoder_->close();  // the last body lines and the zero-length line
            // Written straight to the output, so it must follow the encoder's close, which sends
            // out the text still buffered.
            writeAll(output(), kEndLine, sizeof kEndLine - 1);
            item_->setSize(size);
            // The output position counts header and end line too. For the three bytes "Cat" as
            // a.txt with mode 644 in an output that began empty: 16 + 6 + 2 + 5 = 29.
            item_->setCompressSize(static_cast<u64>(output()->tell()));
        } catch (const ZtException&) {
            // Undone like any other failed item; the first error is the one that counts.
            undoItem(context);
            throw;
        }
        progress_.reset();
        encoder_.reset();
        endReport(context, 0);
        return;
    }
    undoItem(context);
}

void UUEncodeArchive::undoItem(ZtArchiveContext* context) noexcept {
    dropEncoder();
    ztEmptyOutput(output(), getArchiveFlags());
    endReport(context, kUuEncodeItemTakenBack);
    // This method is noexcept, so an exception leaving removeItem would end the program.
    try {
        if (ArchiveRootFolder* tree = root()) tree->removeItem(item_.get());
    } catch (...) {
    }
    // Released last, as the report and the removal above use it; from here another add is
    // accepted.
    item_.reset();
}

ZtArchiveItem* UUEncodeArchive::addFolder(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                                          ZtItemOptions*) {
    return nullptr;
}

ZtArchiveItem* UUEncodeArchive::copyExistingItem(ZtArchiveContext* context,
                                                 ZtExtractArchive* source, ZtArchiveItem* item,
                                                 ZtArchiveFolder*, ZtStat* stat,
                                                 ZtItemOptions* options) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Checked here as well as in addItemBeginEx, so that a copy bound to be refused never starts
    // reading the source.
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZtStat record;
    if (stat) {
        record = *stat;
        record.setUsageMask(stat->getUsageMask());
    } else {
        record.setUsageMask(0xFFFF);
        item->getStat(record, 0, nullptr);
    }
    // A hard link is its entry's data; a symbolic link no encoded file can hold.
    ZtPtr<ZtStream> data = copyData(context, source, item, record, 0);
    return addItemEx(context, record, nullptr, nullptr, data.get(), options, ZT_ITEM_UNCHANGED);
}

// The caller may still hold the item's data stream, and through it the encoder: the encoder is
// closed here, so that what it still holds goes out now, before the output is emptied or removed,
// and nothing comes after.
void UUEncodeArchive::dropEncoder() noexcept {
    if (encoder_) {
        try {
            encoder_->close();
        } catch (...) {
            // The item is being dropped: its text is of no use.
        }
    }
    progress_.reset();
    encoder_.reset();
}

void UUEncodeArchive::abort(ZtArchiveContext*) {
    dropEncoder();
    deleteArchive();
}

ZtPtr<ZtExtractArchive> UUEncodeArchive::save(ZtArchiveContext* context) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    // True when nothing was added, or when the only add was undone.
    if (itemCount(ZT_QUERY_ALL, false) == 0) throw ZtException(ZT_E_WRITER_SAVE);
    addItemEnd(context, true);
    // The written text takes the item's date, and its permissions when it has any (never none
    // at all, which would leave a file nobody may read).
    ZtStat stat;
    if (item_) {
        stat.setUsageMask(ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE);
        item_->getStat(stat, 0, nullptr);
        // The test uses 0777, not the 07777 of headerLine: with only a set-id bit, such as 4000,
        // the header keeps it but the file's permissions are left alone.
        if (((stat.getAttributes() >> 16) & 0777) == 0)
            stat.setUsageMask(0, ZtStat::USE_ATTRIBUTES);
        // The name belongs to the encoded item, not to the text file that holds it.
        stat.setUsageMask(0, ZtStat::USE_NAME);
        item_->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    }
    ZtPtr<ZtStream> stream = makeExtractStream(context, item_ ? &stat : nullptr);
    if (!stream) return nullptr;
    ZtPtr<UUDecodeArchive> reader = UUDecodeArchive::create(encoding_);
    // The reader shares this writer's tree, with the data position and sizes recorded while
    // writing.
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), stream.get(), root());
    return ZtPtr<ZtExtractArchive>(reader);
}
