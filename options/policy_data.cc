/*
 * Holds a security policy: one option set of the command-line or desktop kind, plus lock words
 * that say which options it fixes. Loading has the signed archive judged against the signer list
 * first and parses the XML into the set and the words only after that; saving turns the same state
 * into a signed archive. Applying walks a table of steps in order and carries the locked options
 * over to another set. The steps read the lock words, the held set and the contingency keys, so
 * these must be filled before a policy is applied.
 */
#include "options/policy_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_algorithm_ids.h"
#include "api/zt_archive_factory.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_item_options.h"
#include "core/zt_exception.h"
#include "fs/file_stream.h"
#include "options/option_file.h"
#include "options/option_status.h"
#include "options/option_xml.h"
#include "options/policy_cert_data.h"

// Ties an option id to its lock word (0 or 1), its bit there and whether it has a partial state.
// Ids may share a bit and are then locked together: ZT_OPT_ENCRYPT_METHOD and
// ZT_OPT_ENCRYPT_KEY_LENGTH both use 0x2 of word 0. The words are saved in policy files as they
// are, so moving a bit changes what existing files lock. The table must stay constexpr because
// lockOf searches it during compilation.
constexpr PolicyLockBit kPolicyLockBits[] = {
    {ZT_OPT_COMPRESS_PROFILE, 0, 0x1, false},
    {ZT_OPT_ENCRYPT_METHOD, 0, 0x2, false},
    {ZT_OPT_ENCRYPT_KEY_LENGTH, 0, 0x2, false},
    {ZT_OPT_ENCRYPT_OPTIONS, 0, 0x4, false},
    {ZT_OPT_SIGN_HASH, 0, 0x8, false},
    {ZT_OPT_SIGN_METHODS, 0, 0x10, false},
    {ZT_OPT_SCANNER_PROGRAM, 0, 0x20, false},
    {ZT_OPT_CERT_CONFIG, 0, 0x40, false},
    {ZT_OPT_ENCRYPT_CENTRAL, 0, 0x80, false},
    {ZT_OPT_ENCRYPT_STRICT, 0, 0x100, false},
    {ZT_OPT_SIGN_STRICT, 0, 0x200, false},
    {ZT_OPT_FILE_WIPE, 0, 0x400, false},
    {ZT_OPT_ENCRYPT_REVOCATION, 0, 0x800, false},
    {ZT_OPT_ENCRYPT, 0, 0x1000, true},
    {ZT_OPT_SIGN, 0, 0x2000, true},
    {ZT_OPT_SIGN_REVOCATION, 0, 0x4000, false},
    {ZT_OPT_EXTRACT_REVOCATION, 0, 0x8000, false},
    {ZT_OPT_ATTACH_BIT0, 0, 0x10000, true},
    {ZT_OPT_ATTACH_ENCRYPT, 0, 0x20000, true},
    {ZT_OPT_ATTACH_SIGN, 0, 0x40000, true},
    {ZT_OPT_ATTACH_BIT3, 0, 0x80000, true},
    {ZT_OPT_ATTACH_COMPRESS_PATTERN, 0, 0x100000, false},
    {ZT_OPT_ATTACH_MIN_SIZE, 0, 0x100000, false},
    {ZT_OPT_ATTACH_SKIP_PATTERN, 0, 0x100000, false},
    {ZT_OPT_ENFORCE_PASSWORD, 0, 0x200000, false},
    {ZT_OPT_ATTACH_BIT8, 0, 0x400000, true},
    {ZT_OPT_ATTACH_BIT7, 0, 0x800000, true},
    {ZT_OPT_GUI_BIT8, 0, 0x1000000, false},
    {ZT_OPT_ATTACH_BIT2, 0, 0x2000000, true},
    {ZT_OPT_DELETE_SOURCES, 0, 0x4000000, false},
    {ZT_OPT_DELETE_IF_ENCRYPTED, 0, 0x4000000, false},
    {ZT_OPT_TEMP_DELETE, 0, 0x8000000, false},
    {ZT_OPT_ATTACH_NOT_BIT9, 0, 0x10000000, true},
    {ZT_OPT_ATTACH_BIT12, 0, 0x20000000, false},
    {ZT_OPT_FIPS_MODE, 0, 0x40000000, false},
    {ZT_OPT_FIPS_MODE_ALIAS, 0, 0x40000000, false},
    {ZT_OPT_OFFICE_FILTER, 0, 0x80000000, false},
    {ZT_OPT_OFFICE_FLAGS, 0, 0x80000000, false},
    {ZT_OPT_GUI_NOT_BIT18, 1, 0x2, false},
    {ZT_OPT_SMART_CARD, 1, 0x4, false},
    {ZT_OPT_WIN2K, 1, 0x8, false},
    {ZT_OPT_ATTACH_EXTENSION, 1, 0x10, false},
    {ZT_OPT_ATTACH_BIT1, 1, 0x20, true},
    {ZT_OPT_ATTACH_BIT6, 1, 0x40, true},
    {ZT_OPT_PGP_ENCRYPT_METHOD, 1, 0x80, false},
    {ZT_OPT_PGP_KEY_LENGTH, 1, 0x80, false},
    {ZT_OPT_PGP_ENCRYPT_OPTIONS, 1, 0x100, false},
    {ZT_OPT_PGP_SIGN_HASH, 1, 0x200, false},
    {ZT_OPT_CREATE_BIT16, 1, 0x400, false},
    {ZT_OPT_TIMESTAMP_URL, 1, 0x800, false},
    {ZT_OPT_KEY_MANAGEMENT, 1, 0x1000, false},
    {ZT_OPT_CRL_FLAGS, 1, 0x2000, false},
    {ZT_OPT_ATTACH_COMPRESS_DOMAINS, 1, 0x10000, false},
    {ZT_OPT_ATTACH_SKIP_DOMAINS, 1, 0x10000, false},
};
const size_t kPolicyLockBitCount = sizeof(kPolicyLockBits) / sizeof(kPolicyLockBits[0]);

namespace {

constexpr u32 kSignatureOption = ZT_OPT_SIGN;  // its lock covers its partial state too
// These four bits of writeMemory's flags choose the form of the text. They are cut off before the
// flags go on to saveXML.
constexpr u32 kTopBits = 0xF0000000;
constexpr u16 kPolicyHashAlgorithm = ZT_HASH_SHA256;
constexpr u32 kPolicySetFlag = 0x10;
constexpr u32 kFreshDocument = 0x01;  // the held set writes every record anew  // the held set
                                      // writes and reads as part of a policy

const PolicyLockBit* lockBitOf(u32 id) {
    // A linear search is enough for a table this small. Null means that no policy can lock the
    // option, and both callers answer 0 for it.
    for (const PolicyLockBit& entry : kPolicyLockBits)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Guards folderOverride. As a function-local static it is built on first use, so it also works
// when called during the start-up of other static objects.
std::mutex& folderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty means that no override is set and kFolder applies. Callers must hold folderMutex while
// they use the reference.
std::wstring& folderOverride() {
    static std::wstring value;
    return value;
}

// The order must match the arrays of words in saveXML and loadXML, which pair names and values by
// index alone.
const char* const kWordNames[] = {
    "lock_flags",        "lock_flags1",  "partial_lock_flags", "partial_lock_flags1",
    "contingency_flags", "strict_flags", "crl_flags"};

}  // namespace

// A null session is refused here, before the constructor hands it on to the option set.
ZtPtr<PolicyData> PolicyData::create(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                     u64 productFlags) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<PolicyData>(ztNew<PolicyData>(session, type, productId, productFlags));
}

