// Tar archives the peers refuse, and what we make of them: compressed tars whose damage only the
// compressed data's own end can show (a flip in stored data that Deflate still decodes, a flipped
// trailer or stream CRC, a cut trailer), entries nested deeper than the tree takes, pax records
// longer than their header, and entries whose name is empty or "/". The archives are made at test
// time by GNU tar, gzip, bzip2 and python3's tarfile, and damaged by hand where the peers would
// not damage them.
#include <sys/stat.h>
#include <zlib.h>

#include "formats/tar/tar_test_support.h"
#include "support/format_reader.h"

namespace {

using cvtest::ForwardOnly;

class TarDamageTest : public cvtest::TarTest {
protected:
    // The result of the last End of phase 13 for `path` (relative to `target`), or "(none)".
    std::string resultOf(const std::string& target, const std::string& path) const {
        std::string found = "(none)";
        const std::string key = "E13 " + target + "/" + path + " ";
        for (const std::string& line : listener->lines) {
            if (line.rfind(key, 0) == 0 && line.find(' ', key.size()) == std::string::npos)
                found = line.substr(key.size());
        }
        return found;
    }

    // A reader of the tar file at `path`, through a stream that only goes forward when `pipe`.
    ZtPtr<TarExtractArchive> fileReader(const std::string& path, bool pipe) {
        ZtPtr<ZtStream> file = openFile(path);
        if (pipe) file = ZtPtr<ZtStream>(ztNew<ForwardOnly>(file.get()));
        return readerOver(file.get());
    }

