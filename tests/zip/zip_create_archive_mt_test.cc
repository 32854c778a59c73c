// The multi-threaded ZIP writer: several threads adding at once give the archive a single-threaded
// save gives (the same entries and contents, in another order), failures on adding threads or on
// the output thread never hang the writer or corrupt the archive, and the buffer pool is sized
// from the archive options.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "zip/zip_writer_fixture.h"

namespace {

using cvtest::ZipOutput;

u32 envCount(const char* name, u32 fallback) {
    const char* text = std::getenv(name);
    return text ? static_cast<u32>(std::strtoul(text, nullptr, 10)) : fallback;
}

// File i of a generated set: mostly small text, now and then incompressible data (stored on the
// second attempt) and a large text that spills out of its buffer.
std::string generatedContent(u32 i) {
    if (i % 500 == 7) {
        std::string big;
        for (u32 row = 0; big.size() < 400000; ++row)
            big += "line " + std::to_string(row * (i + 1) % 1013) + " of file\n";
        return big;
    }
    if (i % 97 == 5) return cvtest::randomString(20000, i);
    std::string text;
    const u32 size = (i * 37) % 3000;
    while (text.size() < size) text += "entry " + std::to_string(i) + " words words\n";
    text.resize(size);
    return text;
}

std::wstring nameOf(u32 i) {
    return L"d" + std::to_wstring(i % 13) + L"/f" + std::to_wstring(i) + L".txt";
}

// Name, CRC-32 and size of every entry, sorted (python's zipfile reads the directory).
std::string listing(const std::string& zip) {
    cvtest::RunResult r =
        cvtest::run({"python3", "-c",
                     "import sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1])\n"
                     "print('\\n'.join(sorted('%s %08x %d'%(i.filename,i.CRC,i.file_size) for i in "
                     "z.infolist())))",
                     zip});
    return r.status == 0 ? r.out : "ERROR " + r.err;
}

struct HookReset {
    ~HookReset() { ZipCreateArchiveMT::setTestHooks(nullptr, nullptr); }
};

class ZipCreateArchiveMTTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        // Progress comes from every adding thread; the recording listener is for one thread.
        context = ArchiveContext::create(session.get());
    }
    // Adds files [0, count) from `threads` threads (file i on thread i mod threads); the adds that
    // threw are counted.
    u32 addFromThreads(u32 count, u32 threads) {
        std::atomic<u32> failed{0};
        std::vector<std::thread> workers;
        for (u32 t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (u32 i = t; i < count; i += threads) {
                    try {
                        addData(nameOf(i), generatedContent(i));
                    } catch (const ZtException&) {
                        ++failed;
                    }
                }
            });
        }
        for (auto& worker : workers) worker.join();
        return failed.load();
    }
};

class ZipCreateArchiveMTOutputTest : public ZipCreateArchiveMTTest,
                                     public ::testing::WithParamInterface<ZipOutput> {};

