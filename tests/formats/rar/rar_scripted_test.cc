// The RAR reader against a scripted back end, for what a real archive cannot drive on cue: password
// requests during the library's calls (while listing, 0x11, remembered for the reader's later
// handles; per item, 1) with every answer a listener or FIPS mode can give, volume requests during
// the calls, every library code and the engine code it becomes, two readers open at once on two
// threads, modes by host system, the comment, a listing that ends early.

#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "api/stream_factories.h"
#include "crypto/crypto_provider.h"
#include "formats/rar/rar_context.h"
#include "rar_test_support.h"
#include "scripted_rar_backend.h"

namespace {

using cvtest::ScriptedRarArchive;
using cvtest::ScriptedRarBackend;
using cvtest::scriptedRarFile;

class RarScripted : public ::testing::Test {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        progress =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(progress.get());
        passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        archivePath = tmp.file("a.part1.rar");
        cvtest::writeFile(archivePath, "scripted");
    }

    ZtPtr<RarExtractArchive> reader(ScriptedRarArchive script) {
        backend = std::make_shared<ScriptedRarBackend>(std::move(script));
        return cvtest::rarReaderOf(archivePath, session.get(), backend);
    }
    ZtPtr<RarExtractArchive> loaded(ScriptedRarArchive script) {
        ZtPtr<RarExtractArchive> r = reader(std::move(script));
        r->loadDirectory(context.get());
        return r;
    }
    std::string resultOf(const std::string& path) const {
        return cvtest::rarResultOf(*progress, path);
    }
    // Reads an item's whole data through extractStream.
    std::string readItem(RarExtractArchive* r, const wchar_t* name) {
        ZtArchiveItem* item = r->findItem(name, ZT_QUERY_ALL);
        if (!item) throw ZtException(ZT_E_NO_OBJECT);
        ZtPtr<ZtStream> stream = r->extractStream(context.get(), item, 0);
        std::string data;
        char buffer[4096];
        while (u32 n = stream->read(buffer, sizeof buffer)) data.append(buffer, n);
        return data;
    }

    cvtest::TempDir tmp;
    std::string archivePath;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> progress;
    ZtPtr<cvtest::ScriptedPasswordListener> passwords;
    std::shared_ptr<ScriptedRarBackend> backend;
};

ScriptedRarArchive twoFiles() {
    ScriptedRarArchive script;
    script.entries.push_back(scriptedRarFile(L"one.txt", "first\n"));
    script.entries.push_back(scriptedRarFile(L"dir/two.txt", "second\n"));
    return script;
}

// ---- Passwords ----------------------------------------------------------------------------------

// One row: the archive's headers or one item encrypted, what the listener answers (or no
// listener), FIPS mode; what the load, or the item, ends with and what the listener was asked.
struct PasswordCase {
    const char* what;
    bool headers;  // encrypted headers, else an encrypted item
    std::vector<cvtest::ScriptedPasswordListener::Step> script;
    bool listener;
    bool fips;
    u32 expected;               // the load's code (headers) or the item's result
    std::vector<u32> requests;  // the request flags of each question
};

