// The RAR reader over the UnRAR library against `unrar x`: the shared test archives and the ones
// tests/fixtures/rar/make_fixtures.sh makes with `rar` (stored, compressed, solid, encrypted data
// and headers, a comment, volumes, hostile entries) extract, in one pass and item by item, to
// the tree unrar makes of them: names, bytes, modes, link targets, and the times of the entries
// the archive stores. Passphrases come from the password listener through the library's own
// requests, volumes from the split listener.

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include "engine/archive_options.h"
#include "formats/rar/rar_context.h"
#include "formats/rar/rar_helper_backend.h"
#include "formats/rar/rar_unrar_backend.h"
#include "rar_test_support.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::rarFixture;
using cvtest::rarQuote;

const char* const kPassphrase = "secret";          // of the made archives
const char* const kSharedPassphrase = "12345678";  // of the shared RAR 4 ones

// The made fixtures, skipped locally without `rar`, a failure under CI.
#define REQUIRE_MADE_RAR_FIXTURES()                                                 \
    do {                                                                            \
        REQUIRE_PEER("rar");                                                        \
        if (!::cvtest::formatFixtures("rar").ok()) FAIL() << "RAR fixtures failed"; \
    } while (0)

std::string made(const std::string& name) { return cvtest::formatFixtures("rar").file(name); }

// What a job threw: its code (0: nothing) and its words (a file exception's file name, another's
// message).
struct RarFailure {
    u32 code = 0;
    std::string words;
};

RarFailure failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ZtException& e) {
        return {e.code, cvtest::rarNarrow(e.message.c_str())};
    }
    return {};
}

// The state letter of process `pid` in /proc ('T' stopped), or 0 when it is not there.
char rarProcessState(int pid) {
    const std::string stat = cvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

class RarLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        fresh();
        ::mkdir(tmp.file("tmp").c_str(), 0700);
        tmpdir = std::make_unique<cvtest::ScopedEnv>("TMPDIR", tmp.file("tmp"));
    }
    // A new context with new listeners.
    void fresh() {
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
        passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
    }
    void TearDown() override {
        EXPECT_EQ(cvtest::runShell("ls -A " + rarQuote(tmp.file("tmp"))).out, "")
            << "left in TMPDIR";
        EXPECT_EQ(g_RarContextMap.size(), 0u);
    }

    ZtPtr<RarExtractArchive> open(const std::string& path) {
        ZtPtr<RarExtractArchive> reader = cvtest::rarReaderOf(path, session.get());
        reader->loadDirectory(context.get());
        return reader;
    }

    // unrar x of `archive` into a new folder `name`.
    std::string unrarExtract(const std::string& archive, const std::string& name,
                             const std::string& passphrase = std::string()) {
        const std::string folder = tmp.file(name);
        ::mkdir(folder.c_str(), 0755);
        cvtest::runShell("cd " + rarQuote(folder) + " && unrar x -o+ -y -idq " +
                         (passphrase.empty() ? std::string("-p-") : "-p" + rarQuote(passphrase)) +
                         " " + rarQuote(archive) + " >/dev/null 2>&1");
        // unrar sets the stored modes as they are; extraction here leaves out what the umask
        // does.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        static mode_t currentMask;
        currentMask = mask;
        ::nftw(
            folder.c_str(),
            [](const char* path, const struct stat* st, int, FTW*) {
                if (!S_ISLNK(st->st_mode)) ::chmod(path, st->st_mode & 07777 & ~currentMask);
                return 0;
            },
            16, FTW_PHYS);
        return folder;
    }

    // Extracts `archive` in one pass and item by item and compares both with unrar's tree.
    void compareWithUnrar(const std::string& archive, const std::string& base,
                          const std::string& passphrase, bool each = true) {
        SCOPED_TRACE(base);
        const std::string theirs = unrarExtract(archive, base + ".unrar", passphrase);
        ZtPtr<RarExtractArchive> reader = open(archive);
        const std::string onePass = tmp.file(base + ".pass");
        listener->lines.clear();
        cvtest::rarExtractAll(reader.get(), context.get(), onePass);
        // Every entry reports success, the links too (format 5 keeps no data for them).
        EXPECT_EQ(failedItems(), "");
        // The folder 表だよ of rar_unicode.rar holds a link, made after the folder's time was set,
        // which moves that time on: the times of that archive are not compared.
        const bool times = base != "rar_unicode";
        EXPECT_EQ(cvtest::compareTrees(theirs, onePass, cvtest::kTreeContent), "");
        if (times) {
            EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), theirs, onePass), "");
        }
        if (!each) return;
        const std::string eachItem = tmp.file(base + ".each");
        listener->lines.clear();
        cvtest::rarExtractEach(reader.get(), context.get(), eachItem);
        EXPECT_EQ(failedItems(), "");
        EXPECT_EQ(cvtest::compareTrees(theirs, eachItem, cvtest::kTreeContent), "");
        if (times) {
            EXPECT_EQ(cvtest::rarStoredTimesDiffer(reader.get(), theirs, eachItem), "");
        }
    }

    // The extracted items whose end was not 0, since the listener's lines were cleared.
    std::string failedItems() const {
        std::string failed;
        for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            if (line.substr(line.rfind(' ') + 1) != "0") failed += line + "; ";
        }
        return failed;
    }

    cvtest::TempDir tmp;
    std::unique_ptr<cvtest::ScopedEnv> tmpdir;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    ZtPtr<cvtest::ScriptedPasswordListener> passwords;
};

// ---- Every archive as unrar extracts it ---------------------------------------------------------

TEST_F(RarLibrary, EverySharedArchiveExtractsAsUnrarDoes) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("unrar");
    struct Case {
        const char* name;
        const char* passphrase;
    };
    const Case cases[] = {
        {"rar.rar", ""},
        {"rar5_compressed.rar", ""},
        {"rar5_hardlink.rar", ""},
        {"rar5_multiple_files.rar", ""},
        {"rar5_owner.rar", ""},
        {"rar5_solid.rar", ""},
        {"rar5_stored.rar", ""},
        {"rar5_symlink.rar", ""},
        {"rar5_unicode.rar", ""},
        {"rar_binary_data.rar", ""},
        {"rar_compress_best.rar", ""},
        {"rar_compress_normal.rar", ""},
        {"rar_filter.rar", ""},
        {"rar_unicode.rar", ""},
        {"rar5_multiarchive.part01.rar", ""},
        {"rar_encryption_data.rar", kSharedPassphrase},
        {"rar_encryption_header.rar", kSharedPassphrase},
    };
    for (const Case& c : cases) {
        std::vector<cvtest::ScriptedPasswordListener::Step> steps(8, {c.passphrase});
        passwords->script = steps;
        passwords->next = 0;
        context->setPasswordListener(passwords.get());
        const std::string base = std::string(c.name).substr(0, std::string(c.name).size() - 4);
        compareWithUnrar(rarFixture(c.name), base, c.passphrase);
    }
}

TEST_F(RarLibrary, EveryMadeArchiveExtractsAsUnrarDoes) {
    REQUIRE_MADE_RAR_FIXTURES();
    REQUIRE_PEER("unrar");
    passwords->script = std::vector<cvtest::ScriptedPasswordListener::Step>(16, {kPassphrase});
    context->setPasswordListener(passwords.get());
    for (const char* name : {"stored.rar", "normal.rar", "solid.rar", "data_encrypted.rar",
                             "headers_encrypted.rar", "comment.rar", "vol/set.part01.rar"}) {
        std::string base = name;
        std::replace(base.begin(), base.end(), '/', '_');
        compareWithUnrar(made(name), base, kPassphrase);
    }
    // The comment reaches the root folder.
    ZtPtr<RarExtractArchive> reader = open(made("comment.rar"));
    EXPECT_EQ(cvtest::rarNarrow(reader->getRootFolder()->getComment()), "An archive comment.\n");
}