    // Extracts the tar inside `path` (`gzip` or BZip2, from a file or a pipe) into `target`;
    // the code the extraction ended with (0: success).
    u32 extractCompressed(const std::string& path, bool gzip, bool pipe,
                          const std::string& target) {
        return cvtest::errorCode([&] {
            ZtPtr<TarExtractArchive> tar = compressedReader(path, gzip, pipe);
            extractAll(tar.get(), target);
        });
    }
};

// Whether raw Deflate data decodes to its end (the damage in it is invisible to the decoder).
bool inflates(const std::string& deflate) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate.data()));
    z.avail_in = static_cast<uInt>(deflate.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// A tree with a file that Deflate cannot shrink (gzip stores it) is packed by GNU tar with gzip
// and with bzip2; each damage below is one that only the check at the end of the compressed data
// sees, and the peers refuse every one. So do we, from a file and from a pipe; the whole archive
// extracts as the peer extracts it.
TEST_F(TarDamageTest, CompressedTarsAreCheckedToTheirEnd) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/top/sub'").status, 0);
    cvtest::writeFile(src + "/top/random.bin", cvtest::randomString(300000, 7));
    cvtest::writeFile(src + "/top/sub/text.txt", "some text\n");
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && tar -czf ../good.tar.gz top && " +
                               "tar -cjf ../good.tar.bz2 top")
                  .status,
              0);
    const std::string gz = cvtest::readFile(tmp.file("good.tar.gz"));
    const std::string bz = cvtest::readFile(tmp.file("good.tar.bz2"));
    ASSERT_GT(gz.size(), 300000u);
    ASSERT_EQ(gz[3] & 0x1E, 0);  // no optional header fields: the data starts at byte 10
    // A byte in the middle of the stored data whose flip Deflate cannot see.
    std::string stored = gz;
    size_t at = gz.size() / 2;
    for (;; ++at) {
        ASSERT_LT(at, gz.size() - 8);
        stored = gz;
        stored[at] = static_cast<char>(stored[at] ^ 0x10);
        if (inflates(stored.substr(10, stored.size() - 18))) break;
    }
    auto flip = [](std::string bytes, size_t from_end) {
        bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x01);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        bool gzip;
        const char* peer;  // the peer's own test of the compressed data
    } rows[] = {
        {"gzip: undamaged", gz, true, "gzip -t"},
        {"gzip: a flip in stored data", stored, true, "gzip -t"},
        {"gzip: trailer CRC flipped", flip(gz, 8), true, "gzip -t"},
        {"gzip: ISIZE flipped", flip(gz, 4), true, "gzip -t"},
        {"gzip: last 3 bytes cut", gz.substr(0, gz.size() - 3), true, "gzip -t"},
        {"bzip2: undamaged", bz, false, "bzip2 -t"},
        {"bzip2: stream CRC flipped", flip(bz, 2), false, "bzip2 -t"},
        {"bzip2: last 3 bytes cut", bz.substr(0, bz.size() - 3), false, "bzip2 -t"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bool good = n == 0 || n == 5;
        const std::string path = tmp.file("case" + std::to_string(n) + ".tar");
        cvtest::writeFile(path, row.bytes);
        // The peers: the compressor's own test, and GNU tar extracting it.
        EXPECT_EQ(cvtest::runShell(std::string(row.peer) + " < '" + path + "'").status == 0, good);
        const std::string peerOut = tmp.file("peer" + std::to_string(n));
        const cvtest::RunResult peer = cvtest::runShell(
            "mkdir -p '" + peerOut + "' && tar -C '" + peerOut + "' --no-same-permissions -x" +
            (row.gzip ? "z" : "j") + "f '" + path + "'");
        EXPECT_EQ(peer.status == 0, good) << peer.err;
        for (bool pipe : {false, true}) {
            const std::string target = tmp.file("t" + std::to_string(n) + (pipe ? "p" : "f"));
            const u32 code = extractCompressed(path, row.gzip, pipe, target);
            if (good) {
                EXPECT_EQ(code, 0u) << pipe;
                EXPECT_EQ(cvtest::compareTrees(peerOut, target,
                                               cvtest::kTreeContent | cvtest::kTreeSeconds),
                          "")
                    << pipe;
            } else {
                EXPECT_NE(code, 0u) << pipe;
            }
        }
        // Through the factory as well, as the desktop opens it.
        const std::string viaFactory = tmp.file("v" + std::to_string(n));
        const u32 opened = cvtest::openAndExtract(
            session.get(), context.get(), path,
            row.gzip ? ZT_ARCHIVE_TAR_IN_GZIP : ZT_ARCHIVE_TAR_IN_BZIP2, false, viaFactory);
        EXPECT_EQ(opened == 0, good) << opened;
        if (!good && row.gzip) {
            // The trailer's checks fail as such, not as a decoding error.
            ZtPtr<TarExtractArchive> tar = compressedReader(path, true);
            EXPECT_EQ(tar->getLoadResult(), u32(ZT_E_DATA_CHECK));
        }
        ++n;
    }
}

