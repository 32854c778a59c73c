#include "platform/trust_evaluation.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/zt_exception.h"
#include "platform/openssl_providers.h"

namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* c) const noexcept { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};

// Certificates need no passphrase: an encrypted PEM block is refused instead of OpenSSL asking on
// the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

// A certificate file of the anchors folder: DER, or PEM (its first certificate).
X509* readAnchor(const ZtBuffer& bytes) {
    const unsigned char* p = bytes.bytes();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.getLength()));
    if (x) return x;
    BIO* bio = BIO_new_mem_buf(bytes.getData(), static_cast<int>(bytes.getLength()));
    if (!bio) return nullptr;
    x = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr);
    BIO_free(bio);
    return x;
}

void addAnchors(X509_STORE* store, const KeyStore& keyStore,
                const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        ZtBuffer bytes;
        try {
            if (!keyStore.get(KeyStore::ANCHORS, name, bytes) || bytes.isEmpty()) continue;
        } catch (const ZtException&) {
            continue;  // an unreadable anchor is no anchor
        }
        if (X509* x = readAnchor(bytes)) {
            X509_STORE_add_cert(store, x);  // takes its own reference
            X509_free(x);
        }
    }
}

// The PEM certificates of a bundle file.
void addBundle(X509_STORE* store, const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr)) {
        X509_STORE_add_cert(store, x);
        X509_free(x);
    }
    BIO_free(bio);
}

// The trusted roots as one X509_STORE shared by every evaluation: the system's CA certificates as
// `openssl verify` finds them (the bundle file, SSL_CERT_FILE or OpenSSL's default, and the hashed
// folder, SSL_CERT_DIR or OpenSSL's default, read lazily one file per issuer) and the key store's
// anchors. It is made again only when one of its sources changes (the bundle's time stamp and
// size, the folders, the anchors' names, which are their thumbprints): reading the whole bundle
// for every evaluation would cost ten times the evaluation.
class TrustedRoots {
public:
    // The store with a reference for the caller, or null when it cannot be made.
    static X509_STORE* acquire(const KeyStore& keyStore) {
        static TrustedRoots roots;
        std::vector<std::string> anchors;
        try {
            anchors = keyStore.list(KeyStore::ANCHORS);
        } catch (const ZtException&) {
            // an unreadable folder adds no anchors
        }
        const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
        const std::string bundle = fileEnv ? fileEnv : X509_get_default_cert_file();
        const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
        const std::string dirs = dirEnv ? dirEnv : X509_get_default_cert_dir();
        std::string key = bundle + '\n' + dirs + '\n' + keyStore.folder(KeyStore::ANCHORS);
        struct stat st;
        if (::stat(bundle.c_str(), &st) == 0) {
            key += '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                   std::to_string(st.st_mtim.tv_nsec) + '/' + std::to_string(st.st_size);
        }
        for (const std::string& name : anchors) key += '\n' + name;

        std::lock_guard<std::mutex> lock(roots.mutex_);
        if (!roots.store_ || key != roots.key_) {
            std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
            X509_LOOKUP* lookup =
                store ? X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()) : nullptr;
            if (!lookup) {
                ERR_clear_error();
                return nullptr;
            }
            X509_LOOKUP_add_dir(lookup, dirs.c_str(), X509_FILETYPE_PEM);
            addBundle(store.get(), bundle);
            addAnchors(store.get(), keyStore, anchors);
            ERR_clear_error();  // the end of a PEM file reads as an error
            if (roots.store_) X509_STORE_free(roots.store_);
            roots.store_ = store.release();
            roots.key_ = key;
        }
        X509_STORE_up_ref(roots.store_);
        return roots.store_;
    }

private:
    ~TrustedRoots() {
        if (store_) X509_STORE_free(store_);
    }

    std::mutex mutex_;
    std::string key_;
    X509_STORE* store_ = nullptr;
};

int acceptEverything(int, X509_STORE_CTX*) { return 1; }

bool isTimeError(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return true;
        default: return false;
    }
}

}  // namespace

TrustEvaluation::TrustEvaluation() : store_(KeyStore::user()) {}

TrustEvaluation::TrustEvaluation(KeyStore store) : store_(std::move(store)) {}

TrustEvaluation::~TrustEvaluation() { clear(); }

void TrustEvaluation::clear() noexcept {
    if (chain_) sk_X509_pop_free(chain_, X509_free);
    chain_ = nullptr;
    error_ = 0;
}

TrustEvaluation::RESULT TrustEvaluation::evaluate(X509* leaf, const std::vector<X509*>& untrusted,
                                                  i64 when, bool collectOnly) {
    clear();
    if (!leaf) throw ZtException(ZT_E_BAD_ARGUMENT);
    ztLoadOpenSslProviders();
    std::unique_ptr<X509_STORE, StoreFree> store(TrustedRoots::acquire(store_));
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), StackFree> helpers(sk_X509_new_null());
    if (!store || !context || !helpers) {
        ERR_clear_error();
        return OTHER_ERROR;
    }
    for (X509* x : untrusted) {
        if (x && !sk_X509_push(helpers.get(), x)) {
            ERR_clear_error();
            return OTHER_ERROR;
        }
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf, helpers.get()) != 1) {
        ERR_clear_error();
        return OTHER_ERROR;
    }
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), static_cast<time_t>(when));
    if (collectOnly) X509_STORE_CTX_set_verify_cb(context.get(), acceptEverything);

    const int verified = X509_verify_cert(context.get());
    error_ = X509_STORE_CTX_get_error(context.get());
    chain_ = X509_STORE_CTX_get1_chain(context.get());
    ERR_clear_error();
    if (verified > 0) return PROCEED;
    if (verified < 0) return OTHER_ERROR;
    return isTimeError(error_) ? RECOVERABLE_FAILURE : DENY;
}

int TrustEvaluation::getCertificateCount() const { return chain_ ? sk_X509_num(chain_) : 0; }

X509* TrustEvaluation::getCertificateAtIndex(int index) const {
    if (!chain_ || index < 0 || index >= sk_X509_num(chain_)) return nullptr;
    return sk_X509_value(chain_, index);
}
