// What an update's save replaces, with archives the peers made (zip, GNU tar, gpg): a read-only
// archive file is not replaced for an ordinary user; an archive file that another writer changed
// since the load is not replaced, and that writer's change survives; a save to a name that is a
// symbolic link replaces the link, never what it leads to; a save that cannot flush the new
// archive to the disk replaces nothing. Each failed save leaves the archive on disk byte for byte,
// the user's files as they were and no temporary file behind.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/fake_volumes.h"
#include "support/flush_recorder.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_replace_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Works on files as an unprivileged user (uid 65534) for the life of the object, so that
// permissions bite also when the tests run as root: the calling thread's file-system user id,
// which every file access of the save on this thread uses, and which drops root's file
// capabilities while it is not 0.
class AsNobody {
public:
    AsNobody() : root_(::geteuid() == 0) {
        if (root_) ::setfsuid(kNobody);
    }
    ~AsNobody() {
        if (root_) ::setfsuid(0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool root_;
};

// An archive a peer makes of a.txt and b.txt in the work folder; `rewrite` is another writer
// making it anew with c.txt as well (in place or by a new file, as the peer does); `list` lists
// its members.
struct Peer {
    const char* name;
    const char* file;
    const char* peer;
    std::string make;
    std::string rewrite;
    std::string list;
};

class ReplaceTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        // The unprivileged user reaches the work folder and writes there.
        ::chmod(tmp.path().c_str(), 0755);
        work = tmp.file("work");
        ::mkdir(work.c_str(), 0777);
        ::chmod(work.c_str(), 0777);
        cvtest::writeFile(work + "/a.txt", "alpha\n");
        cvtest::writeFile(work + "/b.txt", cvtest::randomString(20000, 3));
        cvtest::writeFile(work + "/c.txt", "the other writer's member\n");
        // The file the user adds, outside the work folder.
        ::mkdir(tmp.file("user").c_str(), 0755);
        added = tmp.file("user/new.txt");
        cvtest::writeFile(added, "added by the update\n");
        context->addProgressListener(progress.get());
        context->setPasswordListener(passwords.get());
    }

    std::vector<Peer> peers() const {
        const std::string gpg = "gpg --homedir " + gpgHome.path() +
                                " --batch --yes --no-tty --store --set-filename a.tar -o a.tar.gpg";
        return {
            {"zip", "a.zip", "zip", "zip -q -X a.zip a.txt b.txt", "zip -q -X a.zip c.txt",
             "unzip -Z1 a.zip"},
            {"GNU tar", "a.tar", "tar", "tar --format=gnu -cf a.tar a.txt b.txt",
             "tar --format=gnu -cf a.tar a.txt b.txt c.txt", "tar -tf a.tar"},
            {"tar inside OpenPGP", "a.tar.gpg", "gpg",
             "tar --format=gnu -cf - a.txt b.txt | " + gpg,
             "tar --format=gnu -cf - a.txt b.txt c.txt | " + gpg,
             "gpg --homedir " + gpgHome.path() + " --batch --no-tty -d a.tar.gpg 2>/dev/null" +
                 " | tar -tf -"},
        };
    }

    // The peer's archive in the work folder (the only archive there); its path.
    std::string make(const Peer& peer) {
        const std::string path = work + "/" + peer.file;
        for (const Peer& any : peers()) ::unlink((work + "/" + any.file).c_str());
        EXPECT_EQ(cvtest::runShell("cd " + work + " && " + peer.make).status, 0) << peer.name;
        return path;
    }
    std::string list(const Peer& peer) {
        cvtest::RunResult listed = cvtest::runShell("cd " + work + " && " + peer.list);
        EXPECT_EQ(listed.status, 0) << peer.name << ": " << listed.err;
        return listed.out;
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    void addFile(ZtDelayArchive* archive) {
        ASSERT_NE(archive->addFile(context.get(), wide(added).c_str(), nullptr, nullptr, nullptr,
                                   nullptr, 0),
                  nullptr);
    }

    // What a save threw: its code, and for a file error the name and the system's code.
    struct Thrown {
        u32 code = 0;
        std::string name;
        u32 system = 0;
    };
    template <class F>
    static Thrown thrown(F&& f) {
        Thrown out;
        try {
            f();
        } catch (const ZtFileException& e) {
            out = {e.code, e.getFileName().toFileSystem(), e.getSystemError()};
        } catch (const ZtException& e) {
            out.code = e.code;
        }
        return out;
    }
    Thrown saveInPlace(ZtDelayArchive* archive) {
        return thrown([&] {
            archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        });
    }

    // The work folder holds what the peer made and the three files, nothing of the save's.
    void expectNothingLeft(const Peer& peer) {
        std::vector<std::string> expected = {"a.txt", "b.txt", "c.txt", peer.file};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cvtest::namesIn(work), expected) << peer.name;
        EXPECT_EQ(cvtest::readFile(added), "added by the update\n");
    }