const PasswordCase kPasswordCases[] = {
    {"headers, right", true, {{"secret"}}, true, false, 0, {0x11}},
    {"headers, wrong", true, {{"guess"}}, true, false, ZT_E_PASSWORD_WRONG, {0x11}},
    {"headers, refused", true, {{"", 1}}, true, false, ZT_E_PASSWORD_DECLINED, {0x11}},
    {"headers, too long",
     true,
     {{std::string(RAR_PASSWORD_SIZE, 'p')}},
     true,
     false,
     ZT_E_PASSWORD_DECLINED,
     {0x11}},
    {"headers, nobody to ask", true, {}, false, false, ZT_E_NO_PASSWORD_LISTENER, {}},
    {"headers, cancelled", true, {{"", 4}}, true, false, ZT_E_CANCEL, {0x11}},
    {"headers, FIPS", true, {}, true, true, ZT_E_FIPS_REFUSED, {}},
    {"item, right", false, {{"inner"}}, true, false, 0, {1}},
    // A wrong passphrase asks again for the same item; given up then, the item fails with 6.
    {"item, wrong", false, {{"guess"}, {"", 1}}, true, false, ZT_E_PASSWORD_WRONG, {1, 1}},
    {"item, wrong then right", false, {{"guess"}, {"inner"}}, true, false, 0, {1, 1}},
    // Three tries at most, whatever the listener would go on giving.
    {"item, wrong three times",
     false,
     {{"guess"}, {"guess"}, {"guess"}, {"guess"}},
     true,
     false,
     ZT_E_PASSWORD_WRONG,
     {1, 1, 1}},
    {"item, refused", false, {{"", 1}}, true, false, ZT_E_PASSWORD_DECLINED, {1}},
    {"item, nobody to ask", false, {}, false, false, ZT_E_NO_PASSWORD_LISTENER, {}},
    {"item, FIPS", false, {}, true, true, ZT_E_FIPS_REFUSED, {}},
};

ScriptedRarArchive encrypted(bool headers) {
    ScriptedRarArchive script = twoFiles();
    if (headers) {
        script.headerPassword = "secret";
    } else {
        script.dataPassword = "inner";
        script.entries[1].header.flags |= RAR_HDF_ENCRYPTED;
    }
    return script;
}

class RarPasswords : public RarScripted {
protected:
    // Runs a row; empty when it went as the row says, else what differed.
    std::string run(const PasswordCase& c) {
        std::string problems;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) problems += what + "; ";
        };
        if (c.fips) ztSetFIPS();
        passwords->script = c.script;
        if (c.listener) context->setPasswordListener(passwords.get());
        ZtPtr<RarExtractArchive> r = reader(encrypted(c.headers));
        const u32 loadCode = cvtest::errorCode([&] { r->loadDirectory(context.get()); });
        if (c.headers) {
            expect(loadCode == c.expected, "load " + std::to_string(loadCode));
        } else {
            expect(loadCode == 0, "load " + std::to_string(loadCode));
            const std::string out = tmp.file(std::string("out ") + c.what);
            cvtest::rarExtractAll(r.get(), context.get(), out);
            const std::string result = resultOf(out + "/dir/two.txt");
            expect(result == std::to_string(c.expected), "item " + result);
            expect(cvtest::fileExists(out + "/dir/two.txt") == (c.expected == 0), "file left");
            expect(cvtest::readFile(out + "/one.txt") == "first\n", "plain item");
        }
        std::vector<u32> asked;
        for (const auto& call : passwords->calls) asked.push_back(call.request);
        expect(asked == c.requests, "asked " + std::to_string(asked.size()));
        // The library's buffer holds the password only when it was given.
        for (const std::string& event : backend->events()) {
            if (event.rfind("password ", 0) != 0) continue;
            const std::string given = event.substr(9);
            expect(c.expected == 0 || given.empty() || given == "guess", "buffer " + given);
        }
        expect(g_RarContextMap.size() == 0, "contexts left");
        expect(backend->openHandles == 0, "handles left");
        return problems;
    }
};

