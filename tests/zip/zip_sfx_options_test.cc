#include "zip/zip_sfx_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/zt_persist.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/test_support.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_writer_fixture.h"

namespace {
namespace zip_sfx_options_test {
namespace {

using cvtest::StringStream;
using cvtest::wideOf;

std::string le32(u32 v) {
    std::string out(4, '\0');
    ztPutLE32(reinterpret_cast<u8*>(out.data()), v);
    return out;
}
std::string le16(u16 v) {
    std::string out(2, '\0');
    ztPutLE16(reinterpret_cast<u8*>(out.data()), v);
    return out;
}
std::string record(u16 tag, const std::string& text) {
    return le32(static_cast<u32>(text.size() + 2)) + le16(tag) + text;
}

// A block as it lies in a file at `position`: header, `data` (format, flags, records) and the
// scrambling from the length field on. `length` replaces the length field when given.
std::string block(u64 position, const std::string& data, u32 version = 0x00150015,
                  std::optional<u32> length = std::nullopt) {
    const u32 whole =
        version < 0x150000 ? static_cast<u32>(data.size()) : static_cast<u32>(data.size() + 12);
    std::string out = le32(0x0A094B50) + le32(version) + le32(length.value_or(whole)) + data;
    ZipSfxOptions::scramble(reinterpret_cast<u8*>(out.data()) + 8, static_cast<u32>(out.size() - 8),
                            position + 8);
    return out;
}
std::string header(u16 flags = 0x0200) { return le16(2) + le16(flags); }

// What `options` saves at stream position `at`, from `at` on.
std::string savedAt(ZipSfxOptions* options, u32 at) {
    std::vector<u8> memory(at + 8192, 0xEE);
    ZtPtr<ZtStream> out = MemoryStream::create(memory.data(), static_cast<u32>(memory.size()));
    out->seek(at, ZT_SEEK_BEGIN, 0);
    options->save(out.get());
    const i64 end = out->tell();
    return std::string(reinterpret_cast<const char*>(memory.data()) + at,
                       static_cast<size_t>(end - at));
}

ZtPtr<ZipSfxOptions> loaded(const std::string& bytes, bool& found) {
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    ZtPtr<ZtStream> in = StringStream::create(bytes);
    found = options->load(in.get());
    return options;
}

// The state of an object, in one line, so that the defaults and round trips compare whole.
std::string stateOf(ZipSfxOptions* o) {
    auto text = [](const wchar_t* t) { return ZtString(t).toUtf8(); };
    return "flags=" + std::to_string(o->getFlags()) + " format=" + std::to_string(o->getFormat()) +
           " dest=" + text(o->getDestination()) + "/" + std::to_string(o->getDestinationLength()) +
           " groups=" + text(o->getProgramGroups()) + "/" +
           std::to_string(o->getProgramGroupsLength()) +
           " ext=" + text(o->getRegisterExtensions()) + "/" +
           std::to_string(o->getRegisterExtensionsLength()) + " title=" + text(o->getTitle()) +
           "/" + std::to_string(o->getTitleLength()) + " run=" + text(o->getRunAfter()) + "/" +
           std::to_string(o->getRunAfterLength()) + " ui=" + text(o->getUIType()) + "/" +
           std::to_string(o->getUITypeLength()) + " end=" + std::to_string(o->getTerminator());
}
const std::string kDefaults = stateOf(ZipSfxOptions::create().get());

// A program that says which options block settings it understands.
class Abilities : public ZtObjectImpl<ZtZipSfxEngine> {
public:
    explicit Abilities(u32 bits) : bits_(bits) {}
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_ZIP_SFX_ENGINE ? this : nullptr; }
    u32 getSupportedOptions() override { return bits_; }

private:
    u32 bits_;
};

// A self-extractor program of some bytes; with `abilities` it answers the ZIP program interface.
class Stub : public ZtObjectImpl<ZtSfxEngine> {
public:
    Stub(std::string bytes, Abilities* abilities)
        : bytes_(std::move(bytes)), abilities_(abilities) {}
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_SFX_ENGINE) return this;
        return id == ZT_IID_ZIP_SFX_ENGINE ? abilities_.get() : nullptr;
    }
    u64 getSize() override { return bytes_.size(); }
    void save(ZtStream* target) override {
        ztStreamWriteAll(target, bytes_.data(), static_cast<u32>(bytes_.size()));
    }

private:
    std::string bytes_;
    ZtPtr<Abilities> abilities_;
};