// python3's tarfile writes an entry at each depth around the tree's limit, and one 10 000 folders
// deep: the tree takes 1024 components, the next is refused, and extraction reports such an entry
// as an item error of its own, from a plain, a gzip and a bzip2 tar, from a file and from a pipe.
TEST_F(TarDamageTest, EntriesDeeperThanTheTreeTakesAreFailedItems) {
    REQUIRE_PEER("python3");
    const char* script =
        "import sys, tarfile, io\n"
        "def add(t, name, data):\n"
        "    info = tarfile.TarInfo(name); info.size = len(data); info.mtime = 1600000000\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "for mode, suffix in (('w', ''), ('w:gz', '.gz'), ('w:bz2', '.bz2')):\n"
        "    with tarfile.open(sys.argv[1] + suffix, mode, format=tarfile.PAX_FORMAT) as t:\n"
        "        add(t, 'ok.txt', b'fine')\n"
        "        add(t, 'd/' * 1024 + 'over', b'over')\n"
        "        add(t, 'e/' * 10000 + 'far', b'far')\n"
        "        add(t, 'last.txt', b'last')\n"
        "with tarfile.open(sys.argv[1] + '.bound', 'w', format=tarfile.PAX_FORMAT) as t:\n"
        "    add(t, 'd/' * 1023 + 'edge', b'edge')\n"
        "    add(t, 'd/' * 1024 + 'over', b'over')\n";
    const std::string base = tmp.file("deep.tar");
    ASSERT_EQ(cvtest::run({"python3", "-c", script, base}).status, 0);
    std::string deep;
    for (int i = 0; i < 1023; ++i) deep += "d/";
    const std::string edge = deep + "edge";
    const std::string over = deep + "d/over";
    std::string far;
    for (int i = 0; i < 10000; ++i) far += "e/";
    far += "far";
    // The bound: 1024 components are listed, 1025 are not (the tree keeps them as refused).
    ZtPtr<TarExtractArchive> bound = reader(base + ".bound");
    EXPECT_NE(bound->findItem(cvtest::wideText(edge).c_str(), ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(bound->findItem(cvtest::wideText(over).c_str(), ZT_QUERY_FILES), nullptr);
    ASSERT_EQ(bound->getRootFolder()->tooDeepItems().size(), 1u);
    EXPECT_EQ(ZtString(bound->getRootFolder()->tooDeepItems()[0]->getName()).toUtf8(), over);
    int n = 0;
    for (const char* suffix : {"", ".gz", ".bz2"}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(suffix) + (pipe ? " from a pipe" : ""));
            listener->lines.clear();
            const std::string target = tmp.file("t" + std::to_string(n++));
            const std::string path = base + suffix;
            cvtest::errorCode([&] {
                if (*suffix) {
                    ZtPtr<TarExtractArchive> tar =
                        compressedReader(path, std::string(suffix) == ".gz", pipe);
                    extractAll(tar.get(), target);
                } else {
                    ZtPtr<TarExtractArchive> tar = fileReader(path, pipe);
                    extractAll(tar.get(), target);
                }
            });
            EXPECT_EQ(resultOf(target, "ok.txt"), "0");
            EXPECT_EQ(resultOf(target, "last.txt"), "0");
            EXPECT_EQ(resultOf(target, over), std::to_string(ZT_E_PATH_TOO_DEEP));
            EXPECT_EQ(resultOf(target, far), std::to_string(ZT_E_PATH_TOO_DEEP));
            EXPECT_FALSE(cvtest::fileExists(target + "/e"));
        }
    }
}

// A pax record whose length runs past its header's data is refused, as GNU tar refuses it; one
// that ends exactly at the end of the data is taken. A record without its '=' is refused too.
TEST_F(TarDamageTest, PaxRecordsLongerThanTheirHeaderAreRefused) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("tar");
    // python3 writes a pax header with one record; the record's length is then set by hand (and
    // the header's checksum made right again), so only the record lies.
    const char* script =
        "import sys, tarfile, io\n"
        "def make(path, declared, sign=b'='):\n"
        "    raw = io.BytesIO()\n"
        "    with tarfile.open(fileobj=raw, mode='w', format=tarfile.PAX_FORMAT) as t:\n"
        "        info = tarfile.TarInfo('plain.txt'); info.size = 4\n"
        "        info.pax_headers = {'comment': 'abc'}\n"
        "        t.addfile(info, io.BytesIO(b'data'))\n"
        "    b = bytearray(raw.getvalue())\n"
        "    assert b[512:527] == b'15 comment=abc\\n'\n"
        "    record = b'%d comment%sabc\\n' % (declared, sign)\n"
        "    b[512:512 + len(record)] = record\n"
        "    b[124:136] = b'%011o\\0' % len(record)\n"
        "    b[148:156] = b' ' * 8\n"
        "    b[148:155] = b'%06o\\0' % sum(b[:512])\n"
        "    open(path, 'wb').write(bytes(b))\n"
        "make(sys.argv[1] + '/exact.tar', 15)\n"
        "make(sys.argv[1] + '/past.tar', 16)\n"
        "make(sys.argv[1] + '/gib.tar', 1 << 30)\n"
        "make(sys.argv[1] + '/no-sign.tar', 15, b'<')\n";
    ASSERT_EQ(cvtest::run({"python3", "-c", script, tmp.path()}).status, 0);
    const struct {
        const char* name;
        bool taken;
    } rows[] = {
        {"exact.tar", true}, {"past.tar", false}, {"gib.tar", false}, {"no-sign.tar", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = tmp.file(row.name);
        EXPECT_EQ(cvtest::runShell("tar -tf '" + path + "'").status == 0, row.taken);
        ZtPtr<TarExtractArchive> tar = reader(path);
        EXPECT_EQ(tar->getLoadResult(), row.taken ? 0u : u32(ZT_E_TAR_EXTENSION));
        EXPECT_EQ(listing(tar.get()), row.taken ? "plain.txt\n" : "");
    }
}

