// The fixture of a format's reader and writer tests: a temporary folder, a session, a context with
// a recording progress listener, a reader opened over a file, a writer into a new file, and an
// item taken back from a writer of one item.
#pragma once

#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "engine/create_archive.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace cvtest {

class FormatContextTest : public TempDirTest {
protected:
    void SetUp() override {
        session = fakeSession();
        context = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    // A new `Reader` over the file at `path`, made ready as openReader does.
    template <class Reader>
    ZtPtr<Reader> openFile(const std::string& path) {
        ZtPtr<Reader> reader = Reader::create();
        openReader(reader.get(), session.get(), fileStream(path).get(), context.get());
        return reader;
    }

    // `w` initialized to write into the new file `name` of the temporary folder (`path`, its
    // stream `output`).
    template <class Writer>
    ZtPtr<Writer> writeInto(ZtPtr<Writer> w, const std::string& name) {
        path = tmp.file(name);
        output = FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE,
                                    0, ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        w->initialize(session.get(), context.get(), output.get(), nullptr, 0);
        return w;
    }

    // Begins an item of `stat` in `w`, writes to it through `data` and takes it back: nothing of
    // it stays, in the tree or in the output at `path`, and its add progress ends with 3 (taken
    // back). `data` is the caller's to release, as a caller of the writer would.
    void takeBackAnItem(ZtCreateArchive* w, ZtStat& stat, ZtPtr<ZtStream>& data) {
        w->addItemBegin(context.get(), stat, nullptr, data, nullptr);
        ASSERT_NE(data, nullptr);
        data->write("12345", 5);
        w->addItemEnd(context.get(), false);
        EXPECT_EQ(w->itemCount(ZT_QUERY_ALL, true), 0u);
        EXPECT_EQ(readFile(path), "");
        EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM), std::vector<std::string>{"E9 - 3"});
    }

    ZtPtr<FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ZtStream> output;
    std::string path;
};

}  // namespace cvtest
