/*
 * Looks up hash and cipher algorithms in one fixed table and hands them out as small value
 * objects, along with hashes and random bytes. createAlgorithm and the iterator scan the rows in
 * order and obey both the provider's enabled bits and the process-wide FIPS switch, while the
 * validity and name functions read the table without a provider. Providers count themselves in and
 * out through ssl, which fills and clears the run-time data they all share. A plain CryptoProvider
 * starts with no row enabled, so initAlgs must run before its lookups find anything;
 * DefCryptoProvider does that in its constructor.
 */
#include "crypto/crypto_provider.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "crypto/crypto_hash.h"
#include "platform/openssl_providers.h"

namespace {

// Run-time data cells: one per hash row, and a pair per cipher (the chaining form first, the
// feedback form second). Only the IDEA pair is ever filled. Debian's OpenSSL is built without
// IDEA and nothing enciphers with these descriptions, so the IDEA cells hold sentinels that stand
// for "IDEA is described while a provider lives".
const void* s_sha1 = nullptr;
const void* s_sha_256 = nullptr;
const void* s_sha_384 = nullptr;
const void* s_sha_512 = nullptr;
const void* s_md5 = nullptr;
const void* s_aes_256[2] = {};
const void* s_aes_192[2] = {};
const void* s_aes_128[2] = {};
const void* s_3des[2] = {};
const void* s_3des_112[2] = {};
const void* s_des[2] = {};
const void* s_rc2[2] = {};
const void* s_rc2_64[2] = {};
const void* s_rc2_40[2] = {};
const void* s_rc4[2] = {};
const void* s_cast5[2] = {};
const void* s_idea[2] = {};

// The rows keep only the address of such a description, so the two constants below need static
// storage: an algorithm object may still hold the pointer after the last provider has gone.
struct IdeaDescription {
    const char* name;
};
const IdeaDescription kIdeaCbc{"IDEA-CBC"};
const IdeaDescription kIdeaCfb64{"IDEA-CFB"};

std::atomic<bool> g_fFIPS{false};

// Guards the provider count and the filling and clearing of the rows' run-time data.
std::mutex& dataMutex() {
    // Constructed at first use, which is inside the first provider's constructor. The default
    // provider released at exit therefore finishes construction after the mutex and is destroyed
    // before it, so its destructor can still lock.
    static std::mutex m;
    return m;
}
u32 g_sessions = 0;  // live providers, under dataMutex

// Flag 0x40 matters only with fips on: SHA-1 (0x054) has it and stays usable, MD5 (0x014) lacks it
// and is refused.
bool rowValid(u32 flags, bool fips) { return (flags & ZT_ALG_FIPS) || !fips; }

}  // namespace

// ---- OpenSSL initialisation ---------------------------------------------------------------------

void InitOpenSSL::Init() { ztLoadOpenSslProviders(); }

bool InitOpenSSL::legacyLoaded() noexcept { return ztOpenSslLegacyLoaded(); }

InitOpenSSL& _ztGetInitOpenSSL() {
    static InitOpenSSL instance;
    InitOpenSSL::Init();
    return instance;
}

// ---- The table ----------------------------------------------------------------------------------