TEST_F(RarPasswords, EveryAnswerWhileListingAndPerItem) {
    for (const PasswordCase& c : kPasswordCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.fips) {
            // FIPS mode cannot be left again: the row runs in a child process.
            EXPECT_EXIT(
                {
                    std::string problems = run(c);
                    if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
                    std::_Exit(problems.empty() ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
            continue;
        }
        EXPECT_EQ(run(c), "");
    }
}

// Data that fails a check after the right passphrase opened its entry: for an encrypted entry the
// passphrase was wrong (6), for a plain one the data is (1002), whichever check finds it: the
// back end's, or the reader's count of the bytes against the size, in a pass and item by item.
TEST_F(RarPasswords, DataThatFailsItsCheckFailsAnEncryptedItemWithSixAndAPlainOneWith1002) {
    struct Case {
        const char* what;
        int processResult;
        long sizeChange;  // added to the size the header gives
    };
    const Case cases[] = {
        {"bad data", RAR_BAD_DATA, 0},
        {"fewer bytes", RAR_SUCCESS, 1},
        {"more bytes", RAR_SUCCESS, -1},
    };
    for (const Case& c : cases) {
        for (bool encrypted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", plain"));
            SetUp();
            ScriptedRarArchive script = twoFiles();
            cvtest::ScriptedRarEntry& entry = script.entries[1];
            if (encrypted) {
                script.dataPassword = "inner";
                entry.header.flags |= RAR_HDF_ENCRYPTED;
            }
            entry.processResult = c.processResult;
            entry.header.unpSize += c.sizeChange;
            // Bad data from the back end asks for the item again, which is skipped.
            passwords->script = {{"inner"}, {"inner"}};
            if (c.processResult != RAR_SUCCESS) {
                passwords->script = {{"inner"}, {"", 1}, {"inner"}, {"", 1}};
            }
            context->setPasswordListener(passwords.get());
            ZtPtr<RarExtractArchive> r = loaded(script);
            const std::string expected =
                std::to_string(encrypted ? ZT_E_PASSWORD_WRONG : ZT_E_DATA_CHECK);
            const std::string out = tmp.file("out");
            cvtest::rarExtractAll(r.get(), context.get(), out);
            EXPECT_EQ(resultOf(out + "/dir/two.txt"), expected);
            EXPECT_FALSE(cvtest::fileExists(out + "/dir/two.txt"));
            EXPECT_EQ(std::to_string(cvtest::errorCode([&] { readItem(r.get(), L"dir/two.txt"); })),
                      expected);
        }
    }
}

TEST_F(RarPasswords, TheListingsPasswordServesLaterHandlesUntilThePassEnds) {
    passwords->script = {{"secret"}, {"secret"}};
    context->setPasswordListener(passwords.get());
    ZtPtr<RarExtractArchive> r = loaded(encrypted(true));
    EXPECT_TRUE(r->hasRememberedPassword());
    // A single item and a whole pass: the library asks, the reader answers alone.
    EXPECT_EQ(readItem(r.get(), L"one.txt"), "first\n");
    EXPECT_EQ(cvtest::rarExtractAll(r.get(), context.get(), tmp.file("out")), 2u);
    EXPECT_EQ(passwords->requests.size(), 1u);
    // The pass wiped it, length and all: the next handle asks the listener again.
    EXPECT_FALSE(r->hasRememberedPassword());
    EXPECT_EQ(readItem(r.get(), L"dir/two.txt"), "second\n");
    EXPECT_EQ(passwords->requests.size(), 2u);
    size_t given = 0;
    for (const std::string& event : backend->events()) given += event == "password secret";
    EXPECT_EQ(given, 4u);
}

// Item by item too, a wrong passphrase asks again for the same item, the attempt counting the
// wrong ones; after three wrong ones the item fails with 6.
TEST_F(RarPasswords, AnEncryptedItemAsksAgainForEveryHandle) {
    passwords->script = {{"inner"}, {"guess"}, {"inner"}, {"guess"}, {"guess"}, {"guess"}};
    context->setPasswordListener(passwords.get());
    ZtPtr<RarExtractArchive> r = loaded(encrypted(false));
    EXPECT_EQ(readItem(r.get(), L"dir/two.txt"), "second\n");
    EXPECT_EQ(readItem(r.get(), L"dir/two.txt"), "second\n");
    EXPECT_EQ(cvtest::errorCode([&] { readItem(r.get(), L"dir/two.txt"); }),
              static_cast<u32>(ZT_E_PASSWORD_WRONG));
    EXPECT_EQ(passwords->requests,
              (std::vector<std::string>{"1 0 0 two.txt", "1 0 0 two.txt", "1 0 1 two.txt",
                                        "1 0 0 two.txt", "1 0 1 two.txt", "1 0 2 two.txt"}));
    EXPECT_FALSE(r->hasRememberedPassword());
}

