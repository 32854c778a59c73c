// Split ZIP sets through the factory functions, as a caller makes them: archive options with a
// segment size and a context with a split listener give a set that the peers read, and the
// factory opens the set again through its last or its first segment. A set whose segments do
// not join (a segment cut short or missing) is damage on every road that reads it, laid out in
// one folder or spanned over removable volumes, whatever data descriptors its entries end in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "support/chunked_stream.h"
#include "support/fake_volumes.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace zip_set_factory_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Every file item of `reader` as name=size lines, its data read in full.
std::string contents(ZtExtractArchive* reader, ZtArchiveContext* context) {
    std::string out;
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NAME, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtPtr<ZtStream> data = reader->extractStream(context, item, 0x4);
        std::string bytes;
        char buffer[65536];
        for (u32 n; (n = data->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
        ZtString name;
        item->getFullName(name, nullptr, true);
        out += name.toUtf8() + "=" + std::to_string(bytes.size()) + ":" +
               cvtest::toHex(bytes.substr(bytes.size() / 2, 8)) + "\n";
    }
    return out;
}

// `count` octets of zeros put into the file `path` at `at`, what follows moved behind them.
void insert(const std::string& path, size_t at, size_t count) {
    std::string bytes = cvtest::readFile(path);
    ASSERT_LE(at, bytes.size());
    bytes.insert(at, std::string(count, '\0'));
    cvtest::writeFile(path, bytes);
}

TEST(ZipSetFactory, ASplitSetWrittenThroughTheFactoryIsReadByPeersAndOpenedAgain) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    cvtest::TempDir tmp;
    const std::string a = cvtest::randomString(70000, 41), b = cvtest::randomString(60000, 42);
    cvtest::writeFile(tmp.file("a.bin"), a);
    cvtest::writeFile(tmp.file("b.bin"), b);
    const std::string expected = "a.bin=70000:" + cvtest::toHex(a.substr(35000, 8)) +
                                 "\nb.bin=60000:" + cvtest::toHex(b.substr(30000, 8)) + "\n";

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    context->setSplitListener(split.get());
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    options->setSegmentSize(65536);

    cvtest::run({"mkdir", tmp.file("set")});
    const std::string set = tmp.file("set/x.zip");
    ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
        session.get(), context.get(), wide(set).c_str(), ZT_ARCHIVE_ZIP, nullptr, options.get());
    ASSERT_TRUE(writer);
    ASSERT_NE(writer->addFile(context.get(), wide(tmp.file("a.bin")).c_str(), nullptr, L"a.bin",
                              nullptr, nullptr, 0),
              nullptr);
    ASSERT_NE(writer->addFile(context.get(), wide(tmp.file("b.bin")).c_str(), nullptr, L"b.bin",
                              nullptr, nullptr, 0),
              nullptr);
    ZtPtr<ZtExtractArchive> saved = writer->save(context.get());
    ASSERT_TRUE(saved);
    EXPECT_EQ(contents(saved.get(), context.get()), expected);
    saved.reset();
    writer.reset();
    EXPECT_TRUE(cvtest::fileExists(tmp.file("set/x.z01")));

    cvtest::RunResult seven = cvtest::run({"7zz", "t", set});
    EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
    cvtest::RunResult joined =
        cvtest::run({"zip", "-s", "0", set, "--out", tmp.file("j.zip")}, "", tmp.path());
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    cvtest::RunResult tested = cvtest::run({"unzip", "-t", tmp.file("j.zip")});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

    for (const char* through : {"set/x.zip", "set/x.z01"}) {
        ZtPtr<ZtExtractArchiveFile> reader = ztOpenArchiveFile(
            session.get(), context.get(), wide(tmp.file(through)).c_str(), ZT_ARCHIVE_ZIP, nullptr);
        ASSERT_TRUE(reader) << through;
        EXPECT_EQ(contents(reader.get(), context.get()), expected) << through;
    }
    EXPECT_TRUE(split->lines.empty());
}

