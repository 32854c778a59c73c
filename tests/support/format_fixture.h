// The fixture of a format's reader and writer tests: a temporary folder, a session, a context with
// a recording progress listener, a reader opened over a file, and a writer into a new file.
#pragma once

#include <string>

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

    ZtPtr<FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ZtStream> output;
    std::string path;
};

}  // namespace cvtest