// ---- Volumes ------------------------------------------------------------------------------------

class RarScriptedVolumes : public RarScripted {
protected:
    void SetUp() override {
        RarScripted::SetUp();
        elsewhere = tmp.file("elsewhere");
        ::mkdir(elsewhere.c_str(), 0755);
        cvtest::writeFile(elsewhere + "/a.part2.rar", "volume 2");
        cvtest::writeFile(tmp.file("a.part3.rar"), "volume 3");
        split = ZtPtr<cvtest::RecordingSplitListener>(ztNew<cvtest::RecordingSplitListener>());
        context->setSplitListener(split.get());
    }
    // Three entries in volumes 0, 1 and 2; volume 2's file is not beside the first.
    ScriptedRarArchive set() {
        ScriptedRarArchive script;
        script.volumes = {tmp.file("a.part2.rar"), tmp.file("a.part3.rar")};
        for (u32 v = 0; v < 3; ++v) {
            script.entries.push_back(scriptedRarFile(L"v" + std::to_wstring(v) + L".txt",
                                                     "in volume " + std::to_string(v)));
            script.entries.back().volume = v;
        }
        return script;
    }
    std::string elsewhere;
    ZtPtr<cvtest::RecordingSplitListener> split;
};

TEST_F(RarScriptedVolumes, TheAnswerIsTriedAndRememberedForLaterHandles) {
    split->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::rarWide(elsewhere);  // without the closing '/'
        return 0u;
    };
    ZtPtr<RarExtractArchive> r = loaded(set());
    EXPECT_EQ(r->itemCount(ZT_QUERY_ALL, true), 3u);
    EXPECT_EQ(split->lines,
              std::vector<std::string>{"need 1 read a.part2.rar " + tmp.path() + "/"});
    EXPECT_EQ(cvtest::rarNarrow(r->getVolumeName(1).c_str()), elsewhere + "/a.part2.rar");
    EXPECT_EQ(cvtest::rarExtractAll(r.get(), context.get(), tmp.file("out")), 3u);
    EXPECT_EQ(readItem(r.get(), L"v2.txt"), "in volume 2");
    EXPECT_EQ(split->lines.size(), 1u);
    // Each later handle was handed the remembered name at once.
    size_t handedBack = 0;
    for (const std::string& event : backend->events())
        handedBack += event == "notify " + elsewhere + "/a.part2.rar";
    EXPECT_EQ(handedBack, 3u);
}

TEST_F(RarScriptedVolumes, AVolumeNotFoundEndsTheListingWithAWarningAndFailsItsItem) {
    for (u32 answer : {1u, 4u}) {
        SCOPED_TRACE(answer);
        context = ArchiveContext::create(session.get());
        split = ZtPtr<cvtest::RecordingSplitListener>(ztNew<cvtest::RecordingSplitListener>());
        split->need = [answer](u32, u32, ZtString&) { return answer; };
        context->setSplitListener(split.get());
        ZtPtr<RarExtractArchive> r = reader(set());
        if (answer == 4) {
            EXPECT_EQ(cvtest::errorCode([&] { r->loadDirectory(context.get()); }), 4u);
            continue;
        }
        r->loadDirectory(context.get());
        EXPECT_EQ(r->itemCount(ZT_QUERY_ALL, true), 1u);
        EXPECT_EQ(r->getLoadResult(), static_cast<u32>(ZT_E_FILE_NOT_FOUND));
    }
}

TEST_F(RarScriptedVolumes, ANameLongerThanTheLibrarysBufferIsNotHandedBack) {
    split->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::rarWide("/" + std::string(RAR_VOLUME_NAME_SIZE, 'd'));
        return 0u;
    };
    ZtPtr<RarExtractArchive> r = loaded(set());
    EXPECT_EQ(r->itemCount(ZT_QUERY_ALL, true), 1u);
    EXPECT_EQ(r->getLoadResult(), static_cast<u32>(ZT_E_FILE_NOT_FOUND));
    EXPECT_EQ(split->lines.size(), 1u);
}

