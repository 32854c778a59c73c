// The PPMd variant I codec against python3-ppmd (its Ppmd8 encoder and decoder), byte for byte.
#include "compression/codec/ppmd_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
namespace ppmd_codec_test {
namespace {

// Runs the PPMd codec over strings held in memory and checks its output against the input and
// against a Python peer. encode and decode each start a sub-allocator, make one EncodeFile or
// DecodeFile call between two VectorStreams and stop the allocator, so no model state passes from
// one call to the next. The round-trip tests therefore hand both sides the same order, memory size
// and restoration method. The parameterized test adds pythonPpmd8, which trades data with a child
// process through files in the test's temporary directory.
class VectorStream : public PPMDStream {
public:
    explicit VectorStream(std::string data = std::string()) : data_(std::move(data)) {}
    // The cast through u8 keeps high bytes positive: a stored 0xFF comes back as 255, so -1 can
    // only mean the end of the data.
    int get() override { return pos_ < data_.size() ? static_cast<u8>(data_[pos_++]) : -1; }
    void put(int byte) override { data_.push_back(static_cast<char>(byte)); }
    u32 read(u8* buffer, u32 length) override {
        // pos_ never passes the size, so the subtraction cannot wrap. At the end n is 0, which the
        // caller sees as an empty read.
        size_t n = std::min<size_t>(length, data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<u32>(n);
    }
    void write(const u8* data, u32 length) override {
        data_.append(reinterpret_cast<const char*>(data), length);
    }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    size_t pos_ = 0;
};

std::string encode(const std::string& plain, u32 order, u32 memBytes, u32 restore) {
    PpmdSubAllocator* a = StartSubAllocatorBytes(memBytes);
    EXPECT_NE(a, nullptr);
    VectorStream in(plain), out;
    // The output stream comes before the input stream, here and in DecodeFile. Both have the same
    // type, so the compiler would not notice a swap.
    EncodeFile(a, &out, &in, order, restore);
    StopSubAllocator(a);
    return out.data();
}

// Without a size, decoding runs until the data itself ends. *plain receives whatever was produced
// even when the result is an error, so a test must look at the result as well.
PPMD_RESULT decode(const std::string& coded, u32 order, u32 memBytes, u32 restore,
                   std::string* plain, u64 size = PPMD_UNKNOWN_SIZE) {
    PpmdSubAllocator* a = StartSubAllocatorBytes(memBytes);
    EXPECT_NE(a, nullptr);
    VectorStream in(coded), out;
    PPMD_RESULT r = DecodeFile(a, &out, &in, order, restore, size);
    StopSubAllocator(a);
    *plain = out.data();
    return r;
}

// Text-like data with repeats, so the model grows deep, mixed with noise.
std::string sampleData(size_t size, u32 seed) {
    std::string words[] = {"archive ",     "stream ",     "model ",         "context ",
                           "order ",       "\n",          "PPMd ",          "sub-allocator ",
                           "range coder ", "0123456789 ", "{\"key\": 17}, "};
    // The noise drives every choice below, so a given size and seed rebuild the same text. It has
    // size bytes; for size 0 it is empty, but then the loop, with its modulo, never runs.
    std::vector<uint8_t> noise = cvtest::randomBytes(size, seed);
    std::string out;
    size_t k = 0;
    while (out.size() < size) {
        uint8_t r = noise[k++ % noise.size()];
        // About 200 of 256 byte values pick a word, the rest add one raw byte. For example r = 23
        // gives 23 % 11 = 1, "stream ", while r = 210 as the first byte appends noise[7], because
        // k has already moved to 1.
        if (r < 200)
            out += words[r % 11];
        else
            out += static_cast<char>(noise[(k * 7) % noise.size()]);
    }
    // The last word may overshoot, so the text is cut to exactly the size asked for.
    out.resize(size);
    return out;
}

// length matters only for "dec", where the Python decoder is told how many bytes to produce; "enc"
// ignores it.
std::string pythonPpmd8(const std::string& dir, const std::string& direction,
                        const std::string& input, u32 order, u32 memBytes, u32 restore,
                        size_t length = 0) {
    std::string in = dir + "/py_in", out = dir + "/py_out";
    cvtest::writeFile(in, input);
    // With -c, sys.argv[0] is "-c" itself, so the paths are argv[1] and argv[2], the four numbers
    // argv[3:7] and the direction argv[7]. The argument list of the run call below must keep this
    // order.
    std::string script =
        "import ppmd, sys, io\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "order, mem, restore, length = (int(x) for x in sys.argv[3:7])\n"
        "if sys.argv[7] == 'enc':\n"
        "    dst = io.BytesIO()\n"
        "    e = ppmd.Ppmd8Encoder(dst, order, mem, restore)\n"
        "    e.encode(data); e.flush(); e.close()\n"
        "    res = dst.getvalue()\n"
        "else:\n"
        "    d = ppmd.Ppmd8Decoder(io.BytesIO(data), order, mem, restore)\n"
        "    res = d.decode(length); d.close()\n"
        "open(sys.argv[2], 'wb').write(res)\n";
    cvtest::RunResult r = cvtest::run({"/usr/bin/python3", "-c", script, in, out,
                                       std::to_string(order), std::to_string(memBytes),
                                       std::to_string(restore), std::to_string(length), direction});
    EXPECT_EQ(r.status, 0) << r.err;
    return cvtest::readFile(out);
}

bool havePythonPpmd() { return cvtest::run({"/usr/bin/python3", "-c", "import ppmd"}).status == 0; }

struct Case {
    u32 order;
    u32 memBytes;
    u32 restore;
    size_t size;
};

class PpmdCodecVsPython : public cvtest::TempDirTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PpmdCodecVsPython, EncodesIdenticallyAndDecodesEachOther) {
    // A missing module skips the test on a developer's machine but fails it under CI, so the
    // comparison cannot drop out there unnoticed.
    if (!havePythonPpmd()) {
        if (cvtest::underCi()) FAIL() << "python3-ppmd missing under CI";
        GTEST_SKIP() << "python3-ppmd missing";
    }
    const Case& c = GetParam();
    // The seed mixes order and restoration, such as 16 * 131 + 1 = 2097, so a failing case can be
    // repeated with the same data.
    std::string plain = sampleData(c.size, c.order * 131 + c.restore);
    std::string ours = encode(plain, c.order, c.memBytes, c.restore);
    std::string theirs = pythonPpmd8(tmp.path(), "enc", plain, c.order, c.memBytes, c.restore);
    // Comparing sizes first gives a short, readable failure. The contents are compared inside
    // ASSERT_TRUE so that a mismatch does not print whole binary strings.
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_TRUE(ours == theirs);

