#include "zip/zip_multi_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/recording_listener.h"
#include "support/test_support.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::RecordingSplitListener;
using cvtest::wideOf;

// Files of a folder, sorted, without folders.
std::vector<std::string> filesIn(const std::string& folder) {
    cvtest::RunResult r =
        cvtest::runShell("cd '" + folder + "' && find . -maxdepth 1 -type f | sort");
    std::vector<std::string> names;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (line.rfind("./", 0) == 0) line = line.substr(2);
        if (!line.empty()) names.push_back(line);
        at = end + 1;
    }
    return names;
}

u32 modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

class ZipSetTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        split = ZtPtr<RecordingSplitListener>(ztNew<RecordingSplitListener>());
        context->setSplitListener(split.get());
    }

    // A ZIP writer over a new split set at `path`.
    ZtPtr<ZipMultiStream> openSet(const std::string& path, u64 segmentSize, u16 flags = 0,
                                  const ZtStat* stat = nullptr) {
        archivePath = path;
        set = ZipMultiStream::create(context.get(), wideOf(path).c_str(), stat, segmentSize,
                                     static_cast<u16>(MultiStream::FLAG_WRITING | flags), nullptr,
                                     archiveOptions.get());
        writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), set.get(), archiveOptions.get(), 0);
        return set;
    }

    // A reading stream over the set whose file `path` names, with its end record loaded.
    ZtPtr<ZipMultiStream> readSet(const std::string& path, ZipCentralDirEnd& end) {
        ZtPtr<ZipMultiStream> stream = ZipMultiStream::create(
            context.get(), wideOf(path).c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
        EXPECT_TRUE(stream->loadCentralDirEnd(end));
        return stream;
    }

    // Our reader over the set that `path` names: every entry's data as name=size:crc lines.
    std::string readWithReader(const std::string& path) {
        ZtPtr<ZipMultiStream> stream = ZipMultiStream::create(
            context.get(), wideOf(path).c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        if (!reader->loadDirectoryEx(context.get(), nullptr)) return "no directory";
        std::string out;
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtPtr<ZtStream> data = reader->extractStream(context.get(), item, 0x4);
            std::string bytes;
            char buffer[65536];
            for (u32 n; (n = data->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
            ZtString name;
            item->getFullName(name, nullptr, true);
            out += name.toUtf8() + "=" + std::to_string(bytes.size()) + ":" +
                   cvtest::toHex(bytes.substr(0, 4)) + "\n";
        }
        return out;
    }

    ZtPtr<RecordingSplitListener> split;
    ZtPtr<ZipMultiStream> set;
};

TEST_F(ZipSetTest, ThreeSegmentSetIsNamedLikeInfoZipAndReadsEverywhere) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    const std::string data = cvtest::randomString(150000, 7);
    openSet(tmp.file("x.zip"), 65536);
    addData(L"big.bin", data);
    addData(L"small.txt", "hello");
    save();
    if (getenv("KEEPSET"))
        cvtest::runShell(std::string("cp ") + tmp.path() + "/x.* " + getenv("KEEPSET"));
    EXPECT_EQ(filesIn(tmp.path()), (std::vector<std::string>{"x.z01", "x.z02", "x.zip"}));
    EXPECT_EQ(cvtest::readFile(tmp.file("x.z01")).substr(0, 4), std::string("PK\x07\x08", 4));
    EXPECT_EQ(cvtest::run({"7zz", "t", tmp.file("x.zip")}).status, 0);
    cvtest::RunResult joined = cvtest::run(
        {"zip", "-s", "0", tmp.file("x.zip"), "--out", tmp.file("j.zip")}, "", tmp.path());
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    cvtest::RunResult tested = cvtest::run({"unzip", "-t", tmp.file("j.zip")});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    const std::string expected =
        "big.bin=150000:" + cvtest::toHex(data.substr(0, 4)) + "\nsmall.txt=5:68656c6c\n";
    try {
        EXPECT_EQ(readWithReader(tmp.file("x.zip")), expected);
    } catch (const ZtException& e) {
        ADD_FAILURE() << e.code;
    }
    EXPECT_EQ(readWithReader(tmp.file("x.z01")), expected);
}

}  // namespace
