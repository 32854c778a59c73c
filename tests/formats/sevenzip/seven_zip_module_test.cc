// The 7-Zip module as loaded and checked: the real module's interface type, version and the class
// ids of the four handlers the reader uses, from the module's own format enumeration; stub modules
// (built here with the C compiler) that lack an export or name an unknown interface type are
// refused with 103; and a stub of each interface type that answers with method tables of its own
// layout is driven through both layouts, our objects' tables included. Also the bridge's answers
// to bad arguments, callbacks that throw (the exception comes back with its code after the module
// returns, never through it), a cancel during a pass, and a pass decoded by the module's worker
// threads.
#include "formats/sevenzip/seven_zip_module.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_archive_type.h"
#include "api/zt_delay_archive.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "formats/sevenzip/seven_zip_bridge.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "fs/file_stream.h"
#include "streams/filtered_stream.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace seven_zip_module_test {
namespace {

std::wstring wide(const std::string& s) { return ZtString(s.c_str(), ZT_ALL, 0).c_str(); }

SevenZipGuid handler(u8 id) {
    return {0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, id, 0, 0}};
}

// The module hands names as UTF-16 units in wide characters, and archives keep the bytes of names
// that were not UTF-8 as U+EF80..U+EFFF: copied, the pairs are one character (half of one alone
// U+FFFD) and the bytes come back as the file-system form's U+DC80..U+DCFF.
TEST(SevenZipText, PairsJoinAndKeptBytesComeBack) {
    const SevenZipModule module{};  // no string length of its own: the text's NUL ends it
    struct Case {
        std::wstring module;
        std::wstring copied;
    } cases[] = {
        {L"\xD83D\xDE00.txt", L"\U0001F600.txt"},
        {L"\xD835\xDC9C", L"\U0001D49C"},
        {L"\xDBFF\xDFFF", L"\U0010FFFF"},
        {L"a\xD800"
         L"b",
         L"a\xFFFD"
         L"b"},
        {L"a\xDC00"
         L"b",
         L"a\xFFFD"
         L"b"},
        {L"end\xD83D", L"end\xFFFD"},
        {L"\xDE00\xD83D", L"\xFFFD\xFFFD"},
        {L"caf\xEFE9", L"caf\xDCE9"},
        {L"\xEF7F\xEF80\xEFFF\xF000", L"\xEF7F\xDC80\xDCFF\xF000"},
    };
    for (const Case& c : cases) {
        wchar_t out[16];
        ztSevenZipCopyText(module, c.module.c_str(), out, 16);
        EXPECT_EQ(std::wstring(out), c.copied) << ZtString(c.copied.c_str()).toUtf8();
    }
    // The escaped byte reaches the disk as itself.
    wchar_t out[16];
    ztSevenZipCopyText(module, L"caf\xEFE9", out, 16);
    EXPECT_EQ(ZtString(out).toFileSystem(), "caf\xE9");
    // The room bounds the characters copied, a pair counting as one.
    ztSevenZipCopyText(module, L"\xD83D\xDE00\xD83D\xDE00", out, 2);
    EXPECT_EQ(std::wstring(out), L"\U0001F600");
}

TEST(SevenZipModule, TheRealModuleReportsItsInterfaceTypeVersionAndHandlers) {
    REQUIRE_PEER("7zz");  // the module comes with the same tools (p7zip-full)
    if (!cvtest::fileExists(SevenZipModule::path())) {
        if (cvtest::underCi())
            FAIL() << "7-Zip module missing under CI: " << SevenZipModule::path();
        GTEST_SKIP() << "7-Zip module missing: " << SevenZipModule::path();
    }
    const SevenZipModule* module = SevenZipModule::get();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->interfaceType() == 0 || module->interfaceType() == 1);
    EXPECT_EQ(module->baseSlots(), module->interfaceType() == 1 ? 5u : 3u);
    EXPECT_GE(module->version() >> 16, 9u) << std::hex << module->version();
    std::printf("7-Zip module %s: interface type %u, version %u.%u\n",
                SevenZipModule::path().c_str(), module->interfaceType(), module->version() >> 16,
                module->version() & 0xFFFF);

    std::map<std::wstring, SevenZipGuid> byName;
    for (const SevenZipModule::Format& format : module->formats())
        byName[format.name] = format.classId;
    const std::pair<const wchar_t*, u8> expected[] = {
        {L"7z", 0x07}, {L"HFS", 0xE3}, {L"Iso", 0xE7}, {L"Udf", 0xE0}};
    for (const auto& [name, id] : expected) {
        ASSERT_TRUE(byName.count(name)) << ZtString(name).toUtf8();
        EXPECT_TRUE(byName[name] == handler(id)) << ZtString(name).toUtf8();
    }
}