TEST_P(ZipCreateArchiveMTOutputTest, ManyThreadsGiveTheSingleThreadedArchive) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    const u32 count = envCount("CINDERVOX_MT_FILES", 2000);
    const u32 threads = envCount("CINDERVOX_MT_THREADS", 8);
    archiveOptions->setThreadLimit(threads);

    const std::string single = tmp.file("single.zip");
    open(GetParam(), single);
    for (u32 i = 0; i < count; ++i) addData(nameOf(i), generatedContent(i));
    save();

    multiThreaded = true;
    open(GetParam(), tmp.file("threads.zip"));
    EXPECT_EQ(addFromThreads(count, threads), 0u);
    save();

    EXPECT_EQ(peerVerdict(archivePath), "");
    const std::string expected = listing(single);
    EXPECT_EQ(listing(archivePath), expected);
    // A large entry that went through a spilled buffer and a stored one read back whole.
    EXPECT_EQ(cvtest::toHex(generatedContent(7)), pythonRead(archivePath, "d7/f7.txt"));
    EXPECT_EQ(cvtest::toHex(generatedContent(5)), pythonRead(archivePath, "d5/f5.txt"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ZipCreateArchiveMTOutputTest,
                         ::testing::Values(ZipOutput::File, ZipOutput::Pipe,
                                           ZipOutput::Descriptors),
                         [](const auto& info) { return cvtest::outputName(info.param); });

TEST_F(ZipCreateArchiveMTTest, PoolFollowsTheThreadSettings) {
    multiThreaded = true;
    struct Case {
        u32 limit, bytes, pool, buffer;
    } cases[] = {{4, 262144, 32, 262144}, {1, 4096, 8, 4096}, {16, 0x40000, 128, 0x40000}};
    for (const Case& c : cases) {
        archiveOptions->setThreadLimit(c.limit);
        archiveOptions->setThreadBufferSize(c.bytes);
        open();
        auto* mt = static_cast<ZipCreateArchiveMT*>(writer.get());
        EXPECT_EQ(mt->getPoolSize(), c.pool) << c.limit;
        EXPECT_EQ(mt->getBufferSize(), c.buffer) << c.limit;
        EXPECT_TRUE(mt->isConcurrent());
        save();
    }
    // The defaults: 64 buffers of 262144 bytes.
    archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    archiveOptions->setTempPath(cvtest::wideOf(tmp.path()).c_str());
    open();
    EXPECT_EQ(static_cast<ZipCreateArchiveMT*>(writer.get())->getPoolSize(), 64u);
    save();
}

// More failures than the pool has buffers: a buffer that leaked with each would hang the adders.
TEST_F(ZipCreateArchiveMTTest, FailedEntriesReturnTheirBuffers) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    HookReset reset;
    ZipCreateArchiveMT::setTestHooks(
        [](ZipArchiveItem* item) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            // Every third file fails in its compressor.
            const std::wstring text(name.c_str());
            const u32 i =
                static_cast<u32>(std::wcstoul(text.c_str() + text.find(L"/f") + 2, nullptr, 10));
            if (i % 3 == 1) throw ZtException(ZT_E_OTHER);
        },
        nullptr);
    archiveOptions->setThreadLimit(1);  // 8 buffers
    multiThreaded = true;
    open();
    const u32 count = 120;
    EXPECT_EQ(addFromThreads(count, 4), count / 3);
    save();
    EXPECT_EQ(peerVerdict(archivePath), "");
    std::string names = pythonNames(archivePath);
    u32 listed = 0;
    for (char c : names) listed += c == '\n';
    EXPECT_EQ(listed, count - count / 3) << names;
    EXPECT_EQ(names.find("f1.txt"), std::string::npos);
    EXPECT_EQ(pythonRead(archivePath, "d2/f2.txt"), cvtest::toHex(generatedContent(2)));
}

// A failure while writing the output: codes 6 and 7 become 1014 and 1015, the partial archive is
// removed, and adders that come later fail at once instead of waiting.
TEST_F(ZipCreateArchiveMTTest, OutputFailureAbandonsTheArchive) {
    HookReset reset;
    struct Case {
        u32 thrown, reported;
    } cases[] = {{6, 1014}, {7, 1015}, {ZT_E_DISK_FULL, ZT_E_DISK_FULL}};
    static std::atomic<u32> code{0};
    static std::atomic<u32> written{0};
    ZipCreateArchiveMT::setTestHooks(nullptr, [](ZipArchiveItem*) {
        if (++written == 10) throw ZtException(code.load());
    });
    multiThreaded = true;
    archiveOptions->setThreadLimit(1);
    for (const Case& c : cases) {
        code = c.thrown;
        written = 0;
        open();
        addFromThreads(200, 4);
        try {
            writer->save(context.get());
            ADD_FAILURE() << "save succeeded";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.code, c.reported);
        }
        EXPECT_FALSE(cvtest::fileExists(archivePath));
        EXPECT_THROW(addData(L"late.txt", "late"), ZtException);
    }
}

