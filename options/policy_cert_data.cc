/*
 * Decides whether a signed policy archive is accepted. A protected text file in registry-export
 * form supplies the check flags and the store of permitted signers; verifyPolicy then requires the
 * archive's directory, its key store if present and its policy text to be signed by certificates
 * from that store. The file has to be loaded first, since reset() only sets default flags and a
 * new store. Certificate checks switch some session flags for their duration and put them back.
 * Answers are 0 for success or the code of the first check that failed.
 */
#include "options/policy_cert_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/stream_factories.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_zip_archive_item.h"
#include "api/zt_zip_extract_archive.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"

namespace {

constexpr const char kHeader[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvex\\ORBIK80\\Policy]";
constexpr const char kFlagsKey[] = "\"Flags\"=dword:";
constexpr const char kStrictKey[] = "\"StrictCheckFlags\"=dword:";
constexpr const char kCertificatesKey[] = "\"Certificates\"=hex:";
// The session flag bits that checkOne may change, and so exactly the bits the guard saves and
// restores.
constexpr u32 kSessionCrlBits = 0x1A;
constexpr u32 kInvalid = 0x04;  // status bit: the certificate is not valid
constexpr u32 kUsageSigner = 0x80;
constexpr u32 kUsageContingencyKey = 0x20;
constexpr u16 kSignatureVerified = 0x01;  // status bit of an item signature that verified

// The user id that must own the policy file and its folder: 0 is root, and tests may put another
// in its place. One value serves the whole process.
std::atomic<uid_t> expectedOwner{0};

// The text from `from` on, as far as `end`, searched for `key`; the position after it or null.
const char* findAfter(const char* from, const char* end, const char* key) {
    const size_t n = std::strlen(key);
    // Comparing the lengths first means the loop below looks only at places where the whole key
    // still fits before `end`.
    if (from > end || static_cast<size_t>(end - from) < n) return nullptr;
    for (const char* p = from; p + n <= end; ++p)
        if (std::memcmp(p, key, n) == 0) return p + n;
    return nullptr;
}

// A hexadecimal number read as strtoul reads it; null when nothing was consumed.
const char* readNumber(const char* at, u32& value) {
    char* stop = nullptr;
    // Reading stops at the first character that is no hexadecimal digit: "0000001f" followed by a
    // line break gives 31, and the returned position is the line break.
    const unsigned long v = std::strtoul(at, &stop, 16);
    if (stop == at) return nullptr;
    value = static_cast<u32>(v);
    return stop;
}

std::string narrow(const wchar_t* path) { return ZtString(path).toUtf8(); }

bool ownedAndClosed(const struct stat& st) {
    // Mode 0644 passes; 0664 fails because the group may write. Read permission for others does
    // not matter.
    return st.st_uid == expectedOwner.load() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Restores the session flags a full certificate check changes.
class SessionFlagsGuard {
public:
    // Only the bits in `mask` are saved, so other session flags changed in the meantime keep their
    // new state.
    SessionFlagsGuard(ZtSession* session, u32 mask) : session_(session), mask_(mask) {
        saved_ = session_->getFlags() & mask_;
    }
    // Runs on each way out of the check, an exception included, so the session does not keep the
    // policy's settings.
    ~SessionFlagsGuard() { session_->setFlags(saved_, mask_); }
    SessionFlagsGuard(const SessionFlagsGuard&) = delete;
    SessionFlagsGuard& operator=(const SessionFlagsGuard&) = delete;

private:
    // Not an owning pointer: the session must outlive the guard, which holds in checkOne because
    // the object itself keeps the session.
    ZtSession* session_;
    u32 mask_;
    u32 saved_ = 0;
};

bool derOf(ZtCertificate* certificate, std::vector<u8>& out) {
    // The first size is an upper bound. Trimming to what was written matters because
    // checkPolicyCert compares the vectors whole, length included.
    const u32 size = certificate->sizeMax(0);
    if (size == 0) return false;
    out.resize(size);
    const u32 written = certificate->save(out.data(), size, 0);
    out.resize(written);
    return written != 0;
}

}  // namespace

ZtPtr<PolicyCertData> PolicyCertData::create(ZtSession* session) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<PolicyCertData>(ztNew<PolicyCertData>(session));
}

PolicyCertData::PolicyCertData(ZtSession* session) : session_(session) { reset(); }