// An entry named "" or "/" names the folder it stands for; whatever folder is made for it can be
// entered, and GNU tar extracts the same archive without making anything unreadable either.
TEST_F(TarDamageTest, AFolderMadeForANameHasAFoldersMode) {
    REQUIRE_PEER("python3");
    const char* script =
        "import sys, tarfile, io\n"
        "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
        "    for name in ('', '/', 'dir/'):\n"
        "        info = tarfile.TarInfo(name); info.mode = 0o644; info.size = 0\n"
        "        t.addfile(info, io.BytesIO(b''))\n"
        "    info = tarfile.TarInfo('dir/in.txt'); info.size = 2; info.mode = 0o644\n"
        "    t.addfile(info, io.BytesIO(b'in'))\n";
    const std::string path = tmp.file("names.tar");
    ASSERT_EQ(cvtest::run({"python3", "-c", script, path}).status, 0);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        const std::string target = tmp.file(pipe ? "tp" : "tf");
        ZtPtr<TarExtractArchive> tar = fileReader(path, pipe);
        cvtest::errorCode([&] { extractAll(tar.get(), target); });
        EXPECT_EQ(cvtest::readFile(target + "/dir/in.txt"), "in");
        for (const auto& [name, description] : cvtest::snapshotTree(target)) {
            struct stat st {};
            ASSERT_EQ(::lstat((target + "/" + name).c_str(), &st), 0) << name;
            if (S_ISDIR(st.st_mode)) {
                EXPECT_EQ(st.st_mode & 0500, 0500u) << name << " " << description;
            }
        }
    }
}

// GNU tar's .tar.gz extracted into a folder that already holds its top folder: the filter
// listener is asked about that folder, as for a ZIP archive, and the contents follow the new name.
TEST_F(TarDamageTest, AnExistingFolderIsAskedAboutInAOnePassWalk) {
    REQUIRE_PEER("tar");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/d/e'").status, 0);
    cvtest::writeFile(src + "/d/x.txt", "new x");
    cvtest::writeFile(src + "/d/e/y.txt", "new y");
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && tar -czf ../d.tar.gz d").status, 0);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        const std::string target = tmp.file(pipe ? "tp" : "tf");
        ASSERT_EQ(cvtest::runShell("mkdir -p '" + target + "/d'").status, 0);
        cvtest::writeFile(target + "/d/x.txt", "old x");
        ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
        asker->folderRename = [&](const std::string& name) {
            return name == target + "/d" ? target + "/d copy" : std::string();
        };
        context->setFilterListener(asker.get());
        extractOptions->setOverwrite(ZT_OVERWRITE_ASK);
        ZtPtr<TarExtractArchive> tar = compressedReader(tmp.file("d.tar.gz"), true, pipe);
        extractAll(tar.get(), target);
        EXPECT_EQ(asker->asked, std::vector<std::string>{target + "/d"});
        EXPECT_EQ(cvtest::compareTrees(src + "/d", target + "/d copy", cvtest::kTreeBytes), "");
        EXPECT_EQ(cvtest::readFile(target + "/d/x.txt"), "old x");
        EXPECT_FALSE(cvtest::fileExists(target + "/d/x copy.txt"));
        context->setFilterListener(nullptr);
    }
}

