// Copies of an archive's entries into another type (saveCopy, saveCopyStream) carry exactly what
// extracting the entries gives, checked as extraction checks it, or fail with the code extraction
// fails with, before the target is replaced (a target that existed stays byte for byte, nothing is
// left beside it) and into a pipe too:
//   - a ZIP entry (stored or deflated) or a GZip member with one changed octet that only its
//     CRC-32 sees, a GZip trailer's CRC-32 or length changed, copied into each other type;
//   - a GZip file of two members copies both, and a second member that fails its check is seen;
//   - a BZip2 file cut short or with a changed octet, and a ZIP entry of method 12 whose CRC-32
//     is not its data's, copied as their compressed bytes stand into BZip2 (saved elsewhere,
//     copied, piped);
//   - data opened under the type .tar.gz that holds no GZip header fails every save (salvage or
//     not), never writing the added files alone;
//   - a source another process changes during a save elsewhere fails it with 1017;
//   - a ZIP entry (stored or deflated, in the clear or traditionally encrypted) with one changed
//     octet that only its CRC-32 sees, copied into ZIP encrypted again (AE-1, AE-2, traditional;
//     into a file, a pipe, through the threaded writer, in place), or decompressed, compressed or
//     decrypted on another road of a ZIP save, fails with the entry's code and changes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/format_reader.h"
#include "support/pipe_feed.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_copy_check_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

u32 le32(const std::string& bytes, size_t at) {
    return static_cast<u32>(static_cast<u8>(bytes[at])) |
           (static_cast<u32>(static_cast<u8>(bytes[at + 1])) << 8) |
           (static_cast<u32>(static_cast<u8>(bytes[at + 2])) << 16) |
           (static_cast<u32>(static_cast<u8>(bytes[at + 3])) << 24);
}
u32 le16(const std::string& bytes, size_t at) {
    return static_cast<u32>(static_cast<u8>(bytes[at])) |
           (static_cast<u32>(static_cast<u8>(bytes[at + 1])) << 8);
}

// A target type, the name of a file of it and the peer command that writes its one member's data
// to standard output.
struct Target {
    const char* what;
    ZT_ARCHIVE_TYPE type;
    const char* file;
    const char* unpack;  // with FILE for the archive
};
const Target kTargets[] = {
    {"tar", ZT_ARCHIVE_TAR_USTAR, "out.tar", "tar -xOf FILE"},
    {".tar.gz", ZT_ARCHIVE_TAR_IN_GZIP, "out.tgz", "tar -xzOf FILE"},
    {".gz", ZT_ARCHIVE_GZIP, "out.gz", "gzip -dc FILE"},
    {"ZIP", ZT_ARCHIVE_ZIP, "out.zip", "unzip -p FILE"},
    {".bz2", ZT_ARCHIVE_BZIP2, "out.bz2", "bzip2 -dc FILE"},
};

class CopyCheckTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        // Text that compresses, then bytes that do not: Deflate writes both kinds of block, and
        // a changed octet among the stored ones is one only the CRC-32 sees.
        ASSERT_EQ(::mkdir(tmp.file("work").c_str(), 0755), 0);
        std::string data;
        for (int i = 1; i <= 2000; ++i) data += "line " + std::to_string(i) + "\n";
        data += cvtest::randomString(30000, 103);
        cvtest::writeFile(tmp.file("data.txt"), data);
        this->data = data;
    }

    std::string make(const std::string& command, const std::string& file) {
        EXPECT_EQ(
            cvtest::runShell("cd " + tmp.path() + " && rm -f " + file + " && " + command).status, 0)
            << command;
        return cvtest::readFile(tmp.file(file));
    }
    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    // What extracting the one file of the archive in `bytes` (its data checked) fails with.
    u32 extractionCode(const std::string& bytes) {
        const std::string path = tmp.file("probe");
        cvtest::writeFile(path, bytes);
        const u32 code = cvtest::errorCode([&] {
            ZtPtr<ZtDelayArchive> archive = open(path);
            if (!archive) throw ZtException(ZT_E_NO_OBJECT);
            cvtest::itemData(archive.get(), context.get());
        });
        ::unlink(path.c_str());
        return code;
    }
    // `bytes` with one octet of [from, to) changed that only the data's CRC-32 sees: extracting
    // it fails with 1002 and nothing else (the decoder takes it). Tried from the end of the range
    // down, where the data that does not compress is stored.
    std::string flipSeenByTheCheckAlone(const std::string& bytes, size_t from, size_t to) {
        for (size_t at = to - 1; at > from && at + 4000 > to; at -= 97) {
            std::string flipped = bytes;
            flipped[at] ^= 0x01;
            if (extractionCode(flipped) == ZT_E_DATA_CHECK) return flipped;
        }
        ADD_FAILURE() << "no octet only the check sees";
        return bytes;
    }
    // The range of a ZIP archive's first entry's stored bytes.
    static std::pair<size_t, size_t> zipData(const std::string& zip) {
        const size_t start = 30 + le16(zip, 26) + le16(zip, 28);
        return {start, start + le32(zip, 18)};
    }
    // A ZIP archive's first entry with `delta` added to its CRC-32 in its local and central
    // headers (which must agree).
    static std::string zipWithCrc(std::string zip, u32 delta) {
        const size_t central = zip.find(std::string("PK\x01\x02", 4));
        for (size_t at : {size_t{14}, central + 16}) {
            const u32 crc = le32(zip, at) + delta;
            for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(crc >> (8 * i));
        }
        return zip;
    }

    // The work folder, whose every file a failed save must leave as it was.
    cvtest::TreeSnapshot workFolder() {
        return cvtest::snapshotTree(tmp.file("work"), std::string(), cvtest::kTreeBytes);
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::string data;
};

// A copy into another type: over a file that existed, which stays as it was on a failure, or into
// a stream that only goes forward (as a pipe), which gets the failure. The code of the copy; a
// copy that succeeded leaves its archive in `out`.
u32 copyInto(ZtDelayArchive* archive, ArchiveContext* context, ZT_ARCHIVE_TYPE type,
             const std::string& out, bool pipe) {
    return cvtest::errorCode([&] {
        if (!pipe) {
            archive->saveCopy(context, wide(out).c_str(), nullptr, type, nullptr, nullptr,
                              ZT_SORT_NONE);
            return;
        }
        ZtPtr<cvtest::ChunkedStream> sink = cvtest::ChunkedStream::create(std::string(), {}, false);
        archive->saveCopyStream(context, sink.get(), type, nullptr, nullptr, ZT_SORT_NONE);
        cvtest::writeFile(out, sink->data());
    });
}

// A save of the archive's own type at `out`, a file that existed; the code of the save.
u32 saveAt(ZtDelayArchive* archive, ArchiveContext* context, const std::string& out) {
    return cvtest::errorCode([&] {
        archive->save(context, wide(out).c_str(), nullptr, nullptr, nullptr, ZT_SORT_NONE);
    });
}