// Replaces the signer store too, so signers loaded before are gone and load() has to run again.
// The store may come back null, which the methods using it test for.
void PolicyCertData::reset() {
    flags_ = kDefaultFlags;
    strictFlags_ = kDefaultStrictFlags;
    crlFlags_ = kDefaultCrlFlags;
    signers_ = ztCreateCertificateStore(session_.get(), 32, nullptr);
}

void PolicyCertData::setExpectedOwnerForTesting(uid_t owner) { expectedOwner = owner; }

void PolicyCertData::resetExpectedOwnerForTesting() { expectedOwner = 0; }

bool PolicyCertData::isProtected(const char* path) {
    if (!path || !*path) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the file is refused even when
    // its target would pass.
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !ownedAndClosed(st)) return false;
    std::string folder(path);
    const size_t slash = folder.find_last_of('/');
    // "/etc/a" gives "/etc", "/a" gives "/", and "a" gives ".". The folder is checked as well
    // because whoever may write to it could rename another file into place.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    struct stat dir {};
    return ::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) && ownedAndClosed(dir);
}

bool PolicyCertData::parse(const u8* data, size_t size, u32& flags, u32& strictFlags,
                           std::vector<u8>& storeBytes) {
    storeBytes.clear();
    if (!data || size == 0 || size > kMaxFileSize) return false;
    // A terminated copy: the searches and number reads stop at the first zero byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);

    // Each search starts where the last one ended, so the order is fixed: section header, flags,
    // optional strict flags, certificates. Strict flags placed after the certificates make the
    // parse fail, because the search for the certificates then starts behind them.
    const char* at = findAfter(begin, end, kHeader);
    if (!at) return false;
    at = findAfter(at, end, kFlagsKey);
    if (!at) return false;
    u32 value = 0;
    at = readNumber(at, value);
    if (!at) return false;
    flags = value;
    // Optional: without the key the caller's value stays, but a key whose number cannot be read
    // fails the whole parse.
    if (const char* strict = findAfter(at, end, kStrictKey)) {
        at = readNumber(strict, value);
        if (!at) return false;
        strictFlags = value;
    }
    at = findAfter(at, end, kCertificatesKey);
    if (!at) return false;

    // A byte written as two digits and a comma takes three characters, so a third of the file size
    // is room enough for the list.
    const size_t room = size / 3;
    storeBytes.reserve(room);
    while (at < end) {
        const char c = *at;
        // The backslash and line break by which an exported value continues on the next line count
        // as separators: "30,82,\" and then "  01" on the next line give the bytes 30 82 01.
        if (c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '\\') {
            ++at;
            continue;
        }
        u32 byte = 0;
        const char* stop = readNumber(at, byte);
        // A number needs at least two characters. Other text after the list, such as a further
        // quoted key, is not a number either, so the certificates must be the last entry.
        if (!stop || stop - at < 2 || storeBytes.size() >= room) {
            storeBytes.clear();
            return false;
        }
        storeBytes.push_back(static_cast<u8>(byte));
        at = stop;
    }
    return true;
}

bool PolicyCertData::loadFromFile(const wchar_t* path, u32& flags, u32& strictFlags,
                                  std::vector<u8>& storeBytes) {
    if (!path) return false;
    const std::string name = narrow(path);
    if (!isProtected(name.c_str())) return false;
    // O_NOFOLLOW refuses a link that took the file's place after isProtected looked.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Owner, mode and type are tested again on the open descriptor, since the path may name a
    // different file by now; the size is limited before memory is set aside for it.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ownedAndClosed(st) &&
              st.st_size > 0 && static_cast<u64>(st.st_size) <= kMaxFileSize;
    std::vector<u8> bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // One read may deliver less than asked for. An error or an early end leaves `got` short,
        // and the file is then refused rather than parsed in part.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes.size();
    }
    ::close(fd);
    return ok && parse(bytes.data(), bytes.size(), flags, strictFlags, storeBytes);
}

