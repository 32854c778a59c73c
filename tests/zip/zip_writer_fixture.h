// The setting shared by the ZIP writer's tests: a temporary folder, a context with a recording
// progress listener, writers opened on a file, on a pipe into `cat > x.zip`, in data-descriptor
// mode on either, and the peers that judge what was written (unzip -t, 7zz t, bsdtar -tf, python3
// -m zipfile -t).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/create_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_create_archive_mt.h"
#include "zip/zip_reader_support.h"  // wideOf

namespace cvtest {

// Where a writer's output goes.
enum class ZipOutput {
    File,             // a seekable file: headers rewritten in place
    Pipe,             // a pipe into `cat > x.zip`: each entry through a temporary buffer
    Descriptors,      // a file in data-descriptor mode (archive-options flag 0x80)
    PipeDescriptors,  // a pipe in data-descriptor mode: each entry straight through, no buffer
};

inline const char* outputName(ZipOutput output) {
    switch (output) {
        case ZipOutput::File: return "File";
        case ZipOutput::Pipe: return "Pipe";
        case ZipOutput::PipeDescriptors: return "PipeDescriptors";
        default: return "Descriptors";
    }
}

// A readable, rewindable stream over a copy of `data` (which may be empty).
class StringStream : public ZtObjectImpl<ZtStream> {
public:
    static ZtPtr<ZtStream> create(std::string data) {
        return ZtPtr<ZtStream>(ztNew<StringStream>(std::move(data)));
    }
    explicit StringStream(std::string data) : data_(std::move(data)) {}
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        size_t n = std::min<size_t>(length, data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        i64 base = direction == ZT_SEEK_BEGIN     ? 0
                   : direction == ZT_SEEK_CURRENT ? static_cast<i64>(position_)
                                                  : static_cast<i64>(data_.size());
        i64 target = base + offset;
        if (target < 0 || target > static_cast<i64>(data_.size())) throw ZtException(ZT_E_SEEK);
        position_ = static_cast<size_t>(target);
        return target;
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat* stat) override {
        if (stat) {
            stat->setUsageMask(ZtStat::USE_SIZE);
            stat->setSize(data_.size());
        }
        return ZT_CAP_READ | ZT_CAP_REWIND;
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    std::string data_;
    size_t position_ = 0;
};

// A readable stream of `data` that throws `code` (0: a std::runtime_error) once `failAfter` bytes
// were read; it can be rewound.
class FailingStream : public FilteredStream {
public:
    static ZtPtr<FailingStream> create(const std::string& data, u64 failAfter, u32 code,
                                       bool foreign = false) {
        ZtPtr<ZtStream> inner = StringStream::create(data);
        return ZtPtr<FailingStream>(ztNew<FailingStream>(inner.get(), failAfter, code, foreign));
    }
    FailingStream(ZtStream* inner, u64 failAfter, u32 code, bool foreign)
        : FilteredStream(inner), failAfter_(failAfter), code_(code), foreign_(foreign) {}
    u32 read(void* buffer, u32 length) override {
        if (done_ >= failAfter_) {
            if (foreign_) throw std::runtime_error("not an engine failure");
            throw ZtException(code_);
        }
        u64 room = failAfter_ - done_;
        u32 got = inner()->read(buffer, length < room ? length : static_cast<u32>(room));
        done_ += got;
        return got;
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    u32 getStat(ZtStat* stat) override { return inner()->getStat(stat) | ZT_CAP_REWIND; }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (offset == 0 && direction == ZT_SEEK_BEGIN) done_ = 0;
        return inner()->seek(offset, direction, segment);
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    u64 failAfter_;
    u64 done_ = 0;
    u32 code_;
    bool foreign_;
};

class ZipWriterTest : public TempDirTest {
protected:
    void SetUp() override {
        context = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        context->addProgressListener(listener.get());
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
    }
    // A test that failed half-way still holds the pipe's write end in its writer: let go of that
    // first, or the pipe's reader never sees the end.
    void TearDown() override {
        writer.reset();
        closePipe();
    }