    std::string back;
    ASSERT_EQ(decode(theirs, c.order, c.memBytes, c.restore, &back), PPMD_OK);
    ASSERT_TRUE(back == plain);
    std::string pyBack =
        pythonPpmd8(tmp.path(), "dec", ours, c.order, c.memBytes, c.restore, plain.size());
    ASSERT_TRUE(pyBack == plain);
}

// Small memory sizes run the model out of memory many times, through both restoration methods.
INSTANTIATE_TEST_SUITE_P(OrdersMemoriesRestorations, PpmdCodecVsPython,
                         ::testing::Values(Case{2, 1 << 20, 0, 60000}, Case{6, 1 << 20, 0, 200000},
                                           Case{6, 16 << 20, 1, 100000},
                                           Case{16, 1 << 20, 0, 300000},
                                           Case{16, 1 << 20, 1, 300000},
                                           Case{8, 1 << 16, 1, 120000}, Case{4, 1 << 16, 0, 120000},
                                           Case{16, 64 << 10, 1, 150000}));

TEST(PpmdCodec, EmptyInputRoundTrips) {
    std::string coded = encode("", 6, 1 << 20, 0);
    // Starting from "x" shows that decode really replaced the string with an empty one.
    std::string back = "x";
    EXPECT_EQ(decode(coded, 6, 1 << 20, 0, &back), PPMD_OK);
    EXPECT_EQ(back, "");
}

TEST(PpmdCodec, StopsAtTheExpectedSize) {
    std::string plain = sampleData(5000, 3);
    std::string coded = encode(plain, 6, 1 << 20, 0);
    std::string back;
    EXPECT_EQ(decode(coded, 6, 1 << 20, 0, &back, 1000), PPMD_OK);
    EXPECT_EQ(back, plain.substr(0, 1000));
    // More than the data holds: the end-of-data code comes first.
    EXPECT_EQ(decode(coded, 6, 1 << 20, 0, &back, 6000), PPMD_TRUNCATED);
}

TEST(PpmdCodec, TruncatedInputIsNeverSuccess) {
    std::string plain = sampleData(20000, 4);
    std::string coded = encode(plain, 8, 1 << 20, 1);
    // The cuts cover no input at all, a few bytes, half the data, and the loss of just the last
    // byte.
    for (size_t cut : {size_t(0), size_t(3), coded.size() / 2, coded.size() - 1}) {
        std::string back;
        PPMD_RESULT r = decode(coded.substr(0, cut), 8, 1 << 20, 1, &back);
        EXPECT_EQ(r, PPMD_TRUNCATED) << cut;
    }
}

TEST(PpmdCodec, RefusesBadParameters) {
    std::string back;
    // Order 1 and restoration method 2 are each tried with the other parameters valid, so each
    // refusal has one cause.
    EXPECT_EQ(decode("abcdefgh", 1, 1 << 20, 0, &back), PPMD_BAD_PARAMS);
    EXPECT_EQ(decode("abcdefgh", 6, 1 << 20, 2, &back), PPMD_BAD_PARAMS);
    EXPECT_EQ(StartSubAllocator(0), nullptr);
    EXPECT_EQ(StartSubAllocator(257), nullptr);
}

TEST(PpmdCodec, GarbageNeverCrashes) {
    for (u32 seed = 1; seed <= 40; seed++) {
        std::vector<uint8_t> junk = cvtest::randomBytes(2000, seed);
        std::string back;
        // The result is ignored, since junk may decode to something; the test only needs the call
        // to return. 2 + seed % 15 walks through orders 2 to 16 (seed 14 gives 16, seed 15 gives
        // 2), and seed & 1 alternates the restoration method.
        decode(std::string(junk.begin(), junk.end()), 2 + seed % 15, 1 << 16, seed & 1, &back);
    }
}

}  // namespace

}  // namespace ppmd_codec_test
}  // namespace