TEST_F(CopyCheckTest, ADamagedZipEntryOrGZipMemberFailsItsCopyIntoEveryOtherType) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("tar");
    const std::string stored = make("zip -q -X -0 s.zip data.txt", "s.zip");
    const std::string deflated = make("zip -q -X -9 d.zip data.txt", "d.zip");
    const std::string gz = make("gzip -c data.txt > g.gz", "g.gz");
    ASSERT_EQ(le16(stored, 8), 0u);
    ASSERT_EQ(le16(deflated, 8), 8u);
    std::string crc = gz;
    crc[crc.size() - 8] ^= 0x01;  // the trailer's CRC-32
    std::string length = gz;
    length[length.size() - 4] ^= 0x01;  // the trailer's length
    struct Case {
        const char* what;
        std::string bytes;
        const char* file;
        ZT_ARCHIVE_TYPE own;  // the type it is not copied into
    };
    const std::vector<Case> cases = {
        {"ZIP, stored, sound", stored, "s.zip", ZT_ARCHIVE_ZIP},
        {"ZIP, stored, a data octet",
         flipSeenByTheCheckAlone(stored, zipData(stored).first, zipData(stored).second), "s.zip",
         ZT_ARCHIVE_ZIP},
        {"ZIP, deflated, sound", deflated, "d.zip", ZT_ARCHIVE_ZIP},
        {"ZIP, deflated, a data octet",
         flipSeenByTheCheckAlone(deflated, zipData(deflated).first, zipData(deflated).second),
         "d.zip", ZT_ARCHIVE_ZIP},
        {".gz, sound", gz, "g.gz", ZT_ARCHIVE_GZIP},
        {".gz, a data octet", flipSeenByTheCheckAlone(gz, 19, gz.size() - 8), "g.gz",
         ZT_ARCHIVE_GZIP},
        {".gz, the trailer's CRC-32", crc, "g.gz", ZT_ARCHIVE_GZIP},
        {".gz, the trailer's length", length, "g.gz", ZT_ARCHIVE_GZIP},
    };
    const std::string kept = "a file of the user's own\n";
    for (const Case& c : cases) {
        const u32 expected = extractionCode(c.bytes);
        SCOPED_TRACE(std::string(c.what) + ", extracted: " + std::to_string(expected));
        const bool sound = std::string(c.what).find("sound") != std::string::npos;
        EXPECT_EQ(expected, sound ? 0u : u32(ZT_E_DATA_CHECK));
        const std::string path = tmp.file(std::string("work/") + c.file);
        for (const Target& target : kTargets) {
            if (target.type == c.own) continue;
            for (bool pipe : {false, true}) {
                SCOPED_TRACE(std::string("into ") + target.what + (pipe ? ", a pipe" : ""));
                cvtest::writeFile(path, c.bytes);
                const std::string out = tmp.file(std::string("work/") + target.file);
                cvtest::writeFile(out, kept);
                ZtPtr<ZtDelayArchive> archive = open(path);
                ASSERT_NE(archive, nullptr);
                const cvtest::TreeSnapshot before = workFolder();
                EXPECT_EQ(copyInto(archive.get(), context.get(), target.type, out, pipe), expected);
                archive.reset();
                if (expected != 0) {
                    EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
                } else {
                    std::string unpack = target.unpack;
                    unpack.replace(unpack.find("FILE"), 4, out);
                    const cvtest::RunResult read = cvtest::runShell(unpack);
                    EXPECT_EQ(read.status, 0) << read.err;
                    EXPECT_TRUE(read.out == data) << read.out.size();
                }
                ::unlink(out.c_str());
            }
        }
        ::unlink(path.c_str());
    }
}

// `cat a.gz a.gz`: every member is copied, as gzip -dc and extraction give them all; a second
// member whose trailer does not match its data fails the copy with 1002 as extraction does.
TEST_F(CopyCheckTest, AGZipFileOfTwoMembersCopiesBothOrFails) {
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bzip2");
    const std::string gz = make("gzip -c data.txt > g.gz", "g.gz");
    const std::string two = gz + gz;
    std::string second = two;
    second[second.size() - 8] ^= 0x01;  // the second trailer's CRC-32
    ASSERT_EQ(extractionCode(two), 0u);
    ASSERT_EQ(extractionCode(second), u32(ZT_E_DATA_CHECK));
    const std::string path = tmp.file("work/two.gz");
    const std::string kept = "a file of the user's own\n";
    for (const Target& target : kTargets) {
        if (target.type == ZT_ARCHIVE_GZIP) continue;
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::string("into ") + target.what + (damaged ? ", damaged" : ""));
            cvtest::writeFile(path, damaged ? second : two);
            const std::string out = tmp.file(std::string("work/") + target.file);
            cvtest::writeFile(out, kept);
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            const cvtest::TreeSnapshot before = workFolder();
            const u32 code = copyInto(archive.get(), context.get(), target.type, out, false);
            archive.reset();
            if (damaged) EXPECT_EQ(code, u32(ZT_E_DATA_CHECK));
            // Into ZIP all of it; elsewhere all of it or nothing.
            if (target.type == ZT_ARCHIVE_ZIP && !damaged) EXPECT_EQ(code, 0u);
            if (code != 0) {
                EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            } else {
                std::string unpack = target.unpack;
                unpack.replace(unpack.find("FILE"), 4, out);
                const cvtest::RunResult read = cvtest::runShell(unpack);
                EXPECT_EQ(read.status, 0) << read.err;
                EXPECT_TRUE(read.out == data + data) << read.out.size();
            }
            ::unlink(out.c_str());
        }
    }
}

