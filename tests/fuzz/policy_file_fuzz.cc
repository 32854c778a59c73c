// libFuzzer target: the policy file load. Setup (once) makes a signer with openssl in a temporary
// folder and a signer list naming it. Inputs whose first byte is even are the policy file itself;
// odd ones are split at the first 0xFF byte into the text of "policy.xml" and the bytes of
// "contingency_keys.p7b" (absent when there is no 0xFF), which the signer then signs into a policy
// file, so that the checks behind the signatures see hostile items too. Checks: the load answers
// a status and never throws or crashes; a policy answering 0 has its signer; a failed one keeps
// neither signer nor keys.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/zt_archive_factory.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"
#include "options/policy_data.h"

namespace {

ZtSession* g_session = nullptr;
ZtCertificate* g_signer = nullptr;
std::string g_folder;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Items go in stored so that the items' bytes reach the reader as they are.
void writeSigned(const std::string& xml, const std::string* keys) {
    ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(g_signer, 0x800C, nullptr, 0);
    itemOptions->setAuthMethod(0x02);
    itemOptions->addSignature(g_signer, 0x800C, nullptr, 0);
    itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
    const std::string path = g_folder + "policy.cvp";
    ::unlink(path.c_str());
    ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
        g_session, nullptr, wide(path).c_str(), ZT_ARCHIVE_ZIP, nullptr, archiveOptions.get());
    if (!writer) std::abort();
    auto add = [&](const wchar_t* name, const std::string& data) {
        ZtStat stat;
        stat.setName(name);
        // (A memory stream cannot be empty: an empty item becomes one zero byte.)
        std::string copy = data.empty() ? std::string(1, '\0') : data;
        stat.setSize(copy.size());
        ZtPtr<ZtStream> stream =
            ztCreateMemoryStream(reinterpret_cast<u8*>(copy.data()), static_cast<u32>(copy.size()));
        writer->addItem(nullptr, stat, nullptr, stream.get(), itemOptions.get());
    };
    if (keys) add(L"contingency_keys.p7b", *keys);
    add(L"policy.xml", xml + '\0');
    writer->save(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = "/tmp/cindervox-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    g_folder = folder + "/";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    });
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const std::string command =
        "cd '" + folder +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem "
        "-days 3650 -subj '/CN=Policy Fuzz Signer' -addext keyUsage=digitalSignature "
        ">/dev/null 2>&1 && openssl pkcs12 -export -in signer.pem -inkey signer.key -passout "
        "pass:fuzz -out signer.p12 && { printf "
        "'[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Talvex\\\\ORBIK80\\\\Policy]\\r\\n\"Flags\"=dword:"
        "0\\r\\n"
        "\"Certificates\"=hex:'; openssl crl2pkcs7 -nocrl -certfile signer.pem -outform DER | "
        "xxd -p -c 25 | sed 's/\\(..\\)/\\1,/g; s/,$/,\\\\/'; } > policy_cert.dat && chmod 644 "
        "policy_cert.dat && chmod 755 .";
    if (std::system(command.c_str()) != 0) std::abort();
    PolicyCertData::setExpectedOwnerForTesting(getuid());
    PolicyData::setFolderForTesting(wide(g_folder).c_str());

    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    const std::string p12 = slurp(g_folder + "signer.p12");
    ZtPtr<KeyStoreIdentity> identity = KeyStoreIdentity::importPKCS12(
        reinterpret_cast<const u8*>(p12.data()), static_cast<u32>(p12.size()),
        reinterpret_cast<const u8*>("fuzz"), 4);
    if (!identity) std::abort();
    static ZtPtr<ZtCertificate> signer(X509CertApple::create(identity.get()).get());
    g_signer = signer.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] & 1) {
            const size_t split = input.find('\xFF');
            if (split == std::string::npos) {
                writeSigned(input, nullptr);
            } else {
                const std::string keys = input.substr(split + 1);
                writeSigned(input.substr(0, split), &keys);
            }
        } else {
            spill(g_folder + "policy.cvp", input);
        }
    } catch (const ZtException&) {
        return 0;
    }
    ZtPtr<PolicyData> policy = PolicyData::create(g_session, ZT_OPTION_TYPE_GUI, 0x62000010, 0x64);
    const u32 status =
        policy->load(PolicyData::policyPath().c_str(), 0, PolicyData::signerListPath().c_str());
    if (status == 0) {
        if (policy->getSignatureCount() != 1) std::abort();
    } else if (policy->getSignatureCount() != 0 || policy->getContingencyKeyStore()) {
        std::abort();
    }
    return 0;
}
