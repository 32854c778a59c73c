// Where a signed archive's records are and who answers for them: the reader's archive streams at
// local headers, central headers, end records and the directory's signature record (also in
// compressed directories and through a wrapped archive, whose records come first), and entry
// signatures verified when an archive is read by its local headers or front to back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "platform/key_store.h"
#include "support/recording_listener.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tsa_server.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_local_extract_archive.h"
#include "zip/zip_reader_support.h"
#include "zip/zip_writer_fixture.h"

namespace {
namespace zip_signature_streams_test {
namespace {

using namespace cvtest;

constexpr u32 kLocal = ZtZipExtractArchive::kStreamLocalHeader;
constexpr u32 kCentral = ZtZipExtractArchive::kStreamCentralHeader;
constexpr u32 kEnd = ZtZipExtractArchive::kStreamEndRecords;
constexpr u32 kRecord = ZtZipExtractArchive::kStreamSignatureRecord;

// The next `n` bytes of `stream`.
std::string next(ZtStream* stream, u32 n) {
    std::string bytes(n, '\0');
    bytes.resize(ztStreamReadFully(stream, bytes.data(), n));
    return bytes;
}

const std::string kLocalSig("PK\x03\x04", 4);
const std::string kCentralSig("PK\x01\x02", 4);
const std::string kEndSig("PK\x05\x06", 4);
const std::string kRecordSig("PK\x05\x05", 4);

// The phase lines that tell about signatures (20 to 22 and 45 to 48).
std::string signatureLines(const RecordingProgressListener& listener) {
    std::string out;
    for (const std::string& line : listener.lines) {
        const u32 phase = static_cast<u32>(std::stoul(line.substr(1)));
        if ((phase >= 20 && phase <= 22) || (phase >= 45 && phase <= 48)) out += line + "\n";
    }
    return out;
}

u32 le16(const std::string& b, size_t at) { return u8(b[at]) | (u8(b[at + 1]) << 8); }

void putLE(std::string& out, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `zip` (one segment, no comment, no Zip64 records) with its central directory deflated into one
// block that a version-2 Zip64 end record describes: a masked directory.
std::string maskDirectory(const std::string& zip) {
    const size_t end = zip.rfind(kEndSig);
    const u32 count = le16(zip, end + 10);
    const u32 size = le16(zip, end + 12) | (le16(zip, end + 14) << 16);
    const u32 offset = le16(zip, end + 16) | (le16(zip, end + 18) << 16);
    const std::string plain = zip.substr(offset, size);
    std::string packed(compressBound(static_cast<uLong>(plain.size())) + 64, '\0');
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);

    std::string out = zip.substr(0, offset) + packed;
    const u64 record = out.size();
    std::string body;
    putLE(body, 0x032D, 2);  // made by
    putLE(body, 62, 2);      // needed: version 6.2
    putLE(body, 0, 4);
    putLE(body, 0, 4);
    putLE(body, count, 8);
    putLE(body, count, 8);
    putLE(body, packed.size(), 8);
    putLE(body, offset, 8);
    putLE(body, 8, 2);  // the directory's method: deflated
    putLE(body, packed.size(), 8);
    putLE(body, plain.size(), 8);
    putLE(body, 0, 2);  // not encrypted
    putLE(body, 0, 2);  // key length
    putLE(body, 0, 2);  // flags
    putLE(body, 0, 2);  // hash algorithm
    putLE(body, 0, 2);  // hash length
    putLE(out, 0x06064B50, 4);
    putLE(out, body.size(), 8);
    out += body;
    putLE(out, 0x07064B50, 4);
    putLE(out, 0, 4);
    putLE(out, record, 8);
    putLE(out, 1, 4);
    putLE(out, 0x06054B50, 4);
    putLE(out, 0, 4);
    putLE(out, 0, 2);
    putLE(out, 0xFFFF, 2);
    putLE(out, packed.size(), 4);
    putLE(out, offset, 4);
    putLE(out, 0, 2);
    return out;
}

struct Peers : ZipWriterTest {
    using ZipWriterTest::peerVerdict;
};

class ZipSignatureStreams : public TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    // A ZIP archive of `entries` (name, data) written by our writer: entries signed by alice
    // when `itemAuth` is 0x02, the directory when `archiveAuth` is 0x04 (0x08 stamped at
    // `stampUrl`). `wrap` marks the single entry as a wrapped archive (field 0x0020).
    std::string write(const std::vector<std::pair<std::wstring, std::string>>& entries,
                      u16 itemAuth, u16 archiveAuth, const std::wstring& stampUrl = {},
                      bool wrap = false) {
        ZtPtr<ZtCertificate> alice = testPkiSigner("alice");
        ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        ZtPtr<ItemOptions> itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        if (itemAuth) {
            itemOptions->setAuthMethod(itemAuth);
            itemOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
        }
        if (wrap) itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        if (archiveAuth) {
            archiveOptions->setAuthMethod(archiveAuth);
            archiveOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
            if (!stampUrl.empty()) archiveOptions->setTimestampURL(stampUrl.c_str());
        }
        const std::string path = tmp.file("written" + std::to_string(++written) + ".zip");
        {
            ZtPtr<ZtStream> stream = FileStream::create(wideOf(path).c_str(), ZT_ACCESS_READ_WRITE,
                                                        0, ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
            writer->initialize(session.get(), context.get(), stream.get(), archiveOptions.get(), 0);
            for (const auto& [name, data] : entries) {
                ZtStat stat;
                stat.setName(name.c_str());
                stat.setAttributes(0x81A40000u);
                stat.setSize(data.size());
                stat.setModifyDate(ZtDate(u64(1700000000)));
                ZtPtr<ZtStream> source = StringStream::create(data);
                ZtArchiveItem* item =
                    writer->addItem(context.get(), stat, nullptr, source.get(), itemOptions.get());
                const u8 mark[4] = {};
                if (wrap) ZipArchiveItem::from(item)->addExtraField(0x0020, mark, sizeof mark);
            }
            writer->save(context.get());
        }
        return readFile(path);
    }
    std::string text() const {
        std::string t;
        for (int i = 0; i < 200; ++i) t += "line " + std::to_string(i) + " of the signed text\n";
        return t;
    }
    // Two entries, both signed, and a signed directory.
    std::string writeSigned() { return write({{L"text.txt", text()}, {L"b.txt", "bee"}}, 2, 4); }

    ZtPtr<ZipExtractArchive> open(const std::string& bytes) {
        listener->lines.clear();
        stream = memoryStreamOf(bytes);
        return openZip(stream.get(), context.get(), session.get());
    }
    ZtPtr<ZipLocalExtractArchive> openLocal(const std::string& bytes) {
        listener->lines.clear();
        stream = memoryStreamOf(bytes);
        ZtPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(0);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        return reader;
    }

    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ZtStream> stream;
    int written = 0;
};

TEST_F(ZipSignatureStreams, EachKindStandsAtItsRecord) {
    const std::string bytes = writeSigned();
    ZtPtr<ZipExtractArchive> reader = open(bytes);
    ZtArchiveItem* b = reader->findItem(L"b.txt", ZT_QUERY_FILES);
    ASSERT_NE(b, nullptr);
    struct Case {
        const char* name;
        u32 kind;
        ZtArchiveItem* item;
        size_t at;         // where the stream must stand in the archive's bytes
        std::string head;  // and what it reads there
    };
    const size_t record = bytes.find(kRecordSig);
    ASSERT_NE(record, std::string::npos);
    const size_t directory = bytes.find(kCentralSig);
    const size_t secondHeader = bytes.find(kCentralSig, directory + 1);
    const Case cases[] = {
        {"first local header", kLocal, nullptr, 0, kLocalSig},
        {"local header of b.txt", kLocal, b, bytes.find(kLocalSig, 1), kLocalSig},
        {"directory", kCentral, nullptr, directory, kCentralSig},
        {"central header of b.txt", kCentral, b, secondHeader, kCentralSig},
        {"end records", kEnd, nullptr, bytes.rfind(kEndSig), kEndSig},
        {"signature record", kRecord, nullptr, record, kRecordSig},
    };
    // Asked through the reader's interface 34.
    ZtZipExtractArchive* face = ztZipExtractArchiveOf(static_cast<ZtExtractArchive*>(reader.get()));
    ASSERT_NE(face, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtPtr<ZtStream> at = face->getArchiveStream(context.get(), c.item, c.kind);
        ASSERT_TRUE(at);
        EXPECT_EQ(next(at.get(), static_cast<u32>(c.head.size())), c.head);
        EXPECT_EQ(bytes.compare(c.at, c.head.size(), c.head), 0);
    }
    ZtPtr<ZtStream> local = reader->getArchiveStream(context.get(), b, kLocal);
    EXPECT_EQ(next(local.get(), 30 + 5).substr(30), "b.txt");
    // A central header is read whole from where its stream stands.
    ZtPtr<ZtStream> central = reader->getArchiveStream(context.get(), b, kCentral);
    EXPECT_EQ(next(central.get(), 46 + 5).substr(46), "b.txt");
    // Another kind gives nothing.
    for (u32 kind : {0x1u, 0x4000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(reader->getArchiveStream(context.get(), nullptr, kind)) << kind;
    }
    // Without a signature record the end records stand in for it.
    ZtPtr<ZipExtractArchive> plain = open(write({{L"a.txt", "plain"}}, 0, 0));
    ZtPtr<ZtStream> fallback = plain->getArchiveStream(context.get(), nullptr, kRecord);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(next(fallback.get(), 4), kEndSig);
}

TEST_F(ZipSignatureStreams, EndRecordsNeverLocatedGiveNoStream) {
    const std::string bytes = writeSigned();
    // Read by its local headers, the archive has items but no located end records.
    ZtPtr<ZipLocalExtractArchive> local = openLocal(bytes);
    ASSERT_NE(local->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_FALSE(local->getArchiveStream(context.get(), nullptr, kEnd));
    EXPECT_FALSE(local->getArchiveStream(context.get(), nullptr, kRecord));
    // Its local headers are still where the walk found them.
    ZtArchiveItem* b = local->findItem(L"b.txt", ZT_QUERY_FILES);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(next(local->getArchiveStream(context.get(), b, kLocal).get(), 4), kLocalSig);
    EXPECT_EQ(next(local->getArchiveStream(context.get(), b, kCentral).get(), 46 + 5).substr(46),
              "b.txt");

    // An empty archive's end record lies at offset 0.
    const std::string empty = kEndSig + std::string(18, '\0');
    ZtPtr<ZipExtractArchive> reader = open(empty);
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
    for (u32 kind : {kEnd, kRecord, kLocal}) {
        SCOPED_TRACE(kind);
        ZtPtr<ZtStream> at = reader->getArchiveStream(context.get(), nullptr, kind);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->tell(), 0);
        EXPECT_EQ(next(at.get(), 4), kEndSig);
    }

    // A reader without an archive stream has nothing to hand out.
    ZtPtr<ZipExtractArchive> bare = ZipExtractArchive::create();
    bare->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(errorCode([&] { bare->getArchiveStream(context.get(), nullptr, kLocal); }),
              u32(ZT_E_NO_OBJECT));
}

TEST_F(ZipSignatureStreams, AnItemWhosePositionNoStreamReachesIsRefused) {
    const std::string bytes = writeSigned();
    ZtPtr<ZipExtractArchive> reader = open(bytes);
    ZipArchiveItem* b = ZipArchiveItem::from(reader->findItem(L"b.txt", ZT_QUERY_FILES));
    ASSERT_NE(b, nullptr);
    b->setStreamPosition(~u64(0), 0, 0);
    EXPECT_EQ(errorCode([&] { reader->getArchiveStream(context.get(), b, kLocal); }),
              u32(ZT_E_ZIP_LOCAL_HEADER));
    b->setStreamPosition(~u64(0) - 7, 0, ZipArchiveItem::kSecondaryPosition);
    EXPECT_EQ(errorCode([&] { reader->getArchiveStream(context.get(), b, kCentral); }),
              u32(ZT_E_ZIP_CENTRAL_HEADER));
}

// Crafted archives with compressed directories (tests/zip/zip_fixtures.py): the headers are
// reached by reading the decoded directory forward.
TEST_F(ZipSignatureStreams, AMaskedDirectoryIsReadForwardToTheHeader) {
    REQUIRE_PEER("python3");
    for (const char* file : {"cd_deflated.zip", "cd_bzip2.zip", "cd_stored.zip", "plain.zip"}) {
        SCOPED_TRACE(file);
        ZtPtr<ZipExtractArchive> reader = open(readFile(craftedZip(file)));
        for (const std::string name : {"a.txt", "dir/b.bin"}) {
            ZtArchiveItem* item = reader->findItem(wideOf(name).c_str(), ZT_QUERY_FILES);
            ASSERT_NE(item, nullptr);
            ZtPtr<ZtStream> at = reader->getArchiveStream(context.get(), item, kCentral);
            ASSERT_TRUE(at);
            const std::string header = next(at.get(), 46);
            ASSERT_EQ(header.substr(0, 4), kCentralSig);
            EXPECT_EQ(next(at.get(), le16(header, 28)), name);
        }
        ZtPtr<ZtStream> first = reader->getArchiveStream(context.get(), nullptr, kCentral);
        EXPECT_EQ(next(first.get(), 4), kCentralSig);
    }
    // A header said to lie beyond the directory's end is refused, never handed out short.
    ZtPtr<ZipExtractArchive> reader = open(readFile(craftedZip("cd_deflated.zip")));
    ZipArchiveItem* a = ZipArchiveItem::from(reader->findItem(L"a.txt", ZT_QUERY_FILES));
    ASSERT_NE(a, nullptr);
    a->setStreamPosition(1u << 20, 0, ZipArchiveItem::kSecondaryPosition);
    EXPECT_EQ(errorCode([&] { reader->getArchiveStream(context.get(), a, kCentral); }),
              u32(ZT_E_ZIP_CENTRAL_HEADER));
}

// Where the data of b.txt's signature field (0x0015 in the second central header) starts.
size_t itemSignature(const std::string& b) {
    const size_t cd = b.find(kCentralSig, b.find(kCentralSig) + 1);
    size_t p = cd + 46 + le16(b, cd + 28);
    const size_t stop = p + le16(b, cd + 30);
    while (p + 4 <= stop && le16(b, p) != 0x0015) p += 4 + le16(b, p + 2);
    EXPECT_LT(p, stop);
    return p + 4;
}

// A masked directory's entries keep their signature fields: they verify against the archive's
// certificate store (which such a directory carries in its archive extra data record; added by
// hand here).
TEST_F(ZipSignatureStreams, EntriesOfAMaskedDirectoryVerifyTheirSignatures) {
    const std::string masked =
        maskDirectory(write({{L"text.txt", text()}, {L"b.txt", "bee"}}, 2, 0));
    struct Case {
        const char* name;
        bool addSigner;
        bool tamper;
        const char* expected;  // the signature line of b.txt
    };
    const Case cases[] = {
        {"no store", false, false, "E20 - 1105"},
        {"signer added", true, false, "E21 - 0"},
        {"signer added, data byte", true, true, "E21 - 1105"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = masked;
        if (c.tamper) {
            const size_t local = bytes.find(kLocalSig, 1);
            bytes[local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28) + 1] ^= 0x01;
        }
        ZtPtr<ZipExtractArchive> reader = open(bytes);
        ASSERT_EQ(reader->getLoadResult(), 0u);
        ASSERT_NE(reader->getCentralDirEnd().getCompressMethodID(), 0);
        if (c.addSigner) reader->addCertificate(testPkiCertificate("alice").get());
        ZtArchiveItem* b = reader->findItem(L"b.txt", ZT_QUERY_FILES);
        ASSERT_NE(b, nullptr);
        listener->lines.clear();
        std::string content;
        const u32 code = errorCode([&] { content = contentOf(reader.get(), b, context.get()); });
        EXPECT_EQ(code == 0, !c.tamper) << code;
        const std::string lines = signatureLines(*listener);
        EXPECT_NE(lines.find(c.expected), std::string::npos) << lines;
        // Its central header is reached through the decoded directory.
        ZtPtr<ZtStream> central = reader->getArchiveStream(context.get(), b, kCentral);
        EXPECT_EQ(next(central.get(), 46 + 5).substr(46), "b.txt");
    }
}

// An archive read by its local headers takes the signature fields of the central headers it
// meets: the entries' signatures verify when they are extracted.
TEST_F(ZipSignatureStreams, EntriesReadByTheirLocalHeadersVerifyTheirSignatures) {
    const std::string good = writeSigned();
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* expected;  // the signature line of b.txt
        bool content;          // the content still checks out
        u16 alg;               // the algorithm b.txt's signature names (0: none readable)
    };
    const Case cases[] = {
        {"untouched", [](std::string&) {}, "E21 - 0", true, 0x800C},
        {"data byte",
         [](std::string& b) {
             // b.txt's three bytes are stored as they are.
             const size_t local = b.find(kLocalSig, 1);
             b[local + 30 + le16(b, local + 26) + le16(b, local + 28) + 1] ^= 0x01;
         },
         "E21 - 1105", false, 0x800C},
        {"signer missing from the store",
         [](std::string& b) {
             // The store's version (0x0014 in the first central header) set to 0: no store.
             const size_t cd = b.find(kCentralSig);
             size_t p = cd + 46 + le16(b, cd + 28);
             while (le16(b, p) != 0x0014) p += 4 + le16(b, p + 2);
             b[p + 4] = 0;
             b[p + 5] = 0;
         },
         "E20 - 1105", true, 0x800C},
        // b.txt's signature field (0x0015 in its central header) damaged: the entry still
        // extracts, its signature is reported as what it is.
        {"signature record version 3", [](std::string& b) { b[itemSignature(b)] = 3; },
         "E20 - 1111", true, 0},
        {"signature length beyond the field",
         [](std::string& b) {
             const size_t record = itemSignature(b);
             const size_t length = record + 6 + le16(b, record + 4);
             b[length] = static_cast<char>(b[length] + 1);
         },
         "E20 - 1117", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        c.change(bytes);
        ZtPtr<ZipLocalExtractArchive> reader = openLocal(bytes);
        ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
        ZtArchiveItem* item = reader->findItem(L"b.txt", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(reader->getLoadResult(), 0u);
        std::string content;
        const u32 code = errorCode([&] { content = contentOf(reader.get(), item, context.get()); });
        EXPECT_EQ(code == 0, c.content) << code;
        if (c.content) {
            EXPECT_EQ(content, "bee");
        }
        const std::string lines = signatureLines(*listener);
        EXPECT_NE(lines.find(c.expected), std::string::npos) << lines;
        ZipArchiveItem* zip = ZipArchiveItem::from(item);
        u16 alg = 0;
        u16 status = 0;
        zip->getSignature(0, &alg, &status);
        EXPECT_EQ(alg, c.alg);
    }
    // The directory's store and signer field were taken in; its own signature is not checked
    // by this reader, and says so.
    ZtPtr<ZipLocalExtractArchive> reader = openLocal(good);
    EXPECT_TRUE(reader->getCertificateStore());
    EXPECT_EQ(reader->getAuthMethod(), 0x4);
    EXPECT_FALSE(reader->getZtDSInfo(nullptr));
    u16 status = 0;
    reader->getSignature(0, nullptr, &status);
    EXPECT_TRUE(status & 0x02) << status;
}

// Read front to back, entries come before the directory that holds their signatures: they are
// extracted, checked by their CRC-32, and the central headers with the signatures come last.
TEST_F(ZipSignatureStreams, ASignedArchiveReadsFrontToBack) {
    const std::string bytes = writeSigned();
    PipeFeed feed(bytes);
    ZtPtr<ZipExtractArchive> reader = openZip(feed.stream(), context.get(), session.get());
    struct Seen {
        std::vector<std::string> names;
        std::vector<u32> results;
        std::vector<ZtPtr<StringSink>> sinks;
    } seen;
    auto callback = [](ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                       u32 result, void* user) -> u32 {
        auto* s = static_cast<Seen*>(user);
        if (step == ZT_EXTRACT_STEP_BEGIN) {
            s->names.push_back(ZtString(item->getName()).toUtf8());
        } else if (step == ZT_EXTRACT_STEP_DATA) {
            s->sinks.emplace_back(ztNew<StringSink>());
            target = s->sinks.back().get();
        } else {
            s->results.push_back(result);
        }
        return 0;
    };
    EXPECT_EQ(reader->extractArchive(context.get(), callback, &seen, 0x0E), 2u);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"text.txt", "b.txt"}));
    EXPECT_EQ(seen.results, (std::vector<u32>{0, 0}));
    ASSERT_EQ(seen.sinks.size(), 2u);
    EXPECT_EQ(seen.sinks[0]->bytes, text());
    EXPECT_EQ(seen.sinks[1]->bytes, "bee");
    // No signature failed on the way; the items now carry their central headers' signatures.
    const std::string lines = signatureLines(*listener);
    EXPECT_EQ(lines.find("1105"), std::string::npos) << lines;
    ZipArchiveItem* text = ZipArchiveItem::from(reader->findItem(L"text.txt", ZT_QUERY_FILES));
    ASSERT_NE(text, nullptr);
    u16 alg = 0;
    text->getSignature(0, &alg, nullptr);
    EXPECT_EQ(alg, 0x800C);
}

// A signed archive wrapped in another (the single stored entry "data", marked by field 0x0020),
// both signed and time-stamped at the tests' loopback authority.
class ZipWrappedSignatures : public ZipSignatureStreams {
protected:
    void SetUp() override {
        ZipSignatureStreams::SetUp();
        if (IsSkipped()) return;
        REQUIRE_PEER("python3");
        const std::string root = testPkiBytes("root.der");
        KeyStore::user().addAnchor(root.data(), static_cast<u32>(root.size()));
    }
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(ZipWrappedSignatures, TheInnerArchiveAnswersAndItsRecordsComeFirst) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    const std::string inner =
        write({{L"text.txt", text()}, {L"b.txt", "bee"}}, 2, 8, tsa.url("/ts"));
    struct Case {
        const char* name;
        u16 outerAuth;
        u32 count;     // the outer archive's own signature count
        u32 records;   // evidence records, the inner one first
        u32 brackets;  // phase-20 brackets at the load: the inner one first
    };
    for (const Case& c : {Case{"outer stamped", 8, 1, 2, 2}, Case{"outer unsigned", 0, 0, 1, 1}}) {
        SCOPED_TRACE(c.name);
        const std::string outer = write({{L"data", inner}}, 0, c.outerAuth,
                                        c.outerAuth ? tsa.url("/ts") : std::wstring(), true);
        // Peers see an ordinary archive holding "data".
        writeFile(tmp.file("outer.zip"), outer);
        EXPECT_EQ(Peers::peerVerdict(tmp.file("outer.zip")), "");
        // The independent checker verifies both directories' signatures.
        writeFile(tmp.file("inner.zip"), inner);
        for (const char* file : {"inner.zip", "outer.zip"}) {
            if (!c.outerAuth && std::string(file) == "outer.zip") continue;
            const RunResult checked =
                run({"python3",
                     std::string(CINDERVOX_SOURCE_DIR) + "/tests/zip/zip_signature_verifier.py",
                     tmp.file(file)});
            EXPECT_EQ(checked.status, 0) << checked.err;
            const size_t central = checked.out.find("\"central\"");
            EXPECT_NE(checked.out.find("\"verdict\": \"ok\"", central), std::string::npos)
                << file << ": " << checked.out;
        }

        ZtPtr<ZipExtractArchive> reader = open(outer);
        ASSERT_NE(reader->getDelegate(), nullptr);
        EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"b.txt", "text.txt"}));
        const std::string lines = signatureLines(*listener);
        size_t brackets = 0;
        for (size_t at = lines.find("B20 "); at != std::string::npos;
             at = lines.find("B20 ", at + 1))
            ++brackets;
        EXPECT_EQ(brackets, c.brackets) << lines;
        // Every directory signature of the load verified.
        EXPECT_NE(lines.find("E21 - 0"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("E21 - 5"), std::string::npos) << lines;

        // The count is the outer archive's; the signer and its status the inner one's.
        EXPECT_EQ(reader->getSignatureCount(), c.count);
        u16 alg = 0;
        u16 status = 0;
        ZtPtr<ZtCertificate> signer = reader->getSignature(0, &alg, &status);
        ASSERT_TRUE(signer);
        EXPECT_TRUE(signer->isEqual(testPkiCertificate("alice").get()));
        EXPECT_EQ(alg, 0x800C);
        EXPECT_EQ(status & 0x03, 0x01);

        // The evidence records: the inner archive's first, the outer's own last.
        ASSERT_EQ(reader->getEvidenceRecordCount(), c.records);
        ZipDS* innerState = reader->getDelegate()->getSignatureState();
        EXPECT_EQ(reader->getEvidenceRecord(0).get(),
                  static_cast<ZtZipEvidenceRecord*>(innerState->getEvidenceRecord()));
        if (c.records == 2) {
            ZtPtr<ZtZipEvidenceRecord> own = reader->getEvidenceRecord(1);
            ASSERT_TRUE(own);
            EXPECT_NE(own.get(), reader->getEvidenceRecord(0).get());
            EXPECT_EQ(own->getTimestampCount(), 1u);
        }
        EXPECT_FALSE(reader->getEvidenceRecord(c.records));

        // The streams are the inner archive's, standing at its records.
        ZtPtr<ZtStream> record = reader->getArchiveStream(context.get(), nullptr, kRecord);
        ASSERT_TRUE(record);
        EXPECT_EQ(static_cast<size_t>(record->tell()), inner.find(kRecordSig));
        EXPECT_EQ(next(record.get(), 4), kRecordSig);
        ZtPtr<ZtStream> end = reader->getArchiveStream(context.get(), nullptr, kEnd);
        ASSERT_TRUE(end);
        EXPECT_EQ(static_cast<size_t>(end->tell()), inner.rfind(kEndSig));
        ZtArchiveItem* b = reader->findItem(L"b.txt", ZT_QUERY_FILES);
        ASSERT_NE(b, nullptr);
        ZtPtr<ZtStream> local = reader->getArchiveStream(context.get(), b, kLocal);
        EXPECT_EQ(static_cast<size_t>(local->tell()), inner.find(kLocalSig, 1));
        ZtPtr<ZtStream> central = reader->getArchiveStream(context.get(), b, kCentral);
        EXPECT_EQ(next(central.get(), 46 + 5).substr(46), "b.txt");

        // The inner entries' signatures verify through the wrapper.
        listener->lines.clear();
        EXPECT_EQ(
            contentOf(reader.get(), reader->findItem(L"text.txt", ZT_QUERY_FILES), context.get()),
            text());
        EXPECT_NE(signatureLines(*listener).find("E21 - 0"), std::string::npos);
    }
}

}  // namespace

}  // namespace zip_signature_streams_test
}  // namespace