const CryptoProvider::ZtAlg CryptoProvider::g_algs[CryptoProvider::g_numAlgs] = {
    {L"SHA-1", ZT_HASH_SHA1, 160, nullptr, 0x054, 40, &s_sha1},
    {L"SHA-256", ZT_HASH_SHA256, 256, nullptr, 0x0F0, 63, &s_sha_256},
    {L"SHA-384", ZT_HASH_SHA384, 384, nullptr, 0x0F0, 63, &s_sha_384},
    {L"SHA-512", ZT_HASH_SHA512, 512, nullptr, 0x0F0, 63, &s_sha_512},
    {L"MD5", ZT_HASH_MD5, 128, nullptr, 0x014, 40, &s_md5},
    {L"AES (256-bit)", ZT_ALG_AES_256, 256, nullptr, 0x45B, 51, s_aes_256},
    {L"AES (192-bit)", ZT_ALG_AES_192, 192, nullptr, 0x45B, 51, s_aes_192},
    {L"AES (128-bit)", ZT_ALG_AES_128, 128, nullptr, 0x45B, 51, s_aes_128},
    {L"3DES (168-bit)", ZT_ALG_3DES, 168, nullptr, 0x457, 50, s_3des},
    {L"3DES (112-bit)", ZT_ALG_3DES_112, 112, nullptr, 0x015, 50, s_3des_112},
    {L"DES", ZT_ALG_DES, 56, nullptr, 0x015, 50, s_des},
    {L"RC2 (128-bit)", ZT_ALG_RC2, 128, nullptr, 0x005, 51, s_rc2},
    {L"RC2 (64-bit)", ZT_ALG_RC2, 64, nullptr, 0x005, 52, s_rc2_64},
    {L"RC2 (40-bit)", ZT_ALG_RC2, 40, nullptr, 0x005, 51, s_rc2_40},
    {L"RC2 (128-bit)", ZT_ALG_RC2_OLD, 128, nullptr, 0x005, 50, s_rc2},
    {L"RC2 (64-bit)", ZT_ALG_RC2_OLD, 64, nullptr, 0x005, 50, s_rc2_64},
    {L"RC2 (40-bit)", ZT_ALG_RC2_OLD, 40, nullptr, 0x005, 50, s_rc2_40},
    {L"RC4 (128-bit)", ZT_ALG_RC4, 128, nullptr, 0x005, 50, s_rc4},
    {L"RC4 (64-bit)", ZT_ALG_RC4, 64, nullptr, 0x005, 50, s_rc4},
    {L"RC4 (40-bit)", ZT_ALG_RC4, 40, nullptr, 0x005, 50, s_rc4},
    {L"CAST 5 (128-bit)", ZT_ALG_CAST5, 128, nullptr, 0x411, 51, s_cast5},
    {L"IDEA (128-bit)", ZT_ALG_IDEA, 128, nullptr, 0x411, 51, s_idea},
};
static_assert(sizeof(CryptoProvider::g_algs) / sizeof(CryptoProvider::g_algs[0]) ==
              CryptoProvider::g_numAlgs);

// ---- Provider -----------------------------------------------------------------------------------

ZtPtr<CryptoProvider> CryptoProvider::create() {
    return ZtPtr<CryptoProvider>(ztNew<CryptoProvider>());
}

CryptoProvider::CryptoProvider() {
    // OpenSSL's providers are loaded when the first algorithm is made (createAlgorithm,
    // getRandom): a job that never enciphers, hashes or handles a key never loads them.
    ssl(true);
}

CryptoProvider::~CryptoProvider() { ssl(false); }

// The count and the row data change under one lock, so a provider going out cannot clear rows that
// another one coming in has just filled.
u32 CryptoProvider::ssl(bool up) {
    std::lock_guard<std::mutex> lock(dataMutex());
    if (up) {
        if (g_sessions++ == 0) {
            s_idea[0] = &kIdeaCbc;
            s_idea[1] = &kIdeaCfb64;
            for (const ZtAlg& row : g_algs) {
                // Reads the first cell of a pair, so a cipher row carries its chaining form; the
                // feedback form is reachable only through dataSlot. Rows that initAlg has already
                // filled are left alone.
                if (!row.data.load(std::memory_order_relaxed) && row.dataSlot)
                    row.data.store(*row.dataSlot, std::memory_order_release);
            }
        }
        return g_sessions;
    }
    // Without this test an unmatched call would wrap the unsigned count to 4294967295, and the
    // next provider in would not fill the rows.
    if (g_sessions == 0) return 0;
    if (--g_sessions == 0) {
        for (const ZtAlg& row : g_algs) row.data.store(nullptr, std::memory_order_release);
    }
    return g_sessions;
}

// The cells themselves are written only by ssl, so a fill before the first provider exists leaves
// the rows null. Clearing affects every live provider, because the table is shared.
void CryptoProvider::initAlg(bool fill) {
    std::lock_guard<std::mutex> lock(dataMutex());
    for (const ZtAlg& row : g_algs) {
        if (!fill) {
            row.data.store(nullptr, std::memory_order_release);
        } else if (!row.data.load(std::memory_order_relaxed) && row.dataSlot) {
            row.data.store(*row.dataSlot, std::memory_order_release);
        }
    }
}

ZtObject* CryptoProvider::getInterface(u32 id) {
    return id == ZT_IID_CRYPTO_PROVIDER ? static_cast<ZtCryptoProvider*>(this) : nullptr;
}