// BZip2 data copied as its compressed bytes stand (a .bz2 file into BZip2, a ZIP entry of method
// 12 into BZip2) is decoded on the way: data cut short or changed, or an entry's data that is not
// what its CRC-32 says, fails the copy with its extraction's code, saved elsewhere, copied over a
// file that existed (which stays) or into a pipe.
TEST_F(CopyCheckTest, BZip2DataCopiedAsItStandsIsCheckedOnTheWay) {
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("zip");
    const std::string bz2 = make("bzip2 -c data.txt > b.bz2", "b.bz2");
    const std::string zip = make("zip -q -X -Z bzip2 z.zip data.txt", "z.zip");
    ASSERT_EQ(le16(zip, 8), 12u);
    std::string flipped = bz2;
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        std::string bytes;
        const char* file;
    };
    const std::vector<Case> cases = {
        {".bz2, sound", bz2, "b.bz2"},
        {".bz2, cut to two thirds", bz2.substr(0, bz2.size() * 2 / 3), "b.bz2"},
        {".bz2, a changed octet", flipped, "b.bz2"},
        {"ZIP of method 12, sound", zip, "z.zip"},
        {"ZIP of method 12, its CRC-32 not its data's", zipWithCrc(zip, 1), "z.zip"},
    };
    const std::string kept = "a file of the user's own\n";
    const std::string out = tmp.file("work/out.bz2");
    struct Road {
        const char* what;
        std::function<u32(ZtDelayArchive*)> run;
    };
    const std::vector<Road> roads = {
        {"saved elsewhere", [&](ZtDelayArchive* a) { return saveAt(a, context.get(), out); }},
        {"copied over a file",
         [&](ZtDelayArchive* a) {
             return copyInto(a, context.get(), ZT_ARCHIVE_BZIP2, out, false);
         }},
        {"copied into a pipe",
         [&](ZtDelayArchive* a) {
             return copyInto(a, context.get(), ZT_ARCHIVE_BZIP2, out, true);
         }},
    };
    for (const Case& c : cases) {
        const u32 expected = extractionCode(c.bytes);
        SCOPED_TRACE(std::string(c.what) + ", extracted: " + std::to_string(expected));
        EXPECT_EQ(expected == 0, std::string(c.what).find("sound") != std::string::npos);
        const std::string path = tmp.file(std::string("work/") + c.file);
        for (const Road& road : roads) {
            // A ZIP archive saved elsewhere is a ZIP archive.
            if (std::string(c.file) == "z.zip" && road.what == roads[0].what) continue;
            SCOPED_TRACE(road.what);
            cvtest::writeFile(path, c.bytes);
            cvtest::writeFile(out, kept);
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            const cvtest::TreeSnapshot before = workFolder();
            EXPECT_EQ(road.run(archive.get()), expected);
            archive.reset();
            if (expected != 0) {
                EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            } else {
                EXPECT_EQ(cvtest::runShell("bzip2 -t " + out).status, 0);
                EXPECT_TRUE(cvtest::runShell("bzip2 -dc " + out).out == data);
            }
            ::unlink(out.c_str());
        }
        ::unlink(path.c_str());
    }
}

