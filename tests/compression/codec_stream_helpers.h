// Shared helpers of the codec stream tests: sample data, running our streams over memory, and
// making or checking ZIP entries with the peer programs.
#pragma once

#include <string>
#include <vector>

#include "api/zt_compress_stream_copy_from.h"
#include "compression/compress_stream.h"
#include "support/test_support.h"
#include "support/zip_entry.h"
#include "test_streams.h"

namespace {

// Text-like data with long repeats and some noise.
inline std::string sampleText(size_t size, uint32_t seed) {
    static const char* words[] = {"archive ", "stream ", "model ",     "context ",
                                  "\n",       "order ",  "codec ",     "item ",
                                  "ZIP ",     "0042 ",   "{\"k\": 7} "};
    std::vector<uint8_t> noise = cvtest::randomBytes(size + 16, seed);
    std::string out;
    size_t k = 0;
    while (out.size() < size) {
        uint8_t r = noise[k++ % noise.size()];
        if (r < 220)
            out += words[r % 11];
        else
            out += static_cast<char>(noise[(k * 13) % noise.size()]);
    }
    out.resize(size);
    return out;
}

// Compresses `plain` through the factory's stream for `method`: by write for BZip2, by copyFrom
// for the methods that pull their input.
inline std::string compressOurs(u32 method, u16 level, u16 options, const std::string& plain) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<ZtCompressStream> s =
        CompressStream::create(fakeSession(), out.get(), true,
                               static_cast<ZT_COMPRESS_METHOD>(method), level, options, 32768);
    auto* copyFrom =
        ztGetInterface<ZtCompressStreamCopyFrom>(s.get(), ZT_IID_COMPRESS_STREAM_COPY_FROM);
    if (copyFrom) {
        ZtPtr<VecStream> in = VecStream::make(plain);
        u64 r = 0, w = 0;
        copyFrom->copyFrom(in.get(), plain.size(), &r, &w);
        EXPECT_EQ(r, plain.size());
        EXPECT_EQ(w, out->data.size());
    } else {
        size_t at = 0;
        while (at < plain.size()) {
            u32 n = static_cast<u32>(std::min<size_t>(70000, plain.size() - at));
            s->write(plain.data() + at, n);
            at += n;
        }
    }
    s->close();
    return out->str();
}

// Runs a shell command in `dir`, failing the test on a non-zero status.
inline cvtest::RunResult shellIn(const std::string& dir, const std::string& command) {
    cvtest::RunResult r = cvtest::runShell("cd '" + dir + "' && " + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    return r;
}

// `7zz t` on a one-entry archive around our raw data; the archive's own check (CRC) must pass.
inline void expect7zzAccepts(const std::string& dir, u16 method, const std::string& raw,
                             const std::string& plain) {
    cvtest::writeFile(dir + "/ours.zip", cvtest::zipWithEntry("data.bin", method, raw, plain));
    cvtest::RunResult r = shellIn(dir, "7zz t ours.zip");
    EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out;
    cvtest::RunResult x = shellIn(dir, "7zz e -so ours.zip");
    EXPECT_TRUE(x.out == plain);
}

// A one-entry archive made by 7zz with `methodSpec` (e.g. "PPMd", "BZip2", "LZMA").
inline cvtest::ZipEntry sevenZipEntry(const std::string& dir, const std::string& methodSpec,
                                      const std::string& mx, const std::string& plain) {
    cvtest::writeFile(dir + "/plain.bin", plain);
    shellIn(dir, "rm -f peer.zip && 7zz a -tzip -mm=" + methodSpec + " -mx=" + mx +
                     " peer.zip plain.bin >/dev/null");
    return cvtest::zipEntry(cvtest::readFile(dir + "/peer.zip"), "plain.bin");
}

// A one-entry archive made by Python's zipfile with `compression` (e.g. "ZIP_BZIP2", "ZIP_LZMA").
inline cvtest::ZipEntry pythonZipEntry(const std::string& dir, const std::string& compression,
                                       const std::string& plain) {
    cvtest::writeFile(dir + "/plain.bin", plain);
    shellIn(dir,
            "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('py.zip', 'w', "
            "zipfile." +
                compression + "); z.write('plain.bin'); z.close()\"");
    return cvtest::zipEntry(cvtest::readFile(dir + "/py.zip"), "plain.bin");
}

// Python's zipfile and bsdtar must both read `plain` back from a one-entry archive around our raw
// data.
inline void expectPythonAndBsdtarRead(const std::string& dir, u16 method, const std::string& raw,
                                      const std::string& plain) {
    cvtest::writeFile(dir + "/ours.zip", cvtest::zipWithEntry("data.bin", method, raw, plain));
    cvtest::RunResult py =
        shellIn(dir,
                "/usr/bin/python3 -c \"import zipfile, sys; "
                "sys.stdout.buffer.write(zipfile.ZipFile('ours.zip').read('data.bin'))\"");
    EXPECT_TRUE(py.out == plain);
    EXPECT_TRUE(shellIn(dir, "bsdtar -xOf ours.zip").out == plain);
}

}  // namespace