// The 22 rows need one word, which starts as 0x3FFFFF. A mask of 0x1F, for example, leaves just
// rows 0 to 4, the hashes. A word with no mask, because masks is null or count is too small, stays
// fully enabled.
void CryptoProvider::initAlgs(const u32* masks, u32 count) {
    constexpr u32 words = (g_numAlgs + 31) / 32;
    for (u32 w = 0; w < words; ++w) {
        u32 bits = 0;
        for (u32 row = w * 32; row < g_numAlgs && row < (w + 1) * 32; ++row)
            bits |= 1u << (row % 32);
        if (masks && w < count) bits &= masks[w];
        enabledAlgs_[w].store(bits, std::memory_order_release);
    }
}

ZtPtr<ZtCryptoAlg> CryptoProvider::createAlgorithm(u32 id, u32 bits) {
    InitOpenSSL::Init();
    for (u32 i = 0; i < g_numAlgs; ++i) {
        const ZtAlg& row = g_algs[i];
        if (!isEnabled(i) || row.id != id) continue;
        // Ids such as RC2 span several rows that differ in length, so bits picks the row; for a
        // fixed-length row bits is ignored.
        if (!(row.flags & ZT_ALG_FIXED_LENGTH) && row.length != bits) continue;
        // Tested only after a row has matched, so a FIPS refusal has its own error. A row this
        // provider has disabled is skipped above and ends as not supported.
        if (!ztIsAlgorithmValid(row)) throw ZtException(ZT_E_FIPS_REFUSED);
        // The object copies the row, including the run-time data as it is now; a later clearing of
        // the table does not reach it.
        return ZtPtr<ZtCryptoAlg>(ztNew<CryptoAlgorithm>(row));
    }
    throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
}

ZtPtr<ZtCryptoAlgIterator> CryptoProvider::algorithmIterator(u32 filter) {
    return ZtPtr<ZtCryptoAlgIterator>(ztNew<CryptoAlgIterator>(this, filter));
}

int CryptoProvider::getRandom(void* buffer, u32 length) {
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();
    u8* p = static_cast<u8*>(buffer);
    while (length > 0) {
        // RAND_bytes takes an int length, so a larger request is split: 4294967295 bytes go as two
        // chunks of 2147483647 and one of 1. A failure midway throws with the buffer partly
        // filled.
        const u32 chunk = length > INT_MAX ? INT_MAX : length;
        if (RAND_bytes(p, static_cast<int>(chunk)) != 1) throw ZtException(ZT_E_CRYPTO);
        p += chunk;
        length -= chunk;
    }
    return 0;
}

ZtPtr<ZtHash> CryptoProvider::createHash(u32 id) {
    // Zero bits can match only fixed-length rows, since no row has length 0.
    ZtPtr<ZtCryptoAlg> alg = createAlgorithm(id, 0);
    return ZtPtr<ZtHash>(CryptoHash::create(this, alg.get()));
}

ZtPtr<DefCryptoProvider> DefCryptoProvider::create() {
    return ZtPtr<DefCryptoProvider>(ztNew<DefCryptoProvider>());
}

// ---- Algorithm object and iterator --------------------------------------------------------------

CryptoAlgorithm::CryptoAlgorithm(const CryptoProvider::ZtAlg& row)
    : name_(row.name),
      id_(row.id),
      length_(row.length),
      data_(row.data.load(std::memory_order_acquire)),
      flags_(row.flags),
      version_(row.version),
      dataSlot_(row.dataSlot) {}

// A filter of 0 selects any class and type with mask 2. With all rows enabled and FIPS off it
// yields the five hashes, the three AES rows and 168-bit 3DES (0x457), but not 112-bit 3DES
// (0x015), which lacks that bit.
ZtPtr<ZtCryptoAlg> CryptoAlgIterator::next() {
    if (!provider_) throw ZtException(ZT_E_NOT_AVAILABLE);
    u32 mask = filter_ >> 16;
    if (mask == 0) mask = ZT_ALG_DEFAULT_CIPHER;
    const u32 cls = filter_ & 0xE000;
    const u32 type = filter_ & 0x1E00;
    while (cursor_ < CryptoProvider::g_numAlgs) {
        // Advances before the tests, so a skipped or returned row is not visited again, and once
        // the end is reached calls keep giving null until reset.
        const u32 i = cursor_++;
        const CryptoProvider::ZtAlg& row = CryptoProvider::g_algs[i];
        if (!provider_->isEnabled(i) || !ztIsAlgorithmValid(row)) continue;
        if (cls && cls != (row.id & 0xE000)) continue;
        if (type && type != (row.id & 0x1E00)) continue;
        if (!row.isHash() && !(row.flags & mask)) continue;
        return ZtPtr<ZtCryptoAlg>(ztNew<CryptoAlgorithm>(row));
    }
    return nullptr;
}