// ---- Library codes ------------------------------------------------------------------------------

TEST_F(RarScripted, EveryLibraryCodeBecomesItsEngineCode) {
    struct Case {
        int library;
        u32 engine;
        bool namesFile;
    };
    const Case cases[] = {
        {RAR_NO_MEMORY, ZT_E_OUT_OF_MEMORY, false},
        {RAR_BAD_DATA, ZT_E_DATA_CHECK, false},
        {RAR_BAD_ARCHIVE, ZT_E_RAR_ARCHIVE, false},
        {RAR_UNKNOWN_FORMAT, ZT_E_RAR_ARCHIVE, false},
        {RAR_EOPEN, ZT_E_FILE_NOT_FOUND, true},
        {RAR_ECREATE, ZT_E_FILE_NOT_FOUND, true},
        {RAR_ECLOSE, ZT_E_FILE, true},
        {RAR_EREAD, 305, true},
        {RAR_EWRITE, ZT_E_FILE_WRITE, true},
        {RAR_SMALL_BUF, ZT_E_RAR_ARCHIVE, false},
        {99, ZT_E_RAR_ARCHIVE, false},  // unknown: a failure, never 0
        {RAR_ENCRYPTION_UNSUPPORTED, ZT_E_ZIP_METHOD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        EXPECT_EQ(RarExtractArchive::engineCodeOf(c.library), c.engine);
        // The archive does not open.
        ScriptedRarArchive broken;
        broken.openResult = c.library;
        ZtPtr<RarExtractArchive> r = reader(broken);
        try {
            r->loadDirectory(context.get());
            ADD_FAILURE() << "opened";
        } catch (const ZtFileException& e) {
            EXPECT_TRUE(c.namesFile);
            EXPECT_EQ(e.code, c.engine);
            EXPECT_EQ(cvtest::rarNarrow(e.getFileName().c_str()), archivePath);
        } catch (const ZtException& e) {
            EXPECT_FALSE(c.namesFile);
            EXPECT_EQ(e.code, c.engine);
        }
        // An item's data does not open: its result in a pass, the exception alone.
        ScriptedRarArchive failing = twoFiles();
        failing.entries[0].processResult = c.library;
        r = loaded(failing);
        progress->lines.clear();
        cvtest::rarExtractAll(r.get(), context.get(), tmp.file("out"));
        EXPECT_EQ(resultOf(tmp.file("out") + "/one.txt"), std::to_string(c.engine));
        EXPECT_EQ(resultOf(tmp.file("out") + "/dir/two.txt"), "0");
        EXPECT_EQ(cvtest::errorCode([&] { readItem(r.get(), L"one.txt"); }), c.engine);
        // The data fails half way.
        failing = twoFiles();
        failing.entries[1].readResult = c.library;
        failing.entries[1].failAfter = 3;
        r = loaded(failing);
        progress->lines.clear();
        cvtest::rarExtractAll(r.get(), context.get(), tmp.file("out2"));
        EXPECT_EQ(resultOf(tmp.file("out2") + "/dir/two.txt"), std::to_string(c.engine));
        EXPECT_FALSE(cvtest::fileExists(tmp.file("out2/dir/two.txt")));
        EXPECT_EQ(cvtest::errorCode([&] { readItem(r.get(), L"dir/two.txt"); }), c.engine);
    }
    EXPECT_EQ(g_RarContextMap.size(), 0u);
}

TEST_F(RarScripted, AListingThatEndsOnADamagedHeaderKeepsWhatItReadAndSaysSo) {
    ScriptedRarArchive script = twoFiles();
    script.endResult = RAR_BAD_ARCHIVE;
    ZtPtr<RarExtractArchive> r = loaded(script);
    EXPECT_EQ(r->itemCount(ZT_QUERY_FILES, true), 2u);
    EXPECT_EQ(r->getLoadResult(), static_cast<u32>(ZT_E_RAR_ARCHIVE));
    EXPECT_EQ(progress->ends(ZT_PROGRESS_LOAD_DIRECTORY), std::vector<std::string>{"E10 - 0"});
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::rarExtractAll(r.get(), context.get(), tmp.file("o")); }),
        static_cast<u32>(ZT_E_RAR_ARCHIVE));
    EXPECT_EQ(cvtest::readFile(tmp.file("o/dir/two.txt")), "second\n");
    // Damage before the first header fails the load; in an archive that asked for no password,
    // bad data there is damage, never a wrong password.
    for (int code : {RAR_BAD_ARCHIVE, RAR_BAD_DATA}) {
        ScriptedRarArchive empty;
        empty.endResult = code;
        progress->lines.clear();
        const u32 expected = code == RAR_BAD_DATA ? ZT_E_DATA_CHECK : ZT_E_RAR_ARCHIVE;
        EXPECT_EQ(cvtest::errorCode([&] { loaded(empty); }), expected);
        EXPECT_EQ(progress->ends(ZT_PROGRESS_LOAD_DIRECTORY),
                  std::vector<std::string>{"E10 - " + std::to_string(expected)});
    }
}

