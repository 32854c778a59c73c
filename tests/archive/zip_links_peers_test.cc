// Symbolic links in ZIP archives against the peers, both ways, through the public road. A tree
// with a file link, a folder link, a relative link into a subfolder, a dangling link and a link
// selected by its own path is zipped by us in every form (stored, Deflate, traditional and AES
// encryption, data-descriptor mode) and extracted by unzip, 7zz, bsdtar and Python; the same tree
// zipped by zip -ry (plain and encrypted), 7zz -snl, bsdtar (as root and as another user) and
// Python is extracted by us. Either way every link comes out as a link with its own target. Links
// whose targets leave the target folder stay refused, whichever form carries the target.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace zip_links_peers_test {
namespace {

constexpr const char* kPassword = "links secret";

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// `text` as one shell word.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a tree holds, for comparing two: each entry below `root` by its relative path, as "dir",
// "file <bytes>" or "link <target>". Links are described, never followed.
void describe(const std::string& root, const std::string& relative,
              std::map<std::string, std::string>& out) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + path;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            out[path] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[path] = "dir";
            describe(root, path, out);
        } else {
            out[path] = "file " + cvtest::readFile(full);
        }
    }
}

std::map<std::string, std::string> shapeOf(const std::string& root) {
    std::map<std::string, std::string> out;
    describe(root, "", out);
    return out;
}