// The temporary pointer from create lives until the end of the return expression, so the object is
// still held while the pointer to its interface is built.
ZtPtr<ZtPolicyData> ztCreatePolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                       u64 productFlags) {
    return ZtPtr<ZtPolicyData>(PolicyData::create(session, type, productId, productFlags).get());
}

PolicyData::PolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId, u64 productFlags)
    : session_(session), type_(type), productId_(productId), productFlags_(productFlags) {
    // At most one of the two sets is made. Any other type leaves both null: such a policy still
    // keeps its words and keys, but apply answers ZT_E_NOT_AVAILABLE_HERE for it.
    if (type == ZT_OPTION_TYPE_CLI)
        cli_ = CLIOptionData::create(session, productId, productFlags);
    else if (type == ZT_OPTION_TYPE_GUI)
        gui_ = GUIOptionData::create(session, productId, productFlags);
    // An empty document from the start lets writeMemory work before anything was loaded. reset
    // comes last so that it also reaches the set made above.
    document_ = ztCreateXMLDocument(nullptr);
    reset();
}

PolicyData::~PolicyData() {
    // The desktop set points back at nothing of ours; a set we were applied to keeps us alive.
}

// Returns a copy made under the lock, as the override may change right after. File names are
// appended to it directly, so a folder must end in its separator: "/tmp/p/" gives
// "/tmp/p/policy.cvp".
std::wstring PolicyData::folder() {
    std::lock_guard<std::mutex> lock(folderMutex());
    return folderOverride().empty() ? std::wstring(kFolder) : folderOverride();
}

std::wstring PolicyData::policyPath() { return folder() + L"policy.cvp"; }

std::wstring PolicyData::signerListPath() { return folder() + L"policy_cert.dat"; }

// Null or an empty text brings kFolder back.
void PolicyData::setFolderForTesting(const wchar_t* folder) {
    std::lock_guard<std::mutex> lock(folderMutex());
    folderOverride() = folder ? folder : L"";
}

// The policy answers its own ids first and passes the rest to the held set. apply relies on this
// to reach the set's common interface and to learn whether it is a desktop set.
// ZT_IID_PERSIST_MEMORY is taken here, so a caller asking for it persists the whole policy and not
// just the set.
ZtObject* PolicyData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_POLICY_DATA:
        case ZT_IID_POLICY_DATA2:
        case ZT_IID_POLICY_DATA3:
        case ZT_CID_POLICY_DATA: return static_cast<ZtPolicyData3*>(this);
        default:
            if (cli_) return cli_->getInterface(id);
            if (gui_) return gui_->getInterface(id);
            return nullptr;
    }
}

// Null when the policy was made with a type that has no set, so callers must test the result.
ZtCommonOptionData* PolicyData::getOptionSet() const noexcept {
    if (cli_) return static_cast<ZtCLIOptionData*>(cli_.get());
    if (gui_) return static_cast<ZtGUIOptionData*>(gui_.get());
    return nullptr;
}

// Puts the words and the held set back to their defaults. The signer, keys, item comment and
// document stay; loadFile replaces those itself, and loadXML can therefore call this at any time
// without losing them.
void PolicyData::reset() {
    lockFlags_[0] = lockFlags_[1] = 0;
    partialFlags_[0] = partialFlags_[1] = 0;
    contingencyFlags_ = kDefaultContingencyFlags;
    strictFlags_ = kDefaultStrictFlags;
    crlFlags_ = kDefaultCrlFlags;
    if (cli_) cli_->reset();
    if (gui_) gui_->reset();
}

// ---- Lock words

void PolicyData::setLockGroupFlags(u32 index, u32 set, u32 clear) {
    // Clearing comes before setting, so a bit named in both ends up set: a word of 0x6 with clear
    // 0x6 and set 0x2 becomes 0x2. An index above 1 is ignored.
    if (index < 2) lockFlags_[index] = (lockFlags_[index] & ~clear) | set;
}

void PolicyData::setLockGroupFlags(u32 index, u32 value) {
    // Besides loading a file, the two setLockGroupFlags calls are the way to bits 0x4000 and
    // 0x8000 of word 1, since no option id maps to them in the table.
    if (index < 2) lockFlags_[index] = value;
}

u32 PolicyData::getLockStatus(u32 id) {
    // An id without a table entry reads as 0, the same answer as an unlocked option.
    const PolicyLockBit* entry = lockBitOf(id);
    if (!entry) return 0;
    u32 status = (lockFlags_[entry->word] & entry->bit) ? ZT_OPTION_LOCKED : 0;
    // Only entries with a partial state report one, so a stray partial bit from a file has no
    // effect on the others. With lock word 0 at 0 and partial word 0 at 0x1000, ZT_OPT_ENCRYPT is
    // partly locked but not locked.
    if (entry->partial && (partialFlags_[entry->word] & entry->bit))
        status |= ZT_OPTION_PARTLY_LOCKED;
    return status;
}

u32 PolicyData::setLockStatus(u32 id, u32 set, u32 clear) {
    // Works on the bit, not on the id, so options sharing the bit change too: unlocking
    // ZT_OPT_OFFICE_FILTER also unlocks ZT_OPT_OFFICE_FLAGS. The result is 0 for an unknown id as
    // well and so tells nothing about success.
    const PolicyLockBit* entry = lockBitOf(id);
    if (!entry) return 0;
    u32& lock = lockFlags_[entry->word];
    u32& partial = partialFlags_[entry->word];
    if (id == kSignatureOption) {
        // Locking signing locks its partial state with it; the partial bit alone means nothing.
        if (clear & ZT_OPTION_LOCKED) {
            lock &= ~entry->bit;
            partial &= ~entry->bit;
        }
        if (set & ZT_OPTION_LOCKED) {
            lock |= entry->bit;
            partial |= entry->bit;
        }
        // Returning here keeps ZT_OPTION_PARTLY_LOCKED in either argument from touching the
        // signing bits on its own.
        return 0;
    }
    // Clear before set, as in setLockGroupFlags: a state named in both arguments ends up set.
    if (clear & ZT_OPTION_LOCKED) lock &= ~entry->bit;
    if (set & ZT_OPTION_LOCKED) lock |= entry->bit;
    // A request for the partial state of an option that has none is dropped without an error.
    if (entry->partial) {
        if (clear & ZT_OPTION_PARTLY_LOCKED) partial &= ~entry->bit;
        if (set & ZT_OPTION_PARTLY_LOCKED) partial |= entry->bit;
    }
    return 0;
}

// ---- Contingency keys, signer, status

