// Saving an update archive never loses what the user did not touch: what the user did not ask to
// change comes through, or the save fails and the archive on disk stays byte for byte as it was,
// with the user's files where they were. Fixtures are made by the peers (Info-ZIP zip, GNU tar,
// gzip, bzip2) and damaged by python3 where a case asks for it:
//   - an archive whose load found damage is never saved in place, and elsewhere only when the
//     caller asks to salvage; the load's result stays readable;
//   - an entry of the archive that cannot be copied fails the save;
//   - a replacement that cannot be read leaves the old entry exactly as it was, is reported, and
//     its file is not deleted after the save;
//   - a member whose data falls short on a sequential output fails the save.

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "archive/delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "support/chunked_stream.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_untouched_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// What python3 reads of a ZIP or tar archive (tarfile takes gzip and bzip2 too): per member its
// name, kind, size, mode, date and a digest of its data, and for a ZIP member its method, CRC,
// compressed size and the digest of its stored bytes and central extra field. A line per
// member, in the archive's order.
const char* kMembers = R"(
import hashlib, sys, tarfile, zipfile
path = sys.argv[1]
if zipfile.is_zipfile(path):
    data = open(path, 'rb').read()
    z = zipfile.ZipFile(path)
    for i in z.infolist():
        at = i.header_offset
        start = at + 30 + int.from_bytes(data[at + 26:at + 28], 'little') + \
            int.from_bytes(data[at + 28:at + 30], 'little')
        stored = hashlib.sha256(data[start:start + i.compress_size]).hexdigest()
        print(i.filename, i.compress_type, i.CRC, i.compress_size, i.file_size, i.date_time,
              oct(i.external_attr >> 16), i.extra.hex(), stored,
              hashlib.sha256(z.read(i)).hexdigest() if not i.is_dir() else '-')
else:
    t = tarfile.open(path, 'r:*')
    for m in t:
        print(m.name.removeprefix('./'), m.type, m.size, oct(m.mode), m.mtime, m.linkname,
              hashlib.sha256(t.extractfile(m).read()).hexdigest() if m.isfile() else '-')
)";

// The damage the load of `archive` found, as the update archive tells it.
u32 sourceDamage(ZtDelayArchive* archive) {
    auto* delay = ztGetInterface<DelayArchive>(archive, ZT_CID_DELAY_ARCHIVE);
    return delay ? delay->getSourceDamage() : ~0u;
}

// The samples the peers archive, in the folder "in" of the work folder: a.txt, b.txt (4053
// bytes that do not compress, mode 0640) and c.txt.
const char* kSample =
    "mkdir -p in && cd in && printf 'first file\\n%.0s' $(seq 40) > a.txt && "
    "head -c 4053 /dev/urandom > b.txt && chmod 0640 b.txt && printf 'third\\n' > c.txt && "
    "touch -d '2021-03-04 05:06:07' a.txt b.txt c.txt && cd ..";

class UntouchedTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        context->addProgressListener(listener.get());
        work = tmp.file("work");
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        // The user's files, each to be moved into the archive (removed after a save).
        ASSERT_EQ(::mkdir(tmp.file("mine").c_str(), 0755), 0);
        cvtest::writeFile(tmp.file("mine/new.txt"), "the user's new file\n");
        moving->setSaveActions(ZT_SAVE_ACTION_DELETE);
        moving->setOverwrite(ZT_OVERWRITE_ALWAYS);
    }

    // Runs `command` by sh in the work folder (the peers make the fixtures there).
    void shell(const std::string& command) {
        const cvtest::RunResult r =
            cvtest::runShell("cd " + cvtest::shellQuote(work) + " && " + command);
        ASSERT_EQ(r.status, 0) << command << ": " << r.out << r.err;
    }
    // Changes the bytes `b` (a bytearray) of the file `name` in the work folder with python3, in
    // place (the file keeps its inode).
    void patch(const std::string& name, const std::string& code) {
        const std::string script =
            "import sys\nf = open(sys.argv[1], 'r+b')\nb = bytearray(f.read())\n" + code +
            "\nf.seek(0)\nf.write(b)\nf.truncate()\nf.close()\n";
        const cvtest::RunResult r = cvtest::run({"python3", "-c", script, work + "/" + name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string members(const std::string& path) {
        const cvtest::RunResult r = cvtest::run({"python3", "-c", kMembers, path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // What the work folder holds: each file's bytes.
    cvtest::TreeSnapshot workFolder() const {
        return cvtest::snapshotTree(work, std::string(), cvtest::kTreeBytes);
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    // Adds the user's new file to the top of `archive`, to be moved in.
    void addNew(ZtDelayArchive* archive) {
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("mine/new.txt")).c_str(), nullptr,
                                   L"new.txt", moving.get(), nullptr, 0),
                  nullptr);
    }
    void saveInPlace(ZtDelayArchive* archive, ZtArchiveOptions* options = nullptr,
                     ZT_ITEM_SORT sort = ZT_SORT_NONE) {
        archive->save(context.get(), nullptr, nullptr, options, nullptr, sort);
    }
    // A copy of the archive's options that asks to salvage.
    ZtPtr<ArchiveOptions> salvage(ZtDelayArchive* archive) {
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(archive->getArchiveOptions());
        options->setFlags(options->getFlags() | ZT_AOPT_SALVAGE);
        return options;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener =
        ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
    ZtPtr<ItemOptions> moving = ItemOptions::create(ZT_ARCHIVE_ZIP);
    std::string work;
};

// ---- An archive whose load found damage ---------------------------------------------------

TEST_F(UntouchedTest, ADamagedLoadFailsEverySaveWithItsCodeUnlessASalvageIsAskedElsewhere) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("python3");
    struct Case {
        const char* what;
        const char* make;   // makes `file` in the work folder, from the sample in "in"
        const char* patch;  // python3 over the bytes b of `file`; null: none
        const char* file;
        u32 code;                         // the load's
        std::vector<std::string> loaded;  // what the load kept, which a salvage writes
        bool salvages;                    // a salvage copy succeeds (else fails with `code`)
    };
    // Where member 2 of the tar made of a.txt (440 bytes) and b.txt starts, and its checksum.
    const char* tarChecksum = "b[1024 + 150] ^= 0x01";
    const std::vector<Case> cases = {
        {"ZIP whose second of three central headers is bad",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt",
         "at = b.find(b'PK\\x01\\x02', b.find(b'PK\\x01\\x02') + 4)\nb[at + 2] ^= 0x10",
         "d.zip",
         ZT_E_ZIP_CENTRAL_HEADER,
         {"a.txt"},
         true},
        {"tar with a bad header checksum in member 2 of 3",
         "tar -C in -cf d.tar a.txt b.txt c.txt",
         tarChecksum,
         "d.tar",
         ZT_E_TAR_CHECKSUM,
         {"a.txt"},
         true},
        {"tar.gz with a bad header checksum in member 2 of 3",
         "tar -C in -cf d.tar a.txt b.txt c.txt && python3 -c \"import sys; b = bytearray(open("
         "'d.tar', 'rb').read()); b[1024 + 150] ^= 1; open('d.tar', 'wb').write(b)\" && "
         "gzip -n d.tar",
         nullptr,
         "d.tar.gz",
         ZT_E_TAR_CHECKSUM,
         {"a.txt"},
         true},
        {"tar.bz2 with a bad header checksum in member 2 of 3",
         "tar -C in -cf d.tar a.txt b.txt c.txt && python3 -c \"import sys; b = bytearray(open("
         "'d.tar', 'rb').read()); b[1024 + 150] ^= 1; open('d.tar', 'wb').write(b)\" && "
         "bzip2 d.tar",
         nullptr,
         "d.tar.bz2",
         ZT_E_TAR_CHECKSUM,
         {"a.txt"},
         true},
        // Cut inside b.txt's data: the load keeps b.txt, whose data is short.
        {"tar.gz cut inside member 2's data",
         "tar -C in -cf d.tar a.txt b.txt c.txt && head -c 3000 d.tar | gzip -n > d.tar.gz && "
         "rm d.tar",
         nullptr,
         "d.tar.gz",
         ZT_E_TAR_SHORT_DATA,
         {"a.txt", "b.txt"},
         false},
    };
    shell(kSample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(c.make);
        if (c.patch) patch(c.file, c.patch);
        const std::string path = work + "/" + c.file;
        const std::string bytes = cvtest::readFile(path);
        const cvtest::TreeSnapshot before = workFolder();
        const std::string elsewhere = tmp.file(std::string("elsewhere-") + c.file);

        // Every road, each from a fresh load.
        struct Road {
            const char* what;
            std::function<void(ZtDelayArchive*)> run;
        };
        const std::vector<Road> roads = {
            {"a file added, saved in place",
             [&](ZtDelayArchive* a) {
                 addNew(a);
                 saveInPlace(a);
             }},
            {"every loaded entry removed, saved in place",
             [&](ZtDelayArchive* a) {
                 ZtPtr<ZtIterator> all = a->itemIterator(ZT_QUERY_ALL, false, ZT_SORT_NONE, 0);
                 while (ZtArchiveItem* item = all->next())
                     a->modifyItemFlags(context.get(), item, ZT_ITEM_REMOVED, 0, true);
                 saveInPlace(a);
             }},
            {"a file added, saved elsewhere",
             [&](ZtDelayArchive* a) {
                 addNew(a);
                 a->save(context.get(), wide(elsewhere).c_str(), nullptr, nullptr, nullptr,
                         ZT_SORT_NONE);
             }},
            {"copied elsewhere",
             [&](ZtDelayArchive* a) {
                 a->saveCopy(context.get(), wide(elsewhere).c_str(), nullptr, a->getArchiveType(),
                             nullptr, nullptr, ZT_SORT_NONE);
             }},
            {"copied into a stream",
             [&](ZtDelayArchive* a) {
                 ZtPtr<cvtest::ChunkedStream> sink = cvtest::ChunkedStream::create(std::string());
                 const u32 code = cvtest::errorCode([&] {
                     a->saveCopyStream(context.get(), sink.get(), a->getArchiveType(), nullptr,
                                       nullptr, ZT_SORT_NONE);
                 });
                 EXPECT_EQ(sink->data(), "") << "written into the stream";
                 if (code) throw ZtException(code);
             }},
            {"a file added, saved in place with a salvage asked",
             [&](ZtDelayArchive* a) {
                 addNew(a);
                 saveInPlace(a, salvage(a).get());
             }},
        };
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            cvtest::writeFile(path, bytes);
            ::unlink(elsewhere.c_str());
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            EXPECT_EQ(cvtest::errorCode([&] { road.run(archive.get()); }), c.code);
            EXPECT_EQ(cvtest::readFile(path), bytes);
            EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            EXPECT_FALSE(cvtest::fileExists(elsewhere));
            EXPECT_TRUE(cvtest::fileExists(tmp.file("mine/new.txt")));
            // The load's result is still what the archive answers, and what extracting it says.
            EXPECT_EQ(sourceDamage(archive.get()), c.code);
            EXPECT_EQ(cvtest::errorCode([&] {
                          archive->extractFileSet(context.get(), nullptr, wide(work).c_str(),
                                                  nullptr, nullptr, nullptr,
                                                  ZT_EXTRACT_TEST | ZT_EXTRACT_RECURSE,
                                                  ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
                      }),
                      c.code);
        }

        // A salvage elsewhere writes what the load kept, and the archive stays as it was.
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        const u32 salvaged = cvtest::errorCode([&] {
            archive->saveCopy(context.get(), wide(elsewhere).c_str(), nullptr,
                              archive->getArchiveType(), salvage(archive.get()).get(), nullptr,
                              ZT_SORT_NONE);
        });
        EXPECT_EQ(cvtest::readFile(path), bytes);
        if (!c.salvages) {
            // What the load kept cannot all be read either: the salvage fails as a whole.
            EXPECT_EQ(salvaged, c.code);
            EXPECT_FALSE(cvtest::fileExists(elsewhere));
        } else {
            EXPECT_EQ(salvaged, 0u);
            std::string expected;
            for (const std::string& name : c.loaded) expected += name + "\n";
            const cvtest::RunResult listed = std::string(c.file).find(".zip") != std::string::npos
                                                 ? cvtest::run({"zipinfo", "-1", elsewhere})
                                                 : cvtest::run({"tar", "-tf", elsewhere});
            EXPECT_EQ(listed.out, expected) << listed.err;
            EXPECT_EQ(sourceDamage(archive.get()), c.code);
        }
        ::unlink(elsewhere.c_str());
        ::unlink(path.c_str());
    }
}

// ---- An entry of the archive that cannot be copied ------------------------------------------

TEST_F(UntouchedTest, AnEntryOfTheArchiveThatCannotBeCopiedFailsTheSave) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("python3");
    // The second local header's signature, in a ZIP of a.txt, b.txt and c.txt.
    const char* secondLocal = "at = b.find(b'PK\\x03\\x04', 4)\nb[at + 3] ^= 0x01";
    struct Case {
        const char* what;
        const char* make;
        const char* before;  // python3 over the bytes b before the load; null: none
        const char* after;   // and after the load, before the save
        const char* file;
        bool threads;  // a ZIP: the threaded save too
        // What the user does to b.txt beside adding a file: nothing; replace it by a file that
        // is gone when the save reads it (the save falls back on the entry's own stored data,
        // which is what cannot be copied); rename it; or change its mode (its data is then its
        // own stored data, written again under the new status).
        enum class Edit { None, Replaced, Renamed, ModeChanged } edit = Edit::None;
    };
    const std::vector<Case> cases = {
        {"ZIP whose second local header signature is damaged",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt", secondLocal, nullptr, "d.zip", true},
        {"ZIP whose second local header names another file",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt",
         "at = b.find(b'PK\\x03\\x04', 4)\nb[at + 30] ^= 0x01", nullptr, "d.zip", true},
        // The folder holds no data, but its entry is the archive's own: both walks copy it.
        {"ZIP whose empty folder's local header signature is damaged",
         "mkdir -p in/empty && cd in && zip -q ../d.zip a.txt b.txt c.txt empty",
         "at = b.find(b'empty/') - 30\nb[at + 3] ^= 0x01", nullptr, "d.zip", true},
        {"ZIP whose second local header is changed after the load",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt", nullptr, secondLocal, "d.zip", true},
        {"ZIP whose replaced entry's own local header signature is damaged",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt", secondLocal, nullptr, "d.zip", true,
         Case::Edit::Replaced},
        {"ZIP whose renamed entry's local header signature is damaged",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt", secondLocal, nullptr, "d.zip", true,
         Case::Edit::Renamed},
        // b.txt last, so that the cut reaches no other member.
        {"tar whose member with a new mode is cut after the load",
         "tar -C in -cf d.tar a.txt c.txt b.txt", nullptr, "del b[3000:]", "d.tar", false,
         Case::Edit::ModeChanged},
        {"ZIP whose directory offset is one central header off",
         "cd in && zip -q ../d.zip a.txt b.txt c.txt",
         "e = b.rfind(b'PK\\x05\\x06')\n"
         "at = int.from_bytes(b[e + 16:e + 20], 'little')\n"
         "b[e + 16:e + 20] = (at - 46 - 5 - 24).to_bytes(4, 'little')",
         nullptr, "d.zip", true},
        {"tar cut inside member 2's data after the load", "tar -C in -cf d.tar a.txt b.txt c.txt",
         nullptr, "del b[3000:]", "d.tar", false},
        {"tar.gz cut inside member 2's data after the load",
         "tar -C in -czf d.tar.gz a.txt b.txt c.txt", nullptr,
         "import gzip\nb[:] = gzip.compress(gzip.decompress(bytes(b))[:3000])", "d.tar.gz", false},
    };
    shell(kSample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(c.make);
        if (c.before) patch(c.file, c.before);
        const std::string path = work + "/" + c.file;
        const std::string loaded = cvtest::readFile(path);
        const std::string elsewhere = tmp.file(std::string("elsewhere-") + c.file);
        struct Road {
            const char* what;
            ZT_ITEM_SORT sort;
            bool threads;
            bool inPlace;
        };
        std::vector<Road> roads = {{"in place", ZT_SORT_NONE, false, true},
                                   {"in place, sorted", ZT_SORT_NAME, false, true},
                                   {"elsewhere", ZT_SORT_NONE, false, false},
                                   {"elsewhere, sorted", ZT_SORT_NAME, false, false}};
        if (c.threads) {
            roads.push_back({"in place, on worker threads", ZT_SORT_NONE, true, true});
            roads.push_back({"elsewhere, on worker threads", ZT_SORT_NONE, true, false});
        }
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            cvtest::writeFile(path, loaded);
            // As SetUp made it, should a failing road have moved it in.
            cvtest::writeFile(tmp.file("mine/new.txt"), "the user's new file\n");
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            ASSERT_EQ(sourceDamage(archive.get()), 0u);
            ASSERT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 3u);
            if (road.threads)
                archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
            addNew(archive.get());
            if (c.edit == Case::Edit::Renamed) {
                ZtArchiveItem* b = archive->findItem(L"b.txt", ZT_QUERY_FILES);
                ASSERT_NE(b, nullptr);
                ASSERT_NE(archive->renameItem(context.get(), b, nullptr, L"renamed.txt"), nullptr);
            }
            if (c.edit == Case::Edit::ModeChanged) {
                ZtArchiveItem* b = archive->findItem(L"b.txt", ZT_QUERY_FILES);
                ASSERT_NE(b, nullptr);
                ZtStat mode(nullptr, ZtStat::USE_ATTRIBUTES);
                mode.setAttributes(0100600u << 16);
                ASSERT_NE(archive->modifyItem(context.get(), b, &mode, nullptr, nullptr, nullptr),
                          nullptr);
            }
            if (c.edit == Case::Edit::Replaced) {
                const std::string gone = tmp.file("mine/b.txt");
                cvtest::writeFile(gone, "a replacement that goes\n");
                ASSERT_NE(archive->addFile(context.get(), wide(gone).c_str(), nullptr, L"b.txt",
                                           moving.get(), nullptr, 0),
                          nullptr);
                ASSERT_EQ(::unlink(gone.c_str()), 0);
            }
            if (c.after) patch(c.file, c.after);
            const std::string bytes = cvtest::readFile(path);
            const cvtest::TreeSnapshot before = workFolder();
            const u32 code = cvtest::errorCode([&] {
                archive->save(context.get(), road.inPlace ? nullptr : wide(elsewhere).c_str(),
                              nullptr, nullptr, nullptr, road.sort);
            });
            // A change since the load is refused before the copy is tried, in place (the other
            // writer's change stands) and elsewhere (what would be copied is not what was
            // loaded).
            if (c.after) {
                EXPECT_EQ(code, u32(ZT_E_ARCHIVE_CHANGED));
            } else {
                EXPECT_NE(code, 0u);
                EXPECT_NE(code, u32(ZT_E_ARCHIVE_CHANGED));
            }
            EXPECT_EQ(cvtest::readFile(path), bytes);
            EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
            EXPECT_FALSE(cvtest::fileExists(elsewhere));
            EXPECT_TRUE(cvtest::fileExists(tmp.file("mine/new.txt")));
            ::unlink(elsewhere.c_str());
        }
        ::unlink(path.c_str());
    }
}

// ---- A replacement that cannot be read ----------------------------------------------------

TEST_F(UntouchedTest, AReplacementThatCannotBeReadLeavesTheOldEntryAsItWasAndItsFile) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("python3");
    struct Case {
        const char* what;
        const char* make;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"ZIP", "cd in && zip -q ../d.zip a.txt b.txt c.txt", "d.zip"},
        {"tar", "tar -C in -cf d.tar a.txt b.txt c.txt", "d.tar"},
        {"tar.gz", "tar -C in -czf d.tar.gz a.txt b.txt c.txt", "d.tar.gz"},
    };
    const std::string replacement = tmp.file("mine/b.txt");
    // The replacement's read fails as the user's would: its mode lets no one read it, and the
    // save reads it as an unprivileged user (the tests may run as root), or it is gone.
    enum class Unreadable { NoPermission, Gone };
    shell(kSample);
    for (const Case& c : cases) {
        for (Unreadable how : {Unreadable::NoPermission, Unreadable::Gone}) {
            SCOPED_TRACE(std::string(c.what) +
                         (how == Unreadable::Gone ? ", replacement gone" : ", no permission"));
            shell(c.make);
            const std::string path = work + "/" + c.file;
            // What a save makes of the members when nothing changes: the writer's own form of
            // their headers, their data and status as they were.
            const std::string reference = tmp.file(std::string("reference-") + c.file);
            cvtest::writeFile(reference, cvtest::readFile(path));
            ZtPtr<ZtDelayArchive> unchanged = open(reference);
            ASSERT_NE(unchanged, nullptr);
            saveInPlace(unchanged.get());
            const std::string before = members(reference);
            ASSERT_NE(before.find("b.txt"), std::string::npos);
            cvtest::writeFile(replacement, "abcdef");
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            ZtArchiveItem* replaced = archive->addFile(context.get(), wide(replacement).c_str(),
                                                       nullptr, L"b.txt", moving.get(), nullptr, 0);
            ASSERT_NE(replaced, nullptr);
            ASSERT_TRUE(replaced->getFlags() & ZT_ITEM_REPLACED);
            listener->lines.clear();
            if (how == Unreadable::Gone) {
                ASSERT_EQ(::unlink(replacement.c_str()), 0);
            } else {
                ASSERT_EQ(::chmod(replacement.c_str(), 0), 0);
                listener->answerWith = [](const std::string& kind, u32 phase,
                                          const std::string& text) {
                    if (phase == ZT_PROGRESS_SAVE_ITEM && text == "b.txt" && ::geteuid() == 0)
                        ::setfsuid(kind == "B" ? 65534 : 0);
                    return 0u;
                };
            }
            EXPECT_EQ(cvtest::errorCode([&] { saveInPlace(archive.get()); }), 0u);
            listener->answerWith = nullptr;
            ::setfsuid(0);
            // Every member as an unchanged one comes through: b.txt with its own size, mode,
            // date and data.
            EXPECT_EQ(members(path), before);
            // The failed read was reported, under the replacement's name.
            std::vector<std::string> reported;
            for (const std::string& line : listener->ends(ZT_PROGRESS_ITEM_LEFT_OUT))
                reported.push_back(line.substr(0, line.find(' ', 4)) +
                                   (line.substr(line.rfind(' ')) == " 0" ? " 0" : " failed"));
            EXPECT_EQ(reported, std::vector<std::string>{"E26 " + replacement + " failed"});
            // A replacement that is no part of the archive is not moved into it.
            if (how == Unreadable::NoPermission) {
                EXPECT_TRUE(cvtest::fileExists(replacement));
            }
            ::unlink(replacement.c_str());
            ::unlink(reference.c_str());
            ::unlink(path.c_str());
        }
    }
}

