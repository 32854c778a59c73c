/*
 * Keeps a fixed table of external programs with their packages and tells a test whether one of
 * them can run on this machine. havePeer asks peerPackage first, so an unlisted name is a test
 * failure even where the program is installed. Only a listed program is then searched for on the
 * machine. The table does not change once it is built, and it is the only state here.
 */
#include "support/peer_programs.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace cvtest {

const std::vector<PeerProgram>& peerPrograms() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid; the entries point to string literals.
    static const std::vector<PeerProgram> list = {
        {"7zz", "7zip"},
        {"arj", "arj"},
        {"base64", "coreutils"},
        {"binhex", "macutils"},
        {"bsdtar", "libarchive-tools"},
        {"bzip2", "bzip2"},
        {"cc", "build-essential"},
        {"cmp", "diffutils"},
        {"compress", "ncompress"},
        {"dbus-daemon", "dbus"},
        {"desktop-file-validate", "desktop-file-utils"},
        {"diff", "diffutils"},
        {"fakeroot", "fakeroot"},
        {"faketime", "faketime"},
        {"find", "findutils"},
        {"fusefat", "fusefat"},
        {"gcab", "gcab"},
        {"gio", "libglib2.0-bin"},
        {"genisoimage", "genisoimage"},
        {"getfattr", "attr"},
        {"gpg", "gnupg"},
        {"gzip", "gzip"},
        {"hexbin", "macutils"},
        {"hformat", "hfsutils"},
        {"jar", "default-jdk-headless"},
        {"jlha", "jlha-utils"},
        {"ldapadd", "ldap-utils"},
        {"ldapsearch", "ldap-utils"},
        {"lhasa", "lhasa"},
        {"mkfs.vfat", "dosfstools"},
        {"mkfs.hfsplus", "hfsprogs"},
        {"mkudffs", "udftools"},
        {"objcopy", "binutils"},
        {"openssl", "openssl"},
        {"pgpdump", "pgpdump"},
        {"python3", "python3"},
        {"rar", "rar"},
        {"setfattr", "attr"},
        {"setpriv", "util-linux"},
        {"slapd", "slapd"},
        {"tar", "tar"},
        {"unix2dos", "dos2unix"},
        {"unrar", "unrar"},
        {"update-desktop-database", "desktop-file-utils"},
        {"update-mime-database", "shared-mime-info"},
        {"unzip", "unzip"},
        {"uudecode", "sharutils"},
        {"uudeview", "uudeview"},
        {"uuencode", "sharutils"},
        {"uuenview", "uudeview"},
        {"wavpack", "wavpack"},
        {"xauth", "xauth"},
        {"xdg-mime", "xdg-utils"},
        {"xdotool", "xdotool"},
        {"xmllint", "libxml2-utils"},
        {"xmlstarlet", "xmlstarlet"},
        {"xorriso", "xorriso"},
        {"Xvfb", "xvfb"},
        {"xxd", "xxd"},
        {"zip", "zip"},
        {"zipdetails", "perl"},
        {"zipinfo", "unzip"},
    };
    return list;
}

const char* peerPackage(const std::string& program) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "tar" stays whole, as
    // "/usr/bin/tar" becomes "tar".
    const std::string name = program.substr(program.rfind('/') + 1);
    for (const PeerProgram& peer : peerPrograms()) {
        // This compares characters, not pointers, and case counts: "xvfb" does not find "Xvfb".
        if (name == peer.program) return peer.package;
    }
    return nullptr;
}

bool havePeer(const std::string& program) {
    const char* package = peerPackage(program);
    if (!package) {
        ADD_FAILURE() << "peer program not in the list of tests/support/peer_programs.cc: "
                      << program;
        return false;
    }
    // The search gets the string as the caller gave it, path included, although the table was
    // matched by the last component alone.
    if (!findProgram(program).empty()) return true;
    if (underCi()) {
        ADD_FAILURE() << "peer program missing under CI: " << program << " (Debian package "
                      << package << ", scripts/install-deps)";
    }
    return false;
}

}  // namespace cvtest