// ---- Stub modules -------------------------------------------------------------------------------

// A module of our own in C: its archive handler takes files that begin with "STUB" and lists one
// item, "stub.txt", whose data is "hello". STUB_TYPE is the interface type it reports; NO_CREATE
// and NO_PROP leave out an export. NO_PATH leaves out the item's path property, as the 7z handler
// does for a path of 16 384 characters or more; RAW_PATH=n gives the handler raw properties
// (IArchiveGetRawProps) whose path is n characters, "a" with a '/' after every 100.
const char* kStubSource = R"(
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
typedef int32_t HR;
typedef void (*Slot)(void);
typedef struct { uint16_t kind, r1, r2, r3; union { uint64_t u64; uint32_t u32; wchar_t* text; } v; } Value;
static unsigned base(void) { return STUB_TYPE == 1 ? 5 : 3; }
#ifndef NO_PROP
HR GetModuleProp(uint32_t id, Value* v) {
    memset(v, 0, sizeof *v);
    if (id == 0) { v->kind = 19; v->v.u32 = STUB_TYPE; }
    if (id == 1) { v->kind = 19; v->v.u32 = 0x10002; }
    return 0;
}
#endif
wchar_t* SysAllocString(const wchar_t* s) {
    size_t n = wcslen(s);
    uint32_t* p = malloc(4 + (n + 1) * sizeof(wchar_t));
    p[0] = (uint32_t)(n * sizeof(wchar_t));
    memcpy(p + 1, s, (n + 1) * sizeof(wchar_t));
    return (wchar_t*)(p + 1);
}
HR VariantClear(Value* v) {
    if (v->kind == 8 && v->v.text) free(((uint32_t*)v->v.text) - 1);
    memset(v, 0, sizeof *v);
    return 0;
}
typedef struct { Slot* table; int refs; void* stream; } Arc;
static uint32_t call_release(void* o) { return ((uint32_t (*)(void*))(*(Slot**)o)[2])(o); }
static uint32_t call_addref(void* o) { return ((uint32_t (*)(void*))(*(Slot**)o)[1])(o); }
#ifdef RAW_PATH
static uint32_t raw_ref(void* r) { (void)r; return 1; }
static HR raw_query(void* r, const void* iid, void** out) { (void)iid; *out = r; return 0; }
static HR raw_none(void* r) { (void)r; return 0x80004001; }
static uint16_t* raw_text;
static HR raw_prop(void* r, uint32_t i, uint32_t id, const void** data, uint32_t* size, uint32_t* type) {
    (void)r; (void)i;
    *data = 0; *size = 0; *type = 0;
    if (id != 3) return 0;
    if (!raw_text) {
        raw_text = malloc((RAW_PATH + 1) * 2);
        for (unsigned k = 0; k < RAW_PATH; ++k) raw_text[k] = k % 101 == 100 ? '/' : 'a';
        raw_text[RAW_PATH] = 0;
    }
    *data = raw_text; *size = (RAW_PATH + 1) * 2; *type = 0x51;
    return 0;
}
static Slot raw_table[16];
static struct { Slot* table; } raw_props = {raw_table};
#endif
static HR query(Arc* a, const unsigned char* iid, void** out) {
    if (iid[11] == 0x06 && iid[13] == 0x70) {  /* IArchiveGetRawProps */
#ifdef RAW_PATH
        *out = &raw_props;
        return 0;
#else
        *out = 0;
        return 0x80004002;
#endif
    }
    *out = a; a->refs++; return 0;
}
static uint32_t addref(Arc* a) { return ++a->refs; }
static uint32_t release(Arc* a) {
    if (--a->refs) return a->refs;
    if (a->stream) call_release(a->stream);
    free(a);
    return 0;
}
static void destructor(Arc* a) { (void)a; abort(); }
static HR open_(Arc* a, void* stream, const uint64_t* max, void* callback) {
    (void)max; (void)callback;
    Slot* t = *(Slot**)stream;
    char head[4]; uint32_t got = 0; uint64_t at = 1;
    ((HR (*)(void*, int64_t, uint32_t, uint64_t*))t[base() + 1])(stream, 0, 0, &at);
    if (at != 0) return 0x80004005;
    ((HR (*)(void*, void*, uint32_t, uint32_t*))t[base()])(stream, head, 4, &got);
    if (got != 4 || memcmp(head, "STUB", 4) != 0) return 1;
    call_addref(stream);
    a->stream = stream;
    return 0;
}
static HR close_(Arc* a) { (void)a; return 0; }
static HR count(Arc* a, uint32_t* n) { (void)a; *n = 1; return 0; }
static HR property(Arc* a, uint32_t i, uint32_t id, Value* v) {
    (void)a; (void)i;
    memset(v, 0, sizeof *v);
#ifndef NO_PATH
    if (id == 3) { v->kind = 8; v->v.text = SysAllocString(L"stub.txt"); }
#endif
    if (id == 7) { v->kind = 21; v->v.u64 = 5; }
    if (id == 19) { v->kind = 19; v->v.u32 = 0x3610A686; }
    return 0;
}
static HR extract(Arc* a, const uint32_t* indices, uint32_t n, int32_t test, void* callback) {
    (void)a; (void)indices; (void)n; (void)test;
    Slot* t = *(Slot**)callback;
    void* out = 0;
    HR r = ((HR (*)(void*, uint32_t, void**, int32_t))t[base() + 2])(callback, 0, &out, 0);
    if (r) return r;
    ((HR (*)(void*, int32_t))t[base() + 3])(callback, 0);
    if (out) {
        uint32_t written = 0;
        r = ((HR (*)(void*, const void*, uint32_t, uint32_t*))(*(Slot**)out)[base()])(out, "hello", 5, &written);
        call_release(out);
        if (r) return r;
        if (written != 5) return 0x80004005;
    }
    return ((HR (*)(void*, int32_t))t[base() + 4])(callback, 0);
}
static Slot table[16];
#ifndef NO_CREATE
HR CreateObject(const void* classId, const void* iid, void** out) {
    (void)classId; (void)iid;
    unsigned i = 0;
    table[i++] = (Slot)query; table[i++] = (Slot)addref; table[i++] = (Slot)release;
    if (STUB_TYPE == 1) { table[i++] = (Slot)destructor; table[i++] = (Slot)destructor; }
    table[i++] = (Slot)open_; table[i++] = (Slot)close_; table[i++] = (Slot)count;
    table[i++] = (Slot)property; table[i++] = (Slot)extract;
#ifdef RAW_PATH
    i = 0;
    raw_table[i++] = (Slot)raw_query; raw_table[i++] = (Slot)raw_ref; raw_table[i++] = (Slot)raw_ref;
    if (STUB_TYPE == 1) { raw_table[i++] = (Slot)destructor; raw_table[i++] = (Slot)destructor; }
    raw_table[i++] = (Slot)raw_none; raw_table[i++] = (Slot)raw_prop;
    raw_table[i++] = (Slot)raw_none; raw_table[i++] = (Slot)raw_none;
#endif
    Arc* a = calloc(1, sizeof *a);
    a->table = table;
    a->refs = 1;
    *out = a;
    return 0;
}
#endif
)";