// Bytes that are no GZip data, opened as a .tar.gz: the archive starts empty, and a save with a
// file added is not that file alone passed off as the archive. Every save fails with 1001 before
// anything is written, a salvage asked or not, from a file and from a pipe.
TEST_F(CopyCheckTest, DataOpenedAsTarInGZipWithoutAHeaderFailsEverySave) {
    const std::string random = "\x42" + cvtest::randomString(5000, 7);
    cvtest::writeFile(tmp.file("new.txt"), "added\n");
    const std::string existing = tmp.file("work/existing.tgz");
    const std::string kept = "a file of the user's own\n";
    ZtPtr<ArchiveOptions> salvage = ArchiveOptions::create(ZT_ARCHIVE_TAR_IN_GZIP);
    salvage->setFlags(salvage->getFlags() | ZT_AOPT_SALVAGE);
    std::string streamed;
    struct Road {
        const char* what;
        std::function<void(ZtDelayArchive*)> run;
    };
    const std::vector<Road> roads = {
        {"saved over a file",
         [&](ZtDelayArchive* a) {
             a->save(context.get(), wide(existing).c_str(), nullptr, nullptr, nullptr,
                     ZT_SORT_NONE);
         }},
        {"saved over a file, a salvage asked",
         [&](ZtDelayArchive* a) {
             a->save(context.get(), wide(existing).c_str(), nullptr, salvage.get(), nullptr,
                     ZT_SORT_NONE);
         }},
        {"copied over a file",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(existing).c_str(), nullptr, ZT_ARCHIVE_TAR_IN_GZIP,
                         nullptr, nullptr, ZT_SORT_NONE);
         }},
        {"copied over a file as ZIP, a salvage asked",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(existing).c_str(), nullptr, ZT_ARCHIVE_ZIP,
                         salvage.get(), nullptr, ZT_SORT_NONE);
         }},
        {"copied into a stream",
         [&](ZtDelayArchive* a) {
             ZtPtr<cvtest::ChunkedStream> sink =
                 cvtest::ChunkedStream::create(std::string(), {}, false);
             try {
                 a->saveCopyStream(context.get(), sink.get(), ZT_ARCHIVE_TAR_IN_GZIP, nullptr,
                                   nullptr, ZT_SORT_NONE);
             } catch (...) {
                 streamed = sink->data();
                 throw;
             }
             streamed = sink->data();
         }},
    };
    for (bool pipe : {false, true}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(pipe ? "from a pipe, " : "from a file, ") + road.what);
            cvtest::writeFile(existing, kept);
            streamed.clear();
            ZtPtr<ZtStream> file;
            std::unique_ptr<cvtest::PipeFeed> feed;
            if (pipe) {
                feed = std::make_unique<cvtest::PipeFeed>(random);
            } else {
                cvtest::writeFile(tmp.file("random.bin"), random);
                file = FileStream::create(wide(tmp.file("random.bin")).c_str(), ZT_ACCESS_READ, 1,
                                          ZT_OPEN_EXISTING, nullptr, nullptr, 0);
            }
            ZtPtr<ZtDelayArchive> archive =
                ztOpenDelayStream(session.get(), context.get(), pipe ? feed->stream() : file.get(),
                                  ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
            ASSERT_NE(archive, nullptr);
            ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_TAR_IN_GZIP);
            ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(), nullptr,
                                       nullptr, options.get(), nullptr, 0),
                      nullptr);
            const cvtest::TreeSnapshot before = workFolder();
            EXPECT_EQ(cvtest::errorCode([&] { road.run(archive.get()); }),
                      u32(ZT_E_UNKNOWN_ARCHIVE));
            EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            EXPECT_EQ(streamed, "");
        }
    }
}

// Another process changes a data octet of the ZIP archive while it is saved elsewhere (into ZIP,
// where the copy would fail unzip -t, and into .tar.gz, where the change would pass for data):
// the save fails with 1017, as it does in place, and the file it would replace stays.
TEST_F(CopyCheckTest, ASourceChangedDuringASaveElsewhereFailsIt) {
    REQUIRE_PEER("zip");
    cvtest::writeFile(tmp.file("a.txt"), "first\n");
    cvtest::writeFile(tmp.file("b.txt"), "second\n");
    const std::string zip = make("zip -q -X a.zip a.txt b.txt data.txt", "a.zip");
    const std::string path = tmp.file("a.zip");
    const std::string out = tmp.file("work/out");
    const std::string kept = "a file of the user's own\n";
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    bool changed = false;
    // At the save's first entry: one octet of data.txt's stored bytes, in place.
    listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) -> u32 {
        if (changed || kind != "P" || phase != ZT_PROGRESS_SAVE) return 0;
        changed = true;
        std::string bytes = cvtest::readFile(path);
        const size_t at = bytes.find("data.txt");
        bytes[at + 200] ^= 0x01;
        cvtest::writeFile(path, bytes);
        return 0;
    };
    context->addProgressListener(listener.get());
    struct Road {
        const char* what;
        std::function<u32(ZtDelayArchive*)> run;
    };
    const std::vector<Road> roads = {
        {"saved elsewhere", [&](ZtDelayArchive* a) { return saveAt(a, context.get(), out); }},
        {"copied as ZIP",
         [&](ZtDelayArchive* a) { return copyInto(a, context.get(), ZT_ARCHIVE_ZIP, out, false); }},
        {"copied as .tar.gz",
         [&](ZtDelayArchive* a) {
             return copyInto(a, context.get(), ZT_ARCHIVE_TAR_IN_GZIP, out, false);
         }},
        {"copied into a pipe as .tar.gz",
         [&](ZtDelayArchive* a) {
             return copyInto(a, context.get(), ZT_ARCHIVE_TAR_IN_GZIP, out, true);
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        cvtest::writeFile(path, zip);
        cvtest::writeFile(out, kept);
        changed = false;
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        const cvtest::TreeSnapshot before = workFolder();
        EXPECT_EQ(road.run(archive.get()), u32(ZT_E_ARCHIVE_CHANGED));
        EXPECT_TRUE(changed);
        EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
        ::unlink(out.c_str());
    }
    context->removeProgressListener(listener.get());
}

// Answers a request to encrypt with the copy's passphrase, every other one with the source's.
class CopyPassphrases : public ZtObjectImpl<ZtPasswordListener> {
public:
    static constexpr const char* kSource = "SECRET";
    static constexpr const char* kCopy = "copy-pw";

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32 request, u32, u32 attempt,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        if (attempt > 2) return 4;
        const std::string answer = request == ZT_PASSWORD_ENCRYPT ? kCopy : kSource;
        passphrase.release();
        passphrase.assign(answer.data(), static_cast<u32>(answer.size()));
        return 0;
    }
};

