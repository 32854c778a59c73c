/*
 * Drives KeyStore and ztReplaceFile on real files and folders under a temporary directory. Results
 * are checked twice over: through the store's own calls, and by looking at the disk for permission
 * bits, leftover names and contents. Several tests first let the store make an entry, then tamper
 * with its file or folder from outside and call the store again, so the order of steps within a
 * test matters. Failures are compared as numbers from errorCode: an exact code where the test
 * fixes one, otherwise any value but 0.
 */
#include "platform/key_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_file.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;

// The mask drops the file type and keeps the permission bits, at most 07777. The 0xFFFF returned
// when stat fails lies above that, so a missing path can't match an expected mode.
u32 modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Names come in readdir order, which is unspecified, so sort them before comparing more than one.
// A folder that can't be opened gives the same empty list as an empty one.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Sets the process umask for the life of the object.
class ScopedUmask {
public:
    // umask returns the mask it replaces, and that is the value the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

class KeyStoreTest : public cvtest::TempDirTest {};

TEST_F(KeyStoreTest, LocationFollowsTheDataHome) {
    {
        cvtest::ScopedEnv xdg("XDG_DATA_HOME", tmp.path() + "/data");
        EXPECT_EQ(KeyStore::user().root(), tmp.path() + "/data/cindervox/keystore");
    }
    cvtest::ScopedEnv home("HOME", tmp.path() + "/home");
    // HOME stays set around the loop because each of these values, none at all, a relative path
    // and an empty string, must fall back to .local/share under it.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("relative/data"),
          std::optional<std::string>("")}) {
        cvtest::ScopedEnv xdg("XDG_DATA_HOME", value);
        EXPECT_EQ(KeyStore::user().root(), tmp.path() + "/home/.local/share/cindervox/keystore");
    }
}

TEST_F(KeyStoreTest, FoldersArePrivateAndFilesReplacedWhole) {
    // With no umask bits to help, the modes seen below are the ones the store itself asks for; a
    // folder made with 0777 would show as 0777.
    ScopedUmask open(0);
    const KeyStore store(tmp.path() + "/a/b/keystore");
    const std::string der = "certificate bytes";
    const std::string name = store.addCertificate(der.data(), static_cast<u32>(der.size()));
    EXPECT_EQ(name.size(), 40u);
    EXPECT_EQ(name, KeyStore::thumbprintName(der.data(), static_cast<u32>(der.size())));
    EXPECT_EQ(modeOf(tmp.path() + "/a"), 0700u);
    EXPECT_EQ(modeOf(store.root()), 0700u);
    EXPECT_EQ(modeOf(store.folder(KeyStore::CERTIFICATES)), 0700u);
    EXPECT_EQ(modeOf(store.path(KeyStore::CERTIFICATES, name)), 0600u);

    // A folder that exists with other rights is made private again.
    ASSERT_EQ(::chmod(store.folder(KeyStore::CERTIFICATES).c_str(), 0755), 0);
    // The name was derived from other bytes: put files the data under the name it is given and
    // does not compare the two.
    store.put(KeyStore::CERTIFICATES, name, "new", 3);
    EXPECT_EQ(modeOf(store.folder(KeyStore::CERTIFICATES)), 0700u);
    ZtBuffer back;
    ASSERT_TRUE(store.get(KeyStore::CERTIFICATES, name, back));
    EXPECT_EQ(std::string(static_cast<const char*>(back.getData()), back.getLength()), "new");
    // No temporary file is left behind.
    EXPECT_EQ(entries(store.folder(KeyStore::CERTIFICATES)),
              std::vector<std::string>{name + ".der"});
}

TEST_F(KeyStoreTest, ListShowsOnlyEntriesOfTheFolder) {
    const KeyStore store(tmp.path() + "/keystore");
    EXPECT_TRUE(store.list(KeyStore::ANCHORS).empty());  // no folder yet
    const std::string one = store.addAnchor("one", 3), two = store.addAnchor("two", 3);
    // Three strays that must not be listed: a name that is no thumbprint, 40 characters in upper
    // case, and a real entry's name with another extension, which must not make that entry appear
    // twice.
    cvtest::writeFile(store.folder(KeyStore::ANCHORS) + "/README", "x");
    cvtest::writeFile(store.folder(KeyStore::ANCHORS) + "/" + std::string(40, 'A') + ".der", "x");
    cvtest::writeFile(store.folder(KeyStore::ANCHORS) + "/" + one + ".p12", "x");
    // The list comes back sorted by name, whatever the order of adding.
    std::vector<std::string> expected = {one, two};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(store.list(KeyStore::ANCHORS), expected);
    EXPECT_TRUE(store.contains(KeyStore::ANCHORS, one));
    // Removal takes the certificate's bytes, not its name, and a second call finds nothing and
    // returns false.
    EXPECT_TRUE(store.removeAnchor("one", 3));
    EXPECT_FALSE(store.removeAnchor("one", 3));
    EXPECT_FALSE(store.contains(KeyStore::ANCHORS, one));
    ZtBuffer out;
    EXPECT_FALSE(store.get(KeyStore::ANCHORS, one, out));
}

