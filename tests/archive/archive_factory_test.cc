// The factory functions over the format table. Formats that are not built yet answer with their
// rows' codes; for the rest of the behaviour the tests put stand-ins into the table: a probe
// reader that records how it was made and what its stream holds, the recording writer, and a tiny
// GZip writer that frames its one item as gzip does, so that a tar-in-GZip pair can be written,
// checked by gzip and read back through the factories. Covered: writer and reader making with
// their failures, the codes of the missing formats, the stream each type gets (split listener,
// segment sizes, removable drives, 7z volumes), FIFO targets, compound types with their inner
// item, unwrapping exactly one GZip or BZip2 layer, detection on the way in, and the context's
// opening of archives by name.
#include "archive/archive_factory.h"

#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "archive/archive_format_table.h"
#include "archive/archive_session_services.h"
#include "archive/nested_create_archive.h"
#include "compression/compress_stream.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/base_archive_item.h"
#include "engine/create_archive_file.h"
#include "engine/extract_archive_file.h"
#include "engine/session.h"
#include "formats/sevenzip/seven_zip_module.h"
#include "formats/tar/tar_archive_item.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "support/chunked_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/recording_listener.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {
namespace archive_factory_test {
namespace {

using cvtest::ChunkedStream;
using cvtest::RecordingArchiveWriter;

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

std::string readAll(ZtStream* stream) {
    std::string out;
    char buffer[4096];
    for (u32 n; (n = stream->read(buffer, sizeof buffer)) != 0;) out.append(buffer, n);
    return out;
}

// ---- Stand-ins
// ------------------------------------------------------------------------------------

// Every maker call the stand-ins received: "reader 4", "writer 0 flags 256" ...
std::vector<std::string> g_made;

class ProbeReader : public ExtractArchive {
public:
    explicit ProbeReader(ZT_ARCHIVE_TYPE type) : type_(type) {}
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    // Reads what the stream holds. Its format: data that starts with "PROBE", a tar header, an
    // entry of the recording writer or a GZip member.
    void loadDirectory(ZtArchiveContext* context) override {
        loadedIn = context;
        loaded = true;
        data = readAll(getArchiveStream());
        const bool tar = data.size() >= 512 &&
                         TarArchiveItem::verifyCheckSum(reinterpret_cast<const u8*>(data.data()),
                                                        static_cast<u32>(data.size()));
        if (data.rfind("PROBE", 0) != 0 && data.rfind("BEGIN ", 0) != 0 &&
            data.rfind("\x1F\x8B", 0) != 0 && !tar) {
            throw ZtException(ZT_E_WRONG_STREAM);
        }
    }
    ZtPtr<ZtStream> extractStream(ZtArchiveContext*, ZtArchiveItem*, u32) override {
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    bool loaded = false;
    ZtArchiveContext* loadedIn = nullptr;
    std::string data;

private:
    ZT_ARCHIVE_TYPE type_;
};

ZtPtr<ExtractArchive> makeProbe(ZtSession*, ZT_ARCHIVE_TYPE type) {
    g_made.push_back("reader " + std::to_string(type));
    return ZtPtr<ExtractArchive>(ztNew<ProbeReader>(type));
}

ZtPtr<ExtractArchive> makeNothing(ZtSession*, ZT_ARCHIVE_TYPE) { return nullptr; }

ZtPtr<CreateArchive> makeRecording(ZT_ARCHIVE_TYPE type, u32 flags) {
    g_made.push_back("writer " + std::to_string(type) + " flags " + std::to_string(flags));
    return ZtPtr<CreateArchive>(ztNew<RecordingArchiveWriter>(type));
}

bool g_failingAborted = false;

// A writer whose initialisation ends in a file error after the base took its output.
class FailingInitWriter : public RecordingArchiveWriter {
public:
    FailingInitWriter() : RecordingArchiveWriter(ZT_ARCHIVE_ZIP) { g_failingAborted = false; }
    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 flags) override {
        CreateArchive::initialize(session, context, output, options, flags);
        throw ZtFileException(ZT_E_DISK_FULL, L"full", 28);
    }
    void abort(ZtArchiveContext* context) override {
        g_failingAborted = true;
        RecordingArchiveWriter::abort(context);
    }
};

// Keeps a CRC-32 and a byte count of what passes through.
class CrcStream : public cvtest::PassThroughStream {
public:
    using PassThroughStream::PassThroughStream;
    u32 write(const void* data, u32 length) override {
        u32 n = PassThroughStream::write(data, length);
        crc = crc32(crc, static_cast<const Bytef*>(data), n);
        size += n;
        return n;
    }
    // The writer finishes the Deflate data when the item ends, not when a writer flushes.
    void flush() override {}
    uLong crc = crc32(0, nullptr, 0);
    u32 size = 0;
};

// A one-item GZip writer for the tests: a member header with the item's name, Deflate data, the
// trailer. Enough for a pair's outer writer.
class TestGZipWriter : public CreateArchive {
public:
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_GZIP; }
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext*, ZtStat& stat, ZtArchiveFolder*,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions*,
                                  u32 addFlags) override {
        const std::string name = stat.getName().toUtf8();
        std::string header("\x1F\x8B\x08\x08\0\0\0\0\0\x03", 10);
        header += name + '\0';
        ztStreamWriteAll(output(), header.data(), static_cast<u32>(header.size()));
        deflate_ = ztCreateCompressStreamEx(getSession(), output(), true, ZT_COMPRESS_DEFLATE, 6, 0,
                                            0x8000);
        data_ = ZtPtr<CrcStream>(ztNew<CrcStream>(deflate_.get()));
        dataStream = data_;
        ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
        item->setName(stat.getName().c_str());
        return root()->addItem(item.get(), addFlags | getFolderInsertFlags());
    }
    void addItemEnd(ZtArchiveContext*, bool) override {
        deflate_->close();
        u8 trailer[8];
        for (int i = 0; i < 4; ++i) trailer[i] = static_cast<u8>(data_->crc >> (8 * i));
        for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<u8>(data_->size >> (8 * i));
        ztStreamWriteAll(output(), trailer, 8);
    }
    ZtArchiveItem* addItemEx(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*, const wchar_t*,
                             ZtStream*, ZtItemOptions*, u32) override {
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    ZtArchiveItem* addFolder(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                             ZtItemOptions*) override {
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    ZtArchiveItem* copyExistingItem(ZtArchiveContext*, ZtExtractArchive*, ZtArchiveItem*,
                                    ZtArchiveFolder*, ZtStat*, ZtItemOptions*) override {
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    void abort(ZtArchiveContext*) override {
        aborted = true;
        deleteArchive();
    }
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override {
        makeExtractStream(context, nullptr);
        return nullptr;
    }
    bool aborted = false;

private:
    ZtPtr<ZtStream> deflate_;
    ZtPtr<CrcStream> data_;
};

ZtPtr<CreateArchive> makeTestGZip(ZT_ARCHIVE_TYPE type, u32 flags) {
    g_made.push_back("writer " + std::to_string(type) + " flags " + std::to_string(flags));
    return ZtPtr<CreateArchive>(ztNew<TestGZipWriter>());
}

// Puts stand-in rows into the format table for one test and the old rows back afterwards.
class FormatRows {
public:
    FormatRows() { g_made.clear(); }
    ~FormatRows() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) ArchiveFormatTable::replace(*it);
    }
    FormatRows(const FormatRows&) = delete;
    FormatRows& operator=(const FormatRows&) = delete;

    void reader(u32 type, ArchiveReaderMaker maker = makeProbe) {
        ArchiveFormat row = *ArchiveFormatTable::find(type);
        row.reader = maker;
        row.load = nullptr;  // the stand-in loads through loadDirectory
        saved_.push_back(ArchiveFormatTable::replace(row));
    }
    void writer(u32 type, ArchiveWriterMaker maker = makeRecording) {
        ArchiveFormat row = *ArchiveFormatTable::find(type);
        row.writer = maker;
        saved_.push_back(ArchiveFormatTable::replace(row));
    }
    void volumes(u32 type, ArchiveVolumeStreamMaker maker) {
        ArchiveFormat row = *ArchiveFormatTable::find(type);
        row.volumes = maker;
        saved_.push_back(ArchiveFormatTable::replace(row));
    }

private:
    std::vector<ArchiveFormat> saved_;
};

class FactoryTest : public cvtest::TempDirTest {
protected:
    RecordingArchiveWriter* recording(ZtCreateArchiveFile* file) {
        auto* front = static_cast<CreateArchiveFile*>(
            static_cast<ZtCreateArchiveFile*>(file->getInterface(ZT_CID_CREATE_ARCHIVE_FILE)));
        return dynamic_cast<RecordingArchiveWriter*>(front->getWriter());
    }
    ProbeReader* probe(ZtExtractArchive* reader) {
        ExtractArchive* base = ztGetInterface<ExtractArchive>(reader, ZT_CID_EXTRACT_ARCHIVE);
        return dynamic_cast<ProbeReader*>(base);
    }
    // A split listener that cancels when a segment is missing.
    void useSplitListener() {
        ZtPtr<cvtest::RecordingSplitListener> listener(ztNew<cvtest::RecordingSplitListener>());
        listener->need = [](u32, u32, ZtString&) { return 4u; };
        context->setSplitListener(listener.get());
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
};

// ---- Writers
// --------------------------------------------------------------------------------------

TEST_F(FactoryTest, MissingWritersAnswerTheirCodesAndTouchNoFile) {
    const std::string path = tmp.file("keep.bin");
    cvtest::writeFile(path, "precious");
    struct Case {
        u32 type;
        u32 code;
    } cases[] = {
        {ZT_ARCHIVE_CABINET, ZT_E_BAD_ARGUMENT},
        {ZT_ARCHIVE_RAR, ZT_E_BAD_ARGUMENT},
        {ZT_ARCHIVE_LHA, ZT_E_BAD_ARGUMENT},
        {ZT_ARCHIVE_7Z, ZT_E_BAD_ARGUMENT},
        {ZT_ARCHIVE_ZIP_LOCAL, ZT_E_BAD_ARGUMENT},
        {15, ZT_E_BAD_ARGUMENT},
        {26, ZT_E_BAD_ARGUMENT},
        {255, ZT_E_BAD_ARGUMENT},
        {0x30A, ZT_E_BAD_ARGUMENT},  // GZip outer around ARJ, which has no writer
    };
    for (const Case& c : cases) {
        auto type = static_cast<ZT_ARCHIVE_TYPE>(c.type);
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztCreateArchiveFile(session.get(), context.get(), wide(path).c_str(), type,
                                          nullptr, nullptr);
                  }),
                  c.code)
            << c.type;
        ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("");
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztCreateArchiveStream(session.get(), context.get(), stream.get(), type,
                                            nullptr);
                  }),
                  c.code)
            << c.type;
    }
    EXPECT_EQ(cvtest::readFile(path), "precious");
    // A writer pair whose inner type has no writer is refused before the file is touched too.
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_GZIP);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                      static_cast<ZT_ARCHIVE_TYPE>(0x308), nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::readFile(path), "precious");
}