void PolicyData::setContingencyKeyStore(ZtCertificateStore* store) {
    // The old keys go first and the new store is kept only once it is filled, so a failure midway
    // leaves no keys at all. Null just removes them. The policy keeps a store of its own, so a
    // later addContingencyKey does not add to the caller's.
    keys_ = nullptr;
    if (!store) return;
    ZtPtr<ZtCertificateStore> copy = ztCreateCertificateStore(session_.get(), 32, nullptr);
    if (!copy) throw ZtException(ZT_E_NO_OBJECT);
    copy->append(store);
    keys_ = copy;
}

void PolicyData::addContingencyKey(ZtCertificate* certificate) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The store is made with the first key and not earlier, because apply takes a non-null keys_
    // as the sign that contingency keys are in force.
    if (!keys_) {
        keys_ = ztCreateCertificateStore(session_.get(), 32, nullptr);
        if (!keys_) throw ZtException(ZT_E_NO_OBJECT);
    }
    keys_->add(certificate, 6, nullptr);
}

// A policy names one signer, at index 0. It is null until a load has passed its checks; save does
// not set it.
ZtPtr<ZtCertificate> PolicyData::getSignature(u32 index) { return index == 0 ? signer_ : nullptr; }

bool PolicyData::getStat(ZtStat* stat) {
    if (stat) *stat = stat_;
    return true;
}

// ---- Files

u32 PolicyData::load(const wchar_t* path, u32 flags, const wchar_t* certPath) {
    // Thrown outside the try block, so a null path is an exception for the caller, while failures
    // inside loadFile come back as status codes.
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 status = ZT_E_OTHER;
    try {
        status = loadFile(path, flags, certPath);
    } catch (const ZtException&) {
        // An archive or item that cannot be read reports it by throwing, which counts here as no
        // usable archive. loadFile turns exceptions from the signer list into
        // ZT_POLICY_BAD_SIGNER_LIST itself, so they do not end up under this code.
        status = ZT_POLICY_NOT_ARCHIVE;
    } catch (...) {
        status = ZT_E_OTHER;
    }
    // Only a policy that passed every check names a signer and holds keys.
    if (status != ZT_POLICY_OK) {
        signer_ = nullptr;
        // loadFile stores the keys before checkContingencyKeys has judged them, so this is what
        // takes back keys that failed.
        keys_ = nullptr;
    }
    return status;
}

u32 PolicyData::loadFile(const wchar_t* path, u32 flags, const wchar_t* certPath) {
    // What an earlier load left goes first, so a failed load never keeps an old signer or keys.
    signer_ = nullptr;
    // The order below matters: the file, the signer list, the signatures, the XML and last the
    // keys. Each stage relies on the one before it and returns its own code.
    keys_ = nullptr;
    struct stat st {};
    // Tested before opening so that a missing file can be told from one that is no archive. Any
    // failure of stat counts as missing, for example a folder that may not be searched.
    if (::stat(ZtString(path).toUtf8().c_str(), &st) != 0) return ZT_POLICY_NO_FILE;

    ZtPtr<ZtExtractArchiveFile> archive =
        ztOpenArchiveFile(session_.get(), nullptr, path, ZT_ARCHIVE_ZIP, nullptr);
    if (!archive) return ZT_POLICY_NOT_ARCHIVE;
    // Filled as soon as the archive opens, so it describes the file even when a later check turns
    // the policy down.
    stat_ = ZtStat();
    archive->getStat(&stat_);

    // Made anew for each load, so a changed signer list takes effect with the next load.
    ZtPtr<PolicyCertData> signers = PolicyCertData::create(session_.get());
    try {
        if (signers->load(certPath) != 0) return ZT_POLICY_BAD_SIGNER_LIST;
    } catch (const ZtException&) {
        // Certificate bytes in the list that are no certificate store.
        return ZT_POLICY_BAD_SIGNER_LIST;
    }

    // verifyPolicy writes into these locals, and the members take the values only after it has
    // answered 0. Content that failed verification thus does not reach the policy's state.
    std::string xml;
    ZtString comment;
    ZtPtr<ZtCertificateStore> keys;
    ZtPtr<ZtCertificate> signer;
    const u32 verified = signers->verifyPolicy(archive.get(), xml, comment, keys, signer);
    // Passed on unchanged, so the caller can tell an unsigned file from one whose signer is not
    // listed or failed its checks.
    if (verified != 0) return verified;
    comment_ = comment;
    signer_ = signer;

    // verifyPolicy ends the text with a zero byte, so it can go to the parser as a C string.
    document_ = ztCreateXMLDocument(xml.c_str());
    // loadXML answers false when there is no policy element, and has reset the options to their
    // defaults by then. The document is replaced by an empty one so that writeMemory has something
    // to work with.
    if (!document_ || !loadXML(document_.get(), flags)) {
        document_ = ztCreateXMLDocument(nullptr);
        return ZT_POLICY_NO_XML;
    }
    keys_ = keys;
    // This has to follow loadXML, because contingencyFlags_, which sets how the keys are checked,
    // comes from the XML just read.
    if (keys) return signers->checkContingencyKeys(keys.get(), contingencyFlags_);
    return ZT_POLICY_OK;
}

// Null arguments throw; later failures come back as a status code, and the temporary file is
// removed.
u32 PolicyData::save(const wchar_t* path, ZtCertificate* signer, u32 flags) {
    if (!path || !signer) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The file is written under a name of its own beside the target, through the descriptor that
    // created it, and renamed over the target once complete: a failed save leaves the old policy
    // as it was and no partial file.
    const std::string target = ZtString(path).toUtf8();
    std::string temp = target + ".XXXXXX";
    // mkstemp writes the chosen name over the six X, which is why temp is a modifiable string. It
    // creates the file readable by its owner only, hence the fchmod that follows.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return ZT_E_FILE;
    // Every user's programs read the policy.
    FILE* handle = ::fchmod(fd, 0644) == 0 ? ::fdopen(fd, "w+b") : nullptr;
    // Null when either fchmod or fdopen failed. No FILE owns the descriptor in that case, so it
    // must be closed here by hand.
    if (!handle) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ZT_E_FILE;
    }
    // The last seven characters are the dot and the six chosen ones: "policy.cvp.a1B2c3" gives
    // ".a1B2c3". Adding them to the wide path names the same file without converting the UTF-8
    // name back.
    const std::string suffix = temp.substr(temp.size() - 7);  // ASCII
    const std::wstring wideTemp = std::wstring(path) + std::wstring(suffix.begin(), suffix.end());
    u32 status = 0;
    try {
        ZtPtr<FileStream> stream = FileStream::create(handle, 0, wideTemp.c_str());
        // If create throws, handle is still set and gets closed after the try block. Once the
        // stream exists the handle must be null, or it would be closed twice.
        handle = nullptr;  // the stream closes it
        saveFile(stream.get(), signer, flags);
        // Closed before the rename, so that buffered data is written out before the file takes the
        // target's name.
        stream->close();
        // Both names are in one folder, so rename swaps the file in a single step and a reader
        // finds either the old policy or the new one. stat_ then gets the target's name in place
        // of the temporary one.
        if (::rename(temp.c_str(), target.c_str()) != 0)
            status = ZT_E_FILE;
        else
            stat_.setName(path);
    } catch (const ZtException& e) {
        // An exception with code 0 would read as success and let the temporary file stay, so it
        // becomes ZT_E_OTHER.
        status = e.code ? e.code : ZT_E_OTHER;
    } catch (...) {
        status = ZT_E_OTHER;
    }
    if (handle) ::fclose(handle);
    // After a successful rename the temporary name is gone, so there is something to remove only
    // on failure.
    if (status != 0) ::unlink(temp.c_str());
    return status;
}