// How the table below lays out a set that zip -s made: as it was written, its segments x.z01 to
// x.z03 and x.zip in one folder; or spanned, each segment as x.zip on a removable volume of its
// own labelled as the set's volume of that number, the last in the drive, and the user putting
// in each volume the set asks for (giving up on one that holds no x.zip).
enum class Layout { kSplit, kSpanned };

// A set of four files that zip -s splits into 64 KiB segments x.z01 to x.z03 and x.zip, its
// middle segment x.z02 cut short or missing, or its first one missing. The entry that crossed
// into or out of x.z02 would read another segment's bytes as its own: every road fails with the
// code of the gap (405 for a segment cut short, 203 for one the split listener cannot give; the
// walk by local headers meets no end record behind a missing segment, or one of another disk
// than it began with, 405 again), a copy leaves the file it would replace as it was, and a sound
// set, of 64 KiB segments or of 100 KiB ones, goes through every road whole.
// So does a set whose segments hold bytes no entry holds: a segment grown (x.z02 in the middle,
// x.z03 the last that only entries fill, x.zip in front of its directory) or bytes put inside an
// entry (the one crossing from x.z01 into x.z02, in either part): the entry crossing out of the
// grown part would read those bytes in place of its own last ones, under its old CRC-32, and an
// entry behind the bytes put in is no longer where the directory says. Both walks find it at the
// load (1101), and every road fails with that code. Four octets more or fewer are damage as 3000
// are, also where the entry crossing them ends in a data descriptor, whose room would otherwise
// pass for a descriptor of another form. The load names each entry the segments do not give
// whole, and a salvage, which goes on past what the load found, fails at that entry. Bytes
// behind x.zip's end record belong to no entry and move none: the peers read such a set whole,
// and so does every road. A spanned set's volumes join by the same rule as a split set's
// segments, as each volume is put in.
void expectEveryRoadFailsWhereSegmentsDoNotJoin(Layout layout) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("tar");
    const bool spanned = layout == Layout::kSpanned;
    cvtest::TempDir tmp;
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin"};
    cvtest::run({"mkdir", tmp.file("in"), tmp.file("in/sub"), tmp.file("work")});
    for (size_t i = 0; i < names.size(); ++i)
        cvtest::writeFile(tmp.file("in/" + names[i]),
                          cvtest::randomString(50000, 60 + static_cast<u32>(i)));
    // Behind the files, in the last segment: a folder, a small deflated file in it and a
    // symbolic link.
    cvtest::writeFile(tmp.file("in/sub/e.txt"), std::string(3000, 'e'));
    ASSERT_EQ(::symlink("../a.bin", tmp.file("in/sub/ln").c_str()), 0);
    struct Case {
        const char* what;
        const char* split;
        std::function<void(const std::string& set)> damage;
        u32 expected;       // the code of every road that reads the directory
        u32 expectedLocal;  // the code of the walk by local headers
        // The code of a salvage, which goes on past the load and reads each entry: one that
        // crosses into a segment the listener could not give ends short (405).
        u32 expectedSalvage = ~0u;  // ~0: `expected`
    };
    auto cut = [](const std::string& file, size_t octets) {
        const std::string bytes = cvtest::readFile(file);
        ASSERT_GE(bytes.size(), octets);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(bytes.size() - octets)), 0);
    };
    const std::vector<Case> cases = {
        {"sound", "64k", [](const std::string&) {}, 0, 0},
        {"sound, 100 KiB segments", "100k", [](const std::string&) {}, 0, 0},
        {"x.z02 less its last 100 octets", "64k",
         [](const std::string& set) { ASSERT_EQ(::truncate((set + "/x.z02").c_str(), 65436), 0); },
         ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {"x.z02 cut to half", "64k",
         [](const std::string& set) { ASSERT_EQ(::truncate((set + "/x.z02").c_str(), 32768), 0); },
         ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {"x.z02 missing", "64k",
         [](const std::string& set) { ASSERT_EQ(::unlink((set + "/x.z02").c_str()), 0); },
         ZT_E_SEGMENT_OPEN, ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {"x.z01 missing", "64k",
         [](const std::string& set) { ASSERT_EQ(::unlink((set + "/x.z01").c_str()), 0); },
         ZT_E_SEGMENT_OPEN, ZT_E_TRUNCATED},
        {"x.z02 grown by 3000 octets", "64k",
         [](const std::string& set) { insert(set + "/x.z02", 65536, 3000); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"x.z02 grown by 4 octets", "64k",
         [](const std::string& set) { insert(set + "/x.z02", 65536, 4); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"x.z02 less its last 4 octets", "64k",
         [&](const std::string& set) { cut(set + "/x.z02", 4); }, ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {"x.z03, the last segment entries fill, grown by 3000 octets", "64k",
         [](const std::string& set) { insert(set + "/x.z03", 65536, 3000); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"x.zip grown by 3000 octets in front of its directory", "64k",
         [](const std::string& set) { insert(set + "/x.zip", 100, 3000); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"3000 octets put inside b.bin's part in x.z01", "64k",
         [](const std::string& set) { insert(set + "/x.z01", 60000, 3000); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"3000 octets put inside b.bin's part in x.z02", "64k",
         [](const std::string& set) { insert(set + "/x.z02", 10000, 3000); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"4 octets put inside b.bin's part in x.z02", "64k",
         [](const std::string& set) { insert(set + "/x.z02", 10000, 4); }, ZT_E_ZIP_LOCAL_HEADER,
         ZT_E_ZIP_LOCAL_HEADER},
        {"x.zip grown by 3000 octets behind its end record", "64k",
         [](const std::string& set) {
             insert(set + "/x.zip", cvtest::readFile(set + "/x.zip").size(), 3000);
         },
         0, 0},
    };
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const std::string set = tmp.file("work/set");
    const std::string out = tmp.file("work/out");
    const std::string drive = tmp.file("drive");
    const std::string opened = (spanned ? drive : set) + "/x.zip";
    const std::string kept = "a file of the user's own\n";
    struct Road {
        const char* what;
        bool local;    // the walk by local headers
        bool extract;  // extracts into tmp/x; else copies into `out`
        bool clear;    // into a type that holds no encryption
        std::function<void(ZtArchiveContext*)> run;
    };
    auto openSet = [&](ZtArchiveContext* context, ZT_ARCHIVE_TYPE as = ZT_ARCHIVE_DETECT) {
        ZtPtr<ZtDelayArchive> archive = ztOpenDelayFile(
            session.get(), context, ZtString(opened.c_str(), ZT_ALL, 0).c_str(), as, nullptr);
        if (!archive) throw ZtException(ZT_E_NO_OBJECT);
        return archive;
    };
    ZtPtr<ArchiveOptions> salvage = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    salvage->setFlags(salvage->getFlags() | ZT_AOPT_SALVAGE);
    salvage->setSegmentSize(0);
    auto copy = [&](ZtArchiveContext* context, ZT_ARCHIVE_TYPE type, bool threaded,
                    ZT_ARCHIVE_TYPE as = ZT_ARCHIVE_DETECT, ZtArchiveOptions* options = nullptr) {
        ZtPtr<ZtDelayArchive> archive = openSet(context, as);
        if (threaded)
            archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
        archive->saveCopy(context, ZtString(out.c_str(), ZT_ALL, 0).c_str(), nullptr, type, options,
                          nullptr, ZT_SORT_NONE);
    };
    auto pipe = [&](ZtArchiveContext* context, ZT_ARCHIVE_TYPE type) {
        ZtPtr<cvtest::ChunkedStream> sink = cvtest::ChunkedStream::create(std::string(), {}, false);
        openSet(context)->saveCopyStream(context, sink.get(), type, nullptr, nullptr, ZT_SORT_NONE);
        cvtest::writeFile(out, sink->data());
    };
    const std::vector<Road> roads = {
        {"extracted as the desktop does", false, true, false,
         [&](ZtArchiveContext* context) {
             cvtest::extractDetected(session.get(), context, opened, tmp.file("x"));
         }},
        {"extracted by local headers", true, true, false,
         [&](ZtArchiveContext* context) {
             const u32 code = cvtest::openAndExtract(session.get(), context, opened,
                                                     ZT_ARCHIVE_ZIP_LOCAL, false, tmp.file("x"));
             if (code) throw ZtException(code);
         }},
        {"copied into ZIP", false, false, false,
         [&](ZtArchiveContext* context) { copy(context, ZT_ARCHIVE_ZIP, false); }},
        {"copied into ZIP by the threaded writer", false, false, false,
         [&](ZtArchiveContext* context) { copy(context, ZT_ARCHIVE_ZIP, true); }},
        // What the load found wrong does not stop a salvage: the entries are read one by one,
        // and the one whose bytes the segments do not give is refused as it is read.
        {"copied into ZIP, a salvage asked", false, false, false,
         [&](ZtArchiveContext* context) {
             copy(context, ZT_ARCHIVE_ZIP, false, ZT_ARCHIVE_DETECT, salvage.get());
         }},
        {"copied into tar", false, false, true,
         [&](ZtArchiveContext* context) { copy(context, ZT_ARCHIVE_TAR_USTAR, false); }},
        {"copied into .tar.gz", false, false, true,
         [&](ZtArchiveContext* context) { copy(context, ZT_ARCHIVE_TAR_IN_GZIP, false); }},
        {"copied into ZIP from the walk by local headers", true, false, false,
         [&](ZtArchiveContext* context) {
             copy(context, ZT_ARCHIVE_ZIP, false, ZT_ARCHIVE_ZIP_LOCAL);
         }},
        {"copied into a ZIP pipe", false, false, false,
         [&](ZtArchiveContext* context) { pipe(context, ZT_ARCHIVE_ZIP); }},
        {"copied into a tar pipe", false, false, true,
         [&](ZtArchiveContext* context) { pipe(context, ZT_ARCHIVE_TAR_PAX); }},
    };
    // Each set plain and encrypted (traditional, each file with a data descriptor): the join
    // counts the encryption header and the descriptor as the entry's, and a segment cut short
    // is still one cut short when a descriptor would be read across the cut. With the passphrase
    // given, a set extracts and copies into ZIP as the plain one does (the entries copied as
    // stored); a type that holds no encryption refuses it (1008) before it reads any entry, sound
    // or damaged.
    for (const bool encrypted : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ""));
            cvtest::runShell("rm -rf " + set + " " + drive + " " + tmp.file("shelf") +
                             " && mkdir " + set);
            ASSERT_EQ(cvtest::runShell("cd " + tmp.file("in") + " && zip -q -y -r " +
                                       (encrypted ? "-P secret " : "") + "-s " + c.split + " " +
                                       set + "/x.zip a.bin b.bin c.bin d.bin sub")
                          .status,
                      0);
            ASSERT_TRUE(cvtest::fileExists(set + "/x.z02") || std::string(c.split) == "100k");
            // The segments in front of x.zip.
            int last = 0;
            while (cvtest::fileExists(set + "/x.z0" + std::to_string(last + 1))) ++last;
            c.damage(set);
            // Spanned: segment k (x.zip for the last) as x.zip on volume k + 1, the last volume
            // in the drive; a missing segment leaves its volume without it.
            ZtPtr<cvtest::FakeVolumes> volumes;
            std::unique_ptr<cvtest::ScopedFileSystem> scoped;
            if (spanned) {
                volumes = ZtPtr<cvtest::FakeVolumes>(
                    ztNew<cvtest::FakeVolumes>(drive, tmp.file("shelf")));
                scoped = std::make_unique<cvtest::ScopedFileSystem>(volumes.get());
                for (int v = 1; v <= last + 1; ++v) {
                    volumes->insert(v);
                    volumes->label(v) = "PKBACK# 00" + std::to_string(v);
                    const std::string segment =
                        set + (v == last + 1 ? std::string("/x.zip") : "/x.z0" + std::to_string(v));
                    if (cvtest::fileExists(segment))
                        ASSERT_EQ(::rename(segment.c_str(), (drive + "/x.zip").c_str()), 0);
                }
            }
            for (const Road& road : roads) {
                SCOPED_TRACE(road.what);
                cvtest::runShell("rm -rf " + tmp.file("x"));
                cvtest::writeFile(out, kept);
                ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
                ZtPtr<cvtest::RecordingSplitListener> split(
                    ztNew<cvtest::RecordingSplitListener>());
                std::vector<int> inserted;
                if (spanned) {
                    volumes->insert(last + 1);
                    split->need = [&](u32 segment, u32, ZtString&) -> u32 {
                        const int volume =
                            segment == ZT_SEGMENT_LAST ? last + 1 : static_cast<int>(segment) + 1;
                        volumes->insert(volume);
                        inserted.push_back(volume);
                        return cvtest::fileExists(drive + "/x.zip") ? 0 : 1;
                    };
                }
                context->setSplitListener(split.get());
                ZtPtr<cvtest::RecordingProgressListener> progress(
                    ztNew<cvtest::RecordingProgressListener>());
                context->addProgressListener(progress.get());
                ZtPtr<cvtest::ScriptedPasswordListener> passwords(
                    ztNew<cvtest::ScriptedPasswordListener>());
                passwords->script.assign(16, {"secret", 0});
                context->setPasswordListener(passwords.get());
                const cvtest::TreeSnapshot before =
                    cvtest::snapshotTree(tmp.file("work"), std::string(), cvtest::kTreeBytes);
                const u32 code = cvtest::errorCode([&] { road.run(context.get()); });
                u32 expected = road.local ? c.expectedLocal : c.expected;
                // The walk by local headers reads a spanned set from the volume in the drive, its
                // last: it meets the end record of a disk it did not begin with, and fails rather
                // than give that volume's entries alone.
                if (spanned && road.local) expected = ZT_E_TRUNCATED;
                if (c.expectedSalvage != ~0u &&
                    std::string(road.what).find("salvage") != std::string::npos)
                    expected = c.expectedSalvage;
                if (encrypted && road.clear) expected = ZT_E_CANNOT_SAVE;
                EXPECT_EQ(code, expected);
                // The load names each entry the segments do not give whole.
                if ((c.expected == ZT_E_TRUNCATED || c.expected == ZT_E_ZIP_LOCAL_HEADER) &&
                    !(spanned && road.local)) {
                    const std::vector<std::string> refused =
                        progress->ends(ZT_PROGRESS_ENTRY_REFUSED);
                    const std::string tail = " " + std::to_string(c.expected);
                    EXPECT_TRUE(std::any_of(refused.begin(), refused.end(),
                                            [&](const std::string& line) {
                                                return line.size() > tail.size() &&
                                                       line.compare(line.size() - tail.size(),
                                                                    tail.size(), tail) == 0;
                                            }))
                        << ::testing::PrintToString(refused);
                }
                if (expected != 0) {
                    EXPECT_EQ(cvtest::diffTrees(
                                  before, cvtest::snapshotTree(tmp.file("work"), std::string(),
                                                               cvtest::kTreeBytes)),
                              "");
                } else if (road.extract) {
                    EXPECT_EQ(
                        cvtest::compareTrees(tmp.file("in"), tmp.file("x"), cvtest::kTreeBytes),
                        "");
                } else if (std::string(road.what).find("ZIP") != std::string::npos) {
                    const cvtest::RunResult test =
                        cvtest::run({"unzip", "-t", "-P", encrypted ? "secret" : "", out});
                    EXPECT_EQ(test.status, 0) << test.out;
                } else {
                    const std::string unpacked = tmp.file("x");
                    cvtest::run({"mkdir", unpacked});
                    const cvtest::RunResult untar =
                        cvtest::run({"tar", "-xf", out, "-C", unpacked});
                    EXPECT_EQ(untar.status, 0) << untar.err;
                    EXPECT_EQ(cvtest::compareTrees(tmp.file("in"), unpacked, cvtest::kTreeBytes),
                              "");
                }
                if (!spanned) {
                    // A missing segment is asked for, and nothing else.
                    for (const std::string& line : split->lines)
                        EXPECT_TRUE(line.rfind("need ", 0) == 0 &&
                                    line.find(" read x.zip ") != std::string::npos)
                            << line;
                    continue;
                }
                // Only volumes are asked for; the load asks for them in their order, each once,
                // as far as it reads (where it could not have one, the roads ask again).
                for (const std::string& line : split->lines)
                    EXPECT_EQ(line.rfind("need ", 0), 0u) << line;
                if (c.expected == ZT_E_SEGMENT_OPEN) continue;
                for (size_t k = 0; k < std::min<size_t>(inserted.size(), last + 1); ++k)
                    EXPECT_EQ(inserted[k], static_cast<int>(k) + 1) << k;
            }
        }
}

TEST(ZipSetFactory, ASplitSetWhoseSegmentsDoNotJoinFailsEveryRoad) {
    expectEveryRoadFailsWhereSegmentsDoNotJoin(Layout::kSplit);
}

TEST(ZipSetFactory, ASpannedSetWhoseVolumesDoNotJoinFailsEveryRoad) {
    expectEveryRoadFailsWhereSegmentsDoNotJoin(Layout::kSpanned);
}

// Split sets whose entries end in data descriptors as the writers that stream write them:
// Info-ZIP to a pipe and from standard input (a Zip64 field in the local header, 24-octet
// descriptors), Info-ZIP encrypting, bsdtar and 7zz to a pipe, python zipfile to a pipe with and
// without Zip64 fields; each archive laid out as a split set of 16 KiB segments with its entries'
// bytes as written (tests/fixtures/zip/split_set.py, the set judged by 7zz), and once more with
// every descriptor's signature left out. Each set extracts as 7zz extracts the archive and copies
// into ZIP whole (unzip -t), its descriptors counted in the form their entries give them; 4
// octets more at the end of x.z02 fail the load with 1101 and 4 fewer with 405, as they fail a
// set without descriptors, where the room left would pass for a descriptor of another form.
TEST(ZipSetFactory, SplitSetsOfEveryWritersDataDescriptorsJoinExactly) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    cvtest::TempDir tmp;
    cvtest::run({"mkdir", tmp.file("in"), tmp.file("in/sub")});
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        cvtest::writeFile(tmp.file(std::string("in/") + name),
                          cvtest::randomString(20000, static_cast<u32>(name[0])));
    cvtest::writeFile(tmp.file("in/sub/e.txt"), std::string(5000, 'e'));
    const std::string python =
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in sys.argv[2:]:\n"
        "    with z.open(n, 'w', force_zip64=sys.argv[1] == '1') as w: "
        "w.write(open(n, 'rb').read())\n"
        "z.close()\" ";
    const std::string files = " a.bin b.bin c.bin sub";
    // The descriptors of the writers whose sets are also damaged are of every form: 16 and 24
    // octets, 12 and 20 with their signatures left out; the others' repeat those forms.
    const struct {
        const char* what;
        std::string command;  // run in tmp/in, writes the archive W
        bool damaged;
    } writers[] = {
        {"Info-ZIP to a pipe", "zip -q -r -" + files + " | cat > W", true},
        {"Info-ZIP from standard input",
         "cat a.bin b.bin c.bin > ../all && zip -q - - < ../all | cat > W", true},
        {"Info-ZIP encrypting", "zip -q -P secret -r W" + files, true},
        {"bsdtar to a pipe", "bsdtar --format zip -cf -" + files + " | cat > W", false},
        {"7zz to a pipe", "7zz a -tzip -so -an" + files + " > W", false},
        {"python zipfile to a pipe", python + "0 a.bin b.bin c.bin sub/e.txt | cat > W", false},
        {"python zipfile to a pipe, Zip64 fields",
         python + "1 a.bin b.bin c.bin sub/e.txt | cat > W", true},
    };
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const std::string archive = tmp.file("w.zip");
    const std::string made = tmp.file("made");
    const std::string set = tmp.file("set");
    const std::string out = tmp.file("out.zip");
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        cvtest::runShell("rm -rf " + archive + " " + tmp.file("expected"));
        std::string command = writer.command;
        command.replace(command.find('W'), 1, archive);
        ASSERT_EQ(cvtest::runShell("cd " + tmp.file("in") + " && " + command).status, 0);
        ASSERT_EQ(
            cvtest::run({"7zz", "x", "-bd", "-y", "-psecret", "-o" + tmp.file("expected"), archive})
                .status,
            0);
        namespace fs = std::filesystem;
        fs::remove_all(made);
        fs::create_directories(made + "/marked");
        fs::create_directories(made + "/unmarked");
        const cvtest::RunResult laid =
            cvtest::run({"python3", cvtest::sourceDir() + "/tests/fixtures/zip/split_set.py",
                         archive, "16384", made + "/marked", made + "/unmarked"});
        ASSERT_EQ(laid.status, 0) << laid.err;
        for (const bool unmarked : {false, true}) {
            SCOPED_TRACE(unmarked ? "signatures left out" : "signatures kept");
            const std::string laidOut = made + (unmarked ? "/unmarked" : "/marked");
            ASSERT_TRUE(cvtest::fileExists(laidOut + "/x.z03"));
            const cvtest::RunResult judged =
                cvtest::run({"7zz", "t", "-bd", "-psecret", laidOut + "/x.zip"});
            ASSERT_EQ(judged.status, 0) << judged.out;
            for (const int change : {0, 4, -4}) {
                if (change != 0 && !writer.damaged) continue;
                SCOPED_TRACE(change == 0  ? "sound"
                             : change > 0 ? "x.z02 grown by 4 octets"
                                          : "x.z02 less its last 4 octets");
                fs::remove_all(set);
                fs::remove_all(tmp.file("x"));
                fs::remove(out);
                fs::copy(laidOut, set);
                const std::string middle = set + "/x.z02";
                if (change > 0) insert(middle, cvtest::readFile(middle).size(), 4);
                if (change < 0)
                    ASSERT_EQ(::truncate(middle.c_str(),
                                         static_cast<off_t>(cvtest::readFile(middle).size() - 4)),
                              0);
                const u32 expected = change == 0  ? 0u
                                     : change > 0 ? u32(ZT_E_ZIP_LOCAL_HEADER)
                                                  : u32(ZT_E_TRUNCATED);
                ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
                ZtPtr<cvtest::RecordingSplitListener> listener(
                    ztNew<cvtest::RecordingSplitListener>());
                context->setSplitListener(listener.get());
                ZtPtr<cvtest::ScriptedPasswordListener> passwords(
                    ztNew<cvtest::ScriptedPasswordListener>());
                passwords->script.assign(16, {"secret", 0});
                context->setPasswordListener(passwords.get());
                EXPECT_EQ(cvtest::errorCode([&] {
                              cvtest::extractDetected(session.get(), context.get(), set + "/x.zip",
                                                      tmp.file("x"));
                          }),
                          expected);
                if (expected == 0)
                    EXPECT_EQ(cvtest::compareTrees(tmp.file("expected"), tmp.file("x"),
                                                   cvtest::kTreeBytes),
                              "");
                const u32 copied = cvtest::errorCode([&] {
                    ZtPtr<ZtDelayArchive> opened =
                        ztOpenDelayFile(session.get(), context.get(),
                                        ZtString((set + "/x.zip").c_str(), ZT_ALL, 0).c_str(),
                                        ZT_ARCHIVE_DETECT, nullptr);
                    if (!opened) throw ZtException(ZT_E_NO_OBJECT);
                    opened->saveCopy(context.get(), ZtString(out.c_str(), ZT_ALL, 0).c_str(),
                                     nullptr, ZT_ARCHIVE_ZIP, nullptr, nullptr, ZT_SORT_NONE);
                });
                EXPECT_EQ(copied, expected);
                if (expected == 0) {
                    const cvtest::RunResult tested =
                        cvtest::run({"unzip", "-t", "-P", "secret", out});
                    EXPECT_EQ(tested.status, 0) << tested.out;
                } else {
                    EXPECT_FALSE(cvtest::fileExists(out));
                }
                for (const std::string& line : listener->lines) ADD_FAILURE() << line;
            }
        }
    }
}

}  // namespace

}  // namespace zip_set_factory_test
}  // namespace