// The PPMd text of 241 MB over four volumes: one pass.
TEST_F(RarLibrary, TheLargePpmdSetExtractsAsUnrarDoes) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("unrar");
    REQUIRE_PEER("cmp");
    const std::string theirs =
        unrarExtract(rarFixture("rar_multivolume.part0001.rar"), "big.unrar");
    ZtPtr<RarExtractArchive> reader = open(rarFixture("rar_multivolume.part0001.rar"));
    const std::string ours = tmp.file("big.pass");
    EXPECT_EQ(cvtest::rarExtractAll(reader.get(), context.get(), ours), 7u);
    const std::string text = "/ppmd_lzss_conversion_test.txt";
    EXPECT_EQ(
        cvtest::runShell("cmp " + rarQuote(theirs + text) + " " + rarQuote(ours + text)).status, 0);
    // The big file compared, the rest of the tree is small.
    ::unlink((theirs + text).c_str());
    ::unlink((ours + text).c_str());
    EXPECT_EQ(cvtest::compareTrees(theirs, ours, cvtest::kTreeContent), "");
}

// ---- Passphrases --------------------------------------------------------------------------------

// One row: what the listener answers for the made archive with encrypted data (format 5, whose
// check value tells a wrong password: the library asks again in the same call), in two passes.
// run.sh comes first in the archive, text.txt later.
struct AnswerCase {
    const char* what;
    std::vector<cvtest::ScriptedPasswordListener::Step> script;
    u32 firstItem;              // the first pass's result for run.sh (4: the pass is cancelled)
    u32 laterItem;              // and for text.txt
    std::vector<u32> attempts;  // of each question, over both passes
};