// A ZIP entry, stored or deflated, in the clear or traditionally encrypted, sound or with one
// octet changed that only its CRC-32 sees (unzip -t says so, not the decoder).
struct ZipSource {
    std::string what;
    std::string bytes;
    u32 expected;  // what extracting it gives
};

class ReencryptCheckTest : public CopyCheckTest {
protected:
    void SetUp() override {
        CopyCheckTest::SetUp();
        // Less of both kinds of data: every case is saved many times over.
        data.clear();
        for (int i = 1; i <= 300; ++i) data += "line " + std::to_string(i) + "\n";
        data += cvtest::randomString(10000, 104);
        cvtest::writeFile(tmp.file("data.txt"), data);
        context->setPasswordListener(passwords.get());
    }

    std::vector<ZipSource> sources() {
        std::vector<ZipSource> made;
        for (const char* method : {"-0", "-9"}) {
            for (bool encrypted : {false, true}) {
                const std::string what = std::string(method[1] == '0' ? "stored" : "deflated") +
                                         (encrypted ? ", traditionally encrypted" : "");
                const std::string zip =
                    make(std::string("zip -q -X ") + method +
                             (encrypted ? std::string(" -P ") + CopyPassphrases::kSource : "") +
                             " s.zip data.txt",
                         "s.zip");
                EXPECT_EQ(le16(zip, 8), method[1] == '0' ? 0u : 8u) << what;
                EXPECT_EQ((le16(zip, 6) & 1) != 0, encrypted) << what;
                const auto [from, to] = zipData(zip);
                std::string flipped = flipSeenByTheCheckAlone(zip, from, to);
                cvtest::writeFile(tmp.file("probe.zip"), flipped);
                const cvtest::RunResult test =
                    cvtest::runShell(std::string("unzip -t -P ") + CopyPassphrases::kSource + " " +
                                     tmp.file("probe.zip"));
                EXPECT_NE(test.out.find("bad CRC"), std::string::npos) << what << test.out;
                ::unlink(tmp.file("probe.zip").c_str());
                made.push_back({what + ", sound", zip, extractionCode(zip)});
                made.push_back({what + ", a data octet", flipped, extractionCode(flipped)});
            }
        }
        return made;
    }

    // The roads on which a ZIP save writes its entries anew.
    enum Road { kFile, kPipe, kThreaded, kInPlace };
    static constexpr std::pair<Road, const char*> kRoads[] = {
        {kFile, "copied over a file"},
        {kPipe, "copied into a pipe"},
        {kThreaded, "copied by the threaded writer"},
        {kInPlace, "saved in place"}};

