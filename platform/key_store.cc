/*
 * Keeps certificates, identities and anchors as files in a folder each under one root, named by
 * the SHA-1 thumbprint of the certificate. The add and remove methods compute that name from the
 * DER bytes and pass it to put and remove, which build the file path through path, where the name
 * is checked. An identity is a pair of files under the same name in two folders. Nothing is cached
 * here: each query goes to the file system.
 */
#include "platform/key_store.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/zt_exception.h"
#include "core/zt_string.h"
#include "platform/openssl_providers.h"
#include "platform/private_file.h"

namespace {

struct FolderInfo {
    const char* name;
    const char* extension;
};
// Indexed by KeyStore::FOLDER, so the order must follow that enumeration.
const FolderInfo kFolders[] = {{"certs", ".der"}, {"identities", ".p12"}, {"anchors", ".der"}};

const FolderInfo& info(KeyStore::FOLDER which) {
    // ANCHORS is the highest index allowed; a value added after it needs a row above and a new
    // bound here.
    if (which > KeyStore::ANCHORS) throw ZtException(ZT_E_BAD_ARGUMENT);
    return kFolders[which];
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw ZtException(ZT_E_NOT_AVAILABLE);
}

// Entry names are thumbprints: 40 lower-case hex digits. Anything else is refused, so a name can
// never leave its folder.
bool isEntryName(const std::string& name) {
    return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void checkName(const std::string& name) {
    if (!isEntryName(name)) throw ZtException(ZT_E_BAD_ARGUMENT);
}

}  // namespace

KeyStore KeyStore::user() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset and HOME set to /home/user, the root becomes
    // /home/user/.local/share/cindervox/keystore.
    std::string base = data && data[0] == '/' ? std::string(data) : homeFolder() + "/.local/share";
    return KeyStore(base + "/cindervox/keystore");
}

KeyStore::KeyStore(std::string root) : root_(std::move(root)) {
    if (root_.empty()) throw ZtException(ZT_E_BAD_ARGUMENT);
}

std::string KeyStore::folder(FOLDER which) const { return root_ + "/" + info(which).name; }

std::string KeyStore::path(FOLDER which, const std::string& name) const {
    checkName(name);
    return folder(which) + "/" + name + info(which).extension;
}

std::string KeyStore::thumbprintName(const void* der, u32 size) {
    if (!der || size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ztLoadOpenSslProviders();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der, size, digest, &length, EVP_sha1(), nullptr) != 1)
        throw ZtException(ZT_E_CRYPTO);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    // Two digits a byte, high half first: 0xA7 gives "a7". The 20 bytes of SHA-1 make the 40
    // digits isEntryName asks for.
    for (unsigned int i = 0; i < length; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 15]);
    }
    return name;
}

void KeyStore::put(FOLDER which, const std::string& name, const void* data, u32 size) const {
    // Built first, so a bad name throws before any folder is made.
    const std::string file = path(which, name);
    ztMakePrivateFolder(root_);
    ztMakePrivateFolder(folder(which));
    ztReplaceFile(file, data, size, 0600);
}

bool KeyStore::get(FOLDER which, const std::string& name, ZtBuffer& out) const {
    return ztReadPrivateFile(path(which, name), out, kMaxFileSize);
}

bool KeyStore::contains(FOLDER which, const std::string& name) const {
    return ::access(path(which, name).c_str(), F_OK) == 0;
}

bool KeyStore::remove(FOLDER which, const std::string& name) const {
    return ztRemovePrivateFile(path(which, name));
}

std::vector<std::string> KeyStore::list(FOLDER which) const {
    std::vector<std::string> names;
    const std::string dir = folder(which);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // A folder that was never made counts as empty, as put creates it on first use.
        if (errno == ENOENT) return names;
        ZtString wide(dir.c_str(), ZT_ALL, 0);
        throw ZtFileException(ztPrivateFileError(errno, ZT_E_FILE), wide.c_str(),
                              static_cast<u32>(errno));
    }
    const std::string extension = info(which).extension;
    while (const dirent* entry = ::readdir(d)) {
        std::string file = entry->d_name;
        // The length test also keeps the subtraction from wrapping for names shorter than the
        // extension, and skips a file called just ".der".
        if (file.size() <= extension.size() ||
            file.compare(file.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        std::string name = file.substr(0, file.size() - extension.size());
        // Other files in the folder are passed over, so each name listed can be handed to get or
        // remove.
        if (isEntryName(name)) names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string KeyStore::addCertificate(const void* der, u32 size) const {
    std::string name = thumbprintName(der, size);
    put(CERTIFICATES, name, der, size);
    return name;
}

// An identity under the same name keeps its key file; removeIdentity takes both.
bool KeyStore::removeCertificate(const void* der, u32 size) const {
    return remove(CERTIFICATES, thumbprintName(der, size));
}

std::string KeyStore::addIdentity(const void* der, u32 derSize, const void* pkcs12,
                                  u32 pkcs12Size) const {
    // Checked before anything is written, so a missing key leaves no lone certificate.
    if (!pkcs12 || pkcs12Size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string name = thumbprintName(der, derSize);
    // The key first: a certificate listed without its key would look like a plain certificate.
    put(IDENTITIES, name, pkcs12, pkcs12Size);
    put(CERTIFICATES, name, der, derSize);
    return name;
}

bool KeyStore::removeIdentity(const void* der, u32 size) const {
    const std::string name = thumbprintName(der, size);
    // Both removals run before the results are joined; a direct || of the calls would skip the
    // certificate once the identity was removed.
    const bool identity = remove(IDENTITIES, name);
    const bool certificate = remove(CERTIFICATES, name);
    return identity || certificate;
}

std::string KeyStore::addAnchor(const void* der, u32 size) const {
    std::string name = thumbprintName(der, size);
    put(ANCHORS, name, der, size);
    return name;
}

bool KeyStore::removeAnchor(const void* der, u32 size) const {
    return remove(ANCHORS, thumbprintName(der, size));
}