u32 PolicyCertData::load(const wchar_t* certPath) {
    if (!signers_) return 0;
    std::vector<u8> bytes;
    if (!loadFromFile(certPath, flags_, strictFlags_, bytes)) return ZT_E_NOT_AVAILABLE_HERE;
    // A file that parses but lists no certificate bytes is an error of its own, thrown instead of
    // answered as a missing file.
    if (bytes.empty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    static_cast<ZtPersistMemory*>(signers_.get())
        ->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
    return 0;
}

// Answers 0 for passed, 1 for not valid, 2 when the strict check sets its lowest bit and 3 for any
// other strict failure. Bit 0x2 of `checkFlags` applies the object's CRL flags to the session, bit
// 0x1 asks for the strict check, and with neither nothing is checked.
u32 PolicyCertData::checkOne(ZtCertificate* certificate, u32 checkFlags, u32 usage) {
    if (!(checkFlags & 0x3)) return 0;
    // Must be made before the flags are set, so that it saves the session's own bits.
    SessionFlagsGuard guard(session_.get(), kSessionCrlBits);
    if (checkFlags & 0x2) session_->setFlags(crlFlags_ & kSessionCrlBits, kSessionCrlBits);
    u32 detail = 0;
    u32 status = certificate->check(0, &detail);
    // Without bit 0x2 the status bits 0x40 and 0x04 are ignored. As 0x04 is kInvalid, answer 1 can
    // come only with 0x2 set; a status of 0x45 becomes 0x01 here and goes on to the strict check.
    if (!(checkFlags & 0x2)) status &= ~u32(0x44);
    if (status & kInvalid) return 1;
    if (checkFlags & 0x1) {
        const u32 r =
            ztCertificateStrictCheck(session_.get(), certificate, status, usage, strictFlags_);
        // The lowest bit takes precedence: a result of 0x3 answers 2, not 3.
        if (r & 0x1) return 2;
        if (r != 0) return 3;
    }
    return 0;
}

u32 PolicyCertData::checkPolicyCert(ZtCertificate* certificate) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!signers_) return ZT_POLICY_SIGNER_UNLISTED;
    std::vector<u8> mine;
    // A certificate that yields no encoding cannot be compared, so it counts as unlisted.
    if (!derOf(certificate, mine)) return ZT_POLICY_SIGNER_UNLISTED;
    bool listed = false;
    ZtPtr<ZtCertificateIterator> it = signers_->getIterator(0);
    if (it) {
        it->reset();
        std::vector<u8> theirs;
        while (ZtPtr<ZtCertificate> candidate = it->next()) {
            // A signer is recognised by its complete encoding, not by name or serial number; a
            // renewed certificate has to be listed anew.
            if (derOf(candidate.get(), theirs) && theirs == mine) {
                listed = true;
                break;
            }
        }
    }
    // Being listed is settled before validity, so an unlisted certificate answers unlisted even if
    // it is expired as well.
    if (!listed) return ZT_POLICY_SIGNER_UNLISTED;
    switch (checkOne(certificate, flags_, kUsageSigner)) {
        case 1: return ZT_POLICY_SIGNER_INVALID;
        case 2: return ZT_POLICY_SIGNER_STRICT_TIME;
        case 3: return ZT_POLICY_SIGNER_STRICT;
        default: return 0;
    }
}

// Which checks run is chosen by the caller's flags, not by flags_, while the strict and CRL
// settings are still those of this object. The first key that fails ends the walk, and an empty
// store answers 0.
u32 PolicyCertData::checkContingencyKeys(ZtCertificateStore* store, u32 contingencyFlags) {
    if (!store) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(contingencyFlags & 0x3)) return 0;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    it->reset();
    while (ZtPtr<ZtCertificate> key = it->next()) {
        switch (checkOne(key.get(), contingencyFlags, kUsageContingencyKey)) {
            case 1: return ZT_POLICY_KEY_INVALID;
            case 2: return ZT_POLICY_KEY_STRICT_TIME;
            case 3: return ZT_POLICY_KEY_STRICT;
            default: break;
        }
    }
    return 0;
}

namespace {

// The item's data, exactly its recorded size of it: 0, 1 when the item is empty or larger than
// the cap or the bytes written differ from its size, ZT_E_OUT_OF_MEMORY when no stream can be made.
u32 extractItem(ZtExtractArchive* archive, ZtArchiveItem* item, std::vector<u8>& out) {
    const u64 size = item->getSize();
    // Tested before anything is allocated, because the recorded size comes from the archive
    // itself.
    if (size == 0 || size > PolicyCertData::kMaxItemSize) return 1;
    out.assign(static_cast<size_t>(size), 0);
    // The stream works on the vector's own memory, so `out` must not be resized while the stream
    // is in use.
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(out.data(), static_cast<u32>(size));
    if (!stream) return ZT_E_OUT_OF_MEMORY;
    const u64 written =
        archive->extractToStream(nullptr, item, stream.get(), ZT_EXTRACT_VERIFY | 0x2);
    return written == size ? 0 : 1;
}

u32 certificateCount(ZtCertificateStore* store) {
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) return 0;
    it->reset();
    u32 n = 0;
    while (it->next()) ++n;
    return n;
}

}  // namespace

