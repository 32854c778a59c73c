// Every compression method the ZIP reader extracts (0, 1, 6, 8, 9, 10, 12, 14, 16, 97, 98), each
// in a one-entry archive around data made by our encoders, the test encoders of the old methods
// or the wavpack program, read through the directory and through a pipe; an unknown method is
// 1106. Peers' archives of the common methods are in zip_reader_peers_test.cc.

#include <sys/stat.h>

#include "api/zt_compress_stream.h"
#include "api/zt_compress_stream_copy_from.h"
#include "compression/compress_stream.h"
#include "compression/legacy_test_encoders.h"
#include "support/zip_entry.h"
#include "zip_reader_support.h"

namespace {
namespace zip_reader_methods_test {
namespace {

// Makes 3,000 lines that repeat every 97, 137,690 bytes in all: long enough to make a decoder work
// across many blocks or buffers, and so repetitive that the dictionary methods shrink it well.
std::string sampleText() {
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "entry " + std::to_string(i % 97) + " of the method table, again and again\n";
    return s;
}

// `plain` through our compressing stream of `method`.
std::string compressed(u32 method, const std::string& plain) {
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<cvtest::StringSink> out(ztNew<cvtest::StringSink>());
    ZtPtr<ZtStream> codec =
        ztCreateCompressStream(session.get(), out.get(), true,
                               ZtCompressMethod(static_cast<ZT_COMPRESS_METHOD>(method)), 0x8000);
    // LZMA and PPMd pull their source whole; the others take it by write.
    if (auto* pull = ztGetInterface<ZtCompressStreamCopyFrom>(codec.get(),
                                                              ZT_IID_COMPRESS_STREAM_COPY_FROM)) {
        ZtPtr<ZtStream> source = cvtest::memoryStreamOf(plain);
        pull->copyFrom(source.get(), plain.size(), nullptr, nullptr);
    } else {
        ztStreamWriteAll(codec.get(), plain.data(), static_cast<u32>(plain.size()));
    }
    // The codec has to be closed before the sink is read: an encoder may hold back its last block
    // and end marker until then, and the returned bytes would lack their tail.
    codec->close();
    return out->bytes;
}

// A z/OS CMPSC item (method 16): a plain 512-entry dictionary and 9-bit symbols.
std::string cmpscItem(std::string* plain) {
    // Each entry has 8 bytes, so entry 256 starts at byte 2048. Its first byte is the length, 5,
    // and the letters of HELLO follow. The other entries stay zero, as symbols below 256 stand for
    // their own byte.
    std::string dictionary(512 * 8, '\0');
    const std::string hello = "HELLO";
    dictionary[256 * 8] = static_cast<char>(hello.size());
    for (size_t i = 0; i < hello.size(); ++i) dictionary[256 * 8 + 1 + i] = hello[i];
    std::string symbols;
    u32 acc = 0, count = 0;
    for (u32 s : {u32('A'), 256u, u32('Z'), 256u}) {
        // Symbols are packed with the highest bit first. Four of 9 bits make 36 bits: four whole
        // bytes, 20 C0 0B 50, and four bits left over, which the line after the loop fills up with
        // ones to 0F. The mask below keeps just the bits not yet written, so acc holds at most 7 +
        // 9 bits and cannot overflow.
        acc = (acc << 9) | s;
        count += 9;
        while (count >= 8) {
            symbols += static_cast<char>(acc >> (count - 8));
            count -= 8;
            acc &= (1u << count) - 1;
        }
    }
    if (count) symbols += static_cast<char>((acc << (8 - count)) | ((1u << (8 - count)) - 1));
    // The symbol width 9 sits in the second byte, and the dictionary's size follows in four bytes,
    // lowest first: 4096 becomes 00 10 00 00. Both must change together with the dictionary and
    // the packing above.
    std::string header = {'\x01', static_cast<char>(0x80 | 9)};
    for (int i = 0; i < 4; ++i) header += static_cast<char>(dictionary.size() >> (8 * i));
    *plain = "AHELLOZHELLO";
    return header + dictionary + symbols;
}

// A 16-bit mono WAV file of a few thousand samples.
std::string wavFile() {
    std::string samples;
    for (int i = 0; i < 4000; ++i) {
        // A sawtooth from -1000 to 999, written as two's complement with the low byte first: the
        // first sample, -1000, is FC18 and is stored as 18 FC.
        const int v = (i * 37) % 2000 - 1000;
        samples += static_cast<char>(v & 0xFF);
        samples += static_cast<char>((v >> 8) & 0xFF);
    }
    auto le = [](u32 v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // PCM, one channel, 8000 samples a second, 8000 * 2 = 16000 bytes a second, 2 bytes per sample
    // frame, 16 bits per sample. The fields add up to the 16 bytes the chunk's size states.
    std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(samples.size(), 4) + samples;
    // The RIFF size leaves out its own 8-byte header: 8036 for the 8000 bytes of samples and the
    // 36 bytes of chunk headers and format, in a file of 8044.
    return "RIFF" + le(body.size(), 4) + body;
}

struct Method {
    const char* name;
    u16 id;
    u16 flags;  // general-purpose flags of the entry
};

// The temporary folder and the parameter come from two bases. WithParamInterface is used because
// TestWithParam would bring in a second ::testing::Test beside the one TempDirTest has.
class ZipReaderMethods : public cvtest::TempDirTest, public ::testing::WithParamInterface<Method> {
protected:
    // The entry's stored bytes and plain content for the parameter's method.
    bool make(std::string& raw, std::string& plain) {
        const Method& m = GetParam();
        plain = sampleText();
        // Methods without an encoder of ours get their own case, the rest go through compressed().
        // Cases 16 and 97 also replace `plain`, because their data is not made from the sample
        // text, so the caller must compare with `plain` as it is after the call.
        switch (m.id) {
            case 0: raw = plain; return true;
            case 1: raw = shrink(plain, 0); return true;
            // The decoder learns the dictionary size and the number of trees from the entry's
            // flags, so the encoder gets the same value that the test later writes into the
            // header.
            case 6: raw = implodeOld(plain, m.flags); return true;
            case 16: raw = cmpscItem(&plain); return true;
            case 97: {
                if (cvtest::findProgram("wavpack").empty()) return false;
                plain = wavFile();
                cvtest::writeFile(tmp.file("in.wav"), plain);
                cvtest::runShell("cd " + cvtest::shellQuote(tmp.path()) +
                                 " && wavpack -q -y in.wav -o in.wv");
                raw = cvtest::readFile(tmp.file("in.wv"));
                return !raw.empty();
            }
            default: raw = compressed(m.id, plain); return true;
        }
    }
};

TEST_P(ZipReaderMethods, ExtractsTheContent) {
    std::string raw;
    std::string plain;
    if (!make(raw, plain)) {
        REQUIRE_PEER("wavpack");
    }
    const std::string archive = tmp.file("m.zip");
    cvtest::writeFile(
        archive, cvtest::zipWithEntry("entry.bin", GetParam().id, raw, plain, GetParam().flags));
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    {
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
        ZtPtr<ZipExtractArchive> reader =
            cvtest::openZip(stream.get(), context.get(), session.get());
        ZtArchiveItem* item = reader->findItem(L"entry.bin", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ZipArchiveItem::from(item)->getMethodID(), GetParam().id);
        EXPECT_EQ(cvtest::contentOf(reader.get(), item, context.get()), plain);
        if (GetParam().id == 10) {
            // Through the stream-record decoder too.
            ZtPtr<cvtest::StringSink> out(ztNew<cvtest::StringSink>());
            reader->extractToStream(context.get(), item, out.get(), 0x1E);
            EXPECT_EQ(out->bytes, plain);
        }
    }
    std::string target = tmp.file("piped");
    ::mkdir(target.c_str(), 0755);
    // The second pass cannot seek, so the reader has to manage with the local header when it meets
    // the entry. The feed is declared before the reader and therefore outlives it, as the reader
    // still pulls from its stream.
    cvtest::PipeFeed feed(cvtest::readFile(archive));
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream(), context.get(), session.get());
    EXPECT_EQ(cvtest::extractEverything(reader.get(), context.get(), target), 1u);
    EXPECT_EQ(cvtest::readFile(target + "/entry.bin"), plain);
}

// The names become part of the test names, where GoogleTest takes letters, digits and underscores.
// Flags 0x6 select the 8 KB dictionary and three trees of imploding; 0x2 on LZMA announces an end
// marker in the data.
INSTANTIATE_TEST_SUITE_P(
    All, ZipReaderMethods,
    ::testing::Values(Method{"stored", 0, 0}, Method{"shrunk", 1, 0}, Method{"imploded", 6, 0},
                      Method{"imploded_8k_3trees", 6, 0x6}, Method{"deflated", 8, 0},
                      Method{"deflate64", 9, 0}, Method{"norl_imploded", 10, 0},
                      Method{"bzip2", 12, 0}, Method{"lzma", 14, 0x2}, Method{"cmpsc", 16, 0},
                      Method{"wavpack", 97, 0}, Method{"ppmd", 98, 0}),
    [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

TEST(ZipReaderMethodsUnknown, UnknownMethodsAre1106) {
    cvtest::TempDir tmp;
    for (u16 method : {2, 3, 4, 5, 7, 11, 13, 15, 17, 95, 96, 99, 200}) {
        SCOPED_TRACE(method);
        const std::string archive = tmp.file("u.zip");
        cvtest::writeFile(archive, cvtest::zipWithEntry("u.bin", method, "xyz", "xyz"));
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get());
        ZtArchiveItem* item = reader->findItem(L"u.bin", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        // Opening the archive and finding the item must work for a method nobody can decode; the
        // error comes when the content is asked for.
        const u32 code = cvtest::errorCode([&] { cvtest::contentOf(reader.get(), item); });
        // Method 99 is AES, which needs the encryption flag: without it, unknown too.
        EXPECT_EQ(code, 1106u);
        // The stored bytes can still be had.
        ZtPtr<ZtStream> raw = reader->extractStream(nullptr, item, ZT_EXTRACT_RAW);
        char bytes[3];
        EXPECT_EQ(ztStreamReadFully(raw.get(), bytes, 3), 3u);
    }
}

}  // namespace

namespace {

// A few bytes of real compressed data behind a header that claims 200 MB: each decoder stops
// where its data ends (a truncation or a data check), long before the claimed size.
TEST(ZipReaderMethodsClaims, ATinyEntryClaimingMuchStopsWhereItsDataEnds) {
    cvtest::TempDir tmp;
    const std::string plain = sampleText();
    for (u16 method : {8, 9, 12, 14, 98}) {
        SCOPED_TRACE(method);
        const std::string raw = compressed(method, plain).substr(0, 40);
        std::string bytes = cvtest::zipWithEntry("claim.bin", method, raw, plain);
        const u32 claimed = 200u << 20;
        const size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        // The uncompressed size is at offset 22 of the local header, which starts the file, and at
        // 24 of the central one. Both get 209,715,200 (00 00 80 0C), so the headers agree with
        // each other and the failure has to come from the data. The compressed size keeps its true
        // value of 40.
        for (size_t at : {size_t(22), central + 24}) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(claimed >> (8 * i));
        }
        const std::string archive = tmp.file("claim.zip");
        cvtest::writeFile(archive, bytes);
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get());
        ZtArchiveItem* item = reader->findItem(L"claim.bin", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), claimed);
        ZtPtr<cvtest::StringSink> out(ztNew<cvtest::StringSink>());
        const u32 code =
            cvtest::errorCode([&] { reader->extractToStream(nullptr, item, out.get(), 0x0E); });
        EXPECT_NE(code, 0u);
        // The whole sample is under 140 KB and the data is cut to 40 bytes, so 4 MB leaves ample
        // room for a decoder's buffers while still catching one that fills the output up to the
        // claimed size.
        EXPECT_LT(out->taken(), u64(4) << 20) << "bytes written before the failure";
    }
}

}  // namespace

}  // namespace zip_reader_methods_test
}  // namespace