TEST_F(FactoryTest, ArgumentsAreChecked) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_ZIP);
    ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("");
    const ZtString path = wide(tmp.file("a.zip"));
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveStream(nullptr, context.get(), stream.get(), ZT_ARCHIVE_ZIP,
                                        nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    ZtPtr<cvtest::FakeSession> fake = cvtest::fakeSession();
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveStream(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP,
                                        nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP,
                                      nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(nullptr, context.get(), path.c_str(), ZT_ARCHIVE_ZIP, nullptr,
                                      nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("a.zip")));
    // A writer whose initialisation fails is aborted (its output removed) and the exception goes
    // on as it was thrown.
    rows.writer(ZT_ARCHIVE_ZIP, [](ZT_ARCHIVE_TYPE, u32) {
        return ZtPtr<CreateArchive>(ztNew<FailingInitWriter>());
    });
    try {
        ztCreateArchiveFile(session.get(), context.get(), path.c_str(), ZT_ARCHIVE_ZIP, nullptr,
                            nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.code, ZT_E_DISK_FULL);
        EXPECT_STREQ(e.getFileName().c_str(), L"full");
    }
    EXPECT_TRUE(g_failingAborted);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("a.zip")));
    // A maker that yields nothing.
    rows.writer(ZT_ARCHIVE_ZIP, [](ZT_ARCHIVE_TYPE, u32) { return ZtPtr<CreateArchive>(); });
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(session.get(), context.get(), path.c_str(), ZT_ARCHIVE_ZIP,
                                      nullptr, nullptr);
              }),
              ZT_E_NO_OBJECT);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("a.zip")));
}