    std::string work;
    std::string added;
    cvtest::GpgHome gpgHome;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> progress{ztNew<cvtest::RecordingProgressListener>()};
    // No archive here asks for a passphrase: any question fails the test.
    ZtPtr<cvtest::ScriptedPasswordListener> passwords{ztNew<cvtest::ScriptedPasswordListener>()};
};

// Renaming over a file needs only its folder's permission: the save asks the file's own.
TEST_F(ReplaceTest, AReadOnlyArchiveIsNotReplacedForAnOrdinaryUser) {
    for (const Peer& peer : peers()) {
        SCOPED_TRACE(peer.name);
        REQUIRE_PEER(peer.peer);
        REQUIRE_PEER("tar");
        const std::string path = make(peer);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        const std::string before = cvtest::readFile(path);
        Thrown failed;
        {
            AsNobody nobody;
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            addFile(archive.get());
            failed = saveInPlace(archive.get());
        }
        EXPECT_EQ(failed.code, u32(ZT_E_ACCESS_DENIED));
        EXPECT_EQ(failed.system, u32(EACCES));
        EXPECT_EQ(failed.name, path);
        EXPECT_TRUE(cvtest::readFile(path) == before);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        expectNothingLeft(peer);

        // The same user updates the file once it may write it.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        {
            AsNobody nobody;
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            addFile(archive.get());
            EXPECT_EQ(saveInPlace(archive.get()).code, 0u);
        }
        EXPECT_NE(list(peer).find("new.txt"), std::string::npos);
    }
}

// Changed: another device or inode, size, modification or status-change time than the load saw.
TEST_F(ReplaceTest, AnArchiveChangedSinceTheLoadIsNotReplacedAndTheOtherChangeSurvives) {
    enum Kind { PEER, SAME_SIZE_AND_TIMES, RENAMED_OVER };
    struct Change {
        const char* name;
        Kind kind;
        bool duringTheSave;
        // Runs in the work folder; "$A" is the archive's name.
        std::string command(const Peer& peer) const {
            switch (kind) {
                case SAME_SIZE_AND_TIMES:
                    return "cp -p $A keep && printf 'Z' | dd of=$A bs=1 seek=40 conv=notrunc "
                           "status=none && touch -r keep $A && rm keep";
                case RENAMED_OVER: return "cp $A other && printf 'tail' >> other && mv other $A";
                default: return peer.rewrite;
            }
        }
    };
    // While the save runs (once its first entry is written) the other writer renames its file
    // over the archive: the save goes on reading the file it opened, and finds the change only
    // when it is about to replace it.
    const Change changes[] = {
        {"made anew by the peer", PEER, false},
        {"same size, old times put back", SAME_SIZE_AND_TIMES, false},
        {"replaced by another file", RENAMED_OVER, false},
        {"replaced by another file while the save runs", RENAMED_OVER, true},
    };
    for (const Peer& peer : peers()) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(peer.name) + ": " + change.name);
            REQUIRE_PEER(peer.peer);
            REQUIRE_PEER("tar");
            const std::string path = make(peer);
            const std::string command =
                "cd " + work + " && A=" + peer.file + " && " + change.command(peer);
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            addFile(archive.get());
            bool changed = false;
            std::string theirs;
            auto change_ = [&] {
                ASSERT_EQ(cvtest::runShell(command).status, 0);
                theirs = cvtest::readFile(path);
                changed = true;
            };
            if (change.duringTheSave) {
                progress->answerWith = [&](const std::string& kind, u32 phase,
                                           const std::string&) -> u32 {
                    if (!changed && kind == "P" && phase == ZT_PROGRESS_SAVE) change_();
                    return 0;
                };
            } else {
                change_();
            }
            const Thrown failed = saveInPlace(archive.get());
            progress->answerWith = nullptr;
            ASSERT_TRUE(changed);
            EXPECT_EQ(failed.code, u32(ZT_E_ARCHIVE_CHANGED));
            EXPECT_EQ(failed.name, path);
            EXPECT_TRUE(cvtest::readFile(path) == theirs);
            expectNothingLeft(peer);
        }
    }
}

