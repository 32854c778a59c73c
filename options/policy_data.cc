#include "options/policy_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

const PolicyLockBit kPolicyLockBits[] = {
    {20, 0, 0x1, false},         {26, 0, 0x2, false},         {27, 0, 0x2, false},
    {28, 0, 0x4, false},         {49, 0, 0x8, false},         {48, 0, 0x10, false},
    {130, 0, 0x20, false},       {163, 0, 0x40, false},       {6, 0, 0x80, false},
    {32, 0, 0x100, false},       {51, 0, 0x200, false},       {128, 0, 0x400, false},
    {33, 0, 0x800, false},       {161, 0, 0x1000, true},      {162, 0, 0x2000, true},
    {52, 0, 0x4000, false},      {57, 0, 0x8000, false},      {165, 0, 0x10000, true},
    {167, 0, 0x20000, true},     {172, 0, 0x40000, true},     {164, 0, 0x80000, true},
    {146, 0, 0x100000, false},   {149, 0, 0x100000, false},   {150, 0, 0x100000, false},
    {158, 0, 0x200000, false},   {168, 0, 0x400000, true},    {171, 0, 0x800000, true},
    {88, 0, 0x1000000, false},   {170, 0, 0x2000000, true},   {8, 0, 0x4000000, false},
    {189, 0, 0x4000000, false},  {87, 0, 0x8000000, false},   {166, 0, 0x10000000, true},
    {169, 0, 0x20000000, false}, {135, 0, 0x40000000, false}, {198, 0, 0x40000000, false},
    {138, 0, 0x80000000, false}, {139, 0, 0x80000000, false}, {140, 1, 0x2, false},
    {31, 1, 0x4, false},         {151, 1, 0x8, false},        {147, 1, 0x10, false},
    {173, 1, 0x20, true},        {174, 1, 0x40, true},        {179, 1, 0x80, false},
    {180, 1, 0x80, false},       {181, 1, 0x100, false},      {185, 1, 0x200, false},
    {187, 1, 0x400, false},      {178, 1, 0x800, false},      {196, 1, 0x1000, false},
    {197, 1, 0x2000, false},     {203, 1, 0x10000, false},    {204, 1, 0x10000, false},
};
const size_t kPolicyLockBitCount = sizeof(kPolicyLockBits) / sizeof(kPolicyLockBits[0]);

namespace {

constexpr u32 kSignatureOption = 162;  // signing on: its lock covers its partial state too
constexpr u32 kTopBits = 0xF0000000;
constexpr u16 kPolicyHashAlgorithm = ZT_HASH_SHA256;
constexpr u32 kPolicySetFlag = 0x10;
constexpr u32 kFreshDocument = 0x01;  // the held set writes every record anew  // the held set
                                      // writes and reads as part of a policy

const PolicyLockBit* lockBitOf(u32 id) {
    for (const PolicyLockBit& entry : kPolicyLockBits)
        if (entry.id == id) return &entry;
    return nullptr;
}

std::mutex& folderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::wstring& folderOverride() {
    static std::wstring value;
    return value;
}

const char* const kWordNames[] = {
    "lock_flags",        "lock_flags1",  "partial_lock_flags", "partial_lock_flags1",
    "contingency_flags", "strict_flags", "crl_flags"};

}  // namespace

ZtPtr<PolicyData> PolicyData::create(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                     u64 productFlags) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<PolicyData>(ztNew<PolicyData>(session, type, productId, productFlags));
}

ZtPtr<ZtPolicyData> ztCreatePolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                       u64 productFlags) {
    return ZtPtr<ZtPolicyData>(PolicyData::create(session, type, productId, productFlags).get());
}

PolicyData::PolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId, u64 productFlags)
    : session_(session), type_(type), productId_(productId), productFlags_(productFlags) {
    if (type == ZT_OPTION_TYPE_CLI)
        cli_ = CLIOptionData::create(session, productId, productFlags);
    else if (type == ZT_OPTION_TYPE_GUI)
        gui_ = GUIOptionData::create(session, productId, productFlags);
    document_ = ztCreateXMLDocument(nullptr);
    reset();
}