TEST_F(FactoryTest, CreatesAWriterOfTheTypeOverAFile) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_ZIP);
    const std::string path = tmp.file("out.zip");
    ZtStat stat(L"out.zip", ZtStat::USE_NAME);
    stat.setModifyDate(ZtDate::fromSeconds(1600000000));
    ZtPtr<ZtCreateArchiveFile> archive =
        ztCreateArchiveFileEx(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_ZIP,
                              &stat, nullptr, ZT_CREATE_THREADED | ZT_WRITER_OWN_NAMES);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(g_made, (std::vector<std::string>{"writer 0 flags 288"}));
    RecordingArchiveWriter* writer = recording(archive.get());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->getArchiveFlags() & (ZT_CREATE_THREADED | ZT_WRITER_OWN_NAMES),
              ZT_CREATE_THREADED | ZT_WRITER_OWN_NAMES);
    EXPECT_EQ(writer->getArchiveStat().getModifyDate().seconds, 1600000000);
    ZtStat item(L"a.txt", ZtStat::USE_NAME);
    archive->addItem(context.get(), item, nullptr, nullptr, nullptr);
    archive->save(context.get());
    EXPECT_EQ(cvtest::readFile(path).rfind("BEGIN a.txt\n", 0), 0u);
    // The writer made the archive in the regular file it was given (no stream mode).
    EXPECT_EQ(writer->getArchiveFlags() & ZT_CREATE_SPECIAL_TARGET, 0u);
}