// GNU tar packs three files; copies are cut at each place where a member or the archive ends. Data
// that stops before the end blocks may have lost any number of members (a cut at a member's padded
// end looks just like an archive without end blocks): the extraction fails once the members whole
// before the cut are out, from a file, a pipe and a .tar.gz. GNU tar and bsdtar refuse the cuts
// inside data and padding but take a cut at a member's end in silence; we never call that a
// success. Only the end blocks may go short: after one zero block the end is known.
TEST_F(TarDamageTest, DataThatStopsBeforeTheEndBlocksIsDamage) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("gzip");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "'").status, 0);
    cvtest::writeFile(src + "/a.txt", "hello\n");
    cvtest::writeFile(src + "/b.bin", cvtest::randomString(1000, 3));
    cvtest::writeFile(src + "/c.txt", "third\n");
    ASSERT_EQ(cvtest::runShell("tar --format=gnu -C '" + src + "' -cf '" + tmp.file("whole.tar") +
                               "' a.txt b.bin c.txt")
                  .status,
              0);
    const std::string whole = cvtest::readFile(tmp.file("whole.tar"));
    // a.txt's header at 0, b.bin's at 1024 (its data 1536 to 2536, padded to 2560), c.txt's at
    // 2560, the end blocks at 3584 and 4096.
    ASSERT_EQ(whole.substr(1024, 5), "b.bin");
    ASSERT_EQ(whole.substr(2560, 5), "c.txt");
    ASSERT_EQ(whole.substr(3584, 1024), std::string(1024, '\0'));
    const std::vector<std::string> all = {"a.txt", "b.bin", "c.txt"};
    const struct {
        const char* what;
        size_t cut;
        u32 code;                        // 0: the whole tree, with success
        std::vector<std::string> whole;  // the files out whole
        bool gnu, bsd;                   // the peers' verdicts: success
    } rows[] = {
        {"inside b.bin's data", 2000, ZT_E_TAR_SHORT_DATA, {"a.txt"}, false, false},
        {"inside b.bin's padding", 2540, ZT_E_TAR_SHORT_DATA, {"a.txt", "b.bin"}, false, false},
        {"at b.bin's padded end", 2560, ZT_E_TAR_SHORT_DATA, {"a.txt", "b.bin"}, true, true},
        {"after c.txt, no end blocks", 3584, ZT_E_TAR_SHORT_DATA, all, true, true},
        {"inside the first end block", 3700, ZT_E_TAR_HEADER, all, true, false},
        {"after one end block", 4096, 0, all, true, true},
        {"after both end blocks", 4608, 0, all, true, true},
        {"whole", whole.size(), 0, all, true, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = tmp.file("cut" + std::to_string(n) + ".tar");
        cvtest::writeFile(path, whole.substr(0, row.cut));
        ASSERT_EQ(cvtest::runShell("gzip -k '" + path + "'").status, 0);
        for (const char* peer : {"tar", "bsdtar"}) {
            const std::string out = tmp.file(std::string(peer) + std::to_string(n));
            const cvtest::RunResult r = cvtest::runShell("mkdir -p '" + out + "' && " + peer +
                                                         " -C '" + out + "' -xf '" + path + "'");
            EXPECT_EQ(r.status == 0, std::string(peer) == "tar" ? row.gnu : row.bsd) << peer;
        }
        for (const char* road : {"file", "pipe", "gzip file", "gzip pipe"}) {
            SCOPED_TRACE(road);
            const std::string target = tmp.file("t" + std::to_string(n) + road);
            const bool gzip = road[0] == 'g';
            const bool pipe = std::string(road).find("pipe") != std::string::npos;
            const u32 code = cvtest::errorCode([&] {
                ZtPtr<TarExtractArchive> tar;
                if (gzip) {
                    tar = compressedReader(path + ".gz", true, pipe);
                } else {
                    tar = fileReader(path, pipe);
                }
                extractAll(tar.get(), target);
            });
            EXPECT_EQ(code, row.code);
            for (const std::string& name : row.whole) {
                EXPECT_EQ(cvtest::readFile(target + "/" + name), cvtest::readFile(src + "/" + name))
                    << name;
            }
            if (row.code == 0) {
                EXPECT_EQ(cvtest::compareTrees(src, target, cvtest::kTreeContent), "");
            }
        }
        ++n;
    }
}