    // The ZIP archive at `path` opened for a save on `road`.
    ZtPtr<ZtDelayArchive> openFor(Road road, const std::string& path) {
        ZtPtr<ZtDelayArchive> archive = open(path);
        if (archive && road == kThreaded)
            archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
        return archive;
    }
    // A save of `archive` on `road` with `itemOptions` given to it: in place, or a ZIP copy over
    // `out` or into a pipe (whose bytes then go to `out`); the code it failed with, 0 when it did
    // not.
    u32 saveOn(Road road, ZtDelayArchive* archive, const std::string& out,
               ZtItemOptions* itemOptions) {
        return cvtest::errorCode([&] {
            if (road == kInPlace) {
                archive->save(context.get(), nullptr, nullptr, nullptr, itemOptions, ZT_SORT_NONE);
            } else if (road == kPipe) {
                ZtPtr<cvtest::ChunkedStream> sink =
                    cvtest::ChunkedStream::create(std::string(), {}, false);
                archive->saveCopyStream(context.get(), sink.get(), ZT_ARCHIVE_ZIP, nullptr,
                                        itemOptions, ZT_SORT_NONE);
                cvtest::writeFile(out, sink->data());
            } else {
                archive->saveCopy(context.get(), wide(out).c_str(), nullptr, ZT_ARCHIVE_ZIP,
                                  nullptr, itemOptions, ZT_SORT_NONE);
            }
        });
    }

    ZtPtr<CopyPassphrases> passwords{ztNew<CopyPassphrases>()};
};

// Re-encrypting a ZIP entry decrypts its stored bytes and encrypts them again, still compressed:
// they are decoded on the way and checked as extraction checks them, so that an AE-2 copy (which
// keeps no CRC-32) never passes a changed octet as good, nor does any other encryption. The
// failure is the entry's (1002), the file that existed (or the archive itself, saved in place)
// stays byte for byte; a sound entry comes out encrypted with the copy's passphrase. Each
// encryption is asked of a copy over a file; the other roads (a pipe, the threaded writer, a save
// in place), which differ in where the copy goes and not in how it is encrypted, ask for AE-2.
TEST_F(ReencryptCheckTest, ADamagedZipEntryEncryptedAgainFailsWithItsCode) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    struct Asked {
        const char* what;
        ZT_ENCRYPT_METHOD method;
        u32 bits;
    };
    const Asked asked[] = {{"AE-1", ZT_ENCRYPT_AE1, 256},
                           {"AE-2", ZT_ENCRYPT_AE2, 256},
                           {"traditional", ZT_ENCRYPT_TRADITIONAL, 0}};
    const std::string path = tmp.file("work/s.zip");
    const std::string out = tmp.file("work/out.zip");
    const std::string kept = "a file of the user's own\n";
    for (const ZipSource& source : sources()) {
        SCOPED_TRACE(source.what + ", extracted: " + std::to_string(source.expected));
        const bool sound = source.what.find("sound") != std::string::npos;
        EXPECT_EQ(source.expected, sound ? 0u : u32(ZT_E_DATA_CHECK));
        for (const Asked& a : asked) {
            for (const auto& [road, roadName] : kRoads) {
                // A sound entry on one road: the copy is encrypted anew and reads back whole.
                if (road != kFile && (sound || a.method != ZT_ENCRYPT_AE2)) continue;
                SCOPED_TRACE(std::string(a.what) + " asked, " + roadName);
                cvtest::writeFile(path, source.bytes);
                cvtest::writeFile(out, kept);
                ZtPtr<ZtDelayArchive> archive = openFor(road, path);
                ASSERT_NE(archive, nullptr);
                ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
                options->setEncryptMethod(a.method, a.bits, 0);
                const cvtest::TreeSnapshot before = workFolder();
                const u32 code = saveOn(road, archive.get(), out, options.get());
                archive.reset();
                EXPECT_EQ(code, source.expected);
                if (!sound) {
                    EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
                    continue;
                }
                EXPECT_NE(cvtest::runShell("7zz t -pnot-pw " + out + " >/dev/null 2>&1").status, 0);
                EXPECT_TRUE(cvtest::runShell("7zz x -so -p" + std::string(CopyPassphrases::kCopy) +
                                             " " + out + " 2>/dev/null")
                                .out == data);
            }
        }
    }
}