PolicyData::~PolicyData() {
    // The desktop set points back at nothing of ours; a set we were applied to keeps us alive.
}

std::wstring PolicyData::folder() {
    std::lock_guard<std::mutex> lock(folderMutex());
    return folderOverride().empty() ? std::wstring(kFolder) : folderOverride();
}

std::wstring PolicyData::policyPath() { return folder() + L"policy.cvp"; }

std::wstring PolicyData::signerListPath() { return folder() + L"policy_cert.dat"; }

void PolicyData::setFolderForTesting(const wchar_t* folder) {
    std::lock_guard<std::mutex> lock(folderMutex());
    folderOverride() = folder ? folder : L"";
}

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

ZtCommonOptionData* PolicyData::getOptionSet() const noexcept {
    if (cli_) return static_cast<ZtCLIOptionData*>(cli_.get());
    if (gui_) return static_cast<ZtGUIOptionData*>(gui_.get());
    return nullptr;
}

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
    if (index < 2) lockFlags_[index] = (lockFlags_[index] & ~clear) | set;
}

void PolicyData::setLockGroupFlags(u32 index, u32 value) {
    if (index < 2) lockFlags_[index] = value;
}

u32 PolicyData::getLockStatus(u32 id) {
    const PolicyLockBit* entry = lockBitOf(id);
    if (!entry) return 0;
    u32 status = (lockFlags_[entry->word] & entry->bit) ? ZT_OPTION_LOCKED : 0;
    if (entry->partial && (partialFlags_[entry->word] & entry->bit))
        status |= ZT_OPTION_PARTLY_LOCKED;
    return status;
}

u32 PolicyData::setLockStatus(u32 id, u32 set, u32 clear) {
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
        return 0;
    }
    if (clear & ZT_OPTION_LOCKED) lock &= ~entry->bit;
    if (set & ZT_OPTION_LOCKED) lock |= entry->bit;
    if (entry->partial) {
        if (clear & ZT_OPTION_PARTLY_LOCKED) partial &= ~entry->bit;
        if (set & ZT_OPTION_PARTLY_LOCKED) partial |= entry->bit;
    }
    return 0;
}

// ---- Contingency keys, signer, status

void PolicyData::setContingencyKeyStore(ZtCertificateStore* store) {
    keys_ = nullptr;
    if (!store) return;
    ZtPtr<ZtCertificateStore> copy = ztCreateCertificateStore(session_.get(), 32, nullptr);
    if (!copy) throw ZtException(ZT_E_NO_OBJECT);
    copy->append(store);
    keys_ = copy;
}

void PolicyData::addContingencyKey(ZtCertificate* certificate) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!keys_) {
        keys_ = ztCreateCertificateStore(session_.get(), 32, nullptr);
        if (!keys_) throw ZtException(ZT_E_NO_OBJECT);
    }
    keys_->add(certificate, 6, nullptr);
}

ZtPtr<ZtCertificate> PolicyData::getSignature(u32 index) { return index == 0 ? signer_ : nullptr; }

bool PolicyData::getStat(ZtStat* stat) {
    if (stat) *stat = stat_;
    return true;
}

// ---- Files

u32 PolicyData::load(const wchar_t* path, u32 flags, const wchar_t* certPath) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 status = ZT_E_OTHER;
    try {
        status = loadFile(path, flags, certPath);
    } catch (const ZtException&) {
        status = ZT_POLICY_NOT_ARCHIVE;
    } catch (...) {
        status = ZT_E_OTHER;
    }
    // Only a policy that passed every check names a signer and holds keys.
    if (status != ZT_POLICY_OK) {
        signer_ = nullptr;
        keys_ = nullptr;
    }
    return status;
}