// ---- Saving ------------------------------------------------------------------------------------

TEST(ZipSfxOptions, SavingPadsToAMultipleOfTwelveAndScramblesFromTheLengthOn) {
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    options->setTitle(L"Hello");
    EXPECT_EQ(options->getSize(), 16u + 11u + 4u);
    const std::string bytes = savedAt(options.get(), 1000);
    ASSERT_EQ(bytes.size(), 8u + 31u);
    EXPECT_EQ(bytes.substr(0, 8), std::string(8, '\0'));
    EXPECT_EQ(bytes.substr(8, 8), le32(0x0A094B50) + le32(0x00150015));
    EXPECT_EQ(bytes.substr(8), block(1008, header() + record(5, "Hello") + le32(0)));
    // At a multiple of 12 there is no padding.
    EXPECT_EQ(savedAt(options.get(), 24).size(), 31u);
}

TEST(ZipSfxOptions, RecordsNeedTheirFlagToBeWritten) {
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    options->setRunAfter(L"setup");
    options->setProgramGroups(L"Group|x|(a,b)|");
    options->setRegisterExtensions(L"^.txt|");
    EXPECT_EQ(options->getSize(), 20u);
    EXPECT_EQ(savedAt(options.get(), 0), block(0, header() + le32(0)));
    options->setFlags(0x0200 | 0x0040 | 0x0100 | 0x0400);
    EXPECT_EQ(options->getSize(), 20u + 11u + 20u + 12u);
    EXPECT_EQ(savedAt(options.get(), 0),
              block(0, header(0x0740) + record(3, "Group|x|(a,b)|") + record(4, "^.txt|") +
                           record(2, "setup") + le32(0)));
}

TEST(ZipSfxOptions, ASavedBlockLoadsBackBehindAProgram) {
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    options->setFlags(0x0200 | 0x0040 | 0x0100 | 0x0400 | 0x0001 | 0x2000);
    options->setDestination(L"/opt/Zielordner");
    options->setProgramGroups(L"Tools|x|(\"Read me\",readme.txt)|(run,run.sh)|");
    options->setRegisterExtensions(L"^.txt|$.log|");
    options->setTitle(L"Übersicht");
    options->setRunAfter(L"run.sh --now");
    options->setUIType(L"text");
    const std::string program = cvtest::randomString(1001, 5);
    const std::string file = program + savedAt(options.get(), 1001);
    bool found = false;
    ZtPtr<ZipSfxOptions> back = loaded(file, found);
    ASSERT_TRUE(found);
    // Recorded lengths are the text's bytes + 2.
    const std::string groups = "Tools|x|(\"Read me\",readme.txt)|(run,run.sh)|";
    EXPECT_EQ(stateOf(back.get()), "flags=10049 format=2 dest=/opt/Zielordner/17 groups=" + groups +
                                       "/" + std::to_string(groups.size() + 2) +
                                       " ext=^.txt|$.log|/14 title=Übersicht/12 "
                                       "run=run.sh --now/14 ui=text/6 end=0");
    EXPECT_EQ(ZtString(back->getProgramGroupName()).toUtf8(), "Tools");
    EXPECT_EQ(ZtString(back->getProgramGroupItems()).toUtf8(),
              "Read me, readme.txt\r\nrun, run.sh\r\n");
    EXPECT_EQ(ZtString(back->getRegisterExtensionsDisplay()).toUtf8(), ".txt, .log");

    // What was not written comes back empty.
    options->setFlags(0x0200);
    bool again = false;
    ZtPtr<ZipSfxOptions> trimmed = loaded(savedAt(options.get(), 0), again);
    ASSERT_TRUE(again);
    EXPECT_EQ(ZtString(trimmed->getRunAfter()).toUtf8(), "");
    EXPECT_EQ(ZtString(trimmed->getProgramGroups()).toUtf8(), "");
    EXPECT_EQ(ZtString(trimmed->getTitle()).toUtf8(), "Übersicht");
}

