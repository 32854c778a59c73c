#include "platform/trust_evaluation.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>

#include "core/zt_exception.h"

namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const noexcept { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};

// A certificate file of the anchors folder: DER, or PEM (its first certificate).
X509* readAnchor(const ZtBuffer& bytes) {
    const unsigned char* p = bytes.bytes();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.getLength()));
    if (x) return x;
    BIO* bio = BIO_new_mem_buf(bytes.getData(), static_cast<int>(bytes.getLength()));
    if (!bio) return nullptr;
    x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

void addAnchors(X509_STORE* store, const KeyStore& keyStore) {
    std::vector<std::string> names;
    try {
        names = keyStore.list(KeyStore::ANCHORS);
    } catch (const ZtException&) {
        return;  // an unreadable folder adds no anchors
    }
    for (const std::string& name : names) {
        ZtBuffer bytes;
        try {
            if (!keyStore.get(KeyStore::ANCHORS, name, bytes) || bytes.isEmpty()) continue;
        } catch (const ZtException&) {
            continue;
        }
        if (X509* x = readAnchor(bytes)) {
            X509_STORE_add_cert(store, x);  // takes its own reference
            X509_free(x);
        }
    }
}

// The system's CA certificates. The hashed folder is read lazily, one file per issuer looked up,
// so an evaluation does not parse the whole bundle.
bool addSystemRoots(X509_STORE* store) {
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!dir) return false;
    const char* dirs = std::getenv(X509_get_default_cert_dir_env());
    X509_LOOKUP_add_dir(dir, dirs ? dirs : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    if (const char* file = std::getenv(X509_get_default_cert_file_env())) {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (lookup) X509_LOOKUP_load_file(lookup, file, X509_FILETYPE_PEM);
    }
    return true;
}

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
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), StackFree> helpers(sk_X509_new_null());
    if (!store || !context || !helpers || !addSystemRoots(store.get())) {
        ERR_clear_error();
        return OTHER_ERROR;
    }
    addAnchors(store.get(), store_);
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