// The name saved to is a link to a file of the user's: the link is replaced by the archive, the
// file it led to stays as it was. Saved over its own file through a link, the archive updates the
// file it was read from and the link stays.
TEST_F(ReplaceTest, ASaveToASymbolicLinkReplacesTheLinkNeverItsTarget) {
    const std::string precious = tmp.file("user/precious.txt");
    const std::string theirs = "the user's own file\n";
    enum Road { NEW_ARCHIVE, UPDATE, COPY };
    const struct {
        const char* name;
        Road road;
    } roads[] = {{"a new archive saved", NEW_ARCHIVE},
                 {"an update saved under another name", UPDATE},
                 {"a copy saved", COPY}};
    for (const Peer& peer : peers()) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(peer.name) + ": " + road.name);
            REQUIRE_PEER(peer.peer);
            REQUIRE_PEER("tar");
            cvtest::writeFile(precious, theirs);
            const std::string source = make(peer);
            // The link takes the source's place, so that the peer lists what was saved to it.
            const std::string kept = tmp.file(std::string("kept-") + peer.file);
            ASSERT_EQ(::rename(source.c_str(), kept.c_str()), 0);
            ASSERT_EQ(::symlink(precious.c_str(), source.c_str()), 0);
            ZtPtr<ZtDelayArchive> archive = open(kept);
            ASSERT_NE(archive, nullptr);
            const ZT_ARCHIVE_TYPE type = archive->getArchiveType();
            if (road.road == NEW_ARCHIVE) {
                archive = ztOpenDelayFile(session.get(), context.get(), nullptr, type, nullptr);
                // Two files: an OpenPGP archive holds them in a tar, as the peer's does.
                ASSERT_NE(archive->addFile(context.get(), wide(work + "/a.txt").c_str(), nullptr,
                                           nullptr, nullptr, nullptr, 0),
                          nullptr);
            }
            addFile(archive.get());
            Thrown failed;
            if (road.road == COPY) {
                failed = thrown([&] {
                    archive->saveCopy(context.get(), wide(source).c_str(), nullptr, type, nullptr,
                                      nullptr, ZT_SORT_NONE);
                });
            } else {
                failed = thrown([&] {
                    archive->save(context.get(), wide(source).c_str(), nullptr, nullptr, nullptr,
                                  ZT_SORT_NONE);
                });
            }
            EXPECT_EQ(failed.code, 0u);
            EXPECT_EQ(cvtest::readFile(precious), theirs);
            struct stat st {};
            ASSERT_EQ(::lstat(source.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_NE(list(peer).find("new.txt"), std::string::npos);
            archive.reset();
            ::unlink(kept.c_str());
        }
    }
    // Opened through a link and saved in place: the file it leads to is the archive.
    const std::vector<Peer> all = peers();
    const Peer& zip = all[0];
    REQUIRE_PEER("zip");
    const std::string real = make(zip);
    const std::string link = tmp.file("user/link.zip");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ZtPtr<ZtDelayArchive> archive = open(link);
    ASSERT_NE(archive, nullptr);
    addFile(archive.get());
    EXPECT_EQ(saveInPlace(archive.get()).code, 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(list(zip).find("new.txt"), std::string::npos);
}

// The save goes through the flush before the rename; a new archive that cannot be flushed takes
// no one's place.
TEST_F(ReplaceTest, ASaveThatCannotFlushTheNewArchiveReplacesNothing) {
    for (const Peer& peer : peers()) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(peer.name) + (failing ? ": flush fails" : ": flush works"));
            REQUIRE_PEER(peer.peer);
            REQUIRE_PEER("tar");
            const std::string path = make(peer);
            const std::string before = cvtest::readFile(path);
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            addFile(archive.get());
            ZtPtr<cvtest::FlushRecorder> recorder(ztNew<cvtest::FlushRecorder>());
            recorder->failFiles = failing;
            Thrown failed;
            {
                cvtest::ScopedFileSystem scoped(recorder.get());
                failed = saveInPlace(archive.get());
            }
            if (failing) {
                EXPECT_EQ(failed.code, u32(ZT_E_FILE_WRITE));
                EXPECT_TRUE(cvtest::readFile(path) == before);
                expectNothingLeft(peer);
                continue;
            }
            EXPECT_EQ(failed.code, 0u);
            EXPECT_NE(list(peer).find("new.txt"), std::string::npos);
            // The temporary archive beside the old one: flushed, renamed over it, then the folder.
            const std::vector<std::string>& calls = recorder->calls;
            auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
                return call.rfind("move ", 0) == 0 && call.size() > path.size() + 1 &&
                       call.compare(call.size() - path.size() - 1, path.size() + 1, " " + path) ==
                           0;
            });
            ASSERT_NE(rename, calls.end()) << ::testing::PrintToString(calls);
            ASSERT_NE(rename, calls.begin());
            const std::string temp = rename->substr(5, rename->size() - 5 - path.size() - 1);
            EXPECT_EQ(*(rename - 1), "sync " + temp);
            ASSERT_NE(rename + 1, calls.end());
            EXPECT_EQ(*(rename + 1), "sync " + work);
        }
    }
}

}  // namespace
}  // namespace delay_archive_replace_test
}  // namespace