class ZipLinksPeers : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        // The tree: "tree" holds the links met while walking a folder; "picked" is added by its
        // own path, as a file manager's selection gives it.
        src = tmp.file("src");
        ASSERT_EQ(cvtest::runShell("mkdir -p " + shellQuote(src + "/tree/sub/deeper") + " && cd " +
                                   shellQuote(src) +
                                   " && printf 'file\\n' > tree/file.txt"
                                   " && printf 'deep\\n' > tree/sub/deeper/x.txt"
                                   " && ln -s file.txt tree/flink"
                                   " && ln -s sub tree/dlink"
                                   " && ln -s sub/deeper/x.txt tree/into"
                                   " && ln -s missing.txt tree/dangling"
                                   " && ln -s tree/file.txt picked")
                      .status,
                  0);
        expected = shapeOf(src);
        ASSERT_EQ(expected["picked"], "link tree/file.txt");
        ASSERT_EQ(expected["tree/dlink"], "link sub");
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        context->setPasswordListener(passwords.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    // Zips the tree into `archive` as the desktop does: the folder walked, the link by its path.
    void zipTree(const std::string& archive, ZT_COMPRESS_METHOD method, ZT_ENCRYPT_METHOD encrypt,
                 u32 bits, bool descriptors) {
        // The writer asks once per encrypted entry; the tree holds fewer than 16.
        answerWithThePassword(16);
        ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
        if (descriptors) archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM);
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
        options->setCompressMethod(method, method == ZT_COMPRESS_STORE ? 0 : 9, 0);
        if (encrypt != ZT_ENCRYPT_NONE) options->setEncryptMethod(encrypt, bits, 0);
        ZtPtr<ZtCreateArchiveFile> writer =
            ztCreateArchiveFile(session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_ZIP,
                                nullptr, archiveOptions.get());
        ASSERT_NE(writer, nullptr);
        ASSERT_NE(writer->addFile(context.get(), wide(src + "/tree").c_str(), nullptr, nullptr,
                                  options.get(), nullptr, ZT_ADD_FILE_RECURSE),
                  nullptr);
        ASSERT_NE(writer->addFile(context.get(), wide(src + "/picked").c_str(), nullptr, nullptr,
                                  options.get(), nullptr, 0),
                  nullptr);
        writer->saveFile(context.get(), 0);
    }

    // Extracts `archive` into a new folder `into` through the public road; the count.
    u32 extractWithUs(const std::string& archive, const std::string& into) {
        ::mkdir(into.c_str(), 0755);
        answerWithThePassword(16);
        ZtPtr<ZtDelayArchive> opened = ztOpenDelayFile(
            session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        if (!opened) throw ZtException(ZT_E_NO_OBJECT);
        return opened->extractFileSet(context.get(), nullptr, wide(into).c_str(), nullptr, nullptr,
                                      nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                      ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    // Scripts the password listener to answer the next `count` requests with the password.
    void answerWithThePassword(size_t count) {
        passwords->script.assign(count, {kPassword, 0});
        passwords->next = 0;
    }

    // The last phase 13 result for `path` below the target, or "(none)".
    std::string resultOf(const std::string& path) const {
        std::string found = "(none)";
        for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            if (line.rfind("E13 " + path + " ", 0) == 0) found = line.substr(5 + path.size());
        }
        return found;
    }

    std::string src;
    std::map<std::string, std::string> expected;
    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::ScriptedPasswordListener> passwords;
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

// Python's zipfile makes no links itself: a reader of the convention makes them from the mode
// bits and the entry's data, as this one does.
const char* const kPythonExtract =
    "import os, stat, sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "pwd = sys.argv[3].encode() if len(sys.argv) > 3 else None\n"
    "for i in z.infolist():\n"
    "    p = os.path.join(sys.argv[2], i.filename)\n"
    "    if i.is_dir():\n"
    "        os.makedirs(p, exist_ok=True)\n"
    "        continue\n"
    "    os.makedirs(os.path.dirname(p), exist_ok=True)\n"
    "    data = z.read(i, pwd=pwd)\n"
    "    if stat.S_ISLNK(i.external_attr >> 16):\n"
    "        os.symlink(os.fsdecode(data), p)\n"
    "    else:\n"
    "        open(p, 'wb').write(data)\n";

TEST_F(ZipLinksPeers, PeersExtractTheLinksWeWriteAsLinks) {
    for (const char* peer : {"unzip", "7zz", "bsdtar", "python3"}) REQUIRE_PEER(peer);
    struct Form {
        const char* name;
        ZT_COMPRESS_METHOD method;
        ZT_ENCRYPT_METHOD encrypt;
        u32 bits;
        bool descriptors;
    };
    const Form forms[] = {
        {"stored", ZT_COMPRESS_STORE, ZT_ENCRYPT_NONE, 0, false},
        {"deflate", ZT_COMPRESS_DEFLATE, ZT_ENCRYPT_NONE, 0, false},
        {"traditional", ZT_COMPRESS_DEFLATE, ZT_ENCRYPT_TRADITIONAL, 0, false},
        {"aes", ZT_COMPRESS_DEFLATE, ZT_ENCRYPT_AE2, 256, false},
        {"descriptors", ZT_COMPRESS_DEFLATE, ZT_ENCRYPT_NONE, 0, true},
    };
    const std::string password = kPassword;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string archive = tmp.file(std::string(form.name) + ".zip");
        zipTree(archive, form.method, form.encrypt, form.bits, form.descriptors);
        const bool encrypted = form.encrypt != ZT_ENCRYPT_NONE;
        const bool aes = form.encrypt == ZT_ENCRYPT_AE2;
        struct Peer {
            const char* name;
            std::string command;  // {A} the archive, {O} the folder to extract into
            bool applies;
        };
        // unzip and Python know no AES; bsdtar 3.6 takes an encrypted link's stored bytes as
        // its target (traditional) or refuses the entry (AES), so it judges plain links only.
        const std::vector<Peer> peers = {
            {"unzip", "unzip -q -P " + shellQuote(password) + " {A} -d {O}", !aes},
            {"7zz", "7zz x -bd -p" + shellQuote(password) + " -o{O} {A} >/dev/null", true},
            {"bsdtar", "bsdtar -xf {A} -C {O}", !encrypted},
            {"python3",
             "python3 -c " + shellQuote(kPythonExtract) + " {A} {O}" +
                 (encrypted ? " " + shellQuote(password) : std::string()),
             !aes},
        };
        for (const Peer& peer : peers) {
            if (!peer.applies) continue;
            SCOPED_TRACE(peer.name);
            const std::string out = tmp.file(std::string(form.name) + "-" + peer.name);
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            std::string command = peer.command;
            for (auto [key, value] : {std::pair<std::string, std::string>{"{A}", archive},
                                      std::pair<std::string, std::string>{"{O}", out}}) {
                for (size_t at; (at = command.find(key)) != std::string::npos;)
                    command.replace(at, key.size(), shellQuote(value));
            }
            const cvtest::RunResult r = cvtest::runShell(command);
            EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
            EXPECT_EQ(shapeOf(out), expected);
        }
        // And our own reader, which takes the 0x000D field's target.
        const std::string ours = tmp.file(std::string(form.name) + "-ours");
        extractWithUs(archive, ours);
        EXPECT_EQ(shapeOf(ours), expected);
    }
}

TEST_F(ZipLinksPeers, WeExtractTheLinksPeersWriteAsLinks) {
    for (const char* peer : {"zip", "7zz", "bsdtar", "python3", "setpriv"}) REQUIRE_PEER(peer);
    // A folder another user may write in, holding a copy of the tree, for bsdtar run as that
    // user.
    const std::string shared = tmp.file("as-user");
    ASSERT_EQ(cvtest::runShell("cp -a " + shellQuote(src) + " " + shellQuote(shared) +
                               " && chmod -R a+rX " + shellQuote(shared) +
                               " && chown -R 1000:1000 " + shellQuote(shared) +
                               " 2>/dev/null;"
                               " chmod a+x " +
                               shellQuote(tmp.path()))
                  .status,
              0);
    const bool root = ::geteuid() == 0;
    const std::string asUser = root ? "setpriv --reuid=1000 --regid=1000 --clear-groups " : "";
    const std::string python =
        "import os, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "def add(p):\n"
        "    if os.path.islink(p):\n"
        "        i = zipfile.ZipInfo(p)\n"
        "        i.create_system = 3\n"
        "        i.external_attr = 0o120777 << 16\n"
        "        z.writestr(i, os.readlink(p))\n"
        "    elif os.path.isdir(p):\n"
        "        z.write(p)\n"
        "        for name in sorted(os.listdir(p)):\n"
        "            add(os.path.join(p, name))\n"
        "    else:\n"
        "        z.write(p)\n"
        "add('tree')\n"
        "add('picked')\n"
        "z.close()\n";
    struct Maker {
        const char* name;
        std::string command;  // run in the tree's folder, writes {A}
        bool encrypted;
        bool needsRoot;
    };
    const std::vector<Maker> makers = {
        {"zip -ry", "zip -qry {A} tree picked", false, false},
        {"zip -ry -P", "zip -qry -P " + shellQuote(kPassword) + " {A} tree picked", true, false},
        {"7zz a -snl", "7zz a -bd -tzip -snl {A} tree picked >/dev/null", false, false},
        {"7zz a -snl AES",
         "7zz a -bd -tzip -snl -mem=AES256 -p" + shellQuote(kPassword) +
             " {A} tree picked >/dev/null",
         true, false},
        {"bsdtar as root", "bsdtar --format zip -cf {A} tree picked", false, true},
        {"bsdtar as uid 1000", asUser + "bsdtar --format zip -cf {A} tree picked", false, false},
        {"python3 ZipInfo", "python3 -c " + shellQuote(python) + " {A}", false, false},
    };
    int index = 0;
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.name);
        if (maker.needsRoot && !root) {
            ADD_FAILURE() << "needs to run as root";
            continue;
        }
        const std::string archive = shared + "/made" + std::to_string(++index) + ".zip";
        std::string command = maker.command;
        const size_t at = command.find("{A}");
        command.replace(at, 3, shellQuote(archive));
        const cvtest::RunResult r = cvtest::runShell("cd " + shellQuote(shared) + " && " + command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        const std::string out = tmp.file("ours" + std::to_string(index));
        listener->lines.clear();
        listener->prefix = out + "/";
        extractWithUs(archive, out);
        std::map<std::string, std::string> got = shapeOf(out);
        EXPECT_EQ(got, expected) << ::testing::PrintToString(listener->lines);
        for (const char* link : {"tree/flink", "tree/dlink", "tree/into", "tree/dangling"})
            EXPECT_EQ(resultOf(link), "0") << link;
        EXPECT_EQ(resultOf("picked"), "0");
    }
}