// GNU tar's sparse members in every form it writes: the pax forms 0.1 and 1.0 give the member's
// header a stand-in name in a folder of its own ("GNUSparseFile.N/") and the real one in a record.
// The member is refused (1106) under its real name, on a file and on a pipe, and nothing of the
// stand-in is made; the files around it are extracted.
TEST_F(TarDamageTest, SparseMembersAreRefusedUnderTheirRealNames) {
    REQUIRE_PEER("tar");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "' && cd '" + src +
                               "' && printf 'before\\n' > before.txt && "
                               "printf 'after\\n' > after.txt && dd if=/dev/urandom "
                               "of=sparse.bin bs=4096 count=1 seek=100 2>/dev/null")
                  .status,
              0);
    const struct {
        const char* options;
        bool standIn;  // the header holds a stand-in name
    } rows[] = {
        {"--format=pax --sparse-version=0.1", true},
        {"--format=pax --sparse-version=1.0", true},
        {"--format=pax --sparse-version=0.0", false},
        {"--format=gnu", false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        const std::string path = tmp.file("sparse" + std::to_string(n) + ".tar");
        ASSERT_EQ(cvtest::runShell("tar --sparse " + std::string(row.options) + " -C '" + src +
                                   "' -cf '" + path + "' before.txt sparse.bin after.txt")
                      .status,
                  0);
        const std::string bytes = cvtest::readFile(path);
        ASSERT_EQ(bytes.find("GNUSparseFile.") != std::string::npos, row.standIn);
        if (row.standIn) {
            ASSERT_NE(bytes.find("GNU.sparse.name=sparse.bin"), std::string::npos);
        }
        ZtPtr<TarExtractArchive> listed = reader(path);
        EXPECT_EQ(listing(listed.get()), "after.txt\nbefore.txt\nsparse.bin\n");
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
            listener->lines.clear();
            const std::string target = tmp.file("t" + std::to_string(n) + (pipe ? "p" : "f"));
            ZtPtr<TarExtractArchive> tar = fileReader(path, pipe);
            EXPECT_EQ(cvtest::errorCode([&] { extractAll(tar.get(), target); }), 0u);
            EXPECT_EQ(resultOf(target, "sparse.bin"), std::to_string(ZT_E_ZIP_METHOD));
            EXPECT_EQ(cvtest::runShell("cd '" + target + "' && find . | sort").out,
                      ".\n./after.txt\n./before.txt\n");
        }
        ++n;
    }
}

// An entry that names the top folder ("./", as `tar -C dir -cf x.tar .` writes) makes no folder
// of its own, from a file or from a pipe: both give the packed tree.
TEST_F(TarDamageTest, AnEntryForTheTopMakesNoFolderOnEitherRoad) {
    REQUIRE_PEER("tar");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "/sub'").status, 0);
    cvtest::writeFile(src + "/a.txt", "a\n");
    cvtest::writeFile(src + "/sub/b.txt", "b\n");
    const std::string path = tmp.file("dot.tar");
    ASSERT_EQ(cvtest::runShell("tar -C '" + src + "' -cf '" + path + "' .").status, 0);
    ASSERT_EQ(cvtest::readFile(path).substr(0, 3), std::string("./\0", 3));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        const std::string target = tmp.file(pipe ? "tp" : "tf");
        ZtPtr<TarExtractArchive> tar = fileReader(path, pipe);
        EXPECT_EQ(cvtest::errorCode([&] { extractAll(tar.get(), target); }), 0u);
        EXPECT_EQ(cvtest::compareTrees(src, target, cvtest::kTreeContent), "");
    }
}

}  // namespace