class StubModules : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("cc");
        session = ztCreateSession(nullptr, nullptr);
        context = ztCreateArchiveContext(session.get());
        cvtest::writeFile(tmp.file("stub.c"), kStubSource);
        cvtest::writeFile(tmp.file("a.stub"), "STUB and the rest");
    }
    void TearDown() override { SevenZipModule::setPathForTests(nullptr); }

    // The stub built with `defines`, as a module file of its own.
    std::string build(const std::string& name, const std::string& defines) {
        const std::string out = tmp.file(name + ".so");
        auto r = cvtest::runShell("cc -shared -fPIC -O1 -o '" + out + "' " + defines + " '" +
                                  tmp.file("stub.c") + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    ZtPtr<ZtSession> session;
    ZtPtr<ZtArchiveContext> context;
};

TEST_F(StubModules, AModuleWithoutAnExportOrOfAnUnknownTypeIsNotLoaded) {
    const std::string cases[] = {
        build("no-create", "-DSTUB_TYPE=0 -DNO_CREATE"),
        build("no-prop", "-DSTUB_TYPE=0 -DNO_PROP"),
        build("type-2", "-DSTUB_TYPE=2"),
        tmp.file("missing.so"),
        "relative/stub.so",
    };
    for (const std::string& path : cases) {
        SevenZipModule::setPathForTests(path.c_str());
        EXPECT_EQ(SevenZipModule::get(), nullptr) << path;
        EXPECT_EQ(cvtest::errorCode(
                      [&] { SevenZipExtractArchive::create(session.get(), ZT_ARCHIVE_7Z); }),
                  u32{ZT_E_NOT_AVAILABLE})
            << path;
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztOpenArchiveFile(session.get(), context.get(),
                                        wide(tmp.file("a.stub")).c_str(), ZT_ARCHIVE_7Z, nullptr);
                  }),
                  u32{ZT_E_NOT_AVAILABLE})
            << path;
    }
}