// ---- Contexts -----------------------------------------------------------------------------------

TEST_F(RarScripted, TwoReadersOnTwoThreadsKeepTheirContextsApart) {
    struct Side {
        std::string password;
        std::shared_ptr<ScriptedRarBackend> backend;
        ZtPtr<RarExtractArchive> reader;
        ZtPtr<ArchiveContext> context;
        ZtPtr<cvtest::ScriptedPasswordListener> listener;
        u32 code = 99;
    };
    std::latch together(2);
    Side sides[2];
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        side.password = i == 0 ? "alpha" : "beta";
        ScriptedRarArchive script = twoFiles();
        script.headerPassword = side.password;
        side.backend = std::make_shared<ScriptedRarBackend>(script);
        // Both handles are open, their contexts in the map, before either asks.
        side.backend->beforePassword = [&together] { together.arrive_and_wait(); };
        side.reader = cvtest::rarReaderOf(archivePath, session.get(), side.backend);
        side.context = ArchiveContext::create(session.get());
        side.listener =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        side.listener->script = {{side.password}};
        side.context->setPasswordListener(side.listener.get());
    }
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&side = sides[i]] {
            side.code = cvtest::errorCode([&] { side.reader->loadDirectory(side.context.get()); });
        });
    }
    for (std::thread& t : threads) t.join();
    for (Side& side : sides) {
        SCOPED_TRACE(side.password);
        EXPECT_EQ(side.code, 0u);
        EXPECT_EQ(side.listener->requests.size(), 1u);
        EXPECT_EQ(side.reader->itemCount(ZT_QUERY_FILES, true), 2u);
        EXPECT_EQ(side.backend->events()[1], "password " + side.password);
    }
    EXPECT_EQ(g_RarContextMap.size(), 0u);
}

TEST(RarContextMapTest, IdsAreUniqueAndAnUnknownKeyFindsNothing) {
    RarContextMap map;
    std::vector<ZtPtr<RarContext>> contexts;
    std::vector<u32> ids;
    for (int i = 0; i < 5; ++i) {
        contexts.push_back(RarContext::create(nullptr, nullptr, nullptr));
        ids.push_back(map.add(contexts.back().get()));
    }
    map.remove(ids[2]);
    contexts.push_back(RarContext::create(nullptr, nullptr, nullptr));
    ids.push_back(map.add(contexts.back().get()));
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
    }
    EXPECT_EQ(map.find(ids[2]).get(), nullptr);
    EXPECT_EQ(map.find(ids[5]).get(), contexts[5].get());
    EXPECT_EQ(map.find(-1).get(), nullptr);
    EXPECT_EQ(map.find(intptr_t{1} << 40).get(), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { map.add(nullptr); }), static_cast<u32>(ZT_E_NO_OBJECT));
    EXPECT_EQ(map.size(), 5u);
}