u32 PolicyData::loadFile(const wchar_t* path, u32 flags, const wchar_t* certPath) {
    // What an earlier load left goes first, so a failed load never keeps an old signer or keys.
    signer_ = nullptr;
    keys_ = nullptr;
    struct stat st {};
    if (::stat(ZtString(path).toUtf8().c_str(), &st) != 0) return ZT_POLICY_NO_FILE;

    ZtPtr<ZtExtractArchiveFile> archive =
        ztOpenArchiveFile(session_.get(), nullptr, path, ZT_ARCHIVE_ZIP, nullptr);
    if (!archive) return ZT_POLICY_NOT_ARCHIVE;
    stat_ = ZtStat();
    archive->getStat(&stat_);

    ZtPtr<PolicyCertData> signers = PolicyCertData::create(session_.get());
    try {
        if (signers->load(certPath) != 0) return ZT_POLICY_BAD_SIGNER_LIST;
    } catch (const ZtException&) {
        // Certificate bytes in the list that are no certificate store.
        return ZT_POLICY_BAD_SIGNER_LIST;
    }

    std::string xml;
    ZtString comment;
    ZtPtr<ZtCertificateStore> keys;
    ZtPtr<ZtCertificate> signer;
    const u32 verified = signers->verifyPolicy(archive.get(), xml, comment, keys, signer);
    if (verified != 0) return verified;
    comment_ = comment;
    signer_ = signer;

    document_ = ztCreateXMLDocument(xml.c_str());
    if (!document_ || !loadXML(document_.get(), flags)) {
        document_ = ztCreateXMLDocument(nullptr);
        return ZT_POLICY_NO_XML;
    }
    keys_ = keys;
    if (keys) return signers->checkContingencyKeys(keys.get(), contingencyFlags_);
    return ZT_POLICY_OK;
}

u32 PolicyData::save(const wchar_t* path, ZtCertificate* signer, u32 flags) {
    if (!path || !signer) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The file is written under a name of its own beside the target, through the descriptor that
    // created it, and renamed over the target once complete: a failed save leaves the old policy
    // as it was and no partial file.
    const std::string target = ZtString(path).toUtf8();
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return ZT_E_FILE;
    // Every user's programs read the policy.
    FILE* handle = ::fchmod(fd, 0644) == 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!handle) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ZT_E_FILE;
    }
    const std::string suffix = temp.substr(temp.size() - 7);  // ASCII
    const std::wstring wideTemp = std::wstring(path) + std::wstring(suffix.begin(), suffix.end());
    u32 status = 0;
    try {
        ZtPtr<FileStream> stream = FileStream::create(handle, 0, wideTemp.c_str());
        handle = nullptr;  // the stream closes it
        saveFile(stream.get(), signer, flags);
        stream->close();
        if (::rename(temp.c_str(), target.c_str()) != 0)
            status = ZT_E_FILE;
        else
            stat_.setName(path);
    } catch (const ZtException& e) {
        status = e.code ? e.code : ZT_E_OTHER;
    } catch (...) {
        status = ZT_E_OTHER;
    }
    if (handle) ::fclose(handle);
    if (status != 0) ::unlink(temp.c_str());
    return status;
}