TEST_F(FactoryTest, AFifoTargetIsWrittenInStreamModeAndNeverReadBack) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_ZIP);
    const std::string path = tmp.file("pipe.zip");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ZtPtr<ZtCreateArchiveFile> archive = ztCreateArchiveFile(
        session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_ZIP, nullptr, nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(g_made, (std::vector<std::string>{"writer 0 flags 72"}));
    EXPECT_EQ(archive->getArchiveFlags() & ZT_CREATE_SPECIAL_TARGET, ZT_CREATE_SPECIAL_TARGET);
    archive->abort(context.get());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);  // the FIFO is not the archive's to remove
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FactoryTest, CompoundTypesNameTheirInnerItem) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_GZIP);
    rows.writer(ZT_ARCHIVE_TAR_PAX);
    rows.writer(ZT_ARCHIVE_TAR_V7);
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_TAR_IN_GZIP);
    options->setOuterComment(L"outer words");
    struct Case {
        const wchar_t* statName;  // null: no status record
        u32 type;
        const wchar_t* inner;
    } cases[] = {
        {L"out.tar.gz", ZT_ARCHIVE_TAR_IN_GZIP, L"out.tar"},  // ".tar" only when missing
        {L"/some/dir/backup.tgz", ZT_ARCHIVE_TAR_IN_GZIP, L"backup.tar"},
        {L"report", ZT_ARCHIVE_TAR_IN_GZIP, L"report.tar"},
        {nullptr, ZT_ARCHIVE_TAR_IN_GZIP, L"data.tar"},
        {L"out.gz", 0x307, L"out.tar"},
    };
    const mode_t mask = ztCurrentUmask();
    for (const Case& c : cases) {
        g_made.clear();
        ZtStat stat;
        if (c.statName) stat.init(c.statName, ZtStat::USE_NAME);
        ZtPtr<ZtCreateArchiveFile> archive =
            ztCreateArchiveFileEx(session.get(), context.get(), wide(tmp.file("x.bin")).c_str(),
                                  static_cast<ZT_ARCHIVE_TYPE>(c.type),
                                  c.statName ? &stat : nullptr, options.get(), ZT_WRITER_OWN_NAMES);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->getArchiveType(), static_cast<ZT_ARCHIVE_TYPE>(c.type));
        // Over a file both writers get every create flag.
        EXPECT_EQ(g_made, (std::vector<std::string>{
                              "writer 3 flags 32",
                              "writer " + std::to_string(c.type & 0xFF) + " flags 32"}));
        auto* front = static_cast<CreateArchiveFile*>(
            static_cast<ZtCreateArchiveFile*>(archive->getInterface(ZT_CID_CREATE_ARCHIVE_FILE)));
        auto* outer = dynamic_cast<RecordingArchiveWriter*>(front->getWriter()->getOuterWriter());
        ASSERT_NE(outer, nullptr);
        EXPECT_TRUE(outer->isOuterWriter());
        EXPECT_STREQ(outer->getComment(), L"outer words");
        ASSERT_EQ(outer->calls().size(), 1u);
        EXPECT_EQ(outer->calls()[0], "addItemBegin " + ZtString(c.inner).toUtf8());
        // The inner writer knows its item's status: a file 0666 less the creation mask.
        auto* pair = dynamic_cast<NestedCreateArchive*>(front->getWriter());
        ASSERT_NE(pair, nullptr);
        const ZtStat& inner = pair->getInnerWriter()->getArchiveStat();
        EXPECT_STREQ(inner.getName().c_str(), c.inner);
        EXPECT_EQ(inner.getAttributes(), (0666u & ~static_cast<u32>(mask)) << 16);
        if (c.statName) {
            EXPECT_STREQ(outer->getArchiveStat().getName().c_str(), c.statName);
        }
        archive->abort(context.get());
    }
}

TEST_F(FactoryTest, ACompoundOverAStreamPassesOnlyStreamMode) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_BZIP2);
    rows.writer(ZT_ARCHIVE_TAR_USTAR);
    ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("");
    ZtPtr<ZtCreateArchive> archive = ztCreateArchiveStreamEx(
        session.get(), context.get(), stream.get(), static_cast<ZT_ARCHIVE_TYPE>(0x105), nullptr,
        ZT_WRITER_STREAM_MODE | ZT_WRITER_OWN_NAMES | ZT_CREATE_THREADED);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(g_made, (std::vector<std::string>{"writer 1 flags 8", "writer 5 flags 8"}));
    // A stream without a name: the inner item is "data" with ".tar".
    auto* pair = dynamic_cast<NestedCreateArchive*>(
        ztGetInterface<CreateArchive>(archive.get(), ZT_CID_CREATE_ARCHIVE)->getNest().get());
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->getInnerWriter()->getArchiveStat().getName().c_str(), L"data.tar");
    auto* outer = dynamic_cast<RecordingArchiveWriter*>(pair->getOuterWriter());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->calls()[0], "addItemBegin data.tar");
}

TEST_F(FactoryTest, AFailingInnerWriterTakesTheContainerWithIt) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_GZIP);
    rows.writer(ZT_ARCHIVE_TAR_PAX, [](ZT_ARCHIVE_TYPE, u32) { return ZtPtr<CreateArchive>(); });
    const std::string path = tmp.file("out.tar.gz");
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                      static_cast<ZT_ARCHIVE_TYPE>(0x307), nullptr, nullptr);
              }),
              ZT_E_NO_OBJECT);
    EXPECT_FALSE(cvtest::fileExists(path));
}

