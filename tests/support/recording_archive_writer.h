// RecordingArchiveWriter: a test-only archive writer on the writer base (CreateArchive). It records
// every entry the base and the disk front end hand it (name, attributes, size, data, link target,
// source path, add flags, alternate streams) and writes each entry to its output as a small text
// header followed by the data, so that partial outputs, full disks and abort are real. It behaves
// like a format writer where the base expects it to: phase-9 reports per entry, a failing entry
// cut back out of the output and the tree before the exception leaves, abort that ends with
// deleteArchive, save that ends with makeExtractStream. Tests can make it fail on a named entry.
//
// The ZIP writer's tests run the same cases on real archives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/zt_alt_stream.h"
#include "engine/create_archive.h"

namespace cvtest {

struct RecordedStream {
    std::wstring name;  // the stream's own name ("rsrc")
    u32 kind = 0;
    std::string data;
};

struct RecordedItem {
    std::wstring fullName;  // in the writer's tree, a folder's ending with '/'
    std::wstring sourcePath;
    bool folder = false;
    bool hasData = false;  // a data stream was handed over
    std::string data;
    u32 attributes = 0;
    u64 size = 0;
    std::wstring linkName;
    u32 addFlags = 0;
    std::vector<RecordedStream> streams;
};

class RecordingArchiveWriter : public CreateArchive, public ZtCreateArchiveAltStream {
public:
    // An initialised writer of `type` writing to `output`.
    static ZtPtr<RecordingArchiveWriter> create(ZtSession* session, ZtStream* output,
                                                ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_ZIP,
                                                ZtArchiveOptions* options = nullptr, u32 flags = 0);

    explicit RecordingArchiveWriter(ZT_ARCHIVE_TYPE type) : type_(type) {}
    ~RecordingArchiveWriter() override;

    u32 addRef() override { return CreateArchive::addRef(); }
    u32 release() override { return CreateArchive::release(); }
    // 63 the alternate-stream face (unless switched off), then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }

    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    // Records the item's status as a new entry without data (nothing is copied).
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;
    void abort(ZtArchiveContext* context) override;
    // Writes an end line, then makeExtractStream; returns the reader set with setSaveResult.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

    u32 addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* streamName,
                         u32 kind, ZtStream* data, ZtItemOptions* options, u32 flags) override;
    u32 addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                 const wchar_t* streamName, u32 kind, ZtItemOptions* options,
                                 u32 flags) override;

    // Adding an entry whose own name is `name` writes part of it and then throws `code` (a
    // ZtException), or a std::runtime_error for code 0.
    void failOn(const std::wstring& name, u32 code) { failures_[name] = code; }
    void setAltStreams(bool on) { altStreams_ = on; }
    void setSaveResult(ZtExtractArchive* reader) { saveResult_ = reader; }

    // The entries written, in order; entries undone after a failure are gone again.
    const std::vector<RecordedItem>& items() const { return items_; }
    const RecordedItem* find(const std::wstring& fullName) const;
    // Every call the writer received, in order ("addItemEx name", "abort", "save", ...).
    const std::vector<std::string>& calls() const { return calls_; }
    bool aborted() const { return aborted_; }
    u32 deleteResult() const { return deleteResult_; }
    // What the last makeExtractStream of save gave.
    ZtStream* extractStream() const { return extractStream_.get(); }

private:
    ArchiveFolder* folderFor(ZtArchiveFolder* folder);
    ZtArchiveItem* put(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                       const wchar_t* sourcePath, ZtStream* data, u32 addFlags, bool folderEntry);
    void writeText(const std::string& text);
    i64 position();
    void cutBack(i64 position);

    ZT_ARCHIVE_TYPE type_;
    std::vector<RecordedItem> items_;
    std::vector<std::string> calls_;
    std::map<std::wstring, u32> failures_;
    bool altStreams_ = true;
    bool aborted_ = false;
    u32 deleteResult_ = 0;
    ZtPtr<ZtExtractArchive> saveResult_;
    ZtPtr<ZtStream> extractStream_;
    // The entry opened by addItemBeginEx.
    struct OpenEntry;
    OpenEntry* open_ = nullptr;
};

}  // namespace cvtest
