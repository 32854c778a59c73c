// Interoperability of the Deflate codec with gzip, Info-ZIP zip/unzip and 7zz.
#include <gtest/gtest.h>

#include "deflate_codec_helpers.h"

namespace {

// The casts to u8 come before the shift because char may be signed: a byte of 0xFF would otherwise
// widen to 0xFFFFFFFF and swamp the other half. The caller must make sure that at + 1 is inside
// the string.
u32 le16(const std::string& s, size_t at) {
    return static_cast<u8>(s[at]) | (static_cast<u8>(s[at + 1]) << 8);
}
u32 le32(const std::string& s, size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }

// The data of the first entry of a ZIP archive whose local header carries the sizes.
Bytes firstEntryData(const std::string& zip, u32* method) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(le32(zip, 0), 0x04034B50u);
    *method = le16(zip, 8);
    u32 size = le32(zip, 18);
    // The fixed part of a local header is 30 bytes, followed by the name and the extra field whose
    // lengths are at 26 and 28. For "d.bin" without extra data the entry starts at 35.
    size_t start = 30 + le16(zip, 26) + le16(zip, 28);
    return Bytes(zip.begin() + start, zip.begin() + start + size);
}

void put16(std::string& s, u32 v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, u32 v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A one-entry ZIP archive holding `packed` as the data of `name` with the given method.
std::string minimalZip(const std::string& name, const Bytes& plain, const Bytes& packed,
                       u32 method) {
    // The checksum covers the plain data, so a tool that tests the archive notices a stream that
    // decodes to the wrong bytes.
    u32 crc = static_cast<u32>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    // Builds the local and the central header from one body, as they share the run of fields from
    // the version needed to the extra length; the central one adds fields before and after.
    auto header = [&](bool central) {
        std::string h;
        put32(h, central ? 0x02014B50 : 0x04034B50);
        // The high byte 3 marks a Unix host, which is what makes the mode bits in the external
        // attributes below count.
        if (central) put16(h, 0x0314);
        // Version 2.1 is the one ZIP assigns to Deflate64, 2.0 the one for Deflate.
        put16(h, method == 9 ? 21 : 20);
        put16(h, 0);  // flags
        put16(h, method);
        put16(h, 0);       // time
        put16(h, 0x5921);  // date 2024-09-01
        put32(h, crc);
        put32(h, static_cast<u32>(packed.size()));
        put32(h, static_cast<u32>(plain.size()));
        put16(h, static_cast<u32>(name.size()));
        put16(h, 0);
        if (central) {
            put16(h, 0), put16(h, 0), put16(h, 0);
            put32(h, 0x81A40000);  // -rw-r--r--
            put32(h, 0);           // local header offset
        }
        return h + name;
    };
    std::string zip = header(false);
    zip.append(packed.begin(), packed.end());
    // Taken before the central directory is appended, because the end record needs the offset
    // where it begins. The single entry starts at 0, which is the header offset written above.
    u32 cdStart = static_cast<u32>(zip.size());
    std::string cd = header(true);
    zip += cd;
    put32(zip, 0x06054B50);
    // Two disk numbers, then the entry count for this disk and for the whole archive.
    put16(zip, 0), put16(zip, 0), put16(zip, 1), put16(zip, 1);
    put32(zip, static_cast<u32>(cd.size()));
    put32(zip, cdStart);
    put16(zip, 0);
    return zip;
}

Bytes peerSample() {
    Bytes d = textCorpus(150000);
    auto r = cvtest::randomBytes(30000, 11);
    d.insert(d.begin() + 60000, r.begin(), r.end());
    Bytes runs(5000, 'z');
    d.insert(d.end(), runs.begin(), runs.end());
    return d;
}

class DeflatePeers : public cvtest::TempDirTest {};

TEST_F(DeflatePeers, DecodesGzipNineBodies) {
    REQUIRE_PEER("gzip");
    Bytes data = peerSample();
    cvtest::writeFile(tmp.file("d"), std::string(data.begin(), data.end()));
    auto r = cvtest::run({"gzip", "-9", "-n", "-c", tmp.file("d")});
    ASSERT_EQ(r.status, 0);
    // Ten header bytes and eight trailer bytes (CRC-32 and size) surround the raw Deflate data;
    // this check keeps the slice below within the output.
    ASSERT_GT(r.out.size(), 18u);
    ASSERT_EQ(static_cast<u8>(r.out[3]), 0);  // no optional header fields with -n
    Bytes body(r.out.begin() + 10, r.out.end() - 8);
    Bytes out;
    ASSERT_EQ(ourInflate(body, &out), 0);
    EXPECT_EQ(out, data);
}

TEST_F(DeflatePeers, DecodesZipNineAndSevenZipDeflate64Entries) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("7zz");
    Bytes data = peerSample();
    cvtest::writeFile(tmp.file("d.bin"), std::string(data.begin(), data.end()));
    struct Maker {
        std::vector<std::string> argv;
        u32 method;
    } makers[] = {
        {{"zip", "-q", "-9", "-X", tmp.file("z.zip"), "d.bin"}, 8},
        {{"7zz", "a", "-tzip", "-mm=Deflate64", "-mx=9", tmp.file("s.zip"), "d.bin"}, 9},
        {{"7zz", "a", "-tzip", "-mm=Deflate64", "-mx=1", tmp.file("f.zip"), "d.bin"}, 9},
    };
    for (const auto& m : makers) {
        // Runs in the temporary directory because the input is given as the bare name d.bin. The
        // archive is the argument before it, which is why the path is read from argv.size() - 2.
        auto r = cvtest::run(m.argv, "", tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        u32 method = 0;
        Bytes packed = firstEntryData(cvtest::readFile(m.argv[m.argv.size() - 2]), &method);
        // The method must match before decoding, as it chooses between Deflate and Deflate64.
        ASSERT_EQ(method, m.method);
        Bytes out;
        ASSERT_EQ(ourInflate(packed, &out, method == 9), 0) << m.argv[0];
        EXPECT_EQ(out, data);
        ASSERT_EQ(ourInflateRecord(packed, &out, 999, 5000, method == 9), 1);
        EXPECT_EQ(out, data);
    }
}

TEST_F(DeflatePeers, OurDeflateAndDeflate64EntriesPassSevenZipAndUnzipTests) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    Bytes data = peerSample();
    for (u32 method : {8u, 9u}) {
        for (u32 level : {1u, 6u, 9u}) {
            std::string zip =
                minimalZip("d.bin", data, ourDeflate(data, level, method == 9), method);
            std::string path =
                tmp.file("o" + std::to_string(method) + "_" + std::to_string(level) + ".zip");
            cvtest::writeFile(path, zip);
            auto r = cvtest::run({"7zz", "t", path});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            // Debian's unzip is built with Deflate64 support.
            auto u = cvtest::run({"unzip", "-t", path});
            EXPECT_EQ(u.status, 0) << u.out << u.err;
        }
    }
}

}  // namespace