void PolicyData::saveFile(ZtStream* target, ZtCertificate* signer, u32 flags) {
    // The directory and every item are signed; SHA-256, as SHA-1 signatures can be forged.
    ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    if (!archiveOptions || !itemOptions) throw ZtException(ZT_E_NO_OBJECT);
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(signer, kPolicyHashAlgorithm, nullptr, 0);
    itemOptions->setAuthMethod(0x02);
    itemOptions->addSignature(signer, kPolicyHashAlgorithm, nullptr, 0);

    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    if (!document) throw ZtException(ZT_E_OUT_OF_MEMORY);
    saveXML(document.get(), flags | kFreshDocument);
    std::string text = OptionFile::text(ztFindTopElement(document.get(), "policy").get());
    text.push_back('\0');
    document_ = document;

    std::vector<u8> keyBytes;
    if (keys_) {
        ZtPtr<ZtCertificateIterator> it = keys_->getIterator(0);
        const bool any = it && (it->reset(), static_cast<bool>(it->next()));
        auto* persist = static_cast<ZtPersistMemory*>(keys_.get());
        const u32 size = any ? persist->sizeMax(0) : 0;
        if (size) {
            keyBytes.resize(size);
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
    ZtPtr<ZtStream> xml =
        ztCreateMemoryStream(reinterpret_cast<u8*>(text.data()), static_cast<u32>(text.size()));
    if (!xml) throw ZtException(ZT_E_OUT_OF_MEMORY);
    writer->addItem(nullptr, stat, nullptr, xml.get(), itemOptions.get());
    if (!keyBytes.empty()) {
        ZtStat keyStat;
        keyStat.setName(PolicyCertData::kKeysItem);
        keyStat.setSize(keyBytes.size());
        keyStat.setModifyDate(ZtDate(static_cast<u64>(std::time(nullptr))));
        itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        ZtPtr<ZtStream> keyStream =
            ztCreateMemoryStream(keyBytes.data(), static_cast<u32>(keyBytes.size()));
        if (!keyStream) throw ZtException(ZT_E_OUT_OF_MEMORY);
        writer->addItem(nullptr, keyStat, nullptr, keyStream.get(), itemOptions.get());
    }
    ZtPtr<ZtExtractArchive> saved = writer->save(nullptr);
    stat_ = ZtStat();
    if (saved) saved->getStat(&stat_);
    target->flush();
}

// ---- XML

void PolicyData::saveXML(ZtXMLElement* document, u32 flags) {
    if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtXMLElement> policy = OptionXML::findOrAddChild(document, "policy");
    if (!policy) throw ZtException(ZT_E_NO_OBJECT);
    policy->addAttribute("version", "2.0", 0);
    const u32 words[] = {lockFlags_[0],     lockFlags_[1], partialFlags_[0], partialFlags_[1],
                         contingencyFlags_, strictFlags_,  crlFlags_};
    for (size_t i = 0; i < 7; ++i) OptionXML::writeHex(policy.get(), kWordNames[i], words[i]);
    if (cli_) cli_->saveXML(policy.get(), false, flags | kPolicySetFlag);
    if (gui_) gui_->saveXML(policy.get(), false, flags | kPolicySetFlag);
}

bool PolicyData::loadXML(ZtXMLElement* document, u32 flags) {
    if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    ZtPtr<ZtXMLElement> policy = ztFindTopElement(document, "policy");
    if (!policy) policy = OptionXML::findChild(document, "policy");
    if (!policy) return false;
    u32* words[] = {&lockFlags_[0],     &lockFlags_[1], &partialFlags_[0], &partialFlags_[1],
                    &contingencyFlags_, &strictFlags_,  &crlFlags_};
    for (size_t i = 0; i < 7; ++i) OptionXML::readU32(policy.get(), kWordNames[i], *words[i]);
    if (cli_) cli_->loadXML(policy.get(), false, flags | kPolicySetFlag);
    if (gui_) gui_->loadXML(policy.get(), false, flags | kPolicySetFlag);
    return true;
}

u32 PolicyData::writeMemory(void* buffer, u32 size, u32 flags) {
    if (!document_) return 0;
    // Each text is written afresh: the held set's records remember the elements of the document
    // they were read from, and writing them twice into one document would repeat them.
    document_ = ztCreateXMLDocument(nullptr);
    saveXML(document_.get(), (flags & ~kTopBits) | kFreshDocument);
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

// Copies option values from the policy's set to a target set; answers of the target are ignored
// (an id it does not know simply stays unset).
class Copier {
public:
    Copier(ZtCommonOptionData* from, ZtCommonOptionData* to) : from_(from), to_(to) {}

    void copy(u32 id) {
        switch (id) {
            case 130:
            case 131:
            case 132:
            case 133: copyString(id); return;
            case 149: {
                u64 value = 0;
                if (ztOptionIsHandled(from_->getInt64(id, &value))) to_->setInt64(id, value);
                return;
            }
            default: {
                // Try the number first; a text option answers not handled there.
                u32 value = 0;
                if (ztOptionIsHandled(from_->getInt32(id, &value))) {
                    to_->setInt32(id, value);
                    return;
                }
                copyString(id);
            }
        }
    }
    void copy(std::initializer_list<u32> ids) {
        for (u32 id : ids) copy(id);
    }
    void copyString(u32 id) {
        const wchar_t* text = nullptr;
        if (ztOptionIsHandled(from_->getString(id, &text))) to_->setString(id, text);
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
        switchLike(id, from_->getInt32(id, &value));
    }

private:
    ZtCommonOptionData* from_;
    ZtCommonOptionData* to_;
};

u32 int32Of(ZtCommonOptionData* set, u32 id) {
    u32 value = 0;
    set->getInt32(id, &value);
    return value;
}

// The target's profile of the policy profile's name (added when missing) takes the policy
// profile's persisted form.
void copyCompressProfile(ZtCommonOptionData* from, ZtCommonOptionData* to) {
    void* object = nullptr;
    if (!ztOptionIsHandled(from->getObject(20, &object)) || !object) return;
    auto* profile = static_cast<ZtCompressProfile*>(object);
    ZtPtr<ZtCompressProfile> own = to->findCompressProfile(profile->getName());
    if (!own) {
        own = ztCreateCompressProfile();
        if (!own) return;
        own->setName(profile->getName());
        to->addCompressProfile(own.get());
    }
    to->setObject(20, own.get());
    const u32 size = profile->sizeMax(0);
    if (size == 0) return;
    std::vector<u8> bytes(size);
    const u32 written = profile->save(bytes.data(), size, 0);
    if (written) own->load(bytes.data(), written, 0);
}

void copyPersisted(ZtObject* from, ZtObject* to) {
    auto* source = dynamic_cast<ZtPersistMemory*>(from);
    auto* target = dynamic_cast<ZtPersistMemory*>(to);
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
    if (!openpgp) set->setInt32(0, 0);
    const u32 methodId = openpgp ? 179 : 26;
    const u32 lengthId = openpgp ? 180 : 27;
    const u32 optionsId = openpgp ? 181 : 28;
    const u32 method = int32Of(set, methodId);
    u32 length = int32Of(set, lengthId);
    const u32 options = int32Of(set, optionsId);
    if (method >= 1 && method <= 3) {
        u32 strong = ZT_ALG_AES_256;
        if (length == 128)
            strong = ZT_ALG_AES_128;
        else if (length == 192)
            strong = ZT_ALG_AES_192;
        else
            length = 256;
        set->setInt32(26, strong);
        set->setInt32(27, length);
    }
    if ((options & 0xFE) != 2) set->setInt32(optionsId, 3);
}

u32 PolicyData::apply(ZtObject* target, u32 flags) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* from = static_cast<ZtCommonOptionData*>(getInterface(ZT_IID_COMMON_OPTION_DATA));
    auto* to = static_cast<ZtCommonOptionData*>(target->getInterface(ZT_IID_COMMON_OPTION_DATA));
    if (!from || !to) return ZT_E_NOT_AVAILABLE_HERE;
    if (ZtObject* desktop = target->getInterface(ZT_CID_GUI_OPTION_DATA))
        static_cast<GUIOptionData*>(static_cast<ZtGUIOptionData*>(desktop))->setPolicy(this);
    else if (ZtObject* commandLine = target->getInterface(ZT_CID_CLI_OPTION_DATA))
        static_cast<CLIOptionData*>(static_cast<ZtCLIOptionData*>(commandLine))->setPolicy(this);

    const u32 w0 = lockFlags_[0];
    const u32 w1 = lockFlags_[1];
    Copier c(from, to);

    if (w0 & 0x1) copyCompressProfile(from, to);
    if (w0 & 0x40000000) c.copy(198);
    if (w1 & 0x400) c.copy(187);
    u32 oldMethod = int32Of(to, 26);
    if (w1 & 0x80) c.copy({179, 180});
    if (w1 & 0x100) c.copy(181);
    if (w1 & 0x8000) ztRequirePersonal(to, true);
    if (w0 & 0x2) c.copy({26, 27});
    if (w0 & 0x4) {
        c.copy(28);
        const u32 v = int32Of(from, 28);
        if (v != 0 && oldMethod == 1) c.copy({26, 27});
        if ((v & 0xFF) == 0) {
            oldMethod = 1;
            to->setInt32(26, 1);
        }
    } else if ((w0 & 0x2) && oldMethod != 1 && (int32Of(to, 28) & 0xFF) == 0) {
        c.copy(28);
    }
    if (w0 & 0x100) c.copy({32, 159, 199, 201});
    if (w0 & 0x800) c.copy(33);
    if (w0 & 0x200000) c.copy({158, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44});
    // Contingency keys need certificate encryption: a password method becomes AES-256.
    if (keys_ && oldMethod == 1) {
        to->setInt32(26, ZT_ALG_AES_256);
        to->setInt32(27, 256);
    }
    if (w1 & 0x4000) ztRequirePersonal(to, false);
    if (w1 & 0x200) c.copy(185);
    if (w0 & 0x8) c.copy(49);
    if (w0 & 0x10) c.copy(48);
    if (w0 & 0x200) c.copy({51, 160, 200, 202});
    if (w0 & 0x4000) c.copy(52);
    if (w1 & 0x800) c.copy(178);
    if (w0 & 0x8000) c.copy(57);
    if (w0 & 0x20) {
        const wchar_t* text = nullptr;
        const u32 status = from->getString(130, &text);
        c.copyString(130);
        c.switchLike(130, status);
        c.copy({131, 132, 133});
    }
    if (w0 & 0x400) c.copy(128);
    if (w0 & 0x80) c.copy({6, 5});
    if (w0 & 0x1000) c.switchLike(26);
    if (w0 & 0x2000) c.switchLike(48);
    if (w0 & 0x4000000) c.copy({8, 189});
    if (w0 & 0x40)
        if (ZtObject* mine = getInterface(ZT_IID_CERT_CONFIG_DATA))
            if (ZtObject* theirs = target->getInterface(ZT_IID_CERT_CONFIG_DATA))
                copyPersisted(mine, theirs);

    if (getInterface(ZT_IID_GUI_OPTION_DATA) && target->getInterface(ZT_IID_GUI_OPTION_DATA)) {
        const u32 m = int32Of(from, 145);
        u32 setMask = 0;
        u32 clearMask = 0;
        auto name = [&](u32 mailBits) {
            setMask |= m & mailBits;
            clearMask |= ~m & mailBits;
        };
        if (w0 & 0x10000) name(0x1);
        if (w0 & 0x20000) name(0x10);
        if (w0 & 0x40000) name(0x20);
        if (w0 & 0x80000) name(0x8);
        if (w0 & 0x100000) c.copy({149, 146, 150});
        if (w1 & 0x10000) c.copy({203, 204});
        if (w0 & 0x400000) name(0x100);
        if (w0 & 0x800000) name(0x80);
        if (w0 & 0x2000000) name(0x4);
        if (w0 & 0x10000000) name(0x200 | 0x400);
        if (w1 & 0x20) name(0x2);
        if (w1 & 0x40) name(0x40);
        name(0x1000 | 0x20000 | 0x40000 | 0x80000);
        if (w0 & 0x20000000) {
            name(0x4000);
            if (m & 0x1A000)
                setMask |= flags & 0x1A000;
            else
                clearMask |= 0x1A000;
        }
        to->setInt32(145, (int32Of(to, 145) & ~clearMask) | setMask);
        if (w0 & 0x1000000) c.copy({88, 89, 90, 91, 93, 137, 95, 96, 97, 177, 144, 143, 99, 98});
        if (w0 & 0x80000000) c.copy({139, 138});
        if (w0 & 0x8000000) c.copy(87);
        if (w1 & 0x2) c.copy({140, 157});
        if (w1 & 0x4) c.copy(31);
        if (w1 & 0x8) c.copy(151);
        if (w1 & 0x2000) c.copy(197);
        if (w1 & 0x10) c.copy(147);
    }
    // Key-management settings (word 1 bit 0x1000) are held by no object here, so nothing to do.
    if (keys_) to->setInt32(0, 0);
    return 0;
}