TEST_F(StubModules, BothMethodTableLayoutsAreSpoken) {
    for (int type : {0, 1}) {
        const std::string path =
            build("type-" + std::to_string(type), "-DSTUB_TYPE=" + std::to_string(type));
        SevenZipModule::setPathForTests(path.c_str());
        const SevenZipModule* module = SevenZipModule::get();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->interfaceType(), u32(type));
        EXPECT_EQ(module->version(), 0x10002u);
        ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
            session.get(), context.get(), wide(tmp.file("a.stub")).c_str(), ZT_ARCHIVE_7Z, nullptr);
        ASSERT_NE(archive, nullptr);
        ZtArchiveItem* item = archive->findItem(L"stub.txt", ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), 5u);
        EXPECT_EQ(item->getCheckSum(), 0x3610A686u);
        // No Unix mode from the handler: a file gets 0666.
        EXPECT_EQ(item->getAttributes() >> 16, 0666u);
        ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 14);
        ASSERT_NE(data, nullptr);
        char bytes[16] = {};
        EXPECT_EQ(data->read(bytes, sizeof bytes), 5u);
        EXPECT_EQ(std::string(bytes, 5), "hello");
        // Not a stub file: not an archive of the type.
        cvtest::writeFile(tmp.file("b.stub"), "NOPE");
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztOpenArchiveFile(session.get(), context.get(),
                                        wide(tmp.file("b.stub")).c_str(), ZT_ARCHIVE_7Z, nullptr);
                  }),
                  u32{ZT_E_UNKNOWN_ARCHIVE});
    }
}