TEST_F(FactoryTest, TarInGZipIsWrittenCheckedByGzipAndReadBack) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_GZIP, makeTestGZip);
    rows.writer(ZT_ARCHIVE_TAR_PAX);
    rows.reader(ZT_ARCHIVE_TAR_PAX);
    const std::string path = tmp.file("out.tar.gz");
    ZtStat stat(L"out.tar.gz", ZtStat::USE_NAME);
    ZtPtr<ZtCreateArchiveFile> archive =
        ztCreateArchiveFile(session.get(), context.get(), wide(path).c_str(),
                            static_cast<ZT_ARCHIVE_TYPE>(0x307), &stat, nullptr);
    ASSERT_NE(archive, nullptr);
    ZtStat item(L"a.txt", ZtStat::USE_NAME);
    ZtPtr<ChunkedStream> data = cvtest::ChunkedStream::create("hello from the pair\n");
    archive->addItem(context.get(), item, nullptr, data.get(), nullptr);
    ZtPtr<ZtExtractArchive> reader = archive->save(context.get());
    // The written container is opened again through the factories: GZip header, Deflate, the
    // tar reader over the decompressed data.
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_TAR_PAX);
    ProbeReader* tar = probe(reader.get());
    ASSERT_NE(tar, nullptr);
    EXPECT_TRUE(tar->loaded);
    const std::string inner = tar->data;
    EXPECT_EQ(inner.rfind("BEGIN a.txt\nhello from the pair\n", 0), 0u) << inner;

    REQUIRE_PEER("gzip");
    auto result = cvtest::runShell("gzip -dc " + path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, inner);
    // The member carries the inner item's name.
    EXPECT_EQ(cvtest::readFile(path).substr(10, 8), std::string("out.tar") + '\0');
}

// ---- Streams of the archive files
// ------------------------------------------------------------------

std::vector<std::string> g_streams;

// A stand-in volume maker: records the call and answers a file stream over the name when
// reading; null (one plain file) when creating.
ZtPtr<ZtStream> recordVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                              const ZtStat* stat, ZtArchiveOptions* options) {
    g_streams.push_back(std::string(create ? "create" : "read") + (context ? " context" : "") +
                        (stat ? " stat" : "") + (options ? " options" : ""));
    if (create) return nullptr;
    return FileStream::create(name, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
}

// A set that is asked for but cannot be made.
ZtPtr<ZtStream> refuseVolumes(ZtArchiveContext*, bool, const wchar_t*, const ZtStat*,
                              ZtArchiveOptions*) {
    throw ZtException(ZT_E_NOT_AVAILABLE);
}

bool isFileStream(ZtStream* stream) {
    return stream && stream->getInterface(ZT_CID_FILE_STREAM) != nullptr;
}

TEST_F(FactoryTest, TheRowsVolumeMakerIsAskedFirst) {
    FormatRows rows;
    for (u32 type : {ZT_ARCHIVE_7Z, ZT_ARCHIVE_LHA, ZT_ARCHIVE_ZIP})
        rows.volumes(type, recordVolumes);
    cvtest::writeFile(tmp.file("set.7z.001"), "data");
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtStat stat(L"x", ZtStat::USE_NAME);
    struct Case {
        u32 type;
        const char* file;
        bool create;
        bool withStat;
        std::vector<std::string> streams;
        bool plainFile;  // the maker answered null: the factory's own file stream
    } cases[] = {
        {ZT_ARCHIVE_7Z, "set.7z.001", false, false, {"read context options"}, false},
        {ZT_ARCHIVE_LHA, "new.lzh", true, true, {"create context stat options"}, true},
        {ZT_ARCHIVE_ZIP, "new.zip", true, false, {"create context options"}, true},
        // Rows without a maker: one plain file.
        {ZT_ARCHIVE_BINHEX, "set.7z.001", false, false, {}, true},
        {ZT_ARCHIVE_GZIP, "new.gz", true, false, {}, true},
    };
    for (const Case& c : cases) {
        g_streams.clear();
        ZtPtr<ZtStream> s =
            newStream(context.get(), static_cast<ZT_ARCHIVE_TYPE>(c.type), c.create,
                      wide(tmp.file(c.file)).c_str(), c.withStat ? &stat : nullptr, options.get());
        ASSERT_NE(s, nullptr) << c.file;
        EXPECT_EQ(g_streams, c.streams) << c.file << (c.create ? " create" : " read");
        EXPECT_EQ(isFileStream(s.get()), true) << c.file;
        if (c.plainFile) {
            EXPECT_TRUE(cvtest::fileExists(tmp.file(c.file))) << c.file;
        }
    }
    // A missing file is the file stream's error.
    try {
        newStream(context.get(), ZT_ARCHIVE_GZIP, false, wide(tmp.file("missing.gz")).c_str(),
                  nullptr, options.get());
        ADD_FAILURE() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.code, ZT_E_FILE_NOT_FOUND);
    }
}

TEST_F(FactoryTest, ASetThatCannotBeMadeIsNeverWrittenAsOneFile) {
    FormatRows rows;
    rows.writer(ZT_ARCHIVE_ZIP);
    rows.volumes(ZT_ARCHIVE_ZIP, refuseVolumes);
    const std::string path = tmp.file("set.zip");
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                      ZT_ARCHIVE_ZIP, nullptr, nullptr);
              }),
              ZT_E_NOT_AVAILABLE);
    EXPECT_FALSE(cvtest::fileExists(path));
}