TEST_F(RarLibrary, EveryAnswerOfThePasswordListener) {
    REQUIRE_MADE_RAR_FIXTURES();
    using Step = cvtest::ScriptedPasswordListener::Step;
    const Step right{kPassphrase};
    const AnswerCase cases[] = {
        {"right", {right, right}, 0, 0, {0, 0}},
        // Wrong: the same item is asked for again (attempt 1) and opens; the items after it
        // open with that passphrase; the next pass asks again.
        {"wrong then right", {Step{"guess"}, right, right}, 0, 0, {0, 1, 0}},
        // Wrong three times: that item had its tries and fails with 6, and the next encrypted
        // item is asked for from its first attempt.
        {"wrong three times",
         {Step{"guess"}, Step{"guess"}, Step{"guess"}, right, right},
         ZT_E_PASSWORD_WRONG,
         0,
         {0, 1, 2, 0, 0}},
        // Skip: that item alone; the next encrypted one is asked for again.
        {"skip", {Step{"", 1}, right, right}, ZT_E_PASSWORD_DECLINED, 0, {0, 0, 0}},
        // Skip all: every encrypted item of the pass, without another question.
        {"skip all", {Step{"", 2}, right}, ZT_E_PASSWORD_DECLINED, ZT_E_PASSWORD_DECLINED, {0, 0}},
        {"cancel", {Step{"", 4}, right}, ZT_E_CANCEL, ZT_E_CANCEL, {0, 0}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        passwords->script = c.script;
        context->setPasswordListener(passwords.get());
        ZtPtr<RarExtractArchive> reader = open(made("data_encrypted.rar"));
        EXPECT_TRUE(passwords->requests.empty());  // the headers are plain
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            const std::string out = tmp.file(std::string(c.what) + std::to_string(pass));
            listener->lines.clear();
            const u32 code =
                cvtest::errorCode([&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
            // The second pass is always answered right.
            const u32 first = pass ? 0 : c.firstItem;
            const u32 later = pass ? 0 : c.laterItem;
            if (first == ZT_E_CANCEL) {
                EXPECT_EQ(code, static_cast<u32>(ZT_E_CANCEL));
            } else {
                EXPECT_EQ(cvtest::rarResultOf(*listener, out + "/run.sh"), std::to_string(first));
                EXPECT_EQ(cvtest::rarResultOf(*listener, out + "/text.txt"), std::to_string(later));
            }
            // Nothing under an item's name unless its data proved right.
            EXPECT_EQ(cvtest::fileExists(out + "/run.sh"), first == 0);
            EXPECT_EQ(cvtest::fileExists(out + "/text.txt"), later == 0);
            if (later == 0) {
                EXPECT_EQ(cvtest::readFile(out + "/text.txt"), "plain text\n");
            }
        }
        std::vector<u32> attempts;
        for (const auto& call : passwords->calls) {
            EXPECT_EQ(call.request, 1u);
            attempts.push_back(call.attempt);
        }
        EXPECT_EQ(attempts, c.attempts);
    }
}

// A password request answered with none leaves the library inside that entry's encrypted bytes,
// which it would read as the next header: depending on the random salt of the made archive that
// read gave bad data, the end of the archive, or a header of garbage taken as good. The handle
// answers every later call with a failure, whatever those bytes are, and the reader goes on with a
// new one (the listener test above).
TEST_F(RarLibrary, AHandleStoppedByARefusedPasswordReadsNoFurther) {
    REQUIRE_MADE_RAR_FIXTURES();
    const ZtString name = cvtest::rarWide(made("data_encrypted.rar"));
    // The adapter in this process, and in its helper process as the reader uses it.
    for (const std::shared_ptr<RarBackend>& backend :
         {RarUnrarBackend::instance(), RarHelperBackend::instance()}) {
        RarOpenData data;
        data.archiveName = name.c_str();
        data.openMode = RAR_OM_EXTRACT;
        std::unique_ptr<RarHandle> handle = backend->open(data);
        ASSERT_TRUE(handle);
        int asked = 0;
        handle->setCallback(
            [](u32 message, intptr_t user, intptr_t, intptr_t) {
                if (message != RAR_NEED_PASSWORD) return 0;
                ++*reinterpret_cast<int*>(user);
                return -1;
            },
            reinterpret_cast<intptr_t>(&asked));
        RarHeaderData header;
        ASSERT_EQ(handle->readHeader(header), RAR_SUCCESS);
        EXPECT_EQ(header.fileNameW, L"run.sh");
        EXPECT_NE(handle->processFile(RAR_EXTRACT), RAR_SUCCESS);
        EXPECT_EQ(asked, 1);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call);
            EXPECT_EQ(handle->readHeader(header), RAR_UNKNOWN);
            EXPECT_EQ(handle->processFile(RAR_SKIP), RAR_UNKNOWN);
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(handle->close(), RAR_SUCCESS);
    }
}

TEST_F(RarLibrary, EncryptedHeadersAreAskedOnceAtLoadAndServeTheExtraction) {
    REQUIRE_MADE_RAR_FIXTURES();
    passwords->script = {{kPassphrase}};
    context->setPasswordListener(passwords.get());
    ZtPtr<RarExtractArchive> reader = open(made("headers_encrypted.rar"));
    EXPECT_TRUE(reader->hasRememberedPassword());
    EXPECT_EQ(cvtest::rarListing(reader.get()).size(), 11u);
    cvtest::rarExtractEach(reader.get(), context.get(), tmp.file("each"));
    cvtest::rarExtractAll(reader.get(), context.get(), tmp.file("pass"));
    EXPECT_EQ(cvtest::readFile(tmp.file("pass/dir/sub/nested.txt")), "nested file\n");
    EXPECT_EQ(cvtest::readFile(tmp.file("each/dir/sub/nested.txt")), "nested file\n");
    ASSERT_EQ(passwords->calls.size(), 1u);
    EXPECT_EQ(passwords->calls[0].request, 0x11u);
    // The pass wiped it.
    EXPECT_FALSE(reader->hasRememberedPassword());

    // Wrong, refused, none to ask: the load fails with the reason.
    struct Case {
        const char* what;
        std::vector<cvtest::ScriptedPasswordListener::Step> script;
        bool listener;
        u32 code;
    };
    const Case cases[] = {
        {"wrong", {{"guess"}}, true, ZT_E_PASSWORD_WRONG},
        {"refused", {{"", 1}}, true, ZT_E_PASSWORD_DECLINED},
        {"cancelled", {{"", 4}}, true, ZT_E_CANCEL},
        {"nobody to ask", {}, false, ZT_E_NO_PASSWORD_LISTENER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context = ArchiveContext::create(session.get());
        passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        passwords->script = c.script;
        if (c.listener) context->setPasswordListener(passwords.get());
        EXPECT_EQ(cvtest::errorCode([&] { open(made("headers_encrypted.rar")); }), c.code);
    }
}

TEST_F(RarLibrary, ASharedArchiveWithAnUnknownPassphraseFailsOnlyItsEncryptedItems) {
    REQUIRE_RAR_FIXTURES();
    // Each encrypted item is tried three times.
    using Step = cvtest::ScriptedPasswordListener::Step;
    const std::vector<Step> tries = {{"guess"}, {"guess"}, {"guess"}};
    passwords->script = tries;
    passwords->script.insert(passwords->script.end(), tries.begin(), tries.end());
    context->setPasswordListener(passwords.get());
    ZtPtr<RarExtractArchive> reader = open(rarFixture("rar5_encrypted.rar"));
    const std::string out = tmp.file("out");
    cvtest::rarExtractAll(reader.get(), context.get(), out);
    for (const char* name : {"b.txt", "d.txt"}) {
        EXPECT_EQ(cvtest::rarResultOf(*listener, out + "/" + name), "6") << name;
        EXPECT_FALSE(cvtest::fileExists(out + "/" + name)) << name;
    }
    std::vector<std::string> asked;
    for (const auto& call : passwords->calls)
        asked.push_back(call.item + " " + std::to_string(call.attempt));
    EXPECT_EQ(asked, (std::vector<std::string>{"b.txt 0", "b.txt 1", "b.txt 2", "d.txt 0",
                                               "d.txt 1", "d.txt 2"}));
    for (const char* name : {"a.txt", "c.txt"})
        EXPECT_EQ(cvtest::readFile(out + "/" + name).size(), 18u) << name;
}

// ---- Volumes ------------------------------------------------------------------------------------

TEST_F(RarLibrary, AVolumeAskedForIsFoundElsewhereAndOneThatNeverComesEndsCleanly) {
    REQUIRE_MADE_RAR_FIXTURES();
    const std::string here = tmp.file("here");
    const std::string elsewhere = tmp.file("elsewhere");
    cvtest::runShell("cp -r " + rarQuote(made("vol")) + " " + rarQuote(here) + " && mkdir " +
                     rarQuote(elsewhere) + " && mv " + rarQuote(here + "/set.part05.rar") + " " +
                     rarQuote(elsewhere));
    // Found in another folder: asked once, the place remembered for the later handles.
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    split->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::rarWide(elsewhere);
        return 0u;
    };
    context->setSplitListener(split.get());
    ZtPtr<RarExtractArchive> reader = open(here + "/set.part01.rar");
    EXPECT_EQ(split->lines, std::vector<std::string>{"need 4 read set.part05.rar " + here + "/"});
    cvtest::rarExtractAll(reader.get(), context.get(), tmp.file("out"));
    EXPECT_EQ(cvtest::compareTrees(made("src"), tmp.file("out"), cvtest::kTreeBytes), "");
    EXPECT_EQ(split->lines.size(), 1u);

    // Never found: a listener that keeps naming the same folder, one that names a new empty
    // folder each time, one that gives up, one that cancels.
    struct Case {
        const char* what;
        std::function<u32(u32, u32, ZtString&)> need;
        u32 code;
        size_t most;  // questions at most
    };
    u32 folders = 0;
    const Case cases[] = {
        {"the same folder",
         [&](u32, u32, ZtString& f) {
             f = cvtest::rarWide(here);
             return 0u;
         },
         ZT_E_FILE_NOT_FOUND, 2},
        {"a new folder each time",
         [&](u32, u32, ZtString& f) {
             const std::string folder = tmp.file("empty" + std::to_string(folders++));
             ::mkdir(folder.c_str(), 0755);
             f = cvtest::rarWide(folder);
             return 0u;
         },
         ZT_E_FILE_NOT_FOUND, 8},
        {"given up", [](u32, u32, ZtString&) { return 1u; }, ZT_E_FILE_NOT_FOUND, 1},
        {"cancelled", [](u32, u32, ZtString&) { return 4u; }, ZT_E_CANCEL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::RecordingSplitListener> never(ztNew<cvtest::RecordingSplitListener>());
        never->need = c.need;
        context->setSplitListener(never.get());
        // What the listing read before the missing volume stays; it says why it stopped.
        u32 code = 0;
        try {
            code = open(here + "/set.part01.rar")->getLoadResult();
        } catch (const ZtException& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_GE(never->lines.size(), 1u);
        EXPECT_LE(never->lines.size(), c.most);
    }
}

// ---- Temporary data -----------------------------------------------------------------------------

// An entry's data too large to be held in memory is spooled into the folder the archive options
// name, not into TMPDIR: with TMPDIR unusable the archive extracts, and a named folder gone since
// it was named fails such items (302, long.txt) and leaves nothing anywhere; a small one
// (text.txt) needs no folder.
TEST_F(RarLibrary, EntryDataIsSpooledWhereTheOptionsSay) {
    REQUIRE_MADE_RAR_FIXTURES();
    struct Case {
        const char* what;
        std::string folder;  // the options' temporary folder
        std::string tmpdir;
        bool extracts;
    };
    const std::string spool = tmp.file("spool");
    const Case cases[] = {
        {"named, TMPDIR not there", spool, tmp.file("gone"), true},
        {"named but gone", tmp.file("gone later"), tmp.file("tmp"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::ScopedEnv env("TMPDIR", c.tmpdir);
        fresh();
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_RAR);
        ::mkdir(c.folder.c_str(), 0700);
        options->setTempPath(cvtest::rarWide(c.folder).c_str());
        if (!c.extracts) ::rmdir(c.folder.c_str());
        ZtPtr<RarExtractArchive> reader = RarExtractArchive::create();
        reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
        ZtPtr<ZtStream> file =
            FileStream::create(cvtest::rarWide(made("normal.rar")).c_str(), ZT_ACCESS_READ, 1,
                               ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        reader->initializeStream(file.get());
        reader->loadDirectory(context.get());
        const std::string out = tmp.file(std::string("out ") + c.what);
        cvtest::errorCode([&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
        if (c.extracts) {
            EXPECT_EQ(cvtest::compareTrees(made("src"), out, cvtest::kTreeBytes), "");
        } else {
            EXPECT_EQ(cvtest::rarResultOf(*listener, out + "/long.txt"),
                      std::to_string(ZT_E_FILE_NOT_FOUND));
            EXPECT_FALSE(cvtest::fileExists(out + "/long.txt"));
            EXPECT_EQ(cvtest::readFile(out + "/text.txt"), "plain text\n");
        }
    }
    EXPECT_EQ(cvtest::runShell("ls -A " + rarQuote(spool)).out, "");

    // A format 4 link keeps its target as data, which the library gives only by making the link:
    // it is made in a private folder under the options' folder too, not under TMPDIR.
    REQUIRE_RAR_FIXTURES();
    cvtest::ScopedEnv env("TMPDIR", tmp.file("gone"));
    fresh();
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_RAR);
    options->setTempPath(cvtest::rarWide(spool).c_str());
    ZtPtr<RarExtractArchive> reader = RarExtractArchive::create();
    reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
    ZtPtr<ZtStream> file =
        FileStream::create(cvtest::rarWide(rarFixture("rar.rar")).c_str(), ZT_ACCESS_READ, 1,
                           ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    reader->initializeStream(file.get());
    reader->loadDirectory(context.get());
    const std::string out = tmp.file("out format 4");
    listener->lines.clear();
    cvtest::rarExtractAll(reader.get(), context.get(), out);
    EXPECT_EQ(failedItems(), "");
    char target[64] = {};
    EXPECT_EQ(::readlink((out + "/testlink").c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, "test.txt");
    EXPECT_EQ(cvtest::runShell("ls -A " + rarQuote(spool)).out, "");
}

// ---- Cut archives -------------------------------------------------------------------------------

// Where the blocks of a format 5 volume start, as python3 walks them (the end-of-archive block
// last).
std::vector<long> rar5BlockStarts(const std::string& path) {
    const char* script =
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "def num(i):\n"
        "    v = s = 0\n"
        "    while True:\n"
        "        b = d[i]; v |= (b & 0x7F) << s; i += 1; s += 7\n"
        "        if not b & 0x80: return v, i\n"
        "i = 8\n"
        "while i < len(d):\n"
        "    size, body = num(i + 4); t, j = num(body); f, j = num(j)\n"
        "    if f & 1: _, j = num(j)\n"
        "    data = num(j)[0] if f & 2 else 0\n"
        "    print(i)\n"
        "    if t == 5: break\n"
        "    i = body + size + data\n";
    const cvtest::RunResult walked = cvtest::run({"python3", "-c", script, path});
    std::vector<long> starts;
    size_t at = 0;
    while (at < walked.out.size()) {
        const size_t end = walked.out.find('\n', at);
        starts.push_back(std::stol(walked.out.substr(at, end - at)));
        at = end == std::string::npos ? walked.out.size() : end + 1;
    }
    return starts;
}

// The library says "end of archive" wherever a format 5 file stops between two blocks or inside
// one: a copy cut at any block after the main header, up to the end-of-archive block itself, or
// inside such a block's data, lists what comes before the cut and says the archive was cut (405;
// with nothing listed, the load fails), and its extraction fails; the whole file does neither. The
// same holds for the last volume of a set; a volume before it, cut, either fails the same way or,
// where the library goes on to the next volume for an entry that continues there, extracts the
// whole tree.
TEST_F(RarLibrary, AFormat5ArchiveCutBeforeItsEndBlockIsCut) {
    REQUIRE_MADE_RAR_FIXTURES();
    REQUIRE_PEER("python3");
    auto part = [](int n) {
        return std::string("vol/set.part") + (n < 10 ? "0" : "") + std::to_string(n) + ".rar";
    };
    int last = 1;
    while (cvtest::fileExists(made(part(last + 1)))) ++last;
    ASSERT_GE(last, 3);
    struct Case {
        std::string what;
        std::string volume;  // the file that is cut, in a copy of the fixtures
        std::string first;   // the file opened
        bool mustFail;       // every cut fails (else: fails or gives the whole tree)
    };
    const std::vector<Case> cases = {
        {"single", "normal.rar", "normal.rar", true},
        {"last volume", part(last), part(1), true},
        {"middle volume", part(last / 2), part(1), false},
    };
    for (const Case& c : cases) {
        const std::vector<long> starts = rar5BlockStarts(made(c.volume));
        ASSERT_GE(starts.size(), 3u) << c.what;
        // At each block from the first header after the main one, and inside each such block
        // before the end block (in its data, where it has some that is longer than its header);
        // the end is the whole file.
        std::vector<long> cuts;
        for (size_t i = 1; i < starts.size(); ++i) {
            cuts.push_back(starts[i]);
            if (i + 1 < starts.size()) cuts.push_back(starts[i] + (starts[i + 1] - starts[i]) / 2);
        }
        cuts.push_back(-1);
        for (size_t i = 0; i < cuts.size(); ++i) {
            const bool whole = cuts[i] < 0;
            SCOPED_TRACE(c.what +
                         (whole ? std::string(" whole") : " cut at " + std::to_string(cuts[i])));
            const std::string copy = tmp.file("cut" + std::to_string(i));
            cvtest::runShell("rm -rf " + rarQuote(copy) + " && mkdir -p " + rarQuote(copy) +
                             "/vol && cp " + rarQuote(made("normal.rar")) + " " + rarQuote(copy) +
                             " && cp " + rarQuote(made("vol")) + "/* " + rarQuote(copy + "/vol"));
            if (!whole) {
                ASSERT_EQ(::truncate((copy + "/" + c.volume).c_str(), cuts[i]), 0);
            }
            fresh();
            u32 loaded = 0;
            u32 extracted = 0;
            const std::string out = copy + "/out";
            try {
                ZtPtr<RarExtractArchive> reader = open(copy + "/" + c.first);
                loaded = reader->getLoadResult();
                extracted = cvtest::errorCode(
                    [&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
            } catch (const ZtException& e) {
                loaded = extracted = e.code;
            }
            if (whole || (!c.mustFail && extracted == 0)) {
                EXPECT_EQ(loaded, 0u);
                EXPECT_EQ(extracted, 0u);
                EXPECT_EQ(cvtest::compareTrees(made("src"), out, cvtest::kTreeBytes), "");
            } else {
                EXPECT_EQ(loaded, u32{ZT_E_TRUNCATED});
                EXPECT_NE(extracted, 0u);
            }
        }
    }
}

// The packed size of file header `which` ("first", "middle", "last") of the RAR volume `path`
// (format 4 or 5) set as `mode` says, and the header's check mended, as python3 writes it: "past"
// one byte past the volume's end, "huge" 0xFFFFFFFF, "end" exactly to the volume's end,
// "endblock" to where its end-of-archive block starts; "split": the packed size is left and the
// volume ends right after that entry's data. A format 5 volume's quick-open data keeps copies of
// the headers, which no longer match them: the main header's record that leads to it gets a type
// no reader knows, so that the headers themselves are read.
void setRarPackSize(const std::string& path, const char* which, const char* mode) {
    const char* script =
        "import struct, sys, zlib\n"
        "path, which, mode = sys.argv[1:4]\n"
        "d = bytearray(open(path, 'rb').read())\n"
        "def num(i):\n"
        "    v = s = 0\n"
        "    while True:\n"
        "        b = d[i]; v |= (b & 0x7F) << s; i += 1; s += 7\n"
        "        if not b & 0x80: return v, i\n"
        "def enc(n, width=1):\n"
        "    out = bytearray()\n"
        "    while True:\n"
        "        b, n = n & 0x7F, n >> 7\n"
        "        out.append(b | (0x80 if n or len(out) + 1 < width else 0))\n"
        "        if not n and len(out) >= width: return bytes(out)\n"
        "five = d.startswith(b'Rar!\\x1a\\x07\\x01\\x00')\n"
        "files, ends, endblock, main = [], {}, len(d), None\n"
        "i = 8 if five else 7\n"
        "while i < len(d):\n"
        "    if five:\n"
        "        size, body = num(i + 4); t, j = num(body); f, j = num(j)\n"
        "        if f & 1: _, j = num(j)\n"
        "        data = num(j)[0] if f & 2 else 0\n"
        "        hend, kind, last = body + size, t == 2, t == 5\n"
        "        if t == 1: main = i\n"
        "    else:\n"
        "        t, f, hs = struct.unpack_from('<BHH', d, i + 2)\n"
        "        data = 0\n"
        "        if t in (0x74, 0x7A):\n"
        "            data = struct.unpack_from('<I', d, i + 7)[0]\n"
        "            if f & 0x100: data |= struct.unpack_from('<I', d, i + 32)[0] << 32\n"
        "        elif f & 0x8000: data = struct.unpack_from('<I', d, i + 7)[0]\n"
        "        hend, kind, last = i + hs, t == 0x74, t == 0x7B\n"
        "    if last: endblock = i; break\n"
        "    if kind: files.append(i); ends[i] = (hend, hend + data)\n"
        "    i = hend + data\n"
        "at = {'first': files[0], 'middle': files[len(files) // 2], 'last': files[-1]}[which]\n"
        "start, stop = ends[at]\n"
        "if mode == 'split':\n"
        "    open(path, 'wb').write(d[:stop]); sys.exit(0)\n"
        "value = {'past': len(d) + 1, 'end': len(d), 'endblock': endblock}.get(mode)\n"
        "value = 0xFFFFFFFF if value is None else value - start\n"
        "if five:\n"
        "    size, body = num(main + 4); t, j = num(body); f, j = num(j)\n"
        "    if f & 1:\n"
        "        e, j = num(j)\n"
        "        p = body + size - e\n"
        "        while p < body + size:\n"
        "            rsize, q = num(p)\n"
        "            if d[q] == 1: d[q] = 0x7F\n"
        "            p = q + rsize\n"
        "        struct.pack_into('<I', d, main, zlib.crc32(d[main + 4:body + size]))\n"
        "    size, body = num(at + 4)\n"
        "    t, j = num(body); f, j = num(j)\n"
        "    fields = enc(t) + enc(f | 2)\n"
        "    if f & 1: e, k = num(j); fields += d[j:k]; j = k\n"
        "    width = 1\n"
        "    if f & 2: k = num(j)[1]; width = k - j; j = k\n"
        "    fields += enc(value, width) + d[j:start]\n"
        "    header = enc(len(fields), body - at - 4) + fields\n"
        "    d[at:start] = struct.pack('<I', zlib.crc32(header)) + header\n"
        "else:\n"
        "    t, f, hs = struct.unpack_from('<BHH', d, at + 2)\n"
        "    struct.pack_into('<I', d, at + 7, value & 0xFFFFFFFF)\n"
        "    if f & 0x100: struct.pack_into('<I', d, at + 32, value >> 32)\n"
        "    struct.pack_into('<H', d, at, zlib.crc32(d[at + 2:at + hs]) & 0xFFFF)\n"
        "open(path, 'wb').write(d)\n";
    ASSERT_EQ(cvtest::run({"python3", "-c", script, path, which, mode}).status, 0)
        << path << " " << which << " " << mode;
}

// An entry whose data runs past the end of its volume, in format 4 or 5, in a single archive or
// in a set (its last volume, or a middle one), in the first, a middle or the last file header of
// the volume: the library steps over the data and says "end of archive" with the entries after
// it gone; the archive was cut (405): the load says so, the extraction fails, and so does a walk
// in one pass without a listing. The largest packed sizes the format allows still read as unrar
// reads them: data that runs to the end-of-archive block, or in format 4 (which needs none) to
// the volume's end; and a middle volume that ends right after the part of an entry that goes on
// in the next one. Format 5 data that runs to the volume's end leaves it without its
// end-of-archive block: cut too.
// Run once for format 4, once for format 5.
class RarLibraryPastTheEnd : public RarLibrary, public ::testing::WithParamInterface<int> {};

TEST_P(RarLibraryPastTheEnd, AnEntryWhoseDataRunsPastItsVolumesEndIsCut) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_MADE_RAR_FIXTURES();
    REQUIRE_PEER("unrar");
    REQUIRE_PEER("python3");
    auto part = [](int n) {
        return std::string("set.part") + (n < 10 ? "0" : "") + std::to_string(n) + ".rar";
    };
    int last = 1;
    while (cvtest::fileExists(made("vol/" + part(last + 1)))) ++last;
    ASSERT_GE(last, 3);
    std::vector<std::string> madeSet, sharedSet;
    for (int n = 1; n <= last; ++n) madeSet.push_back(made("vol/" + part(n)));
    for (int n = 1; n <= 4; ++n)
        sharedSet.push_back(rarFixture("rar_multivolume.part000" + std::to_string(n) + ".rar"));
    const std::string shared4 = "rar_compress_normal.rar";
    const std::string shared5 = "rar5_multiple_files.rar";
    struct Archive {
        std::vector<std::string> files;  // copied into a folder of the case's own
        std::string edited;              // the volume whose header is changed
        std::string opened;
        int format;
        bool extract;  // small enough to extract (the shared set holds 240 MB)
    };
    const Archive format4{{rarFixture(shared4)}, shared4, shared4, 4, true};
    const Archive set4Last{sharedSet, "rar_multivolume.part0004.rar",
                           "rar_multivolume.part0001.rar", 4, false};
    const Archive set4Middle{sharedSet, "rar_multivolume.part0002.rar",
                             "rar_multivolume.part0001.rar", 4, false};
    const Archive format5{{made("normal.rar")}, "normal.rar", "normal.rar", 5, true};
    const Archive shared5Archive{{rarFixture(shared5)}, shared5, shared5, 5, true};
    const Archive set5Last{madeSet, part(last), part(1), 5, true};
    const Archive set5Middle{madeSet, part(last / 2), part(1), 5, true};
    struct Case {
        const char* what;
        const Archive* archive;
        const char* which;
        const char* mode;
        bool reads;  // else cut
    };
    const Case cases[] = {
        {"format 4", &format4, "first", "huge", false},
        {"format 4", &format4, "middle", "past", false},
        {"format 4", &format4, "last", "past", false},
        {"format 4", &format4, "last", "end", true},
        {"format 4", &format4, "middle", "endblock", true},
        {"format 4 set, last volume", &set4Last, "first", "past", false},
        {"format 4 set, last volume", &set4Last, "middle", "huge", false},
        {"format 4 set, last volume", &set4Last, "last", "past", false},
        {"format 4 set, last volume", &set4Last, "middle", "end", true},
        {"format 4 set, middle volume", &set4Middle, "first", "past", false},
        {"format 4 set, middle volume", &set4Middle, "first", "split", true},
        {"format 5", &format5, "first", "huge", false},
        {"format 5", &format5, "middle", "past", false},
        {"format 5", &format5, "last", "past", false},
        {"format 5", &format5, "middle", "end", false},
        {"format 5", &format5, "middle", "endblock", true},
        {"format 5 shared", &shared5Archive, "first", "past", false},
        {"format 5 shared", &shared5Archive, "last", "endblock", true},
        {"format 5 set, last volume", &set5Last, "first", "past", false},
        {"format 5 set, last volume", &set5Last, "middle", "huge", false},
        {"format 5 set, last volume", &set5Last, "last", "past", false},
        {"format 5 set, last volume", &set5Last, "first", "endblock", true},
        {"format 5 set, middle volume", &set5Middle, "first", "past", false},
        {"format 5 set, middle volume", &set5Middle, "first", "split", true},
    };
    int copies = 0;
    for (const Case& c : cases) {
        const Archive& a = *c.archive;
        if (a.format != GetParam()) continue;
        SCOPED_TRACE(std::string(c.what) + ", " + c.which + " header, " + c.mode);
        const std::string folder = tmp.file("past" + std::to_string(++copies));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        for (const std::string& file : a.files)
            cvtest::runShell("cp " + rarQuote(file) + " " + rarQuote(folder));
        setRarPackSize(folder + "/" + a.edited, c.which, c.mode);
        const std::string opened = folder + "/" + a.opened;
        fresh();
        u32 loaded = 0;
        u32 extracted = 0;
        std::string names;
        const std::string out = folder + "/out";
        try {
            ZtPtr<RarExtractArchive> reader = open(opened);
            loaded = reader->getLoadResult();
            for (ZtArchiveItem* item : cvtest::rarEntries(reader.get()))
                names += cvtest::rarFullName(item) + "\n";
            if (a.extract) {
                extracted = cvtest::errorCode(
                    [&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
            }
        } catch (const ZtException& e) {
            loaded = extracted = e.code;
        }
        // In one pass without a listing.
        u32 walked = 0;
        const std::string walkedOut = folder + "/out one pass";
        if (a.extract) {
            fresh();
            walked = cvtest::errorCode([&] {
                ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_RAR);
                options->setFlags(ZT_AOPT_STREAM);
                ZtPtr<RarExtractArchive> walker = RarExtractArchive::create();
                walker->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
                ZtPtr<ZtStream> file =
                    FileStream::create(cvtest::rarWide(opened).c_str(), ZT_ACCESS_READ, 1,
                                       ZT_OPEN_EXISTING, nullptr, nullptr, 0);
                walker->initializeStream(file.get());
                cvtest::rarExtractAll(walker.get(), context.get(), walkedOut);
            });
        }
        if (!c.reads) {
            EXPECT_EQ(loaded, u32{ZT_E_TRUNCATED});
            if (a.extract) {
                EXPECT_EQ(extracted, u32{ZT_E_TRUNCATED});
                EXPECT_EQ(walked, u32{ZT_E_TRUNCATED});
            }
            continue;
        }
        EXPECT_EQ(loaded, 0u);
        // The names unrar lists, in its order (an entry across volumes once).
        const cvtest::RunResult listed = cvtest::runShell("unrar lb -v -p- " + rarQuote(opened));
        std::string unique, previous;
        for (size_t at = 0; at < listed.out.size();) {
            size_t end = listed.out.find('\n', at);
            if (end == std::string::npos) end = listed.out.size();
            const std::string line = listed.out.substr(at, end - at);
            if (line != previous) unique += line + "\n";
            previous = line;
            at = end + 1;
        }
        EXPECT_EQ(names, unique);
        if (!a.extract) continue;
        const std::string theirs = unrarExtract(opened, "unrar" + std::to_string(copies));
        EXPECT_EQ(extracted, 0u);
        EXPECT_EQ(walked, 0u);
        EXPECT_EQ(cvtest::compareTrees(theirs, out, cvtest::kTreeBytes), "");
        EXPECT_EQ(cvtest::compareTrees(theirs, walkedOut, cvtest::kTreeBytes), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RarLibraryPastTheEnd, ::testing::Values(4, 5));

// ---- Headers the library cannot read ------------------------------------------------------------

// A format 5 file of a main header whose extra area holds the given record (hex), and the end
// block, as python3 writes it; `later`: that header follows a plain main header.
void writeRar5WithMainRecord(const std::string& path, const std::string& record, bool later) {
    const char* script =
        "import struct, sys, zlib\n"
        "def num(n):\n"
        "    out = bytearray()\n"
        "    while True:\n"
        "        b, n = n & 0x7F, n >> 7\n"
        "        out.append(b | (0x80 if n else 0))\n"
        "        if not n: return bytes(out)\n"
        "def block(fields):\n"
        "    h = num(len(fields)) + fields\n"
        "    return struct.pack('<I', zlib.crc32(h)) + h\n"
        "extra = bytes.fromhex(sys.argv[2])\n"
        "main = block(num(1) + num(5) + num(len(extra)) + num(0) + extra)\n"
        "end = block(num(5) + num(0) + num(0))\n"
        "first = block(num(1) + num(0) + num(0)) if sys.argv[3] == 'later' else b''\n"
        "open(sys.argv[1], 'wb').write(b'Rar!\\x1a\\x07\\x01\\x00' + first + main + end)\n";
    ASSERT_EQ(
        cvtest::run({"python3", "-c", script, path, record, later ? "later" : "first"}).status, 0);
}

// The library crashes on a main header whose metadata record (type 2) names the archive with a
// name of no length, wherever in the file that header stands: such a file, or a later volume of a
// set with one, is refused as a damaged archive (1226) before the library reads it, as is a name
// its record does not hold. A metadata record with a name is read as usual.
TEST_F(RarLibrary, AMainHeaderTheLibraryCannotReadIsRefusedBeforeItIsOpened) {
    REQUIRE_MADE_RAR_FIXTURES();
    REQUIRE_PEER("python3");
    // Record size, type 2, flags 1 (a name), the name's size and bytes.
    const std::string emptyName = "03020100";
    const std::string named =
        "0502010261"
        "62";
    struct Case {
        const char* what;
        std::string record;
        bool inSet;  // the file is the second volume of a set
        bool later;  // the header follows a plain main header
        u32 code;
    };
    const Case cases[] = {
        {"a name of no length", emptyName, false, false, ZT_E_RAR_ARCHIVE},
        {"its length missing", "020201", false, false, ZT_E_RAR_ARCHIVE},
        {"longer than its record", "0402010561", false, false, ZT_E_RAR_ARCHIVE},
        {"in a later main header", emptyName, false, true, ZT_E_RAR_ARCHIVE},
        {"in a later volume", emptyName, true, false, ZT_E_RAR_ARCHIVE},
        {"a name", named, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = tmp.file(c.what);
        cvtest::runShell("mkdir -p " + rarQuote(folder) + " && cp " + rarQuote(made("vol")) +
                         "/* " + rarQuote(folder));
        const std::string crafted = folder + (c.inSet ? "/set.part02.rar" : "/one.rar");
        writeRar5WithMainRecord(crafted, c.record, c.later);
        fresh();
        const u32 code =
            cvtest::errorCode([&] { open(c.inSet ? folder + "/set.part01.rar" : crafted); });
        EXPECT_EQ(code, c.code);
    }
}

// ---- Archives the library crashes on ------------------------------------------------------------

// Gives the metadata record (type 2, the archive's name and time, `rar -ams`) of the format 5 main
// header of `path` a name of no length, which the UnRAR library 6.2.6 reads through a null pointer,
// and fixes the header's CRC-32. With `passphrase`, the headers are encrypted (`rar -hp`): the main
// header is decrypted (AES-256-CBC, its key PBKDF2-HMAC-SHA256 of the passphrase and the
// encryption header's salt), changed and encrypted again with its own IV.
void zeroMetadataName(const std::string& path, const std::string& passphrase = std::string()) {
    const char* script =
        "import struct, sys, zlib, hashlib\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "d = bytearray(open(sys.argv[1], 'rb').read())\n"
        "def num(b, i):\n"
        "    v = s = 0\n"
        "    while True:\n"
        "        x = b[i]; v |= (x & 0x7F) << s; i += 1; s += 7\n"
        "        if not x & 0x80: return v, i\n"
        "def patch(b, at):\n"
        "    size, body = num(b, at + 4); t, j = num(b, body); f, j = num(b, j)\n"
        "    assert t == 1, t\n"
        "    extra, j = num(b, j) if f & 1 else (0, j)\n"
        "    p = body + size - extra\n"
        "    while p < body + size:\n"
        "        rs, q = num(b, p); nxt = q + rs; rt, q = num(b, q)\n"
        "        if rt == 2:\n"
        "            rf, q = num(b, q)\n"
        "            assert rf & 1 and b[q] < 0x80\n"
        "            b[q] = 0\n"
        "            struct.pack_into('<I', b, at, zlib.crc32(bytes(b[at + 4:body + size])))\n"
        "            return\n"
        "        p = nxt\n"
        "    raise SystemExit('no metadata record')\n"
        "size, body = num(d, 12); t, j = num(d, body)\n"
        "if t == 4:\n"
        "    f, j = num(d, j)\n"
        "    if f & 1: _, j = num(d, j)\n"
        "    ver, j = num(d, j); ef, j = num(d, j); count = d[j]; salt = bytes(d[j + 1:j + 17])\n"
        "    key = hashlib.pbkdf2_hmac('sha256', sys.argv[2].encode(), salt, 1 << count, 32)\n"
        "    at = body + size; iv = bytes(d[at:at + 16]); at += 16\n"
        "    aes = lambda: Cipher(algorithms.AES(key), modes.CBC(iv))\n"
        "    first = aes().decryptor().update(bytes(d[at:at + 16]))\n"
        "    hsize, hbody = num(first, 4); length = (hbody + hsize + 15) // 16 * 16\n"
        "    plain = bytearray(aes().decryptor().update(bytes(d[at:at + length])))\n"
        "    patch(plain, 0)\n"
        "    d[at:at + length] = aes().encryptor().update(bytes(plain))\n"
        "else:\n"
        "    patch(d, 8)\n"
        "open(sys.argv[1], 'wb').write(d)\n";
    const cvtest::RunResult patched = cvtest::run({"python3", "-c", script, path, passphrase});
    ASSERT_EQ(patched.status, 0) << patched.err;
}

// A RAR 5 archive of three volumes (set.part1.rar to set.part3.rar) in `folder`, with the archive's
// name and time in every main header, its first file spanning all three.
void makeThreeVolumes(const std::string& folder) {
    ASSERT_EQ(cvtest::runShell("mkdir -p " + rarQuote(folder) + "/in && cd " + rarQuote(folder) +
                               "/in && head -c 50000 /dev/urandom > big.bin && echo tail > "
                               "tail.txt && rar a -ams -v20k -m0 -idq ../set.rar big.bin tail.txt "
                               ">/dev/null && ls ../set.part3.rar")
                  .status,
              0);
}

// makeThreeVolumes, with the second volume moved into `folder`/elsewhere.
void makeThreeVolumesOneElsewhere(const std::string& folder) {
    makeThreeVolumes(folder);
    cvtest::runShell("mkdir -p " + rarQuote(folder + "/elsewhere") + " && mv " +
                     rarQuote(folder + "/set.part2.rar") + " " + rarQuote(folder + "/elsewhere"));
}

// The UnRAR library reads through a null pointer on a main header whose metadata record has a name
// of no length. The library runs in a process of its own: on every road the header reaches it
// (encrypted headers once the passphrase is right; a volume the split listener finds in another
// folder; a volume beside the first after one found elsewhere; a set named vol1.rar, vol2.rar,
// which the library follows by itself), the job fails with 1226, this process lives on, and the
// next job in it reads a good archive whole.
TEST_F(RarLibrary, AnArchiveTheLibraryCrashesOnFailsItsJobAndTheNextJobRuns) {
    REQUIRE_MADE_RAR_FIXTURES();
    REQUIRE_PEER("python3");
    struct Road {
        const char* what;
        std::function<std::string(const std::string&)> make;  // the file to open, in a folder
        std::string elsewhere;  // the split listener's answer (a folder), or none
        bool passphrase;
    };
    const std::vector<Road> roads = {
        {"encrypted headers",
         [](const std::string& folder) {
             cvtest::runShell("mkdir -p " + rarQuote(folder) + " && cd " + rarQuote(folder) +
                              " && echo secret > a.txt && rar a -ams -hp" + kPassphrase +
                              " -idq enc.rar a.txt >/dev/null");
             zeroMetadataName(folder + "/enc.rar", kPassphrase);
             return folder + "/enc.rar";
         },
         "", true},
        {"a volume found in another folder",
         [](const std::string& folder) {
             makeThreeVolumesOneElsewhere(folder);
             zeroMetadataName(folder + "/elsewhere/set.part2.rar");
             return folder + "/set.part1.rar";
         },
         "elsewhere", false},
        {"a volume beside the first after one found elsewhere",
         [](const std::string& folder) {
             makeThreeVolumesOneElsewhere(folder);
             zeroMetadataName(folder + "/set.part3.rar");
             return folder + "/set.part1.rar";
         },
         "elsewhere", false},
        {"a set named vol1.rar, vol2.rar",
         [](const std::string& folder) {
             makeThreeVolumes(folder);
             cvtest::runShell("cd " + rarQuote(folder) +
                              " && mv set.part1.rar vol1.rar && mv set.part2.rar vol2.rar && mv "
                              "set.part3.rar vol3.rar");
             zeroMetadataName(folder + "/vol2.rar");
             return folder + "/vol1.rar";
         },
         "", false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        const std::string folder = tmp.file(road.what);
        const std::string archive = road.make(folder);
        fresh();
        passwords->script = {{kPassphrase}};
        if (road.passphrase) context->setPasswordListener(passwords.get());
        ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
        split->need = [&](u32, u32, ZtString& where) {
            where = cvtest::rarWide(folder + "/" + road.elsewhere);
            return road.elsewhere.empty() ? 1u : 0u;
        };
        context->setSplitListener(split.get());
        const u32 code = cvtest::errorCode([&] {
            ZtPtr<RarExtractArchive> reader = open(archive);
            cvtest::rarExtractAll(reader.get(), context.get(), folder + "/out");
        });
        EXPECT_EQ(code, u32{ZT_E_RAR_ARCHIVE});
        EXPECT_EQ(g_RarContextMap.size(), 0u);

        // The next job of this process.
        fresh();
        const std::string out = folder + "/next";
        ZtPtr<RarExtractArchive> reader = open(made("normal.rar"));
        cvtest::rarExtractAll(reader.get(), context.get(), out);
        EXPECT_EQ(cvtest::compareTrees(made("src"), out, cvtest::kTreeBytes), "");
    }
}

// The library's process ended while an archive was extracted (killed), or stopped answering
// (stopped, with a short silence limit): the job fails with 1226 in words that say the reader
// stopped and name the archive, the items extracted before stay whole and no item is left half
// made, and the next job of the process runs.
TEST_F(RarLibrary, AHelperThatDiesOrStopsAnsweringFailsTheJobCleanly) {
    REQUIRE_MADE_RAR_FIXTURES();
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal);
        auto backend = std::make_shared<RarHelperBackend>(std::string(), 2000);
        fresh();
        ZtPtr<RarExtractArchive> reader =
            cvtest::rarReaderOf(made("normal.rar"), session.get(), backend);
        reader->loadDirectory(context.get());
        // After the first item extracted.
        int ended = 0;
        listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) {
            if (kind == "E" && phase == ZT_PROGRESS_EXTRACT_ITEM && ended++ == 0)
                ::kill(backend->lastHelper(), signal);
            return 0u;
        };
        const std::string out = tmp.file("out" + std::to_string(signal));
        const RarFailure failure =
            failureOf([&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
        listener->answerWith = nullptr;
        EXPECT_EQ(failure.code, u32{ZT_E_RAR_ARCHIVE});
        EXPECT_EQ(failure.words, "the RAR reader stopped while it read " + made("normal.rar"));
        // run.sh, the first item, came whole. The helper goes on ahead of the reader with the
        // small entries after it, up to long.txt, which it reads only when asked: those it had
        // checked and sent before it ended may have come too, whole; nothing from long.txt on.
        EXPECT_EQ(cvtest::readFile(out + "/run.sh"), "#!/bin/sh\necho run\n");
        const std::string files =
            cvtest::runShell("cd " + rarQuote(out) + " && find . -type f").out;
        for (size_t at = 0, end; (end = files.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string file = files.substr(at + 2, end - at - 2);
            EXPECT_EQ(cvtest::readFile(out + "/" + file), cvtest::readFile(made("src/" + file)))
                << file;
        }
        EXPECT_EQ(files.find("long.txt"), std::string::npos) << files;
        EXPECT_EQ(files.find("random.bin"), std::string::npos) << files;
        EXPECT_EQ(g_RarContextMap.size(), 0u);

        fresh();
        const std::string next = tmp.file("next" + std::to_string(signal));
        ZtPtr<RarExtractArchive> again = open(made("normal.rar"));
        cvtest::rarExtractAll(again.get(), context.get(), next);
        EXPECT_EQ(cvtest::compareTrees(made("src"), next, cvtest::kTreeBytes), "");
    }
}

// The library's process ended while it read a later volume of a set: the job fails with 1226 in
// words that name the volume the library went on to last, not the set's first. The second volume
// is in another folder, the third in a third one: the split listener is asked for each, and ends
// the helper when it is asked for the third, after the library had gone on to the second.
TEST_F(RarLibrary, AHelperThatEndsInALaterVolumeNamesThatVolume) {
    REQUIRE_PEER("rar");
    const std::string folder = tmp.file("set");
    makeThreeVolumesOneElsewhere(folder);
    ASSERT_EQ(
        cvtest::runShell("mkdir " + rarQuote(folder + "/third") + " && mv " +
                         rarQuote(folder + "/set.part3.rar") + " " + rarQuote(folder + "/third"))
            .status,
        0);
    auto backend = std::make_shared<RarHelperBackend>();
    fresh();
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    bool ended = false;
    split->need = [&](u32 volume, u32, ZtString& where) {
        if (volume == 2 && !ended) {
            ended = ::kill(backend->lastHelper(), SIGKILL) == 0;
            where = cvtest::rarWide(folder + "/third");
        } else {
            where = cvtest::rarWide(folder + "/elsewhere");
        }
        return 0u;
    };
    context->setSplitListener(split.get());
    const RarFailure failure = failureOf([&] {
        ZtPtr<RarExtractArchive> reader =
            cvtest::rarReaderOf(folder + "/set.part1.rar", session.get(), backend);
        reader->loadDirectory(context.get());
        cvtest::rarExtractAll(reader.get(), context.get(), folder + "/out");
    });
    EXPECT_TRUE(ended) << ::testing::PrintToString(split->lines);
    EXPECT_EQ(failure.code, u32{ZT_E_RAR_ARCHIVE});
    EXPECT_EQ(failure.words,
              "the RAR reader stopped while it read " + folder + "/elsewhere/set.part2.rar");
    EXPECT_EQ(g_RarContextMap.size(), 0u);
}

// A Cancel reaches the helper wherever the reader waits for it: while the library decodes a large
// entry (300 MB of zeros, a small archive), and while the helper is stopped (SIGSTOP, sent the
// first time the reader asks whether the job goes on while it waits) and says nothing. The Cancel
// is pressed as the reader asks (for the stopped helper, once it is seen stopped); the job ends as
// cancelled (4) within two seconds of it, with the helper killed and reaped (no process and no
// zombie left under its number). The silence limit is far longer than the wait for the Cancel.
TEST_F(RarLibrary, ACancelEndsTheHelperWhileItDecodesOrIsStopped) {
    REQUIRE_PEER("rar");
    using Clock = std::chrono::steady_clock;
    const std::string folder = tmp.file("big");
    ASSERT_EQ(
        cvtest::runShell("mkdir -p " + rarQuote(folder) + " && cd " + rarQuote(folder) +
                         " && head -c 300000000 /dev/zero | rar a -sibig.bin -m1 -idq big.rar "
                         ">/dev/null && ls big.rar")
            .status,
        0);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "decoding");
        auto backend = std::make_shared<RarHelperBackend>(std::string(), 30 * 1000);
        fresh();
        ZtPtr<RarExtractArchive> reader =
            cvtest::rarReaderOf(folder + "/big.rar", session.get(), backend);
        reader->loadDirectory(context.get());
        int helper = -1;
        bool pressed = false;
        Clock::time_point pressedAt;
        listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) {
            if (pressed) return u32{ZT_ANSWER_CANCEL};
            // Asked while the reader waits for the helper.
            if (phase != ZT_PROGRESS_EXTRACT_ITEM || kind != "P") return 0u;
            if (helper < 0) {
                helper = backend->lastHelper();
                if (stop) ::kill(helper, SIGSTOP);
            }
            if (stop && rarProcessState(helper) != 'T') return 0u;
            pressed = true;
            pressedAt = Clock::now();
            return u32{ZT_ANSWER_CANCEL};
        };
        const std::string out = tmp.file(stop ? "out stopped" : "out decoding");
        const u32 code =
            cvtest::errorCode([&] { cvtest::rarExtractAll(reader.get(), context.get(), out); });
        const Clock::duration took = Clock::now() - pressedAt;
        listener->answerWith = nullptr;
        ASSERT_TRUE(pressed) << "the reader never asked while it waited; ended with " << code;
        EXPECT_EQ(code, u32{ZT_E_CANCEL});
        EXPECT_LT(took, std::chrono::seconds(2));
        const bool gone = ::kill(helper, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "helper " << helper << " state " << rarProcessState(helper);
        EXPECT_FALSE(cvtest::fileExists(out + "/big.bin"));
        EXPECT_EQ(g_RarContextMap.size(), 0u);
    }
}

// Entries of one path (rar keeps them when files of two folders are added without their
// folders): two files, a file then a link, a link then a file. In one pass and item by item each
// entry is extracted with its data, the later one under a name of its own, as the tree names any
// entry met twice; no entry's data is missing from a job that succeeds, and nothing is written
// through the link.
TEST_F(RarLibrary, EntriesOfOnePathAreEachExtracted) {
    REQUIRE_PEER("rar");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p " + rarQuote(src) + "/a " + rarQuote(src) + "/b && cd " +
                               rarQuote(src) +
                               " && printf 'first\\n' > a/x.txt && printf 'second\\n' > "
                               "b/x.txt && ln -s target a/l && printf 'file\\n' > b/l")
                  .status,
              0);
    struct Case {
        const char* what;
        const char* added;                  // in this order
        std::vector<std::string> expected;  // each entry extracted: name, kind, content
    };
    const Case cases[] = {
        {"two files", "a/x.txt b/x.txt", {"x(1).txt file second\n", "x.txt file first\n"}},
        {"a file then a link", "b/l a/l", {"l file file\n", "l(1) link target"}},
        {"a link then a file", "a/l b/l", {"l link target", "l(1) file file\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = tmp.file(std::string(c.what) + ".rar");
        ASSERT_EQ(cvtest::runShell("cd " + rarQuote(src) + " && rar a -ep -ol -idq " +
                                   rarQuote(archive) + " " + c.added + " >/dev/null")
                      .status,
                  0);
        ZtPtr<RarExtractArchive> reader = open(archive);
        for (const bool each : {false, true}) {
            SCOPED_TRACE(each ? "each" : "one pass");
            const std::string out = tmp.file(std::string(c.what) + (each ? ".each" : ".pass"));
            listener->lines.clear();
            const u32 code = cvtest::errorCode([&] {
                if (each) {
                    cvtest::rarExtractEach(reader.get(), context.get(), out);
                } else {
                    cvtest::rarExtractAll(reader.get(), context.get(), out);
                }
            });
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(failedItems(), "");
            std::vector<std::string> found;
            const std::string names = cvtest::runShell("ls -A " + rarQuote(out)).out;
            for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos;
                 at = end + 1) {
                const std::string name = names.substr(at, end - at);
                const std::string path = out + "/" + name;
                struct stat st {};
                ASSERT_EQ(::lstat(path.c_str(), &st), 0) << name;
                if (S_ISLNK(st.st_mode)) {
                    char target[256] = {};
                    ::readlink(path.c_str(), target, sizeof target - 1);
                    found.push_back(name + " link " + target);
                } else {
                    found.push_back(name + " file " + cvtest::readFile(path));
                }
            }
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, c.expected);
        }
    }
}

// Damage in the main header of an archive that is not encrypted (its type byte, a byte of its
// flags) is damage, never a wrong passphrase (6): no passphrase was asked for.
TEST_F(RarLibrary, DamageInAPlainArchivesMainHeaderIsNoWrongPassphrase) {
    REQUIRE_MADE_RAR_FIXTURES();
    // The main header of normal.rar starts after the 8 signature bytes: its CRC-32, a size of one
    // byte, then its type and flags.
    for (const long at : {13L, 14L, 15L}) {
        SCOPED_TRACE(at);
        const std::string copy = tmp.file("damaged" + std::to_string(at) + ".rar");
        cvtest::runShell("cp " + rarQuote(made("normal.rar")) + " " + rarQuote(copy));
        std::string bytes = cvtest::readFile(copy);
        bytes[static_cast<size_t>(at)] = static_cast<char>(bytes[static_cast<size_t>(at)] ^ 0x5A);
        cvtest::writeFile(copy, bytes);
        fresh();
        context->setPasswordListener(passwords.get());
        const u32 code = cvtest::errorCode([&] {
            ZtPtr<RarExtractArchive> reader = open(copy);
            if (reader->getLoadResult()) throw ZtException(reader->getLoadResult());
            cvtest::rarExtractAll(reader.get(), context.get(), tmp.file("out"));
        });
        EXPECT_NE(code, u32{ZT_E_PASSWORD_WRONG});
        EXPECT_NE(code, 0u);
        EXPECT_TRUE(passwords->calls.empty());
    }
}

// ---- Hostile entries ----------------------------------------------------------------------------

class RarLibraryHostile : public RarLibrary, public ::testing::WithParamInterface<bool> {
protected:
    void extract(const std::string& archive) {
        listener->prefix = area.target() + "/";
        ZtPtr<RarExtractArchive> reader = open(archive);
        EXPECT_EQ(area.run([&] {
            if (GetParam()) {
                cvtest::rarExtractEach(reader.get(), context.get(), area.target());
            } else {
                cvtest::rarExtractAll(reader.get(), context.get(), area.target());
            }
        }),
                  "");
        EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
    }
    cvtest::HostileArea area;
};

TEST_P(RarLibraryHostile, NamesLinksAndModesStayInsideTheTarget) {
    REQUIRE_MADE_RAR_FIXTURES();
    extract(made("hostile.rar"));
    const std::string target = area.target();
    for (const char* name : {"absolute", "dir/climbing"})
        EXPECT_EQ(cvtest::rarResultOf(*listener, name), "312") << name;
    EXPECT_EQ(cvtest::readFile(target + "/dir/plain.txt"), "inside\n");
    struct stat st {};
    ASSERT_EQ(::lstat((target + "/setid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(cvtest::readFile(target + "/setid"), "kept\n");

    cvtest::runShell("rm -rf " + rarQuote(target) + "/*");
    extract(made("names.rar"));
    EXPECT_EQ(cvtest::readFile(target + "/escape.txt"), "climbed\n");
    EXPECT_EQ(cvtest::readFile(target + "/abs.txt"), "absolute\n");
}

INSTANTIATE_TEST_SUITE_P(OnePassAndEach, RarLibraryHostile, ::testing::Bool());

}  // namespace