// The other roads on which a ZIP save decodes an entry of its ZIP source to write it again, asked
// of the entry itself: compressed again with another method (stored, BZip2), decrypted into the
// clear, decompressed and encrypted with AE-2. A changed octet fails each with the entry's code,
// copied over a file, into a pipe, by the threaded writer and saved in place alike, from an entry
// in the clear, traditionally encrypted, AE-1 (bsdtar) or AE-2 (7zz), whose authentication code
// sees the change: the caller who asked for the entry anew never gets it kept as it was stored.
TEST_F(ReencryptCheckTest, EveryRoadThatDecodesAZipEntryToWriteItAgainChecksIt) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    struct Asked {
        const char* what;
        u16 flags;
        ZT_COMPRESS_METHOD method;
        ZT_ENCRYPT_METHOD encryption;
    };
    const Asked asked[] = {
        {"stored", ZT_IOPT_TAKE_COMPRESSION, ZT_COMPRESS_STORE, ZT_ENCRYPT_NONE},
        {"BZip2", ZT_IOPT_TAKE_COMPRESSION, ZT_COMPRESS_BZIP2, ZT_ENCRYPT_NONE},
        {"in the clear", ZT_IOPT_TAKE_ENCRYPTION, ZT_COMPRESS_STORE, ZT_ENCRYPT_NONE},
        {"stored and AE-2", ZT_IOPT_TAKE_COMPRESSION | ZT_IOPT_TAKE_ENCRYPTION, ZT_COMPRESS_STORE,
         ZT_ENCRYPT_AE2},
    };
    std::vector<ZipSource> damaged;
    for (const ZipSource& source : sources()) {
        if (source.what.find("deflated") != std::string::npos && source.expected != 0)
            damaged.push_back(source);
    }
    // AES entries, stored so that the change reaches the authentication code first.
    const std::string pw = CopyPassphrases::kSource;
    struct Aes {
        std::string what;
        std::string command;
        u32 version;  // of field 0x9901
    };
    const Aes aes[] = {
        {"AE-1",
         "bsdtar --format zip --options zip:compression=store,zip:encryption=aes256 --passphrase " +
             pw + " -cf s.zip data.txt",
         1},
        {"AE-2", "7zz a -bd -tzip -mx0 -mem=AES256 -p" + pw + " s.zip data.txt >/dev/null", 2},
    };
    for (const Aes& a : aes) {
        std::string zip = make(a.command, "s.zip");
        const size_t field = zip.find(std::string("\x01\x99\x07\x00", 4));
        ASSERT_NE(field, std::string::npos) << a.what;
        EXPECT_EQ(le16(zip, field + 4), a.version) << a.what;
        const auto [from, to] = zipData(zip);
        zip[(from + to) / 2] ^= 0x01;
        damaged.push_back({a.what + ", a data octet", zip, extractionCode(zip)});
    }
    ASSERT_EQ(damaged.size(), 4u);
    const std::string path = tmp.file("work/s.zip");
    const std::string out = tmp.file("work/out.zip");
    for (const ZipSource& source : damaged) {
        SCOPED_TRACE(source.what + ", extracted: " + std::to_string(source.expected));
        EXPECT_NE(source.expected, 0u);
        for (const Asked& a : asked) {
            for (const auto& [road, roadName] : kRoads) {
                SCOPED_TRACE(std::string(a.what) + ", " + roadName);
                cvtest::writeFile(path, source.bytes);
                ::unlink(out.c_str());
                ZtPtr<ZtDelayArchive> archive = openFor(road, path);
                ASSERT_NE(archive, nullptr);
                ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
                options->setOptionFlags(options->getOptionFlags() | a.flags);
                if (a.flags & ZT_IOPT_TAKE_COMPRESSION) options->setCompressMethod(a.method, 0, 0);
                if (a.flags & ZT_IOPT_TAKE_ENCRYPTION)
                    options->setEncryptMethod(a.encryption,
                                              a.encryption == ZT_ENCRYPT_AE2 ? 256 : 0, 0);
                ZtArchiveItem* entry = archive->getItem(0, ZT_QUERY_FILES);
                ASSERT_NE(entry, nullptr);
                archive->modifyItem(context.get(), entry, nullptr, nullptr, nullptr, options.get());
                const cvtest::TreeSnapshot before = workFolder();
                EXPECT_EQ(saveOn(road, archive.get(), out, nullptr), source.expected);
                archive.reset();
                EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            }
        }
    }
}

}  // namespace

}  // namespace delay_archive_copy_check_test
}  // namespace