TEST_F(FactoryTest, CabinetAndRarFilesAreReadSharedWhateverTheOptionsAsk) {
    const std::string path = tmp.file("any.bin");
    cvtest::writeFile(path, "data");
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    options->setFlags(ZT_AOPT_NO_SHARING);
    struct Case {
        u32 type;
        bool withOptions;
        bool shared;
    } cases[] = {
        {ZT_ARCHIVE_CABINET, true, true}, {ZT_ARCHIVE_RAR, true, true},
        {ZT_ARCHIVE_ZIP, true, false},    {ZT_ARCHIVE_GZIP, true, false},
        {ZT_ARCHIVE_GZIP, false, true},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtStream> s =
            newStream(context.get(), static_cast<ZT_ARCHIVE_TYPE>(c.type), false,
                      wide(path).c_str(), nullptr, c.withOptions ? options.get() : nullptr);
        ASSERT_TRUE(isFileStream(s.get())) << c.type;
        EXPECT_EQ((s->getStat(nullptr) & ZT_CAP_SHARED) != 0, c.shared) << c.type;
    }
}

// ---- Readers
// --------------------------------------------------------------------------------------

TEST_F(FactoryTest, ReadersMissingOrRefusingTheDataAnswerTheirRowsCodes) {
    const std::string path = tmp.file("anything.bin");
    cvtest::writeFile(path, "PROBE data");
    const u32 sevenZip = SevenZipModule::get() ? ZT_E_UNKNOWN_ARCHIVE : ZT_E_NOT_AVAILABLE;
    struct Case {
        u32 type;
        u32 code;
        u32 streamCode = 0;  // over a stream without a file name, when that differs
    } cases[] = {
        {ZT_ARCHIVE_ZIP, ZT_E_WRONG_STREAM},        // the ZIP reader finds no end record
        {ZT_ARCHIVE_ZIP_LOCAL, ZT_E_WRONG_STREAM},  // ... and no local header
        {ZT_ARCHIVE_BZIP2, ZT_E_WRONG_STREAM},
        {ZT_ARCHIVE_CABINET, ZT_E_UNKNOWN_ARCHIVE},
        {ZT_ARCHIVE_GZIP, ZT_E_GZIP_HEADER},
        {ZT_ARCHIVE_TAR_V7, ZT_E_TAR_HEADER},
        {ZT_ARCHIVE_TAR_PAX, ZT_E_TAR_HEADER},
        {ZT_ARCHIVE_RAR, ZT_E_RAR_ARCHIVE, 1228},  // the RAR reader reads named files only
        {ZT_ARCHIVE_LHA, ZT_E_LHA_ARCHIVE},
        {ZT_ARCHIVE_ARJ, ZT_E_ARJ_ARCHIVE},
        {ZT_ARCHIVE_UU, ZT_E_WRONG_STREAM},
        {ZT_ARCHIVE_XX, ZT_E_WRONG_STREAM},
        {ZT_ARCHIVE_NO_READER, ZT_E_NO_OBJECT},
        {ZT_ARCHIVE_BINHEX, ZT_E_BINHEX_ARCHIVE},
        // The 7-Zip module does not take the data (without the module: 103).
        {ZT_ARCHIVE_7Z, sevenZip},
        {ZT_ARCHIVE_HFS, sevenZip},
        {ZT_ARCHIVE_ISO9660, sevenZip},
        {ZT_ARCHIVE_UDF, sevenZip},
        {ZT_ARCHIVE_OPENPGP, ZT_E_WRONG_STREAM},
        {ZT_ARCHIVE_TAR_IN_OPENPGP, ZT_E_WRONG_STREAM},  // the OpenPGP reader's row
        {15, ZT_E_UNKNOWN_ARCHIVE},
        {20, ZT_E_UNKNOWN_ARCHIVE},
        {26, ZT_E_UNKNOWN_ARCHIVE},
        {0x30304, ZT_E_UNKNOWN_ARCHIVE},  // two outer layers: never unwrapped
    };
    for (const Case& c : cases) {
        auto type = static_cast<ZT_ARCHIVE_TYPE>(c.type);
        ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("PROBE data");
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztOpenArchiveStream(session.get(), context.get(), stream.get(), type,
                                          nullptr);
                  }),
                  c.streamCode ? c.streamCode : c.code)
            << c.type;
        if (c.type < 256) {
            EXPECT_EQ(cvtest::errorCode([&] {
                          ztOpenArchiveFile(session.get(), context.get(), wide(path).c_str(), type,
                                            nullptr);
                      }),
                      c.code)
                << c.type;
        }
    }
    // Listing a Unix compress file reads none of its data: any file opens, and data that is no
    // compress data fails when it is extracted.
    ZtPtr<ChunkedStream> probe = cvtest::ChunkedStream::create("PROBE data");
    EXPECT_NE(ztOpenArchiveStream(session.get(), context.get(), probe.get(),
                                  ZT_ARCHIVE_UNIX_COMPRESS, nullptr),
              nullptr);
}