    // A writer on `path` (default out.zip) as `output` says.
    ZtPtr<ZipCreateArchive> open(ZipOutput output = ZipOutput::File,
                                 const std::string& path = std::string()) {
        archivePath = path.empty() ? tmp.file("out.zip") : path;
        ZtPtr<ZtStream> stream;
        if (output == ZipOutput::Pipe || output == ZipOutput::PipeDescriptors) {
            pipe_ = ::popen(("cat > '" + archivePath + "'").c_str(), "w");
            EXPECT_NE(pipe_, nullptr);
            int fd = ::dup(::fileno(pipe_));
            stream = ztCreateFileStreamFromDescriptor(fd, 0, 0, 0, "w");
        } else {
            stream = FileStream::create(wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                        ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        }
        if (output == ZipOutput::Descriptors || output == ZipOutput::PipeDescriptors) {
            archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM);
        }
        writer = multiThreaded ? ZipCreateArchiveMT::create() : ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), stream.get(), archiveOptions.get(),
                           multiThreaded ? ZipCreateArchive::kFlagMultiThreaded : 0);
        return writer;
    }
    // The disk front end over the writer.
    ZtPtr<CreateArchiveFile> front() { return CreateArchiveFile::create(writer.get()); }

    // Saves and waits for the pipe's reader.
    void save() {
        writer->save(context.get());
        closePipe();
        if (const char* keep = getenv("KEEPZIP")) run({"cp", archivePath, keep});
    }
    void closePipe() {
        if (pipe_) {
            ::pclose(pipe_);
            pipe_ = nullptr;
        }
    }

    // Adds a file item named `name` with `data` (null data: no stream).
    ZtArchiveItem* addData(const std::wstring& name, const std::string& data,
                           ZtItemOptions* options = nullptr, bool withStream = true) {
        ZtStat stat;
        stat.setName(name.c_str());
        stat.setAttributes(0x81A40000u);
        stat.setSize(data.size());
        stat.setModifyDate(ZtDate(u64(1700000000)));
        ZtPtr<ZtStream> stream;
        if (withStream) stream = StringStream::create(data);
        return writer->addItem(context.get(), stat, nullptr, stream.get(),
                               options ? options : itemOptions.get());
    }

    // Every peer's verdict on `path`: empty when all four accept it, else what they said.
    // `withUnzip` false leaves out unzip, which knows neither LZMA nor PPMd.
    static std::string peerVerdict(const std::string& path, bool withUnzip = true) {
        std::string problems;
        auto check = [&](const std::vector<std::string>& argv, bool needsDone) {
            RunResult r = run(argv);
            bool good = r.status == 0;
            if (needsDone) {
                good = good && r.out.find("Done testing") != std::string::npos &&
                       r.out.find("corrupted") == std::string::npos;
            }
            if (!good) problems += argv[0] + ": " + r.out + r.err + "\n";
        };
        if (withUnzip) check({"unzip", "-t", "-qq", path}, false);
        check({"7zz", "t", path}, false);
        check({"bsdtar", "-tf", path}, false);
        check({"python3", "-m", "zipfile", "-t", path}, true);
        return problems;
    }

    // The content of `name` in `zip` as Python's zipfile reads it (hex), or "ERROR ...".
    static std::string pythonRead(const std::string& zip, const std::string& name) {
        RunResult r = run({"python3", "-c",
                           "import sys,zipfile\n"
                           "z=zipfile.ZipFile(sys.argv[1])\n"
                           "sys.stdout.write(z.read(sys.argv[2]).hex())",
                           zip, name});
        return r.status == 0 ? r.out : "ERROR " + r.err;
    }
    // The names in `zip`, one per line, as Python's zipfile lists them.
    static std::string pythonNames(const std::string& zip) {
        RunResult r = run({"python3", "-c",
                           "import sys,zipfile\n"
                           "print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                           zip});
        return r.status == 0 ? r.out : "ERROR " + r.err;
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ArchiveOptions> archiveOptions;
    ZtPtr<ItemOptions> itemOptions;
    ZtPtr<ZipCreateArchive> writer;
    std::string archivePath;
    // open makes the writer that several threads may add to at once.
    bool multiThreaded = false;

private:
    FILE* pipe_ = nullptr;
};

}  // namespace cvtest