// A path the module does not give as a property (its 7z handler gives none of 16 384 characters
// or more) is read from the handler's raw properties, whole up to what the property record takes:
// the item extracts under it. An item whose path cannot be read whole, or at all, is a failed item
// (1018, the path too long) named by as much of it as was read, never dropped without a word.
TEST_F(StubModules, APathGivenOnlyRawIsReadAndOneNotGivenWholeIsAFailedItem) {
    auto rawText = [](size_t length) {
        std::string text(length, 'a');
        for (size_t k = 100; k < length; k += 101) text[k] = '/';
        return text;
    };
    struct Case {
        const char* name;
        int type;  // the interface type: the raw properties' table is laid out as it says
        const char* defines;
        std::string path;  // as the item is reported
        u32 result;
    } cases[] = {
        {"raw", 0, "-DNO_PATH -DRAW_PATH=20000", rawText(20000), 0},
        {"raw", 1, "-DNO_PATH -DRAW_PATH=20000", rawText(20000), 0},
        {"over", 0, "-DNO_PATH -DRAW_PATH=300000", rawText(kSevenZipPathLimit), ZT_E_PATH_TOO_LONG},
        {"none", 0, "-DNO_PATH", "no_name", ZT_E_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.type);
        const std::string name = std::string(c.name) + std::to_string(c.type);
        SevenZipModule::setPathForTests(
            build(name, "-DSTUB_TYPE=" + std::to_string(c.type) + " " + c.defines).c_str());
        ASSERT_NE(SevenZipModule::get(), nullptr);
        ZtPtr<ZtArchiveContext> own = ztCreateArchiveContext(session.get());
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        const std::string target = tmp.file("out-" + name);
        progress->prefix = target + "/";
        own->addProgressListener(progress.get());
        ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
            session.get(), own.get(), wide(tmp.file("a.stub")).c_str(), ZT_ARCHIVE_7Z, nullptr);
        ASSERT_NE(archive, nullptr);
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_7Z);
        archive->extractFileSet(own.get(), nullptr, wide(target).c_str(), nullptr, options.get(),
                                nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
        const std::vector<std::string> ends = progress->ends(ZT_PROGRESS_EXTRACT_ITEM);
        const std::string expected = std::to_string(ZT_PROGRESS_EXTRACT_ITEM) + " " + c.path + " " +
                                     std::to_string(c.result);
        EXPECT_EQ(std::count(ends.begin(), ends.end(), "E" + expected), 1)
            << "the item's result: "
            << (ends.empty() ? std::string("(none)")
                             : ends.back().substr(0, 40) + "... " +
                                   ends.back().substr(ends.back().rfind(' ') + 1));
        EXPECT_EQ(cvtest::readFileBelow(target, c.path), c.result ? "(missing)" : "hello");
        cvtest::runShell("rm -rf '" + target + "'");
        // Opened as the desktop opens it, the whole extraction ends with the item's own code,
        // once the rest is written, and so does a save: 1016 is a path past the depth bound's.
        ZtPtr<ZtDelayArchive> update = ztOpenDelayFile(
            session.get(), own.get(), wide(tmp.file("a.stub")).c_str(), ZT_ARCHIVE_7Z, nullptr);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] {
                      update->extractFileSet(own.get(), nullptr, wide(target).c_str(), nullptr,
                                             options.get(), nullptr,
                                             ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                             ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
                  }),
                  c.result);
        const std::string copy = tmp.file("copy-" + name + ".zip");
        EXPECT_EQ(cvtest::errorCode([&] {
                      update->saveCopy(own.get(), wide(copy).c_str(), nullptr, ZT_ARCHIVE_ZIP,
                                       nullptr, nullptr, ZT_SORT_NONE);
                  }),
                  c.result);
        cvtest::runShell("rm -rf '" + target + "'");
    }
}

// ---- The bridge -----------------------------------------------------------------------------

TEST(SevenZipBridge, BadArgumentsAndUnknownTypes) {
    EXPECT_EQ(ztSevenZipInit(nullptr), SZ_E_INVALIDARG);
    unsigned count = 0;
    EXPECT_EQ(ztSevenZipLoadDirectory(nullptr, &count, 21, nullptr), SZ_E_INVALIDARG);
    EXPECT_EQ(ztSevenZipGetFileProperties(nullptr, 0, nullptr), SZ_E_INVALIDARG);
    EXPECT_EQ(ztSevenZipExtract(nullptr, nullptr, 0, nullptr), SZ_E_INVALIDARG);
    EXPECT_EQ(ztSevenZipExtractStream(nullptr, 0, nullptr), SZ_E_INVALIDARG);
    ztSevenZipRelease(nullptr);
    void* handle = nullptr;
    if (ztSevenZipInit(&handle) != SZ_OK) GTEST_SKIP() << "no 7-Zip module";
    _ztSevenZipFileProperties record;
    EXPECT_EQ(ztSevenZipGetFileProperties(handle, 0, &record), SZ_E_INVALIDARG);  // nothing open
    EXPECT_EQ(ztSevenZipExtractStream(handle, 0, nullptr), SZ_E_INVALIDARG);
    ztSevenZipRelease(&handle);
    EXPECT_EQ(handle, nullptr);
    ztSevenZipRelease(&handle);
}

