// WavPack stream (ZIP method 97): audio compressed by the wavpack program comes back as the
// original WAV file, byte for byte; damaged input and failing streams are reported.
#include "compression/wav_pack_extract_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec_stream_helpers.h"
#include "support/test_support.h"

namespace {

// Builds WAV files in memory, lets the wavpack program compress them and checks that
// WavPackExtractStream restores the whole file, header and trailing chunk included. put appends
// little-endian integers, from which makeWav assembles samples and chunk headers.
// WavPackPeer::pack turns the result into WavPack data through files in the temporary directory,
// and decodeWv unpacks that with one copyTo. The remaining tests call the stream directly to split
// the output over several calls or to make its source or target fail.
void put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A WAV file of `frames` frames: a tone with some noise, PCM of `bits` bits or 32-bit float, and
// optionally a LIST chunk after the audio.
std::string makeWav(int channels, int bits, bool isFloat, uint32_t frames, bool trailer) {
    int bytes = bits / 8;
    std::string data;
    // The extra byte keeps the noise from being empty when there are no frames.
    std::vector<uint8_t> noise = cvtest::randomBytes(frames * channels + 1, bits + channels);
    for (uint32_t f = 0; f < frames; f++)
        for (int c = 0; c < channels; c++) {
            // The tone reaches 0.6 and the noise adds at most 128 / 2000 = 0.064, so v stays
            // within -1 to 1 and the integer conversions below cannot overflow. Each channel gets
            // its own frequency, so swapped channels would show.
            double v =
                std::sin(f * (0.01 + 0.003 * c)) * 0.6 + (noise[f * channels + c] - 128) / 2000.0;
            if (isFloat) {
                float x = static_cast<float>(v);
                uint32_t u;
                // Copies the bit pattern of the float; a plain conversion to uint32_t would store
                // its rounded value.
                std::memcpy(&u, &x, 4);
                put(data, u, 4);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128: v = 0.5 gives 63 + 128 =
                // 191, v = -0.5 gives -63 + 128 = 65.
                put(data, static_cast<uint32_t>(static_cast<int>(v * 127) + 128), 1);
            } else {
                // Wider samples are signed. For 16 bits the scale is 32767, so v = 0.5 becomes
                // 16383. Negative values rely on two's complement, of which put keeps the low
                // bytes: -1 in 24 bits is FF FF FF.
                double scale = std::ldexp(1.0, bits - 1) - 1;
                put(data, static_cast<uint32_t>(static_cast<int32_t>(v * scale)), bytes);
            }
        }
    std::string fmt;
    // Format tag 3 marks IEEE float samples, 1 marks integer PCM.
    put(fmt, isFloat ? 3 : 1, 2);
    put(fmt, channels, 2);
    put(fmt, 44100, 4);
    // Bytes per second, then bytes per frame: 16-bit stereo gives 176400 and 4.
    put(fmt, 44100 * channels * bytes, 4);
    put(fmt, channels * bytes, 2);
    put(fmt, bits, 2);
    std::string body = "WAVEfmt ";
    put(body, static_cast<uint32_t>(fmt.size()), 4);
    body += fmt + "data";
    put(body, static_cast<uint32_t>(data.size()), 4);
    body += data;
    // RIFF chunks start at even offsets. The pad byte is not counted in the data chunk's size,
    // which was written above, but it is counted in the RIFF size.
    if (data.size() & 1) body.push_back('\0');
    if (trailer) {
        std::string info = "INFOICMT";
        // The size 12 covers the 11 characters and the closing zero byte, so the text and this
        // number must change together.
        put(info, 12, 4);
        info += "made by tst";
        info.push_back('\0');
        body += "LIST";
        put(body, static_cast<uint32_t>(info.size()), 4);
        body += info;
    }
    std::string wav = "RIFF";
    // The RIFF size counts everything after itself, so it can only be written once the body is
    // complete.
    put(wav, static_cast<uint32_t>(body.size()), 4);
    return wav + body;
}

std::string decodeWv(const std::string& wv, u64 limit = ~u64(0), u64* read = nullptr,
                     u64* written = nullptr, ZtStream* target = nullptr) {
    ZtPtr<VecStream> in = VecStream::make(wv);
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), wv.size());
    // With no target given, the local stream receives the output, so copyTo never gets a null one
    // from here. With a target given, the returned string stays empty.
    s->copyTo(target ? target : out.get(), limit, read, written);
    return out->str();
}

struct Format {
    int channels;
    int bits;
    bool isFloat;
};

class WavPackPeer : public cvtest::TempDirTest, public ::testing::WithParamInterface<Format> {
protected:
    std::string pack(const std::string& wav) {
        cvtest::writeFile(tmp.file("in.wav"), wav);
        // Removing the old in.wv first keeps a failed run from handing back the result of an
        // earlier one.
        shellIn(tmp.path(), "rm -f in.wv && wavpack -q -y in.wav -o in.wv");
        return cvtest::readFile(tmp.file("in.wv"));
    }
};