TEST_F(FactoryTest, OpensAReaderOverAFileAndAStream) {
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_ZIP);
    const std::string path = tmp.file("a.zip");
    cvtest::writeFile(path, "PROBE zip data");
    ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
        session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_ZIP, nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_NE(archive->getInterface(ZT_CID_EXTRACT_ARCHIVE_FILE), nullptr);
    ProbeReader* reader = probe(archive.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->loaded);
    EXPECT_EQ(reader->loadedIn, context.get());
    EXPECT_EQ(reader->data, "PROBE zip data");
    EXPECT_EQ(reader->getSession(), session.get());
    EXPECT_NE(reader->getArchiveOptions(), nullptr);  // defaults for the type

    ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("PROBE from a stream");
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtPtr<ZtExtractArchive> fromStream = ztOpenArchiveStream(
        session.get(), context.get(), stream.get(), ZT_ARCHIVE_ZIP, options.get());
    ASSERT_NE(fromStream, nullptr);
    EXPECT_EQ(probe(fromStream.get())->data, "PROBE from a stream");
    EXPECT_EQ(fromStream->getArchiveOptions(), static_cast<ZtArchiveOptions*>(options.get()));
    // A stream that cannot seek: the reader reads it in order, without loading a directory.
    ZtPtr<ChunkedStream> pipe = cvtest::ChunkedStream::create("PROBE piped", {}, false);
    ZtPtr<ZtExtractArchive> piped =
        ztOpenArchiveStream(session.get(), context.get(), pipe.get(), ZT_ARCHIVE_ZIP, nullptr);
    EXPECT_FALSE(probe(piped.get())->loaded);
    // What the reader throws passes through.
    ZtPtr<ChunkedStream> foreign = cvtest::ChunkedStream::create("not a probe");
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveStream(session.get(), context.get(), foreign.get(), ZT_ARCHIVE_ZIP,
                                      nullptr);
              }),
              ZT_E_WRONG_STREAM);
    // Arguments and makers.
    ZtPtr<cvtest::FakeSession> fake = cvtest::fakeSession();
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveStream(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP,
                                      nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    rows.reader(ZT_ARCHIVE_ZIP, makeNothing);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                    ZT_ARCHIVE_ZIP, nullptr);
              }),
              ZT_E_NO_OBJECT);
    try {
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("missing.zip")).c_str(),
                          ZT_ARCHIVE_ZIP, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.code, ZT_E_FILE_NOT_FOUND);
    }
}

TEST_F(FactoryTest, TarInOpenPGPIsTheOpenPGPReadersToOpen) {
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_OPENPGP);
    ZtPtr<ChunkedStream> stream = cvtest::ChunkedStream::create("PROBE message");
    ZtPtr<ZtExtractArchive> reader = ztOpenArchiveStream(session.get(), context.get(), stream.get(),
                                                         ZT_ARCHIVE_TAR_IN_OPENPGP, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(g_made, (std::vector<std::string>{"reader 6404"}));
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_TAR_IN_OPENPGP);
    // By name there is no way in for it.
    cvtest::writeFile(tmp.file("x.tar.gpg"), "PROBE message");
    EXPECT_EQ(ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tar.gpg")).c_str(),
                                ZT_ARCHIVE_TAR_IN_OPENPGP, nullptr),
              nullptr);
}

TEST_F(FactoryTest, DetectionOnTheWayIn) {
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_BZIP2);
    const std::string path = tmp.file("data.bin");
    cvtest::writeFile(path, "BZh91AY&SY and more");
    // The bzip2 stand-in is a probe: it refuses data without its mark, after it was chosen.
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                    ZT_ARCHIVE_DETECT, nullptr);
              }),
              ZT_E_WRONG_STREAM);
    EXPECT_EQ(g_made, (std::vector<std::string>{"reader 1"}));
    // Nothing recognised: 1001 for a name, 1009 for a stream.
    cvtest::writeFile(tmp.file("text.txt"), "just some words\n");
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveFile(session.get(), context.get(),
                                    wide(tmp.file("text.txt")).c_str(), ZT_ARCHIVE_DETECT, nullptr);
              }),
              ZT_E_UNKNOWN_ARCHIVE);
    ZtPtr<ChunkedStream> text = cvtest::ChunkedStream::create("just some words\n");
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveStream(session.get(), context.get(), text.get(), ZT_ARCHIVE_DETECT,
                                      nullptr);
              }),
              ZT_E_WRONG_STREAM);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveStream(session.get(), context.get(), nullptr, ZT_ARCHIVE_DETECT,
                                      nullptr);
              }),
              ZT_E_WRONG_STREAM);
    // A cabinet is detected, but there is no reader for it.
    cvtest::writeFile(tmp.file("x.cab"), "MSCF" + std::string(60, '\0'));
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.cab")).c_str(),
                                    ZT_ARCHIVE_DETECT, nullptr);
              }),
              ZT_E_UNKNOWN_ARCHIVE);
    // A detected stream is read from its start, wherever detection left it.
    rows.reader(ZT_ARCHIVE_TAR_V7);
    std::string tar(1024, '\0');
    ZtPtr<ChunkedStream> empty = cvtest::ChunkedStream::create(tar);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztOpenArchiveStream(session.get(), context.get(), empty.get(), ZT_ARCHIVE_DETECT,
                                      nullptr);
              }),
              ZT_E_WRONG_STREAM);  // the probe saw the whole 1024 zeros, not "PROBE"
    EXPECT_EQ(g_made.back(), "reader 4");
}