void PolicyData::saveFile(ZtStream* target, ZtCertificate* signer, u32 flags) {
    // The directory and every item are signed; SHA-256, as SHA-1 signatures can be forged.
    ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    if (!archiveOptions || !itemOptions) throw ZtException(ZT_E_NO_OBJECT);
    archiveOptions->setAuthMethod(0x04);
    // The directory and the items get the same signer, since verifyPolicy wants both signed by
    // listed signers. The signer given here must therefore be on the list of the machines that
    // will load the file.
    archiveOptions->addSignature(signer, kPolicyHashAlgorithm, nullptr, 0);
    itemOptions->setAuthMethod(0x02);
    itemOptions->addSignature(signer, kPolicyHashAlgorithm, nullptr, 0);

    // A new document is written rather than document_, so elements from an earlier load or save
    // cannot appear twice in the file.
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    if (!document) throw ZtException(ZT_E_OUT_OF_MEMORY);
    saveXML(document.get(), flags | kFreshDocument);
    std::string text = OptionFile::text(ztFindTopElement(document.get(), "policy").get());
    // The zero byte is part of the item and counts in its size: a text of 500 bytes makes an item
    // of 501.
    text.push_back('\0');
    // Kept as the policy's document, as writeMemory also does, because the held set's records
    // remember document elements.
    document_ = document;

    std::vector<u8> keyBytes;
    if (keys_) {
        ZtPtr<ZtCertificateIterator> it = keys_->getIterator(0);
        // Rewinds the iterator and then tries for one certificate. A store without any writes no
        // key item, which verifyPolicy accepts and reports as null keys.
        const bool any = it && (it->reset(), static_cast<bool>(it->next()));
        auto* persist = static_cast<ZtPersistMemory*>(keys_.get());
        const u32 size = any ? persist->sizeMax(0) : 0;
        if (size) {
            keyBytes.resize(size);
            // sizeMax gives only an upper bound, so the buffer shrinks to the number of bytes save
            // really wrote.
            keyBytes.resize(persist->save(keyBytes.data(), size, 0));
        }
    }

    ZtPtr<ZtCreateArchive> writer = ztCreateArchiveStream(session_.get(), nullptr, target,
                                                          ZT_ARCHIVE_ZIP, archiveOptions.get());
    if (!writer) throw ZtException(ZT_E_NO_STREAM);
    ZtStat stat;
    stat.setName(PolicyCertData::kPolicyItem);
    if (!comment_.isEmpty()) stat.setComment(comment_.c_str());
    stat.setSize(text.size());
    stat.setModifyDate(ZtDate(static_cast<u64>(std::time(nullptr))));
    // text, like keyBytes, is declared before the writer and the streams, so the bytes outlast
    // them even if a stream only refers to its buffer.
    ZtPtr<ZtStream> xml =
        ztCreateMemoryStream(reinterpret_cast<u8*>(text.data()), static_cast<u32>(text.size()));
    if (!xml) throw ZtException(ZT_E_OUT_OF_MEMORY);
    writer->addItem(nullptr, stat, nullptr, xml.get(), itemOptions.get());
    if (!keyBytes.empty()) {
        ZtStat keyStat;
        keyStat.setName(PolicyCertData::kKeysItem);
        keyStat.setSize(keyBytes.size());
        keyStat.setModifyDate(ZtDate(static_cast<u64>(std::time(nullptr))));
        // The options object also served for policy.xml, so the switch to storing without
        // compression comes only after that item was added.
        itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        ZtPtr<ZtStream> keyStream =
            ztCreateMemoryStream(keyBytes.data(), static_cast<u32>(keyBytes.size()));
        if (!keyStream) throw ZtException(ZT_E_OUT_OF_MEMORY);
        writer->addItem(nullptr, keyStat, nullptr, keyStream.get(), itemOptions.get());
    }
    ZtPtr<ZtExtractArchive> saved = writer->save(nullptr);
    // Emptied first, so that when the writer gives back no archive, stat_ does not go on
    // describing an earlier file.
    stat_ = ZtStat();
    if (saved) saved->getStat(&stat_);
    target->flush();
}

// ---- XML

void PolicyData::saveXML(ZtXMLElement* document, u32 flags) {
    if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An existing policy element is used again. Callers wanting a clean text pass a new document
    // together with kFreshDocument.
    ZtPtr<ZtXMLElement> policy = OptionXML::findOrAddChild(document, "policy");
    if (!policy) throw ZtException(ZT_E_NO_OBJECT);
    policy->addAttribute("version", "2.0", 0);
    // Same order as kWordNames. A new word needs an entry there, here and in loadXML, and a higher
    // count in both loops.
    const u32 words[] = {lockFlags_[0],     lockFlags_[1], partialFlags_[0], partialFlags_[1],
                         contingencyFlags_, strictFlags_,  crlFlags_};
    for (size_t i = 0; i < 7; ++i) OptionXML::writeHex(policy.get(), kWordNames[i], words[i]);
    // The held set writes its options below the policy element. kPolicySetFlag goes into loading
    // and saving alike, so both directions treat the set as part of a policy.
    if (cli_) cli_->saveXML(policy.get(), false, flags | kPolicySetFlag);
    if (gui_) gui_->saveXML(policy.get(), false, flags | kPolicySetFlag);
}

bool PolicyData::loadXML(ZtXMLElement* document, u32 flags) {
    if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Runs before the policy element is even looked for, so a document without one leaves defaults
    // and not the values of an earlier load.
    reset();
    ZtPtr<ZtXMLElement> policy = ztFindTopElement(document, "policy");
    // The second search covers a document in which the element is a plain child and was not found
    // as the top element.
    if (!policy) policy = OptionXML::findChild(document, "policy");
    if (!policy) return false;
    // Pointers to the members, in the order of kWordNames, so that values land straight in the
    // policy's state.
    u32* words[] = {&lockFlags_[0],     &lockFlags_[1], &partialFlags_[0], &partialFlags_[1],
                    &contingencyFlags_, &strictFlags_,  &crlFlags_};
    for (size_t i = 0; i < 7; ++i) OptionXML::readU32(policy.get(), kWordNames[i], *words[i]);
    if (cli_) cli_->loadXML(policy.get(), false, flags | kPolicySetFlag);
    if (gui_) gui_->loadXML(policy.get(), false, flags | kPolicySetFlag);
    return true;
}