// abort from another thread while adders are busy and the output thread writes: every adder
// returns, the output goes.
TEST_F(ZipCreateArchiveMTTest, AbortRacingTheAdders) {
    HookReset reset;
    static std::atomic<u32> written{0};
    ZipCreateArchiveMT::setTestHooks(nullptr, [](ZipArchiveItem*) { ++written; });
    multiThreaded = true;
    archiveOptions->setThreadLimit(1);
    for (u32 round = 0; round < 4; ++round) {
        written = 0;
        open();
        std::thread stopper([&] {
            while (written.load() < round * 15) std::this_thread::yield();
            writer->abort(context.get());
        });
        addFromThreads(300, 4);
        stopper.join();
        EXPECT_FALSE(cvtest::fileExists(archivePath));
        EXPECT_EQ(static_cast<ZipCreateArchiveMT*>(writer.get())->getOutputError(),
                  u32(ZT_E_CANCEL));
        EXPECT_THROW(writer->save(context.get()), ZtException);
    }
}

// Encrypted entries from several threads: a passphrase request per entry, every entry readable
// with it.
TEST_F(ZipCreateArchiveMTTest, EncryptedEntriesFromSeveralThreads) {
    REQUIRE_PEER("7zz");
    const char kPassword[] = "mt pass 1";
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_AE2}) {
        auto passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        passwords->script = std::vector<cvtest::ScriptedPasswordListener::Step>(200, {kPassword});
        context->setPasswordListener(passwords.get());
        itemOptions->setEncryptMethod(method, method == ZT_ENCRYPT_AE2 ? 256 : 0, 0);
        multiThreaded = true;
        open(ZipOutput::File, tmp.file("enc" + std::to_string(method) + ".zip"));
        EXPECT_EQ(addFromThreads(200, 4), 0u);
        save();
        cvtest::RunResult r = cvtest::run({"7zz", "t", std::string("-p") + kPassword, archivePath});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out;
        cvtest::RunResult wrong = cvtest::run({"7zz", "t", "-pwrong", archivePath});
        EXPECT_NE(wrong.status, 0);
    }
}

// A large entry: text, a stretch of binary repeats and one of random bytes.
std::string largeContent(size_t size, u32 seed) {
    std::string out;
    for (u32 row = 0; out.size() < size / 2; ++row)
        out += "row " + std::to_string(row * 7919 % 100003) + " of the large entry\n";
    std::string noise = cvtest::randomString(size / 8, seed);
    while (out.size() < size - noise.size()) out += noise.substr(out.size() % 4096, 3000);
    out += noise;
    out.resize(size);
    return out;
}

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Entries above a few MiB are cut into parts that several threads compress: every peer reads the
// one Deflate stream they make, and it is hardly larger than one thread's.
TEST_F(ZipCreateArchiveMTTest, LargeEntriesAreCompressedInPartsEveryPeerReads) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    const std::string big = largeContent((4u << 20) + 100000, 3);
    const std::string other = largeContent((4u << 20) + 12345, 4);
    const std::string small = generatedContent(7);
    auto addAll = [&] {
        addData(L"big.bin", big);
        addData(L"small.txt", small);
        addData(L"other.bin", other);
    };
    archiveOptions->setThreadLimit(4);
    open(ZipOutput::File, tmp.file("one.zip"));
    addAll();
    save();
    const std::string single = cvtest::readFile(archivePath);

    multiThreaded = true;
    // Written with data descriptors: the entries' sizes follow their data.
    open(ZipOutput::Descriptors, tmp.file("parts.zip"));
    addAll();
    save();
    EXPECT_EQ(peerVerdict(archivePath), "");
    EXPECT_EQ(listing(archivePath), listing(tmp.file("one.zip")));
    EXPECT_EQ(pythonRead(archivePath, "big.bin"), cvtest::toHex(big));
    EXPECT_EQ(pythonRead(archivePath, "other.bin"), cvtest::toHex(other));
    const std::string threaded = cvtest::readFile(archivePath);
    EXPECT_LE(static_cast<double>(threaded.size()), single.size() * 1.003)
        << threaded.size() << " against " << single.size();
    // Each cut between parts leaves an empty stored block, 4 in each large entry (one thread's
    // stream has none but by chance).
    EXPECT_GE(countOf(threaded, std::string("\0\0\xFF\xFF", 4)),
              countOf(single, std::string("\0\0\xFF\xFF", 4)) + 8);
}

