// An update archive opened over a stream that only goes forward (a real pipe, as when an archive
// arrives on standard input): its reader learns the entries only by reading the stream through,
// and the stream cannot be read again to copy them. Every save of it (in a file, a copy, a copy
// into a stream; with a file added or with no change; a salvage asked or not) fails with 206
// before anything is written: no file made, an existing target byte for byte as it was, nothing
// in the stream. Never a new archive of the added file alone; damaged input over the pipe is
// refused the same way.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/pipe_feed.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_stream_source_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// An archive a peer makes of first.txt, second.txt and third.txt in the work folder, and its
// extension; `damaged` cuts it to two thirds.
struct Source {
    const char* what;
    const char* make;
    const char* file;
    bool damaged;
};

const Source kSources[] = {
    {"ZIP", "zip -q -X ARCH first.txt second.txt third.txt", "a.zip", false},
    {"tar", "tar -cf ARCH first.txt second.txt third.txt", "a.tar", false},
    {".tar.gz", "tar -czf ARCH first.txt second.txt third.txt", "a.tgz", false},
    {"ZIP cut to two thirds", "zip -q -X ARCH first.txt second.txt third.txt", "a.zip", true},
    {"tar cut to two thirds", "tar -cf ARCH first.txt second.txt third.txt", "a.tar", true},
    {".tar.gz cut to two thirds", "tar -czf ARCH first.txt second.txt third.txt", "a.tgz", true},
};

class StreamSourceTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                                   " && printf 'first\\n' > first.txt && head -c 20000 "
                                   "/dev/urandom > second.txt && printf 'third\\n' > third.txt && "
                                   "printf 'added\\n' > new.txt")
                      .status,
                  0);
    }

    // The peer's archive as the pipe gives it, and the type detection names for its file (the
    // type the pipe is opened with).
    std::string bytesOf(const Source& source, ZT_ARCHIVE_TYPE& type) {
        std::string command = source.make;
        command.replace(command.find("ARCH"), 4, source.file);
        EXPECT_EQ(
            cvtest::runShell("cd " + tmp.path() + " && rm -f " + source.file + " && " + command)
                .status,
            0);
        std::string bytes = cvtest::readFile(tmp.file(source.file));
        type = ztDetectArchiveFile(nullptr, wide(tmp.file(source.file)).c_str(), nullptr);
        if (source.damaged) bytes.resize(bytes.size() * 2 / 3);
        return bytes;
    }

    // Options of the archive's type that ask for a salvage.
    static ZtPtr<ArchiveOptions> salvage(ZtDelayArchive* archive) {
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(archive->getArchiveType());
        options->setFlags(options->getFlags() | ZT_AOPT_SALVAGE);
        return options;
    }

    void addNew(ZtDelayArchive* archive) {
        ZtPtr<ItemOptions> options = ItemOptions::create(archive->getArchiveType());
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(), nullptr,
                                   nullptr, options.get(), nullptr, 0),
                  nullptr);
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
};

TEST_F(StreamSourceTest, ASaveOfAnArchiveReadFromAPipeFailsBeforeWritingAnything) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    const std::string target = tmp.file("out.arc");
    const std::string existing = tmp.file("existing.arc");
    const std::string kept = "a file of the user's own\n";
    struct Road {
        const char* what;
        std::function<void(ZtDelayArchive*)> run;
    };
    std::string streamed;
    const std::vector<Road> roads = {
        {"saved in a new file",
         [&](ZtDelayArchive* a) {
             a->save(context.get(), wide(target).c_str(), nullptr, nullptr, nullptr, ZT_SORT_NONE);
         }},
        {"saved over an existing file",
         [&](ZtDelayArchive* a) {
             a->save(context.get(), wide(existing).c_str(), nullptr, nullptr, nullptr,
                     ZT_SORT_NONE);
         }},
        {"copied to a new file",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(target).c_str(), nullptr, a->getArchiveType(), nullptr,
                         nullptr, ZT_SORT_NONE);
         }},
        {"copied over an existing file",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(existing).c_str(), nullptr, a->getArchiveType(),
                         nullptr, nullptr, ZT_SORT_NONE);
         }},
        // A salvage writes what the load kept: here nothing can be read again to be kept.
        {"saved in a new file, a salvage asked",
         [&](ZtDelayArchive* a) {
             a->save(context.get(), wide(target).c_str(), nullptr, salvage(a).get(), nullptr,
                     ZT_SORT_NONE);
         }},
        {"copied over an existing file, a salvage asked",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(existing).c_str(), nullptr, a->getArchiveType(),
                         salvage(a).get(), nullptr, ZT_SORT_NONE);
         }},
        {"copied into a stream",
         [&](ZtDelayArchive* a) {
             ZtPtr<ZtStream> out = FileStream::create(wide(target).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                      ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
             ASSERT_NE(out, nullptr);
             try {
                 a->saveCopyStream(context.get(), out.get(), a->getArchiveType(), nullptr, nullptr,
                                   ZT_SORT_NONE);
             } catch (...) {
                 out->close();
                 streamed = cvtest::readFile(target);
                 ::unlink(target.c_str());
                 throw;
             }
             out->close();
             streamed = cvtest::readFile(target);
             ::unlink(target.c_str());
         }},
    };
    for (const Source& source : kSources) {
        ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
        const std::string bytes = bytesOf(source, type);
        ASSERT_NE(type, ZT_ARCHIVE_DETECT);
        for (bool change : {true, false}) {
            for (const Road& road : roads) {
                SCOPED_TRACE(std::string(source.what) +
                             (change ? ", a file added, " : ", as it is, ") + road.what);
                ::unlink(target.c_str());
                cvtest::writeFile(existing, kept);
                streamed = "not written";
                cvtest::PipeFeed feed(bytes);
                ASSERT_NE(feed.stream(), nullptr);
                ZtPtr<ZtDelayArchive> archive =
                    ztOpenDelayStream(session.get(), context.get(), feed.stream(), type, nullptr);
                ASSERT_NE(archive, nullptr);
                if (change) addNew(archive.get());
                EXPECT_EQ(cvtest::errorCode([&] { road.run(archive.get()); }), u32(ZT_E_SEEK));
                EXPECT_FALSE(cvtest::fileExists(target));
                EXPECT_EQ(cvtest::readFile(existing), kept);
                EXPECT_TRUE(streamed.empty() || streamed == "not written") << streamed.size();
            }
        }
    }
}

}  // namespace

}  // namespace delay_archive_stream_source_test
}  // namespace