// ---- Items --------------------------------------------------------------------------------------

TEST_F(RarScripted, ModesComeOnlyFromUnixHostsAndAsPermissionBits) {
    struct Case {
        const wchar_t* name;
        u32 host;
        u32 attributes;
        u32 flags;
        u32 itemAttributes;  // what the item holds
        mode_t onDisk;       // with the umask 022
        bool folder;
    };
    const Case cases[] = {
        {L"unix.txt", RAR_HOST_UNIX, 0100640, 0, 0x81A00000, 0640, false},
        {L"suid", RAR_HOST_UNIX, 0106755, 0, 0x8DED0000, 0755, false},
        {L"unixdir", RAR_HOST_UNIX, 040700, 0, 0x41C00000, 0700, true},
        {L"flagdir", RAR_HOST_UNIX, 0755, RAR_HDF_DIRECTORY, 0x41ED0000, 0755, true},
        {L"dos.txt", RAR_HOST_MSDOS, 0x20, 0, 0x20, 0644, false},
        {L"readonly.txt", RAR_HOST_WIN32, 0x21, 0, 0x21, 0444, false},
        {L"dosdir", RAR_HOST_WIN32, 0x10, 0, 0x10, 0755, true},
        {L"beos.txt", 5, 0xFFFFFFFF, 0, 0, 0644, false},
    };
    ScriptedRarArchive script;
    for (const Case& c : cases) {
        script.entries.push_back(scriptedRarFile(c.name, c.folder ? "" : "x", c.attributes));
        script.entries.back().header.hostOS = c.host;
        script.entries.back().header.flags = c.flags;
    }
    ZtPtr<RarExtractArchive> r = loaded(script);
    const mode_t old = ::umask(022);
    cvtest::rarExtractAll(r.get(), context.get(), tmp.file("out"));
    ::umask(old);
    for (const Case& c : cases) {
        const std::string name = cvtest::rarNarrow(c.name);
        SCOPED_TRACE(name);
        ZtArchiveItem* item = r->findItem(c.name, ZT_QUERY_ALL);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getAttributes(), c.itemAttributes);
        EXPECT_EQ((item->getFlags() & ZT_ITEM_FOLDER) != 0, c.folder);
        struct stat st {};
        ASSERT_EQ(::lstat(tmp.file("out/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.onDisk);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.folder);
    }
}

TEST_F(RarScripted, TheItemCarriesTheHeader) {
    ScriptedRarArchive script = twoFiles();
    script.comment = "archive comment";
    RarHeaderData& h = script.entries[0].header;
    h.fileCRC = 0x12345678;
    h.hashType = RAR_HASH_CRC32;
    h.packSize = 3;
    h.method = '5';
    h.mtime = 0;
    h.fileTime = 0x3EDA63C0;  // 2011-06-26 12:30, local time
    script.entries[1].header.fileNameW.clear();
    script.entries[1].header.fileName = "bytes/name.txt";
    script.entries[1].header.unpSize = RarHeaderData::kUnknownSize;
    ZtPtr<RarExtractArchive> r = loaded(script);
    EXPECT_EQ(cvtest::rarNarrow(r->getComment()), "archive comment");
    ZtArchiveItem* one = r->findItem(L"one.txt", ZT_QUERY_ALL);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->getCheckSum(), 0x12345678u);
    EXPECT_EQ(one->getCompressSize(), 3u);
    EXPECT_EQ(one->getCompressMethodID(), static_cast<ZT_COMPRESS_METHOD>(255));
    ZtString method;
    EXPECT_EQ(cvtest::rarNarrow(one->getCompressMethodName(method, 0)), "RAR 5");
    EXPECT_EQ(one->getDate(ZT_DATE_MODIFY).getStdTime64(),
              ZtDate(u16{0x3EDA}, u16{0x63C0}).getStdTime64());
    EXPECT_EQ(one->getUsageMask(), 0x0017006Bu);
    EXPECT_NE(one->getInterface(ZT_CID_RAR_ARCHIVE_ITEM), nullptr);
    ZtArchiveItem* two = r->findItem(L"bytes/name.txt", ZT_QUERY_ALL);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->getUsageMask() & (ZtStat::USE_SIZE | ZT_ITEM_USE_CHECKSUM), 0u);
    // A size the header does not give is the one the data had.
    EXPECT_EQ(readItem(r.get(), L"bytes/name.txt"), "second\n");
    // Without a comment the archive has none.
    EXPECT_EQ(cvtest::rarNarrow(loaded(twoFiles())->getComment()), "");
    EXPECT_EQ(progress->phase(ZT_PROGRESS_LOAD_DIRECTORY).front(), "B10 - 0");
}