// Serves both sizeMax, with a null buffer of size 0, and save. Either way it builds the whole text
// and replaces document_, so asking for the size costs as much as writing.
u32 PolicyData::writeMemory(void* buffer, u32 size, u32 flags) {
    if (!document_) return 0;
    // Each text is written afresh: the held set's records remember the elements of the document
    // they were read from, and writing them twice into one document would repeat them.
    document_ = ztCreateXMLDocument(nullptr);
    saveXML(document_.get(), (flags & ~kTopBits) | kFreshDocument);
    // The top four bits as a number: flags of 0x10000001 give form 1, and only 0x1 is passed to
    // saveXML. Form 0 is the full policy, 1 and 2 give the same option file, and higher values
    // answer 0.
    const u32 form = (flags & kTopBits) >> 28;
    ZtPtr<ZtXMLElement> policy = ztFindTopElement(document_.get(), "policy");
    if (form == 0) return OptionFile::copy(OptionFile::text(policy.get()), buffer, size);
    if (form != 1 && form != 2) return 0;
    // An option file of the held set: its elements without the policy's words.
    ZtPtr<ZtXMLElement> options = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> top = options->addElement("orbik", false);
    if (!top) throw ZtException(ZT_E_NO_OBJECT);
    for (u32 i = 0, n = policy->getElementCount(); i < n; ++i)
        top->append(policy->getElement(i).get());
    return OptionFile::copy(OptionFile::text(top.get()), buffer, size);
}

// The record face writes into the kept document, which belongs to the policy's state.
u32 PolicyData::sizeMax(u32 flags) const {
    return const_cast<PolicyData*>(this)->writeMemory(nullptr, 0, flags);
}

u32 PolicyData::save(void* buffer, u32 size, u32 flags) const {
    return const_cast<PolicyData*>(this)->writeMemory(buffer, size, flags);
}

// ---- apply

