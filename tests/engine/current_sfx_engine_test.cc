// The self-extractor engine that replays an existing archive's prefix: size, a byte-for-byte copy
// (checked with cmp), the position it leaves, and its failures.

#include "engine/current_sfx_engine.h"

#include "api/stream_factories.h"
#include "fs/file_stream.h"
#include "support/test_support.h"

namespace {
namespace current_sfx_engine_test {
namespace {

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

class CurrentSfxEngineTest : public cvtest::TempDirTest {
protected:
    // A self-extracting archive: `stub` followed by archive data; the prefix stream is a window of
    // the stub's length over it, as a reader hands it out.
    ZtPtr<ZtStream> prefixOf(const std::string& stub) {
        cvtest::writeFile(tmp.file("stub.bin"), stub);
        cvtest::writeFile(tmp.file("sfx.zip"), stub + "PK\x05\x06" + std::string(18, '\0'));
        archive = FileStream::create(wide(tmp.file("sfx.zip")).c_str(), ZT_ACCESS_READ, 1,
                                     ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        return ztCreateSubStream(archive.get(), stub.size());
    }
    ZtPtr<ZtStream> target(const std::string& name) {
        return FileStream::create(wide(tmp.file(name)).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                  ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    }

    ZtPtr<ZtStream> archive;
};

TEST_F(CurrentSfxEngineTest, CopiesThePrefixByteForByte) {
    REQUIRE_PEER("cmp");
    std::string stub = cvtest::randomString(100000, 3);  // more than one copy buffer
    ZtPtr<ZtStream> prefix = prefixOf(stub);
    ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
    EXPECT_EQ(engine->getSize(), stub.size());
    // A partial read first: save still starts at byte 0.
    char buffer[100];
    ASSERT_EQ(prefix->read(buffer, sizeof buffer), sizeof buffer);
    ZtPtr<ZtStream> out = target("copy.bin");
    engine->save(out.get());
    out->close();
    EXPECT_EQ(cvtest::run({"cmp", tmp.file("stub.bin"), tmp.file("copy.bin")}).status, 0);
    // The prefix stream is left at its end.
    EXPECT_EQ(prefix->tell(), static_cast<i64>(stub.size()));
}

TEST_F(CurrentSfxEngineTest, WritesAtTheTargetsPosition) {
    ZtPtr<ZtStream> prefix = prefixOf("MZ-stub");
    ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
    ZtPtr<ZtStream> out = target("out.bin");
    ztStreamWriteAll(out.get(), "head:", 5);
    engine->save(out.get());
    out->close();
    EXPECT_EQ(cvtest::readFile(tmp.file("out.bin")), "head:MZ-stub");
}

TEST_F(CurrentSfxEngineTest, SizeTwiceLeavesTheStreamAtItsStart) {
    ZtPtr<ZtStream> prefix = prefixOf("0123456789");
    ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
    char c;
    prefix->read(&c, 1);
    EXPECT_EQ(engine->getSize(), 10u);
    EXPECT_EQ(engine->getSize(), 10u);
    EXPECT_EQ(prefix->tell(), 0);
}

TEST_F(CurrentSfxEngineTest, EmptyPrefixWritesNothing) {
    cvtest::writeFile(tmp.file("empty"), "");
    ZtPtr<ZtStream> prefix = FileStream::create(wide(tmp.file("empty")).c_str(), ZT_ACCESS_READ, 1,
                                                ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
    EXPECT_EQ(engine->getSize(), 0u);
    ZtPtr<ZtStream> out = target("out.bin");
    engine->save(out.get());
    out->close();
    EXPECT_EQ(cvtest::readFile(tmp.file("out.bin")), "");
}

TEST_F(CurrentSfxEngineTest, AnswersOnlyItsOwnInterfaceAndReportsFailures) {
    ZtPtr<ZtStream> prefix = prefixOf("stub");
    ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
    EXPECT_EQ(engine->getInterface(ZT_IID_SFX_ENGINE), static_cast<ZtObject*>(engine.get()));
    EXPECT_EQ(engine->getInterface(ZT_IID_ZIP_SFX_ENGINE), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { engine->save(nullptr); }), ZT_E_BAD_ARGUMENT);
    ZtPtr<CurrentSfxEngine> none = CurrentSfxEngine::create(nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { none->getSize(); }), ZT_E_NO_OBJECT);
    ZtPtr<ZtStream> out = target("out.bin");
    EXPECT_EQ(cvtest::errorCode([&] { none->save(out.get()); }), ZT_E_NO_OBJECT);
    // A target that cannot take the whole prefix: a short write, never a cut program.
    ZtPtr<ZtStream> small = ztCreateMemoryStream(nullptr, 2);
    EXPECT_EQ(cvtest::errorCode([&] { engine->save(small.get()); }), ZT_E_SHORT_WRITE);
}

}  // namespace

}  // namespace current_sfx_engine_test
}  // namespace