// ---- A member that falls short on a sequential output ---------------------------------------

TEST_F(UntouchedTest, AFileThatShrinksWhileATarIsCompressedFailsTheSave) {
    REQUIRE_PEER("tar");
    struct Case {
        const char* what;
        const char* make;  // null: a new archive
        const char* file;
        ZT_ARCHIVE_TYPE type;
    };
    const std::vector<Case> cases = {
        {"a new tar.gz", nullptr, "new.tar.gz", ZT_ARCHIVE_TAR_IN_GZIP},
        {"a new tar.bz2", nullptr, "new.tar.bz2", ZT_ARCHIVE_TAR_IN_BZIP2},
        {"a tar.gz updated in place", "tar -C in -czf d.tar.gz a.txt c.txt", "d.tar.gz",
         ZT_ARCHIVE_TAR_IN_GZIP},
        {"a tar.bz2 updated in place", "tar -C in -cjf d.tar.bz2 a.txt c.txt", "d.tar.bz2",
         ZT_ARCHIVE_TAR_IN_BZIP2},
    };
    const std::string big = tmp.file("mine/big.bin");
    shell(kSample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.make) shell(c.make);
        const std::string path = work + "/" + c.file;
        const std::string bytes = c.make ? cvtest::readFile(path) : std::string();
        const cvtest::TreeSnapshot before = workFolder();
        cvtest::writeFile(big, cvtest::randomString(3 << 20, 7));
        ZtPtr<ZtDelayArchive> archive =
            c.make ? open(path)
                   : ztOpenDelayFile(session.get(), context.get(), nullptr, c.type, nullptr);
        ASSERT_NE(archive, nullptr);
        ASSERT_NE(archive->addFile(context.get(), wide(big).c_str(), nullptr, L"big.bin",
                                   moving.get(), nullptr, 0),
                  nullptr);
        // It shrinks while the save reads it: its header gave the old size.
        listener->answerWith = [&](const std::string& kind, u32 phase, const std::string& text) {
            if (kind == "B" && phase == ZT_PROGRESS_SAVE_ITEM && text == "big.bin") {
                EXPECT_EQ(::truncate(big.c_str(), 100000), 0);
            }
            return 0u;
        };
        EXPECT_EQ(cvtest::errorCode([&] {
                      archive->save(context.get(), wide(path).c_str(), nullptr, nullptr, nullptr,
                                    ZT_SORT_NONE);
                  }),
                  u32(ZT_E_TAR_SHORT_DATA));
        listener->answerWith = nullptr;
        if (c.make) {
            EXPECT_EQ(cvtest::readFile(path), bytes);
        } else {
            EXPECT_FALSE(cvtest::fileExists(path));
        }
        EXPECT_EQ(cvtest::diffTrees(before, workFolder()), "");
        EXPECT_TRUE(cvtest::fileExists(big));
        ::unlink(path.c_str());
    }
}

}  // namespace

}  // namespace delay_archive_untouched_test
}  // namespace
