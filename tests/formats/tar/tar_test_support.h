// The setting shared by the tar tests: a context with a recording listener, tar writers on a file
// or on an output that only goes forward, readers over a file, a .tar.gz or .tar.bz2 file (the
// decompression stream the factories stack) or a pipe, trees added from disk, and extraction of
// every item as the desktop application does it.
#pragma once

#include <string>

#include "compression/compress_stream.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/create_archive_file.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "formats/gzip/gzip_archive_item.h"
#include "formats/gzip/gzip_member_stream.h"
#include "formats/tar/tar_create_archive.h"
#include "formats/tar/tar_extract_archive.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/stub_streams.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace cvtest {

inline ZtString wideText(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class TarTest : public TempDirTest {
protected:
    void SetUp() override {
        context = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        context->addProgressListener(listener.get());
        options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
        options->setOptionFlags(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_HARD_LINKS);
        extractOptions = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
    }

    ZtPtr<ZtStream> createFile(const std::string& path) {
        return FileStream::create(wideText(path).c_str(), ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_ALWAYS,
                                  nullptr, nullptr, 0);
    }
    ZtPtr<ZtStream> openFile(const std::string& path) {
        return FileStream::create(wideText(path).c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING,
                                  nullptr, nullptr, 0);
    }

    // A tar writer of `form` writing into `path`, through a forward-only stream when `pipe`.
    ZtPtr<TarCreateArchive> writer(const std::string& path, u32 form, bool pipe = false) {
        ZtPtr<ZtStream> out = createFile(path);
        if (pipe) out = ZtPtr<ZtStream>(ztNew<ForwardOnly>(out.get()));
        ZtPtr<TarCreateArchive> tar = TarCreateArchive::create(form);
        tar->initialize(session.get(), context.get(), out.get(), nullptr, 0);
        return tar;
    }

    // Adds the folder `path` with everything below it (named by its own name and the paths below).
    void addTree(CreateArchive* tar, const std::string& path) {
        ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(tar);
        ASSERT_NE(front->addFile(context.get(), wideText(path).c_str(), nullptr, nullptr,
                                 options.get(), nullptr, ZT_ADD_FILE_RECURSE),
                  nullptr);
    }

    // A reader over `stream` with its directory loaded (unless it is sequential).
    ZtPtr<TarExtractArchive> readerOver(ZtStream* stream) {
        ZtPtr<TarExtractArchive> tar = TarExtractArchive::create();
        ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_TAR_PAX);
        archiveOptions->setTempPath(wideText(tmp.path()).c_str());
        tar->initialize(session.get(), archiveOptions.get(), nullptr, nullptr, nullptr);
        tar->initializeStream(stream);
        if (!(tar->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL)) tar->loadDirectory(context.get());
        return tar;
    }
    ZtPtr<TarExtractArchive> reader(const std::string& path) {
        ZtPtr<ZtStream> file = openFile(path);
        return readerOver(file.get());
    }
    // The tar inside a .tar.gz (`gzip`) or .tar.bz2 file, as the factories unwrap it.
    ZtPtr<TarExtractArchive> compressedReader(const std::string& path, bool gzip,
                                              bool pipe = false) {
        ZtPtr<ZtStream> file = openFile(path);
        if (pipe) file = ZtPtr<ZtStream>(ztNew<ForwardOnly>(file.get()));
        ZtPtr<ZtStream> data;
        if (gzip) {
            ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
            EXPECT_EQ(header->readHeader(file.get(), 0, !pipe), 0u);
            data = ZtPtr<ZtStream>(GZipMemberStream::create(file.get()));
        } else {
            data = ztCreateCompressStreamEx(session.get(), file.get(), false, ZT_COMPRESS_BZIP2, 0,
                                            2, 0x8000);
        }
        return readerOver(data.get());
    }

    // Extracts every item into `target` (made first); returns the count, or throws.
    u32 extractAll(ZtExtractArchive* tar, const std::string& target) {
        runShell("mkdir -p '" + target + "'");
        ZtPtr<ExtractArchiveFile> archive = ExtractArchiveFile::create(tar);
        return archive->extractFileSet(context.get(), nullptr, wideText(target).c_str(), nullptr,
                                       extractOptions.get(), nullptr,
                                       ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                       ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    // The names in the tree, full paths (a folder's with its '/'), in walk order.
    static std::string listing(ZtExtractArchive* tar) {
        std::string out;
        ZtPtr<ZtIterator> it = tar->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            out += name.toUtf8() + "\n";
        }
        return out;
    }

    // Makes the fixtures of tests/fixtures/tar into a folder of its own (once per test).
    std::string fixtures() {
        if (fixtures_.empty()) {
            fixtures_ = tmp.file("fx");
            RunResult made =
                runShell("sh " + sourceDir() + "/tests/fixtures/tar/make_fixtures.sh " + fixtures_);
            EXPECT_EQ(made.status, 0) << made.err;
        }
        return fixtures_;
    }

    ZtPtr<FakeSession> session = fakeSession();
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ItemOptions> options;         // adding: real folders, hard links as links
    ZtPtr<ItemOptions> extractOptions;  // extracting: the defaults
    std::string fixtures_;
};

}  // namespace cvtest