// Real tar-in-GZip and tar-in-BZip2 files, made by the peers.
class UnwrapTest : public FactoryTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("tar");
        cvtest::writeFile(tmp.file("a.txt"), "PROBE file\n");
        ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && tar -cf x.tar a.txt").status, 0);
        tarBytes = cvtest::readFile(tmp.file("x.tar"));
    }
    std::string tarBytes;
};

TEST_F(UnwrapTest, ATgzIsATarReaderOverDeflate) {
    REQUIRE_PEER("gzip");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && gzip -n -c x.tar > x.tgz").status, 0);
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_TAR_V7);
    ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
        session.get(), context.get(), wide(tmp.file("x.tgz")).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(g_made, (std::vector<std::string>{"reader 4"}));
    ProbeReader* tar = probe(archive.get());
    ASSERT_NE(tar, nullptr);
    EXPECT_EQ(tar->data, tarBytes);
    // The Deflate stream goes back to its start by decompressing again: the reader may seek.
    EXPECT_EQ(tar->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL, 0u);
    tar->getArchiveStream()->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(readAll(tar->getArchiveStream()), tarBytes);

    // The same file as a stream, with the compound type given.
    ZtPtr<ZtStream> file = FileStream::create(wide(tmp.file("x.tgz")).c_str(), ZT_ACCESS_READ, 1,
                                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZtExtractArchive> reader = ztOpenArchiveStream(session.get(), context.get(), file.get(),
                                                         ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(probe(reader.get())->data, tarBytes);
}

TEST_F(UnwrapTest, ATarInBZip2IsATarReaderOverBZip2) {
    REQUIRE_PEER("bzip2");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && bzip2 -c x.tar > x.tbz2").status, 0);
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_TAR_PAX);
    ZtPtr<ZtExtractArchiveFile> archive =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tbz2")).c_str(),
                          static_cast<ZT_ARCHIVE_TYPE>(0x107), nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(probe(archive.get())->data, tarBytes);
}

TEST_F(UnwrapTest, OnlyOneLayerComesOffAndABadHeaderGivesNothing) {
    REQUIRE_PEER("gzip");
    ASSERT_EQ(
        cvtest::runShell("cd " + tmp.path() +
                         " && gzip -n -c x.tar > x.tar.gz && gzip -n -c x.tar.gz > x.tar.gz.gz")
            .status,
        0);
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_TAR_V7);
    rows.reader(ZT_ARCHIVE_GZIP);
    // Twice wrapped: detection sees one GZip file; its reader gets the inner GZip data.
    ZtPtr<ZtExtractArchiveFile> archive =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tar.gz.gz")).c_str(),
                          ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_GZIP);
    // A type naming two outer layers is no type: nothing is unwrapped twice.
    EXPECT_EQ(ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tar.gz.gz")).c_str(),
                                static_cast<ZT_ARCHIVE_TYPE>(0x30304), nullptr),
              nullptr);
    // Tar in OpenPGP by name: nothing; through a stream the OpenPGP reader's row decides.
    EXPECT_EQ(ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tar")).c_str(),
                                ZT_ARCHIVE_TAR_IN_OPENPGP, nullptr),
              nullptr);
    // Not GZip data under a GZip compound type: nothing, from a file and from a stream.
    EXPECT_EQ(ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("x.tar")).c_str(),
                                ZT_ARCHIVE_TAR_IN_GZIP, nullptr),
              nullptr);
    ZtPtr<ChunkedStream> notGzip = cvtest::ChunkedStream::create(tarBytes);
    EXPECT_EQ(ztOpenArchiveStream(session.get(), context.get(), notGzip.get(),
                                  ZT_ARCHIVE_TAR_IN_GZIP, nullptr),
              nullptr);
}

TEST_F(UnwrapTest, TheContextOpensArchivesByNameThroughTheFactory) {
    REQUIRE_PEER("gzip");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && gzip -n -c x.tar > x.tgz").status, 0);
    // Every session of ztCreateSession carries the archive layer's services; one made by the
    // engine alone carries none.
    EXPECT_EQ(ztSessionServicesOf(session.get()), &ArchiveSessionServices::instance());
    EXPECT_EQ(ztSessionServicesOf(Session::create(nullptr, nullptr).get()), nullptr);
    FormatRows rows;
    rows.reader(ZT_ARCHIVE_TAR_V7);
    ZtPtr<ZtExtractArchiveFile> archive =
        context->openArchiveFile(wide(tmp.file("x.tgz")).c_str(), ZT_ARCHIVE_DETECT);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_TAR_V7);
    EXPECT_EQ(context->openArchiveFile(wide(tmp.file("x.tgz")).c_str(), ZT_ARCHIVE_DETECT),
              archive);
}

}  // namespace

}  // namespace archive_factory_test
}  // namespace