// Fails every read from a point on with a code of its own.
class FailingStream : public FilteredStream {
public:
    using FilteredStream::FilteredStream;
    u32 read(void* buffer, u32 length) override {
        if (armed) throw ZtException(ZT_E_ACCESS_DENIED);
        return inner()->read(buffer, length);
    }
    u32 write(const void* data, u32 length) override { return inner()->write(data, length); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    bool armed = false;
};

class SevenZipCallbacks : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("7zz");
        session = ztCreateSession(nullptr, nullptr);
        context = ztCreateArchiveContext(session.get());
        ASSERT_EQ(mkdir(tmp.file("src").c_str(), 0755), 0);
        cvtest::writeFile(tmp.file("src/a.txt"), cvtest::randomString(300000, 3));
        cvtest::writeFile(tmp.file("src/b.txt"), cvtest::randomString(300000, 4));
    }
    void pack(const std::string& name, const std::string& options) {
        auto r = cvtest::runShell("cd '" + tmp.path() + "' && 7zz a -bso0 -bsp0 " + options + " '" +
                                  name + "' src");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    u32 extractAll(ZtExtractArchiveFile* archive, const std::string& target) {
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_7Z);
        return archive->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                       options.get(), nullptr,
                                       ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                       ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }
    ZtPtr<ZtSession> session;
    ZtPtr<ZtArchiveContext> context;
};

TEST_F(SevenZipCallbacks, AFailedReadComesBackWithItsCode) {
    pack("a.7z", "-m0=LZMA2 -ms=off");
    ZtPtr<ZtStream> file =
        FileStream::create(wide(tmp.file("a.7z")).c_str(), 1, 1, 3, nullptr, nullptr, 0);
    ZtPtr<FailingStream> failing(ztNew<FailingStream>(file.get()));
    ZtPtr<ZtExtractArchive> archive =
        ztOpenArchiveStream(session.get(), context.get(), failing.get(), ZT_ARCHIVE_7Z, nullptr);
    ASSERT_NE(archive, nullptr);
    failing->armed = true;
    ZtArchiveItem* item = archive->findItem(L"src/b.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { archive->extractStream(context.get(), item, 14); }),
              u32{ZT_E_ACCESS_DENIED});
    u32 code = cvtest::errorCode([&] {
        archive->extractArchive(
            context.get(),
            [](ZtArchiveContext*, ZtArchiveItem*, u32, ZtPtr<ZtStream>&, u32, void*) -> u32 {
                return 0;
            },
            nullptr, 14);
    });
    EXPECT_EQ(code, u32{ZT_E_ACCESS_DENIED});
    // Readable again: the reader still works.
    failing->armed = false;
    ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 14);
    ASSERT_NE(data, nullptr);
}

TEST_F(SevenZipCallbacks, ACancelDuringAPassEndsItWithFour) {
    pack("a.7z", "-m0=LZMA2");
    ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
        session.get(), context.get(), wide(tmp.file("a.7z")).c_str(), ZT_ARCHIVE_7Z, nullptr);
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    progress->answerWith = [](const std::string& kind, u32 phase, const std::string&) -> u32 {
        return kind == "P" && phase == ZT_PROGRESS_EXTRACT ? 4 : 0;
    };
    context->addProgressListener(progress.get());
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(archive.get(), tmp.file("out")); }), 4u);
}

TEST_F(SevenZipCallbacks, APassDecodedOnTheModulesWorkerThreads) {
    // Small LZMA2 chunks: the module decodes them on several threads, which write the data and
    // read the archive.
    pack("mt.7z", "-m0=LZMA2:d64k:c64k -mmt=4");
    ZtPtr<ZtExtractArchiveFile> archive = ztOpenArchiveFile(
        session.get(), context.get(), wide(tmp.file("mt.7z")).c_str(), ZT_ARCHIVE_7Z, nullptr);
    ASSERT_NE(archive, nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), 3u);
    EXPECT_EQ(cvtest::compareTrees(tmp.file("src"), target + "/src", cvtest::kTreeBytes), "");
}

}  // namespace

}  // namespace seven_zip_module_test
}  // namespace