TEST_F(KeyStoreTest, NamesThatAreNoThumbprintAreRefused) {
    const KeyStore store(tmp.path() + "/keystore");
    // The last two have the right length of 40, so only their characters rule them out: upper-case
    // letters in one, a slash after 39 good digits in the other.
    for (const char* name :
         {"../../etc/passwd", "", "0123", "ABCDEF0123456789ABCDEF0123456789ABCDEF01",
          "0123456789abcdef0123456789abcdef0123456/"}) {
        EXPECT_EQ(errorCode([&] { store.put(KeyStore::CERTIFICATES, name, "x", 1); }), 104u)
            << name;
    }
    EXPECT_EQ(errorCode([&] { store.addCertificate(nullptr, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { KeyStore(""); }), 104u);
}

TEST_F(KeyStoreTest, ReadsAreBoundedAndFailuresReported) {
    const KeyStore store(tmp.path() + "/keystore");
    const std::string name = store.addCertificate("x", 1);
    const std::string file = store.path(KeyStore::CERTIFICATES, name);
    // One byte over the limit, written past the store. get must report this as an error, since its
    // false result means that there is no such entry.
    cvtest::writeFile(file, std::string(KeyStore::kMaxFileSize + 1, 'z'));
    ZtBuffer out;
    EXPECT_EQ(errorCode([&] { store.get(KeyStore::CERTIFICATES, name, out); }), 104u);
    // A link is not followed.
    ::unlink(file.c_str());
    ASSERT_EQ(::symlink("/etc/hostname", file.c_str()), 0);
    EXPECT_NE(errorCode([&] { store.get(KeyStore::CERTIFICATES, name, out); }), 0u);
    ::unlink(file.c_str());
    // A folder where a file belongs.
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    EXPECT_NE(errorCode([&] { store.get(KeyStore::CERTIFICATES, name, out); }), 0u);
    EXPECT_NE(errorCode([&] { store.put(KeyStore::CERTIFICATES, name, "y", 1); }), 0u);
    // The folder is empty, so a remove that fell back to rmdir would succeed here; it has to fail
    // instead.
    EXPECT_NE(errorCode([&] { store.remove(KeyStore::CERTIFICATES, name); }), 0u);
    // A file where the folder belongs.
    const KeyStore blocked(tmp.path() + "/blocked");
    cvtest::writeFile(tmp.path() + "/blocked", "file");
    EXPECT_NE(errorCode([&] { blocked.addCertificate("x", 1); }), 0u);
    EXPECT_EQ(cvtest::readFile(tmp.path() + "/blocked"), "file");
}

TEST_F(KeyStoreTest, IdentityWritesKeyThenCertificate) {
    const KeyStore store(tmp.path() + "/keystore");
    const std::string name = store.addIdentity("cert", 4, "key", 3);
    ZtBuffer out;
    ASSERT_TRUE(store.get(KeyStore::IDENTITIES, name, out));
    ASSERT_TRUE(store.get(KeyStore::CERTIFICATES, name, out));
    // The certificate alone identifies the pair, because the key is filed under the certificate's
    // name.
    EXPECT_TRUE(store.removeIdentity("cert", 4));
    EXPECT_FALSE(store.removeIdentity("cert", 4));
    EXPECT_EQ(errorCode([&] { store.addIdentity("cert", 4, nullptr, 0); }), 104u);
}

TEST_F(KeyStoreTest, ReplaceFileErrorsLeaveTheOldFile) {
    const std::string file = tmp.file("settings");
    ztReplaceFile(file, "old", 3);
    EXPECT_EQ(modeOf(file), 0600u);
    // The folder cannot take new files: the old file stays as it was.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    if (::access(tmp.path().c_str(), W_OK) != 0) {  // (root may write anyway)
        // The old file is itself still writable and only its folder is locked, so writing in place
        // would succeed and lose "old".
        EXPECT_NE(errorCode([&] { ztReplaceFile(file, "new", 3); }), 0u);
        EXPECT_EQ(cvtest::readFile(file), "old");
    }
    ::chmod(tmp.path().c_str(), 0700);
    // The folder is writable again, so this failure comes from the missing parent, which
    // ztReplaceFile does not create.
    EXPECT_EQ(errorCode([&] { ztReplaceFile(tmp.file("missing/x"), "new", 3); }), 302u);
    EXPECT_EQ(errorCode([&] { ztReplaceFile("", "new", 3); }), 104u);
}

}  // namespace