TEST_F(ZipLinksPeers, TargetsLeavingTheFolderStayRefusedInEveryForm) {
    for (const char* peer : {"zip", "python3"}) REQUIRE_PEER(peer);
    // Links that lead out alone, and a chain whose links look inside one by one.
    const std::string hostile = tmp.file("hostile");
    ASSERT_EQ(cvtest::runShell("mkdir -p " + shellQuote(hostile + "/d") + " && cd " +
                               shellQuote(hostile) +
                               " && ln -s /etc etc && ln -s ../../x x && ln -s .. d/up"
                               " && ln -s d/up/d/up/../outside chain"
                               " && printf 'fine\\n' > fine.txt")
                  .status,
              0);
    const std::string python =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name, target in (('etc', '/etc'), ('x', '../../x'), ('d/up', '..'),\n"
        "                         ('chain', 'd/up/d/up/../outside')):\n"
        "        i = zipfile.ZipInfo(name)\n"
        "        i.create_system = 3\n"
        "        i.external_attr = 0o120777 << 16\n"
        "        z.writestr(i, target)\n"
        "    z.writestr('fine.txt', 'fine\\n')\n";
    const std::string outside = tmp.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    struct Maker {
        const char* name;
        std::string command;
    };
    const std::vector<Maker> makers = {
        {"zip -ry", "zip -qry {A} etc x d chain fine.txt"},
        {"zip -ry -P", "zip -qry -P " + shellQuote(kPassword) + " {A} etc x d chain fine.txt"},
        {"python3 ZipInfo", "python3 -c " + shellQuote(python) + " {A}"},
    };
    int index = 0;
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.name);
        const std::string archive = tmp.file("hostile" + std::to_string(++index) + ".zip");
        std::string command = maker.command;
        command.replace(command.find("{A}"), 3, shellQuote(archive));
        ASSERT_EQ(cvtest::runShell("cd " + shellQuote(hostile) + " && " + command).status, 0);
        // Deep enough that "../../x" would land in the test's own folder.
        const std::string out = tmp.file("deep" + std::to_string(index) + "/target");
        ASSERT_EQ(cvtest::runShell("mkdir -p " + shellQuote(out)).status, 0);
        listener->lines.clear();
        listener->prefix = out + "/";
        extractWithUs(archive, out);
        listener->prefix.clear();
        EXPECT_EQ(resultOf("etc"), "312");
        EXPECT_EQ(resultOf("x"), "312");
        EXPECT_EQ(resultOf("chain"), "312");
        EXPECT_EQ(resultOf("d/up"), "0");
        std::map<std::string, std::string> got = shapeOf(out);
        EXPECT_EQ(got.count("etc"), 0u);
        EXPECT_EQ(got.count("x"), 0u);
        EXPECT_EQ(got.count("chain"), 0u);
        EXPECT_EQ(got["fine.txt"], "file fine\n");
        EXPECT_EQ(shapeOf(outside).size(), 0u);
    }
}

}  // namespace

}  // namespace zip_links_peers_test
}  // namespace