namespace {

// Where the policy locks an option: the lock word and bit that apply's steps test.
struct PolicyLock {
    // Index into lockFlags_, so 0 or 1.
    u8 word;
    u32 bit;  // 0: the step runs whatever the lock words hold
};

constexpr PolicyLock kAlways{0, 0};
// The two bits of lock word 1 that lock no option: they force certificate encryption.
constexpr PolicyLock kRequirePersonal{1, 0x4000};
constexpr PolicyLock kRequirePersonalPgp{1, 0x8000};

// Finds a step's lock in kPolicyLockBits at build time, so the two tables cannot drift apart. Ids
// sharing a bit give the same lock: ZT_OPT_PGP_ENCRYPT_METHOD and ZT_OPT_PGP_KEY_LENGTH both yield
// word 1, bit 0x80.
consteval PolicyLock lockOf(ZT_OPTION_ID id) {
    for (const PolicyLockBit& entry : kPolicyLockBits)
        if (entry.id == id) return {entry.word, entry.bit};
    throw "the policy locks no such option";  // in a constant expression: a build failure
}

// What one step of apply does.
enum class ApplyAction : u8 {
    Copy,      // each id: its number (setInt32), or its text when the set answers none
    CopyText,  // each id as a text (getString and setString)
    CopyWide,  // each id as a 64-bit number
    Switch,    // each id switched on or off (setStatus) as the policy's set has it
    // The policy's compression profile: the target's profile of its name (added when missing)
    // takes the policy profile's persisted form and becomes the target's profile.
    CompressProfile,
    KeepMethod,          // remembers the target's encryption method before the copies
    RequirePersonal,     // ztRequirePersonal of the X.509 profile
    RequirePersonalPgp,  // ztRequirePersonal of the OpenPGP profile
    // The options word. A word that is not 0 brings the policy's method and key length along
    // onto traditional encryption; a word whose low byte is 0 sets traditional encryption.
    EncryptOptions,
    // With the method locked but not the options: the options word, when the target's method
    // was not traditional encryption and the low byte of its word is 0.
    MethodOptions,
    ContingencyMethod,  // contingency keys need certificate encryption: a password method
                        // becomes AES-256
    Scanner,            // the scanner program, and the scanner switched as the policy's set has it
    CertConfig,         // the certificate-store configuration, through its persisted form
    // The policy set's mail-attachment flags (desktop sets), whose bits the next steps name.
    TakeAttachFlags,
    // `bits` of the mail-attachment flags take the policy set's value, collected until
    // AttachFlags writes them.
    AttachBits,
    // Bit 0x4000 likewise, and the group 0x1A000: the caller's flags within it when the policy's
    // set has any of it, else cleared.
    AttachGroup,
    AttachFlags,       // writes the collected bits into the target's flags
    CompatibilityOff,  // with contingency keys: compatibility mode off
};

// One row of apply's table. The order of rows is part of the logic: KeepMethod must read the
// target's method before any row overwrites it, TakeAttachFlags must come before the rows that
// pick bits, and AttachFlags after the last of them.
struct ApplyStep {
    PolicyLock lock;
    ApplyAction action;
    bool desktop;  // only between two desktop sets
    // Read by Copy, CopyText, CopyWide and Switch; other actions ignore it. An initializer_list
    // only refers to its elements, which last here because the steps are brace-initialized inside
    // a static table.
    std::initializer_list<ZT_OPTION_ID> ids;
    u32 bits = 0;  // AttachBits
};

// apply, in order.
const ApplyStep kApplySteps[] = {
    {lockOf(ZT_OPT_COMPRESS_PROFILE), ApplyAction::CompressProfile, false, {}},
    {lockOf(ZT_OPT_FIPS_MODE), ApplyAction::Copy, false, {ZT_OPT_FIPS_MODE_ALIAS}},
    {lockOf(ZT_OPT_CREATE_BIT16), ApplyAction::Copy, false, {ZT_OPT_CREATE_BIT16}},
    {kAlways, ApplyAction::KeepMethod, false, {}},
    {lockOf(ZT_OPT_PGP_ENCRYPT_METHOD),
     ApplyAction::Copy,
     false,
     {ZT_OPT_PGP_ENCRYPT_METHOD, ZT_OPT_PGP_KEY_LENGTH}},
    {lockOf(ZT_OPT_PGP_ENCRYPT_OPTIONS), ApplyAction::Copy, false, {ZT_OPT_PGP_ENCRYPT_OPTIONS}},
    {kRequirePersonalPgp, ApplyAction::RequirePersonalPgp, false, {}},
    {lockOf(ZT_OPT_ENCRYPT_METHOD),
     ApplyAction::Copy,
     false,
     {ZT_OPT_ENCRYPT_METHOD, ZT_OPT_ENCRYPT_KEY_LENGTH}},
    {lockOf(ZT_OPT_ENCRYPT_OPTIONS), ApplyAction::EncryptOptions, false, {}},
    {lockOf(ZT_OPT_ENCRYPT_METHOD), ApplyAction::MethodOptions, false, {}},
    {lockOf(ZT_OPT_ENCRYPT_STRICT),
     ApplyAction::Copy,
     false,
     {ZT_OPT_ENCRYPT_STRICT, ZT_OPT_ENCRYPT_STRICT_FLAGS, ZT_OPT_ENCRYPT_PERSONAL_ISSUER,
      ZT_OPT_ENCRYPT_PERSONAL_SUBJECT}},
    {lockOf(ZT_OPT_ENCRYPT_REVOCATION), ApplyAction::Copy, false, {ZT_OPT_ENCRYPT_REVOCATION}},
    {lockOf(ZT_OPT_ENFORCE_PASSWORD),
     ApplyAction::Copy,
     false,
     {ZT_OPT_ENFORCE_PASSWORD, ZT_OPT_MIN_PASSWORD_LENGTH, ZT_OPT_MAX_PASSWORD_LENGTH,
      ZT_OPT_MIN_PASSWORD_UPPER, ZT_OPT_MIN_PASSWORD_LOWER, ZT_OPT_MIN_PASSWORD_DIGITS,
      ZT_OPT_MIN_PASSWORD_SYMBOLS, ZT_OPT_PASSWORD_UPPER_RULE, ZT_OPT_PASSWORD_LOWER_RULE,
      ZT_OPT_PASSWORD_DIGIT_RULE, ZT_OPT_PASSWORD_SYMBOL_RULE, ZT_OPT_MAX_PASSWORD_REPEAT}},
    {kAlways, ApplyAction::ContingencyMethod, false, {}},
    {kRequirePersonal, ApplyAction::RequirePersonal, false, {}},
    {lockOf(ZT_OPT_PGP_SIGN_HASH), ApplyAction::Copy, false, {ZT_OPT_PGP_SIGN_HASH}},
    {lockOf(ZT_OPT_SIGN_HASH), ApplyAction::Copy, false, {ZT_OPT_SIGN_HASH}},
    {lockOf(ZT_OPT_SIGN_METHODS), ApplyAction::Copy, false, {ZT_OPT_SIGN_METHODS}},
    {lockOf(ZT_OPT_SIGN_STRICT),
     ApplyAction::Copy,
     false,
     {ZT_OPT_SIGN_STRICT, ZT_OPT_SIGN_STRICT_FLAGS, ZT_OPT_SIGN_PERSONAL_ISSUER,
      ZT_OPT_SIGN_PERSONAL_SUBJECT}},
    {lockOf(ZT_OPT_SIGN_REVOCATION), ApplyAction::Copy, false, {ZT_OPT_SIGN_REVOCATION}},
    {lockOf(ZT_OPT_TIMESTAMP_URL), ApplyAction::Copy, false, {ZT_OPT_TIMESTAMP_URL}},
    {lockOf(ZT_OPT_EXTRACT_REVOCATION), ApplyAction::Copy, false, {ZT_OPT_EXTRACT_REVOCATION}},
    {lockOf(ZT_OPT_SCANNER_PROGRAM), ApplyAction::Scanner, false, {}},
    {lockOf(ZT_OPT_SCANNER_PROGRAM),
     ApplyAction::CopyText,
     false,
     {ZT_OPT_SCANNER_ARGUMENTS, ZT_OPT_SCANNER_DESCRIPTION, ZT_OPT_SCANNER_OPTION}},
    {lockOf(ZT_OPT_FILE_WIPE), ApplyAction::Copy, false, {ZT_OPT_FILE_WIPE}},
    {lockOf(ZT_OPT_ENCRYPT_CENTRAL),
     ApplyAction::Copy,
     false,
     {ZT_OPT_ENCRYPT_CENTRAL, ZT_OPT_CREATE_BIT5}},
    {lockOf(ZT_OPT_ENCRYPT), ApplyAction::Switch, false, {ZT_OPT_ENCRYPT_METHOD}},
    {lockOf(ZT_OPT_SIGN), ApplyAction::Switch, false, {ZT_OPT_SIGN_METHODS}},
    {lockOf(ZT_OPT_DELETE_SOURCES),
     ApplyAction::Copy,
     false,
     {ZT_OPT_DELETE_SOURCES, ZT_OPT_DELETE_IF_ENCRYPTED}},
    {lockOf(ZT_OPT_CERT_CONFIG), ApplyAction::CertConfig, false, {}},

    // Between desktop sets: the mail-attachment settings and the desktop values.
    {kAlways, ApplyAction::TakeAttachFlags, true, {}},
    {lockOf(ZT_OPT_ATTACH_BIT0), ApplyAction::AttachBits, true, {}, 0x1},
    {lockOf(ZT_OPT_ATTACH_ENCRYPT), ApplyAction::AttachBits, true, {}, 0x10},
    {lockOf(ZT_OPT_ATTACH_SIGN), ApplyAction::AttachBits, true, {}, 0x20},
    {lockOf(ZT_OPT_ATTACH_BIT3), ApplyAction::AttachBits, true, {}, 0x8},
    {lockOf(ZT_OPT_ATTACH_MIN_SIZE), ApplyAction::CopyWide, true, {ZT_OPT_ATTACH_MIN_SIZE}},
    {lockOf(ZT_OPT_ATTACH_COMPRESS_PATTERN),
     ApplyAction::Copy,
     true,
     {ZT_OPT_ATTACH_COMPRESS_PATTERN, ZT_OPT_ATTACH_SKIP_PATTERN}},
    {lockOf(ZT_OPT_ATTACH_COMPRESS_DOMAINS),
     ApplyAction::Copy,
     true,
     {ZT_OPT_ATTACH_COMPRESS_DOMAINS, ZT_OPT_ATTACH_SKIP_DOMAINS}},
    {lockOf(ZT_OPT_ATTACH_BIT8), ApplyAction::AttachBits, true, {}, 0x100},
    {lockOf(ZT_OPT_ATTACH_BIT7), ApplyAction::AttachBits, true, {}, 0x80},
    {lockOf(ZT_OPT_ATTACH_BIT2), ApplyAction::AttachBits, true, {}, 0x4},
    {lockOf(ZT_OPT_ATTACH_NOT_BIT9), ApplyAction::AttachBits, true, {}, 0x200 | 0x400},
    {lockOf(ZT_OPT_ATTACH_BIT1), ApplyAction::AttachBits, true, {}, 0x2},
    {lockOf(ZT_OPT_ATTACH_BIT6), ApplyAction::AttachBits, true, {}, 0x40},
    // These bits always follow the policy.
    {kAlways, ApplyAction::AttachBits, true, {}, 0x1000 | 0x20000 | 0x40000 | 0x80000},
    {lockOf(ZT_OPT_ATTACH_BIT12), ApplyAction::AttachGroup, true, {}},
    {kAlways, ApplyAction::AttachFlags, true, {}},
    {lockOf(ZT_OPT_GUI_BIT8),
     ApplyAction::Copy,
     true,
     {ZT_OPT_GUI_BIT8, ZT_OPT_GUI_BIT9, ZT_OPT_GUI_BIT10, ZT_OPT_GUI_BIT11, ZT_OPT_GUI_BIT13,
      ZT_OPT_GUI_NOT_BIT2, ZT_OPT_GUI_BIT15, ZT_OPT_GUI_BIT16, ZT_OPT_GUI_BIT17, ZT_OPT_GUI_BIT24,
      ZT_OPT_NO_SHARING, ZT_OPT_GUI_NOT_BIT3, ZT_OPT_SHOW_LOG, ZT_OPT_RECENT_LENGTH}},
    {lockOf(ZT_OPT_OFFICE_FLAGS),
     ApplyAction::Copy,
     true,
     {ZT_OPT_OFFICE_FLAGS, ZT_OPT_OFFICE_FILTER}},
    {lockOf(ZT_OPT_TEMP_DELETE), ApplyAction::Copy, true, {ZT_OPT_TEMP_DELETE}},
    {lockOf(ZT_OPT_GUI_NOT_BIT18),
     ApplyAction::Copy,
     true,
     {ZT_OPT_GUI_NOT_BIT18, ZT_OPT_CERT_EXPIRE_WARNING}},
    {lockOf(ZT_OPT_SMART_CARD), ApplyAction::Copy, true, {ZT_OPT_SMART_CARD}},
    {lockOf(ZT_OPT_WIN2K), ApplyAction::Copy, true, {ZT_OPT_WIN2K}},
    {lockOf(ZT_OPT_CRL_FLAGS), ApplyAction::Copy, true, {ZT_OPT_CRL_FLAGS}},
    {lockOf(ZT_OPT_ATTACH_EXTENSION), ApplyAction::Copy, true, {ZT_OPT_ATTACH_EXTENSION}},

    // The key-management settings (ZT_OPT_KEY_MANAGEMENT) are held by no object here: no step.
    {kAlways, ApplyAction::CompatibilityOff, false, {}},
};

// Copies option values from the policy's set to a target set; answers of the target are ignored
// (an id it does not know simply stays unset).
class Copier {
public:
    // Borrows both pointers, so the sets must outlive the copier. apply keeps it on its stack.
    Copier(ZtCommonOptionData* from, ZtCommonOptionData* to) : from_(from), to_(to) {}

