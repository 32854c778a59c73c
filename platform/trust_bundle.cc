/*
 * Gathers trusted certificates as PEM text in a memory BIO and writes them out as one file in a
 * fresh folder. The constructor makes the folder first, appends the system bundle, then the key
 * store's anchors, and writes the file last. The destructor unlinks the file before the folder,
 * because rmdir removes only an empty folder.
 */
#include "platform/trust_bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/zt_exception.h"
#include "platform/private_file.h"

namespace {

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

// Appends every certificate of `bytes` (DER, or PEM certificates) to `out` as PEM.
void appendCertificates(BIO* out, const void* bytes, u32 size) {
    // d2i_X509 may move the pointer it is given, so it works on a copy and the PEM attempt starts
    // again from `bytes`.
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::unique_ptr<X509, X509Free> der(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (der) {
        PEM_write_bio_X509(out, der.get());
        return;
    }
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(bytes, static_cast<int>(size)));
    while (in) {
        std::unique_ptr<X509, X509Free> x(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (!x) break;
        PEM_write_bio_X509(out, x.get());
    }
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp fills in the six X in place, so the pattern must be a writable string. An empty
    // TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ZtXXXXXX";
    if (!mkdtemp(pattern.data())) throw ZtException(ztPrivateFileError(errno, ZT_E_FILE));
    return pattern;
}

}  // namespace

TrustBundle::TrustBundle(const KeyStore& store) : folder_(temporaryFolder()) {
    path_ = folder_ + "/roots.pem";
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    // A constructor that throws never reaches the destructor, so the folder is removed by hand
    // here and in the last catch.
    if (!out) {
        ::rmdir(folder_.c_str());
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
    const std::string bundle = fileEnv ? fileEnv : X509_get_default_cert_file();
    // The system bundle is usually reached through links (OpenSSL's default file is one).
    if (std::unique_ptr<BIO, BioFree> in{BIO_new_file(bundle.c_str(), "r")}) {
        while (std::unique_ptr<X509, X509Free> x{
            PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) {
            PEM_write_bio_X509(out.get(), x.get());
        }
    }
    ZtBuffer bytes;
    std::vector<std::string> anchors;
    try {
        // If listing fails, `anchors` stays empty and the bundle holds the system's roots alone.
        anchors = store.list(KeyStore::ANCHORS);
    } catch (const ZtException&) {
    }
    for (const std::string& name : anchors) {
        try {
            if (store.get(KeyStore::ANCHORS, name, bytes) && bytes.getLength()) {
                appendCertificates(out.get(), bytes.getData(), bytes.getLength());
            }
        } catch (const ZtException&) {
            // an unreadable anchor is no anchor
        }
    }
    ERR_clear_error();  // the end of a PEM text reads as an error
    char* pem = nullptr;
    // `pem` points into the BIO's own memory, so `out` must stay alive and unwritten until the
    // file is done.
    const long length = BIO_get_mem_data(out.get(), &pem);
    try {
        ztReplaceFile(path_, pem, static_cast<u32>(length > 0 ? length : 0), 0600);
    } catch (...) {
        ::rmdir(folder_.c_str());
        throw;
    }
}

TrustBundle::~TrustBundle() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}