// Every signature of the item has to verify and pass checkPolicyCert. With two signatures of which
// the second is unlisted, the answer is unlisted although the first one passed. An item that is no
// ZIP item counts as unsigned.
u32 PolicyCertData::checkItemPolicyCert(ZtArchiveItem* item) {
    ZtZipArchiveItem* zip = item ? ztZipArchiveItemOf(item) : nullptr;
    if (!zip) return ZT_POLICY_NOT_SIGNED;
    const u32 count = zip->getSignatureCount();
    if (count == 0) return ZT_POLICY_NOT_SIGNED;
    for (u32 i = 0; i < count; ++i) {
        u16 status = 0;
        ZtPtr<ZtCertificate> certificate = zip->getSignature(i, nullptr, &status);
        // Verification comes before the look at the signer: a certificate attached to a signature
        // that did not verify proves nothing about the item.
        if (!certificate || !(status & kSignatureVerified)) return ZT_POLICY_NOT_SIGNED;
        const u32 answer = checkPolicyCert(certificate.get());
        if (answer != 0) return answer;
    }
    return 0;
}

u32 PolicyCertData::verifyPolicy(ZtExtractArchive* archive, std::string& xml, ZtString& comment,
                                 ZtPtr<ZtCertificateStore>& keys, ZtPtr<ZtCertificate>& signer) {
    // Cleared up front so that an early return leaves no result of a previous call. `xml` is
    // filled only on success, while `comment` keeps its old text on failure.
    xml.clear();
    keys = nullptr;
    signer = nullptr;
    ZtZipExtractArchive* zip = archive ? ztZipExtractArchiveOf(archive) : nullptr;
    if (!zip) return ZT_POLICY_NOT_ARCHIVE;

    // The directory must be signed, verified, and by a listed signer.
    if (!(zip->getAuthMethod() & 0x04)) return ZT_POLICY_NOT_SIGNED;
    ZtCertificate* central = nullptr;
    const bool verified = zip->getZtDSInfo(&central);
    ZtPtr<ZtCertificate> centralSigner;
    // Takes over the raw pointer before the test below, so the certificate is released on the
    // failing way out too.
    centralSigner.attach(central);
    if (!verified || !centralSigner) return ZT_POLICY_NOT_SIGNED;
    if (const u32 answer = checkPolicyCert(centralSigner.get())) return answer;
    // Set as soon as the directory has passed and kept through later failures, so the caller can
    // still tell who signed; `keys` is dropped in those cases.
    signer = centralSigner;

    std::vector<u8> bytes;
    // The key item may be missing, which simply leaves `keys` null. The policy item further down
    // may not.
    if (ZtArchiveItem* item = archive->findItem(kKeysItem, ZT_QUERY_FILES)) {
        if (const u32 read = extractItem(archive, item, bytes))
            return read == ZT_E_OUT_OF_MEMORY ? read : ZT_POLICY_BAD_KEYS;
        // Its signatures are known once it has been read; only then is it parsed.
        if (const u32 answer = checkItemPolicyCert(item)) return answer;
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateStore(session_.get(), 32, nullptr);
        if (!store) throw ZtException(ZT_E_OUT_OF_MEMORY);
        // Bytes that do not load as a store are a fault of the archive and become an answer,
        // whereas failing to create the store above throws.
        try {
            static_cast<ZtPersistMemory*>(store.get())
                ->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
        } catch (const ZtException&) {
            return ZT_POLICY_BAD_KEYS;
        }
        // An empty store is a policy without contingency keys.
        if (certificateCount(store.get()) != 0) keys = store;
    }

    ZtArchiveItem* item = archive->findItem(kPolicyItem, ZT_QUERY_FILES);
    // A missing item is treated like one that is empty or too large, and ends as ZT_POLICY_NO_XML.
    const u32 read = item ? extractItem(archive, item, bytes) : 1;
    if (read != 0) {
        // Keys without an accepted policy text are not handed out, even though their own
        // signatures passed.
        keys = nullptr;
        return read == ZT_E_OUT_OF_MEMORY ? read : ZT_POLICY_NO_XML;
    }
    // Checked after extraction, as for the key item, and before the text reaches the caller.
    if (const u32 answer = checkItemPolicyCert(item)) {
        keys = nullptr;
        return answer;
    }
    xml.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const wchar_t* text = item->getComment();
    comment = text ? text : L"";
    return 0;
}