    void copy(u32 id) {
        // Try the number first; a text option answers not handled there.
        u32 value = 0;
        // An option that answers as a number is done here, and its text form is not tried as well.
        if (ztOptionIsHandled(from_->getInt32(id, &value))) {
            to_->setInt32(id, value);
            return;
        }
        copyString(id);
    }
    void copyString(u32 id) {
        const wchar_t* text = nullptr;
        // When the policy's set does not handle the id, the target keeps its own value.
        if (ztOptionIsHandled(from_->getString(id, &text))) to_->setString(id, text);
    }
    void copyWide(u32 id) {
        u64 value = 0;
        // Carries values above 0xFFFFFFFF whole, which setInt32 could not.
        if (ztOptionIsHandled(from_->getInt64(id, &value))) to_->setInt64(id, value);
    }
    // Switches the target's option on or off as the policy's is.
    void switchLike(u32 id, u32 status) {
        if (status & ZT_OPTION_ON)
            to_->setStatus(id, ZT_OPTION_ON, 0);
        else
            to_->setStatus(id, 0, ZT_OPTION_ON);
    }
    void switchLike(u32 id) {
        u32 value = 0;
        // What counts is the status word getInt32 returns, not the number it stores. Unlike the
        // copies, this does not skip an unhandled id: any answer without ZT_OPTION_ON switches the
        // target's option off.
        switchLike(id, from_->getInt32(id, &value));
    }

private:
    ZtCommonOptionData* from_;
    ZtCommonOptionData* to_;
};

u32 int32Of(ZtCommonOptionData* set, u32 id) {
    // Starts at 0, so an id the set leaves unanswered reads as 0.
    u32 value = 0;
    set->getInt32(id, &value);
    return value;
}

// The target's profile of the policy profile's name (added when missing) takes the policy
// profile's persisted form.
void copyCompressProfile(ZtCommonOptionData* from, ZtCommonOptionData* to) {
    void* object = nullptr;
    // A policy set without a profile leaves the target's choice alone.
    if (!ztOptionIsHandled(from->getObject(ZT_OPT_COMPRESS_PROFILE, &object)) || !object) return;
    auto* profile = static_cast<ZtCompressProfile*>(object);
    ZtPtr<ZtCompressProfile> own = to->findCompressProfile(profile->getName());
    if (!own) {
        own = ztCreateCompressProfile();
        if (!own) return;
        own->setName(profile->getName());
        to->addCompressProfile(own.get());
    }
    // Goes through the persisted form below, so the target keeps a profile object of its own and
    // does not share the policy's.
    to->setObject(ZT_OPT_COMPRESS_PROFILE, own.get());
    const u32 size = profile->sizeMax(0);
    if (size == 0) return;
    std::vector<u8> bytes(size);
    const u32 written = profile->save(bytes.data(), size, 0);
    if (written) own->load(bytes.data(), written, 0);
}

void copyPersisted(ZtObject* from, ZtObject* to) {
    auto* source = dynamic_cast<ZtPersistMemory*>(from);
    auto* target = dynamic_cast<ZtPersistMemory*>(to);
    // dynamic_cast gives null for a null pointer as well as for an object that cannot be
    // persisted, so this one test covers both, and nothing is copied.
    if (!source || !target) return;
    const u32 size = source->sizeMax(0);
    if (size == 0) return;
    std::vector<u8> bytes(size);
    const u32 written = source->save(bytes.data(), size, 0);
    if (written) target->load(bytes.data(), written, 0);
}

}  // namespace

void ztRequirePersonal(ZtCommonOptionData* set, bool openpgp) {
    if (!set) return;
    // Compatibility mode is switched off for the X.509 profile only; the OpenPGP call leaves it as
    // it is.
    if (!openpgp) set->setInt32(ZT_OPT_COMPATIBLE, 0);
    const u32 methodId = openpgp ? ZT_OPT_PGP_ENCRYPT_METHOD : ZT_OPT_ENCRYPT_METHOD;
    const u32 lengthId = openpgp ? ZT_OPT_PGP_KEY_LENGTH : ZT_OPT_ENCRYPT_KEY_LENGTH;
    const u32 optionsId = openpgp ? ZT_OPT_PGP_ENCRYPT_OPTIONS : ZT_OPT_ENCRYPT_OPTIONS;
    const u32 method = int32Of(set, methodId);
    u32 length = int32Of(set, lengthId);
    const u32 options = int32Of(set, optionsId);
    if (method >= 1 && method <= 3) {
        u32 strong = ZT_ALG_AES_256;
        // A length of 128 or 192 is kept and picks the matching AES. Any other, such as 0 or 40,
        // is raised to 256 so that the length and the algorithm agree.
        if (length == 128)
            strong = ZT_ALG_AES_128;
        else if (length == 192)
            strong = ZT_ALG_AES_192;
        else
            length = 256;
        set->setInt32(ZT_OPT_ENCRYPT_METHOD, strong);
        set->setInt32(ZT_OPT_ENCRYPT_KEY_LENGTH, length);
    }
    // The mask ignores bit 0, so a low byte of 2 or 3 passes and leaves the word alone. Anything
    // else is replaced as a whole: 0x01 masks to 0 and becomes 3, and so does 0x06.
    if ((options & 0xFE) != 2) set->setInt32(optionsId, 3);
}