namespace {

// Writes one Python script with a comparison for each of the 63 streams (7 inputs at 9 levels), so
// the interpreter starts once. The window argument -15 tells zlib to expect raw Deflate without
// header or checksum.
TEST_F(DeflatePeers, PythonZlibDecodesEveryLevelOverTheCorpus) {
    REQUIRE_PEER("/usr/bin/python3");
    std::vector<std::pair<std::string, Bytes>> corpus = {
        {"empty", {}},
        {"one", {0x7F}},
        {"n299", textCorpus(299)},
        {"n300", textCorpus(300)},
        {"n65537", toBytes(cvtest::randomBytes(65537, 4))},
        {"runs", Bytes(100000, 0xAA)},
    };
    Bytes big = textCorpus(1500000);
    auto r = cvtest::randomBytes(500000, 8);
    big.insert(big.begin() + 700000, r.begin(), r.end());
    corpus.push_back({"big", big});
    std::string script = "import sys, zlib\nbad = 0\n";
    for (const auto& [name, data] : corpus) {
        cvtest::writeFile(tmp.file(name), std::string(data.begin(), data.end()));
        for (u32 level = 1; level <= 9; ++level) {
            Bytes packed = ourDeflate(data, level);
            std::string file = name + "." + std::to_string(level);
            cvtest::writeFile(tmp.file(file), std::string(packed.begin(), packed.end()));
            script += "if zlib.decompress(open('" + tmp.file(file) +
                      "','rb').read(), -15) != open('" + tmp.file(name) +
                      "','rb').read(): print('mismatch " + file + "'); bad = 1\n";
        }
    }
    script += "print('ok' if not bad else 'bad')\n";
    cvtest::writeFile(tmp.file("check.py"), script);
    auto res = cvtest::run({"/usr/bin/python3", tmp.file("check.py")});
    EXPECT_EQ(res.status, 0) << res.err;
    // A mismatch prints a line but leaves the exit status at 0, so the output has to be exactly
    // "ok"; a decoding exception shows in the status instead.
    EXPECT_EQ(res.out, "ok\n") << res.out;
}

}  // namespace