// ---- Free functions -----------------------------------------------------------------------------

ZtPtr<CryptoProvider> ztGetDefaultProvider() {
    // A function-local static: made once under the compiler's one-time guard, released at exit.
    static ZtPtr<CryptoProvider> s_pProv(DefCryptoProvider::create());
    return s_pProv;
}

bool ztIsFIPS() noexcept { return g_fFIPS.load(std::memory_order_acquire); }
// Lookups read the switch on each call, so it takes effect at the next one, but algorithm objects
// already handed out are not withdrawn.
void ztSetFIPS() noexcept { g_fFIPS.store(true, std::memory_order_release); }

// Among the table's algorithms only IDEA can pass, since the other cells stay null; the answer
// reflects the data copied when the object was made.
bool ztIsAlgData(ZtCryptoAlg* alg, bool, int) { return alg && alg->data(); }

bool ztIsAlgorithmValid(const CryptoProvider::ZtAlg& row) {
    return rowValid(row.flags, ztIsFIPS());
}
bool ztIsAlgorithmValid(const CryptoProvider::ZtAlg& row, bool fips) {
    return rowValid(row.flags, fips);
}
bool ztIsAlgorithmValid(ZtCryptoAlg* alg) { return alg && rowValid(alg->flags(), ztIsFIPS()); }
bool ztIsAlgorithmValid(ZtCryptoAlg* alg, bool fips) { return alg && rowValid(alg->flags(), fips); }

bool ztIsAlgorithmValid(u32 id, bool fips) {
    for (const auto& row : CryptoProvider::g_algs) {
        // The first row decides for the whole id. That suits ids with several lengths, because
        // their rows carry equal flags (0x005 for each RC2 and RC4 row).
        if (row.id == id) return rowValid(row.flags, fips);
    }
    return false;
}

bool ztIsAlgorithmValid(u32 id, const CryptoProvider::ZtAlg** rowOut) {
    if (rowOut) *rowOut = nullptr;
    for (const auto& row : CryptoProvider::g_algs) {
        if (row.id == id) {
            // Set before the FIPS verdict, so a caller that gets false can still tell a refused
            // row from an unknown id. The pointer refers to the static table and must not be
            // freed.
            if (rowOut) *rowOut = &row;
            return rowValid(row.flags, ztIsFIPS());
        }
    }
    return false;
}

const wchar_t* ztGetCryptoAlgName(u32 id, u32 bits) {
    for (const auto& row : CryptoProvider::g_algs) {
        if (row.id == id && ((row.flags & ZT_ALG_FIXED_LENGTH) || row.length == bits))
            return row.name;
    }
    return nullptr;
}

// The returned characters belong to text and last only until it is changed or destroyed.
const wchar_t* ztGetCryptoMethodName(ZtString& text, ZT_ENCRYPT_METHOD method, u32 bits) {
    // Emptied first so that a reused string cannot keep an old name when the method is none or
    // matches no row.
    text.truncate(0);
    switch (method) {
        case ZT_ENCRYPT_NONE: break;
        case ZT_ENCRYPT_TRADITIONAL: text = L"Traditional"; break;
        case ZT_ENCRYPT_AE1:
        case ZT_ENCRYPT_AE2: {
            text = method == ZT_ENCRYPT_AE1 ? L"AE-1 (" : L"AE-2 (";
            text += std::to_wstring(bits).c_str();
            text += L"-bit)";
            break;
        }
        // Any other method value is looked up directly as an algorithm id, with bits choosing
        // among rows of different lengths.
        default:
            if (const wchar_t* name = ztGetCryptoAlgName(method, bits)) text = name;
            break;
    }
    return text.c_str();
}