TEST(ZipSfxOptions, NullArguments) {
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    EXPECT_EQ(cvtest::errorCode([&] { options->save(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { options->load(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { options->validate(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(options->getInterface(ZT_CID_ZIP_SFX_OPTIONS), options->getInterface(48));
    EXPECT_NE(options->getInterface(47), nullptr);
    EXPECT_EQ(ztCreateZipSfxOptions()->getFlags(), 0x0200);
}

// ---- Loading -----------------------------------------------------------------------------------

TEST(ZipSfxOptions, TheSearchPassesOverBlocksOfAnUnknownVersion) {
    std::string file =
        std::string(12, 'x') + block(12, header() + record(5, "new") + le32(0), 0x00160000);
    file.resize((file.size() + 11) / 12 * 12, '\0');
    file += block(file.size(), header() + record(5, "old") + le32(0));
    bool found = false;
    ZtPtr<ZipSfxOptions> o = loaded(file, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ZtString(o->getTitle()).toUtf8(), "old");
}

TEST(ZipSfxOptions, HowTheRecordListEndsDecidesTheTest) {
    struct Case {
        const char* what;
        std::string data;
        bool valid;
    };
    const Case cases[] = {
        {"u32 0", header() + record(5, "abc") + le32(0), true},
        {"tag 0", header() + record(5, "abc") + record(0, ""), true},
        {"two spare bytes", header() + record(5, "abc") + std::string(2, '\0'), true},
        {"nothing after a record", header() + record(5, "abc"), false},
        {"three spare bytes", header() + record(5, "abc") + "abc", false},
        {"an empty list", header(), false},
        {"only the end", header() + le32(0), true},
        {"unknown tags are skipped", header() + record(9, "zz") + record(5, "t") + le32(0), true},
        {"text beyond the block", header() + le32(50) + le16(5) + "abc", false},
        {"record length below 2", header() + le32(1) + le16(5) + le32(0), false},
        {"format 3", le16(3) + le16(0x0200) + le32(0), false},
    };
    for (const Case& c : cases) {
        bool found = false;
        ZtPtr<ZipSfxOptions> o = loaded(block(0, c.data), found);
        EXPECT_EQ(found, c.valid) << c.what;
        if (!found) {
            EXPECT_EQ(stateOf(o.get()), kDefaults) << c.what;
        }
    }
}

TEST(ZipSfxOptions, RecordedLengthsMustFitTheTextInItsCodePage) {
    // Seven characters, eight UTF-8 bytes: recorded 10 passes with flag 0x0200.
    const std::string title = "Resumé!";
    ASSERT_EQ(title.size(), 8u);
    bool found = false;
    ZtPtr<ZipSfxOptions> o = loaded(block(0, header() + record(5, title) + le32(0)), found);
    EXPECT_TRUE(found);
    EXPECT_EQ(o->getTitleLength(), 10u);
    // Without the flag the recorded length must be the characters + 2 exactly: 9, not 10.
    loaded(block(0, header(0) + record(5, title) + le32(0)), found);
    EXPECT_FALSE(found);
    loaded(block(0, header(0) + record(5, "Resume!") + le32(0)), found);
    EXPECT_TRUE(found);
}

TEST(ZipSfxOptions, OldBlocksCarryFixedRecordsAndAByteAfterEach) {
    auto old = [](u32 groups, u32 title) {
        auto fixed = [](u16 tag, u32 length) {
            return le32(length) + le16(tag) + std::string(length - 2, 'a') + std::string(1, '\0');
        };
        return header(0) + fixed(3, groups) + fixed(4, 1027) + fixed(5, title) + fixed(2, 1027) +
               record(6, "ui") + le32(0);
    };
    bool found = false;
    ZtPtr<ZipSfxOptions> o = loaded(block(0, old(4099, 1027), 0x00140000), found);
    ASSERT_TRUE(found);
    EXPECT_EQ(o->getProgramGroupsLength(), 4099u);
    EXPECT_EQ(ZtString(o->getUIType()).toUtf8(), "ui");
    loaded(block(0, old(4099, 1000), 0x00140000), found);
    EXPECT_FALSE(found);
}

TEST(ZipSfxOptions, HostileBlocksNeverReadPastTheStream) {
    bool found = true;
    // A length field that runs past the end of the file.
    const std::string data = header() + record(5, "abc") + le32(0);
    EXPECT_EQ(cvtest::errorCode([&] { loaded(block(0, data, 0x00150015, 5000), found); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { loaded(block(0, data, 0x00150015, 0xFFFFFFFFu), found); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { loaded(block(0, data, 0x00100000, 0xFFFFFFF0u), found); }),
              ZT_E_BAD_ARGUMENT);
    // Lengths below the header or of nothing find no block.
    loaded(block(0, data, 0x00150015, 11), found);
    EXPECT_FALSE(found);
    loaded(block(0, data, 0x00150015, 0), found);
    EXPECT_FALSE(found);
    // Data cut inside the flags or a record's tag.
    EXPECT_EQ(cvtest::errorCode([&] { loaded(block(0, le16(2) + std::string(1, '\0')), found); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { loaded(block(0, header() + le32(4) + "\x05"), found); }),
              ZT_E_BAD_ARGUMENT);
    // An empty or short stream.
    loaded("", found);
    EXPECT_FALSE(found);
    loaded(std::string("PK\x09\x0A", 4), found);
    EXPECT_FALSE(found);
}

TEST(ZipSfxOptions, TheSearchEndsAfterAHundredThousandGroups) {
    const std::string valid = header() + record(5, "x") + le32(0);
    const size_t last = (ZipSfxOptions::kMaxSearchGroups - 1) * 12;
    bool found = false;
    loaded(std::string(last, '\0') + block(last, valid), found);
    EXPECT_TRUE(found);
    loaded(std::string(last + 12, '\0') + block(last + 12, valid), found);
    EXPECT_FALSE(found);
    // A block off the 12-byte grid is not seen.
    loaded(std::string(6, '\0') + block(6, valid), found);
    EXPECT_FALSE(found);
}

// ---- Validation --------------------------------------------------------------------------------

TEST(ZipSfxOptions, ValidationDropsWhatTheProgramCannotTake) {
    auto full = [] {
        ZtPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        o->setFlags(0xFFFF);
        o->setDestination(L"d");
        o->setProgramGroups(L"g|x|");
        o->setRegisterExtensions(L"^.e|");
        o->setTitle(L"t");
        o->setRunAfter(L"r");
        o->setUIType(L"u");
        return o;
    };
    struct Case {
        u32 missing;
        u16 flagsLeft;
        const char* empty;  // the string the bit takes away
    };
    const Case cases[] = {
        {ZT_SFX_SUPPORTS_UI_TYPE, 0xFFFF, "ui"},
        {ZT_SFX_SUPPORTS_TITLE, 0xFFFF, "title"},
        {ZT_SFX_SUPPORTS_DESTINATION, 0xFFFF, "dest"},
        {ZT_SFX_SUPPORTS_RUN_AFTER, 0xFFBF, "run"},
        {ZT_SFX_SUPPORTS_BEHAVIOUR, 0xCFF1, ""},
        {ZT_SFX_SUPPORTS_FLAG_10, 0xFFEF, ""},
        {ZT_SFX_SUPPORTS_FLAG_20, 0xFFDF, ""},
        {ZT_SFX_SUPPORTS_FLAG_01, 0xFFFE, ""},
        {ZT_SFX_SUPPORTS_PROGRAM_GROUPS, 0xFEFF, "groups"},
        {ZT_SFX_SUPPORTS_REGISTER_EXTENSIONS, 0xFBFF, "ext"},
        {ZT_SFX_SUPPORTS_UTF8, 0xFD7F, ""},
    };
    for (const Case& c : cases) {
        ZtPtr<ZipSfxOptions> o = full();
        ZtPtr<Abilities> program(ztNew<Abilities>(0x1FFFFu & ~c.missing));
        o->validate(program.get());
        EXPECT_EQ(o->getFlags(), c.flagsLeft) << c.missing;
        const std::string state = stateOf(o.get());
        if (*c.empty) {
            EXPECT_NE(state.find(std::string(c.empty) + "=/0"), std::string::npos)
                << c.missing << " " << state;
        }
    }
    // A program that takes UTF-8 gets it whatever the flags said.
    ZtPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    o->setFlags(0);
    ZtPtr<Abilities> all(ztNew<Abilities>(0x1FFFFu));
    o->validate(all.get());
    EXPECT_EQ(o->getFlags(), 0x0200);
}

// ---- Executable formats ------------------------------------------------------------------------

u32 platformOf(const std::string& bytes, u32 signature = 0) {
    ZtPtr<ZipSfxOptions> o = ZipSfxOptions::create();
    ZtPtr<ZtStream> in = StringStream::create(bytes);
    return o->getPlatform(in.get(), signature);
}
std::string elf(u8 byteOrder, u16 machine, u8 osAbi) {
    std::string b(64, '\0');
    b.replace(0, 4,
              "\x7f"
              "ELF");
    b[4] = 1;
    b[5] = static_cast<char>(byteOrder);
    b[7] = static_cast<char>(osAbi);
    b[18] = static_cast<char>(byteOrder == 2 ? machine >> 8 : machine & 0xFF);
    b[19] = static_cast<char>(byteOrder == 2 ? machine & 0xFF : machine >> 8);
    return b;
}

TEST(ZipSfxOptions, ExecutableFormats) {
    auto bytes = [](std::string head) {
        head.resize(40, '\0');
        return head;
    };
    struct Case {
        const char* what;
        std::string file;
        u32 signature;
        u32 platform;
    };
    const Case cases[] = {
        {"NE by signature", "", 0x454E, ZT_SFX_PLATFORM_NE},
        {"MZ by signature", "", 0x5A4D, ZT_SFX_PLATFORM_MZ},
        {"PE by signature", "", 0x4550, ZT_SFX_PLATFORM_PE},
        {"MZ by bytes", bytes("MZ"), 0, ZT_SFX_PLATFORM_MZ},
        {"XCOFF", bytes("\x01\xDF"), 0, ZT_SFX_PLATFORM_XCOFF},
        {"Alpha ECOFF", bytes("\x83\x01"), 0, ZT_SFX_PLATFORM_OTHER},
        {"SOM", bytes(std::string("\x02\x10\x01\x08", 4)), 0, ZT_SFX_PLATFORM_SOM},
        {"big-endian Mach-O", bytes("\xFE\xED\xFA\xCE"), 0, ZT_SFX_PLATFORM_MACH_O},
        {"little-endian Mach-O", bytes("\xCE\xFA\xED\xFE"), 0, ZT_SFX_PLATFORM_UNKNOWN},
        {"ELF x86 FreeBSD", elf(1, 3, 9), 0, ZT_SFX_PLATFORM_ELF_X86_FREEBSD},
        {"ELF x86 Solaris", elf(1, 6, 6), 0, ZT_SFX_PLATFORM_ELF_X86_SOLARIS},
        {"ELF x86", elf(1, 3, 0), 0, ZT_SFX_PLATFORM_ELF_X86},
        {"ELF SPARC", elf(2, 43, 0), 0, ZT_SFX_PLATFORM_ELF_SPARC},
        {"ELF PowerPC", elf(2, 20, 0), 0, ZT_SFX_PLATFORM_ELF_POWERPC},
        {"ELF S/390", elf(2, 22, 0), 0, ZT_SFX_PLATFORM_ELF_S390},
        {"ELF Alpha", elf(1, 41, 0), 0, ZT_SFX_PLATFORM_ELF_ALPHA},
        {"ELF IA-64", elf(1, 50, 0), 0, ZT_SFX_PLATFORM_ELF_IA64},
        {"ELF x86-64", elf(1, 62, 0), 0, ZT_SFX_PLATFORM_OTHER},
        {"ELF of no byte order", elf(0, 3, 0), 0, ZT_SFX_PLATFORM_OTHER},
        {"shorter than 40 bytes",
         "\x7f"
         "ELF",
         0, ZT_SFX_PLATFORM_UNKNOWN},
        {"text", bytes("#!/bin/sh"), 0, ZT_SFX_PLATFORM_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(platformOf(c.file, c.signature), c.platform) << c.what;
}

TEST(ZipSfxOptions, ExecutableFormatsOfLocalPrograms) {
    REQUIRE_PEER("objcopy");
    cvtest::TempDir tmp;
    auto platformOfFile = [](const std::string& path) {
        ZtPtr<FileStream> in = FileStream::create(wideOf(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipSfxOptions> o = ZipSfxOptions::create();
        in->seek(100, ZT_SEEK_BEGIN, 0);  // wherever the caller stands, the head is read
        return o->getPlatform(in.get(), 0);
    };
    // This machine's own programs: the machine field decides.
    const std::string ls = cvtest::readFile("/bin/ls");
    ASSERT_GE(ls.size(), 40u);
    const u16 machine = ztGetLE16(reinterpret_cast<const u8*>(ls.data()) + 18);
    if (machine == 62) {
        EXPECT_EQ(platformOfFile("/bin/ls"), ZT_SFX_PLATFORM_OTHER);  // x86-64: no listed kind
    } else {
        EXPECT_NE(platformOfFile("/bin/ls"), ZT_SFX_PLATFORM_UNKNOWN);
    }
    // A 32-bit x86 object and a PE program, made from any bytes by objcopy.
    cvtest::writeFile(tmp.file("data"), cvtest::randomString(300, 3));
    ASSERT_EQ(cvtest::run({"objcopy", "-I", "binary", "-O", "elf32-i386", tmp.file("data"),
                           tmp.file("x86.o")})
                  .status,
              0);
    EXPECT_EQ(platformOfFile(tmp.file("x86.o")), ZT_SFX_PLATFORM_ELF_X86);
    ASSERT_EQ(cvtest::run({"objcopy", "-I", "binary", "-O", "pei-i386", tmp.file("data"),
                           tmp.file("x86.exe")})
                  .status,
              0);
    EXPECT_EQ(platformOfFile(tmp.file("x86.exe")), ZT_SFX_PLATFORM_MZ);
}

// ---- In the ZIP writer -------------------------------------------------------------------------

class ZipSfxWriterTest : public cvtest::ZipWriterTest {};

TEST_F(ZipSfxWriterTest, TheBlockFollowsTheProgramAndCountsInTheSelfExtractorSize) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    const std::string program =
        "\x7f"
        "ELF" +
        cvtest::randomString(996, 8);
    ZtPtr<Abilities> abilities(ztNew<Abilities>(0x1FFFFu & ~ZT_SFX_SUPPORTS_TITLE));
    ZtPtr<Stub> stub(ztNew<Stub>(program, abilities.get()));
    ZtPtr<ZipSfxOptions> block = ZipSfxOptions::create();
    block->setDestination(L"/tmp/unpacked");
    block->setTitle(L"dropped: the program shows no title");
    archiveOptions->setSfxEngine(stub.get(), block.get());
    open();
    addData(L"a.txt", "alpha");
    save();
    // Our reader sees the program and the block as the self-extractor.
    ZtPtr<FileStream> in = FileStream::create(wideOf(archivePath).c_str(), ZT_ACCESS_READ, 0,
                                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(in.get());
    ASSERT_TRUE(reader->loadDirectoryEx(context.get(), nullptr));
    const u32 sfx = reader->getRootFolder()->getSfxSize();
    EXPECT_EQ(sfx, 1008u + block->getSize());  // the program, padding to 1008, the block
    EXPECT_EQ(ZtString(block->getTitle()).toUtf8(), "");

    const std::string file = cvtest::readFile(archivePath);
    EXPECT_EQ(file.substr(0, 1000), program);
    bool found = false;
    ZtPtr<ZipSfxOptions> back = loaded(file, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ZtString(back->getDestination()).toUtf8(), "/tmp/unpacked");
    EXPECT_EQ(ZtString(back->getTitle()).toUtf8(), "");
    EXPECT_EQ(file.substr(sfx, 4), "PK\x03\x04");
    EXPECT_EQ(cvtest::run({"unzip", "-t", "-qq", archivePath}).status, 0);
    EXPECT_EQ(cvtest::run({"7zz", "t", archivePath}).status, 0);

    // Without the program interface the block is written as it stands.
    cvtest::TempDir other;
    ZtPtr<Stub> plain(ztNew<Stub>(program, nullptr));
    block->setTitle(L"kept");
    archiveOptions->setSfxEngine(plain.get(), block.get());
    open(cvtest::ZipOutput::File, other.file("b.zip"));
    addData(L"a.txt", "alpha");
    save();
    back = loaded(cvtest::readFile(other.file("b.zip")), found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ZtString(back->getTitle()).toUtf8(), "kept");
}

}  // namespace

}  // namespace zip_sfx_options_test
}  // namespace