u32 PolicyData::apply(ZtObject* target, u32 flags) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* from = static_cast<ZtCommonOptionData*>(getInterface(ZT_IID_COMMON_OPTION_DATA));
    auto* to = static_cast<ZtCommonOptionData*>(target->getInterface(ZT_IID_COMMON_OPTION_DATA));
    // Checked before the target is touched, so this error leaves it unchanged.
    if (!from || !to) return ZT_E_NOT_AVAILABLE_HERE;
    // The target learns its policy before values are copied. The pointer must be cast through the
    // interface it was handed out as before going down to the class. A target that is itself a
    // policy passes the request on to its held set, which is then the one that gets linked.
    if (ZtObject* desktop = target->getInterface(ZT_CID_GUI_OPTION_DATA))
        static_cast<GUIOptionData*>(static_cast<ZtGUIOptionData*>(desktop))->setPolicy(this);
    else if (ZtObject* commandLine = target->getInterface(ZT_CID_CLI_OPTION_DATA))
        static_cast<CLIOptionData*>(static_cast<ZtCLIOptionData*>(commandLine))->setPolicy(this);

    // True only when both sides hold desktop sets; otherwise the steps marked desktop are left
    // out.
    const bool desktops =
        getInterface(ZT_IID_GUI_OPTION_DATA) && target->getInterface(ZT_IID_GUI_OPTION_DATA);
    Copier c(from, to);
    // The target's method as KeepMethod found it, not what it is now. EncryptOptions changes it to
    // 1 when it sets traditional encryption, so that ContingencyMethod takes that into account.
    u32 oldMethod = 0;
    // The policy set's mail-attachment flags, and the bits the steps take from them.
    u32 mail = 0;
    u32 setMask = 0;
    u32 clearMask = 0;
    // Sorts the named bits by the policy's value into those to set and those to clear. Bits that
    // no step names are in neither mask and stay as the target has them.
    auto name = [&](u32 mailBits) {
        setMask |= mail & mailBits;
        clearMask |= ~mail & mailBits;
    };

    for (const ApplyStep& step : kApplySteps) {
        // A lock with bit 0 runs unconditionally. Only the lock words count; an option that is
        // merely partly locked is not copied.
        if (step.lock.bit && !(lockFlags_[step.lock.word] & step.lock.bit)) continue;
        if (step.desktop && !desktops) continue;
        switch (step.action) {
            case ApplyAction::Copy:
                for (ZT_OPTION_ID id : step.ids) c.copy(id);
                break;
            case ApplyAction::CopyText:
                for (ZT_OPTION_ID id : step.ids) c.copyString(id);
                break;
            case ApplyAction::CopyWide:
                for (ZT_OPTION_ID id : step.ids) c.copyWide(id);
                break;
            case ApplyAction::Switch:
                for (ZT_OPTION_ID id : step.ids) c.switchLike(id);
                break;
            case ApplyAction::CompressProfile: copyCompressProfile(from, to); break;
            case ApplyAction::KeepMethod: oldMethod = int32Of(to, ZT_OPT_ENCRYPT_METHOD); break;
            case ApplyAction::RequirePersonal: ztRequirePersonal(to, false); break;
            case ApplyAction::RequirePersonalPgp: ztRequirePersonal(to, true); break;
            case ApplyAction::EncryptOptions: {
                c.copy(ZT_OPT_ENCRYPT_OPTIONS);
                const u32 v = int32Of(from, ZT_OPT_ENCRYPT_OPTIONS);
                // Runs under the lock of the options alone. With v at 3 and a target that was at
                // method 1, the policy's method and key length come along even if the method
                // itself is not locked.
                if (v != 0 && oldMethod == 1) {
                    c.copy(ZT_OPT_ENCRYPT_METHOD);
                    c.copy(ZT_OPT_ENCRYPT_KEY_LENGTH);
                }
                // Tests the low byte only, so a v of 0x100 can pass the condition above as well:
                // the policy's method is copied and then set back to 1, while its key length
                // stays.
                if ((v & 0xFF) == 0) {
                    oldMethod = 1;
                    to->setInt32(ZT_OPT_ENCRYPT_METHOD, 1);
                }
                break;
            }
            case ApplyAction::MethodOptions:
                // Skipped when the options are locked, as EncryptOptions has copied them by then.
                // The index 0 is written out because the table keeps ZT_OPT_ENCRYPT_OPTIONS in
                // word 0; moving that entry to the other word means changing this test too.
                if (!(lockFlags_[0] & lockOf(ZT_OPT_ENCRYPT_OPTIONS).bit) && oldMethod != 1 &&
                    (int32Of(to, ZT_OPT_ENCRYPT_OPTIONS) & 0xFF) == 0)
                    c.copy(ZT_OPT_ENCRYPT_OPTIONS);
                break;
            case ApplyAction::ContingencyMethod:
                // Stands after the steps that copy the method and the options, so that they cannot
                // undo it.
                if (keys_ && oldMethod == 1) {
                    to->setInt32(ZT_OPT_ENCRYPT_METHOD, ZT_ALG_AES_256);
                    to->setInt32(ZT_OPT_ENCRYPT_KEY_LENGTH, 256);
                }
                break;
            case ApplyAction::Scanner: {
                const wchar_t* text = nullptr;
                // The status is fetched separately because copyString drops it. The program's path
                // and its on or off state are two things: a path may be set while the scanner is
                // off.
                const u32 status = from->getString(ZT_OPT_SCANNER_PROGRAM, &text);
                c.copyString(ZT_OPT_SCANNER_PROGRAM);
                c.switchLike(ZT_OPT_SCANNER_PROGRAM, status);
                break;
            }
            case ApplyAction::CertConfig:
                // The policy's side comes from its held set through getInterface. If either side
                // has no such configuration, the step does nothing.
                if (ZtObject* mine = getInterface(ZT_IID_CERT_CONFIG_DATA))
                    if (ZtObject* theirs = target->getInterface(ZT_IID_CERT_CONFIG_DATA))
                        copyPersisted(mine, theirs);
                break;
            // Fetched once for the steps below. It runs for every pair of desktop sets, so mail
            // holds the policy's flags before any of its bits are named.
            case ApplyAction::TakeAttachFlags: mail = int32Of(from, ZT_OPT_ATTACH_FLAGS); break;
            case ApplyAction::AttachBits: name(step.bits); break;
            case ApplyAction::AttachGroup:
                name(0x4000);
                // The policy only decides whether the group 0x1A000 is allowed; the caller's flags
                // say which of its bits are added. With mail at 0x2000 and flags at 0x8000, it is
                // 0x8000 that gets set.
                if (mail & 0x1A000)
                    setMask |= flags & 0x1A000;
                else
                    clearMask |= 0x1A000;
                break;
            case ApplyAction::AttachFlags:
                // Written once, after all bits are collected. With 0x10 and 0x20 locked, mail at
                // 0x12 and a target at 0x21, the masks are set 0x10 and clear 0x20, which gives
                // 0x11. The policy's 0x2 is left out, as its lock is not set.
                to->setInt32(ZT_OPT_ATTACH_FLAGS,
                             (int32Of(to, ZT_OPT_ATTACH_FLAGS) & ~clearMask) | setMask);
                break;
            case ApplyAction::CompatibilityOff:
                // This is the last step, so the mode is off at the end whatever earlier steps
                // copied.
                if (keys_) to->setInt32(ZT_OPT_COMPATIBLE, 0);
                break;
        }
    }
    // Success means that the steps ran, not that the target took every value: what its setters
    // answer is ignored.
    return 0;
}