// A large entry that fails after its parts went out to the workers: the entry is undone, its
// parts are dropped, and the next large entry uses the same workers.
TEST_F(ZipCreateArchiveMTTest, AFailedLargeEntryLeavesTheWorkersReady) {
    REQUIRE_PEER("python3");
    HookReset reset;
    ZipCreateArchiveMT::setTestHooks(
        [](ZipArchiveItem* item) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            if (std::wstring(name.c_str()) == L"fails.bin") throw ZtException(ZT_E_OTHER);
        },
        nullptr);
    archiveOptions->setThreadLimit(3);
    multiThreaded = true;
    open();
    const std::string big = largeContent((4u << 20) + 5000, 8);
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"fails.bin", big); }), u32(ZT_E_OTHER));
    addData(L"kept.bin", big);
    save();
    EXPECT_EQ(pythonNames(archivePath), "kept.bin\n");
    EXPECT_EQ(pythonRead(archivePath, "kept.bin"), cvtest::toHex(big));
}

// Copies that fail on the output thread are undone there while other threads insert their entries
// into the same folder of the tree: every added entry is in the tree and the archive once, no
// failed copy is, and letting the writer go releases each item once.
TEST_F(ZipCreateArchiveMTTest, CopiesUndoneOnTheOutputThreadWhileOthersAddLeaveTheTreeWhole) {
    REQUIRE_PEER("python3");
    std::vector<cvtest::ScriptedEntry> entries;
    const u32 broken = 64;
    for (u32 i = 0; i < broken; ++i) {
        cvtest::ScriptedEntry entry =
            cvtest::scriptedFile(L"g" + std::to_wstring(i) + L".txt", std::string(100, 'x'));
        entry.dataFailure = ZT_E_BAD_DATA;
        entry.failAfter = 10;
        entries.push_back(entry);
    }
    auto source = cvtest::ScriptedArchiveReader::create(entries);
    multiThreaded = true;
    archiveOptions->setThreadLimit(2);
    for (u32 round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        open();
        const u32 count = 600;
        const u32 threads = 3;
        std::atomic<u32> adding{threads};
        std::atomic<u32> addsFailed{0};
        std::vector<std::thread> adders;
        for (u32 t = 0; t < threads; ++t) {
            adders.emplace_back([&, t] {
                for (u32 i = t; i < count; i += threads) {
                    try {
                        addData(L"f" + std::to_wstring(i) + L".txt", "entry " + std::to_string(i));
                    } catch (const ZtException&) {
                        ++addsFailed;
                    }
                }
                --adding;
            });
        }
        // The copies fail for as long as the adders add, and at least once each.
        u32 copies = 0;
        u32 copiesFailed = 0;
        while (adding.load() != 0 || copies < broken) {
            ZtArchiveItem* entry = source->item(entries[copies % broken].name.c_str());
            ++copies;
            const u32 code = cvtest::errorCode([&] {
                writer->addExistingItem(context.get(), source.get(), entry, nullptr, nullptr,
                                        itemOptions.get());
            });
            if (code == ZT_E_BAD_DATA) ++copiesFailed;
        }
        for (auto& adder : adders) adder.join();
        EXPECT_EQ(addsFailed.load(), 0u);
        EXPECT_EQ(copiesFailed, copies);
        EXPECT_EQ(writer->itemCount(ZT_QUERY_FILES, true), count);
        EXPECT_EQ(writer->findItem(L"g0.txt", ZT_QUERY_ALL), nullptr);
        save();
        std::set<std::string> names;
        u32 listed = 0;
        std::string text = pythonNames(archivePath);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            names.insert(text.substr(at, end - at));
            ++listed;
        }
        EXPECT_EQ(listed, count);
        EXPECT_EQ(names.size(), size_t(count));
        EXPECT_EQ(names.count("g0.txt"), 0u);
        writer.reset();
    }
}

TEST_F(ZipCreateArchiveMTTest, CallerWrittenEntriesAreNotTaken) {
    multiThreaded = true;
    open();
    ZtStat stat;
    stat.setName(L"a.txt");
    ZtPtr<ZtStream> stream;
    EXPECT_EQ(writer->addItemBeginEx(context.get(), stat, nullptr, stream, itemOptions.get(), 0),
              nullptr);
    EXPECT_FALSE(stream);
    addData(L"b.txt", "bee");
    save();
    EXPECT_EQ(pythonNames(archivePath), "b.txt\n");
}

}  // namespace