TEST_P(WavPackPeer, DecodesToTheOriginalWav) {
    REQUIRE_PEER("wavpack");
    const Format& f = GetParam();
    // Only stereo files get the trailing LIST chunk, so the formats cover files with and without
    // one.
    std::string wav = makeWav(f.channels, f.bits, f.isFloat, 30000, f.channels == 2);
    std::string wv = pack(wav);
    // Through a method-97 entry, as an archive holds it.
    cvtest::ZipEntry e = cvtest::zipEntry(cvtest::zipWithEntry("a.wav", 97, wv, wav));
    ASSERT_EQ(e.method, 97);
    u64 r = 0, w = 0;
    std::string out = decodeWv(e.data, ~u64(0), &r, &w);
    EXPECT_TRUE(out == wav) << out.size() << " vs " << wav.size();
    EXPECT_EQ(w, wav.size());
    // The stream must consume the entry to its end, not just to the last audio sample.
    EXPECT_EQ(r, wv.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, WavPackPeer,
                         ::testing::Values(Format{1, 8, false}, Format{2, 8, false},
                                           Format{1, 16, false}, Format{2, 16, false},
                                           Format{1, 24, false}, Format{2, 24, false},
                                           Format{2, 32, true}, Format{1, 32, true}));

TEST_F(WavPackPeer, LimitSplitsTheOutputAcrossCalls) {
    REQUIRE_PEER("wavpack");
    std::string wav = makeWav(2, 16, false, 200000, true);
    std::string wv = pack(wav);
    ZtPtr<VecStream> in = VecStream::make(wv);
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), wv.size());
    // The file has 44 + 800000 + 32 = 800076 bytes. The first limit ends inside the 44-byte
    // header, the first three together allow at most 400010 bytes, and the last call has to
    // deliver the rest, with nothing lost or repeated at the joins.
    for (u64 limit : {u64(10), u64(100000), u64(300000), ~u64(0)}) {
        u64 w = 0;
        s->copyTo(out.get(), limit, nullptr, &w);
        EXPECT_LE(w, limit);
    }
    EXPECT_TRUE(out->str() == wav);
    // A null target counts the same bytes.
    u64 w = 0;
    decodeWv(wv, ~u64(0), nullptr, &w, nullptr);
    EXPECT_EQ(w, wav.size());
}

TEST_F(WavPackPeer, DamageAndFailingStreamsAreReported) {
    REQUIRE_PEER("wavpack");
    std::string wav = makeWav(2, 16, false, 100000, false);
    std::string wv = pack(wav);
    // Stays 0 if nothing is thrown, so the comparison after the catch fails in that case too.
    u32 notWavPack = 0;
    try {
        decodeWv("this is not a WavPack file at all, not even close............");
    } catch (const ZtException& e) {
        notWavPack = e.code;
        EXPECT_TRUE(e.messageSet);
    }
    EXPECT_EQ(notWavPack, ZT_E_BAD_DATA);
    EXPECT_EQ(cvtest::errorCode([&] { decodeWv(wv.substr(0, wv.size() / 2)); }), ZT_E_TRUNCATED);

    // A read error of the wrapped stream keeps its code instead of ending the audio early.
    struct FailingStream : VecStream {
        size_t failAt = 0;
        u32 read(void* b, u32 n) override {
            if (pos >= failAt) throw ZtException(ZT_E_FILE);
            // Shortens the read so that all bytes before failAt arrive and only the next call
            // throws: with failAt 1000 and pos 900, a request for 512 returns 100.
            return VecStream::read(b, std::min<u32>(n, static_cast<u32>(failAt - pos)));
        }
    };
    ZtPtr<FailingStream> in(ztNew<FailingStream>());
    in->data.assign(wv.begin(), wv.end());
    in->failAt = wv.size() / 2;
    ZtPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), wv.size());
    ZtPtr<VecStream> out = VecStream::make();
    // The source breaks off at the same halfway point as the cut data above, but the code must be
    // the stream's own and not ZT_E_TRUNCATED.
    EXPECT_EQ(cvtest::errorCode([&] { s->copyTo(out.get(), ~u64(0), nullptr, nullptr); }),
              ZT_E_FILE);

    // A target that takes nothing: 202.
    ZtPtr<VecStream> stuck = VecStream::make();
    // With a limit of 0 each write reports 0 bytes taken, which must end in an error and not in an
    // endless retry.
    stuck->writeLimit = 0;
    EXPECT_EQ(cvtest::errorCode([&] { decodeWv(wv, ~u64(0), nullptr, nullptr, stuck.get()); }),
              ZT_E_SHORT_WRITE);
    EXPECT_EQ(WavPackExtractStream::create(nullptr, 0).get(), nullptr);
}

}  // namespace