// Format 5 keeps no data for a link: the header's size is that of what the link stands for. The
// link is made from its target and succeeds, one pass or on its own; a redirection without a
// target is no link and still owes its size, so it fails rather than leave an empty file.
TEST_F(RarScripted, ALinkWithoutDataSucceedsAndAnEntryWithoutTargetOrDataFails) {
    ScriptedRarArchive script = twoFiles();
    auto noData = [](const std::wstring& name, u32 kind, const std::wstring& target, u64 size) {
        cvtest::ScriptedRarEntry entry = scriptedRarFile(name, "", 0120777);
        entry.header.redirType = kind;
        entry.header.redirName = target;
        entry.header.unpSize = size;
        entry.header.noData = true;
        return entry;
    };
    script.entries.push_back(noData(L"link", RAR_REDIR_UNIX_SYMLINK, L"one.txt", 7));
    script.entries.push_back(noData(L"hard", RAR_REDIR_HARD_LINK, L"one.txt", 6));
    script.entries.back().header.fileAttr = 0100644;
    script.entries.push_back(noData(L"hollow", RAR_REDIR_WIN_SYMLINK, L"", 5));
    script.entries.back().header.fileAttr = 0100644;
    ZtPtr<RarExtractArchive> r = loaded(script);
    const std::string out = tmp.file("out");
    cvtest::rarExtractAll(r.get(), context.get(), out);
    EXPECT_EQ(resultOf(out + "/link"), "0");
    EXPECT_EQ(resultOf(out + "/hard"), "0");
    EXPECT_EQ(resultOf(out + "/hollow"), "1002");
    char target[16] = {};
    EXPECT_EQ(::readlink((out + "/link").c_str(), target, sizeof target - 1), 7);
    EXPECT_STREQ(target, "one.txt");
    EXPECT_EQ(cvtest::readFile(out + "/hard"), "first\n");
    struct stat st {};
    EXPECT_NE(::lstat((out + "/hollow").c_str(), &st), 0) << "an empty file was left";
    // On their own: the link reads as empty, the other entry fails.
    EXPECT_EQ(readItem(r.get(), L"link"), "");
    EXPECT_EQ(cvtest::errorCode([&] { readItem(r.get(), L"hollow"); }), ZT_E_DATA_CHECK);
}

TEST_F(RarScripted, AStreamWithoutAFileNameIsRefused) {
    ZtPtr<RarExtractArchive> r =
        RarExtractArchive::create(std::make_shared<ScriptedRarBackend>(twoFiles()));
    r->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    u8 signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(signature, sizeof signature);
    EXPECT_EQ(cvtest::errorCode([&] { r->initializeStream(memory.get()); }), ZT_E_RAR_NO_FILE_NAME);
    EXPECT_EQ(cvtest::errorCode([&] { r->loadDirectory(context.get()); }), ZT_E_RAR_NO_FILE_NAME);
}

}  // namespace
