#include "certificates/key_ring_reader.h"

#include <atomic>
#include <new>

#include "core/zt_exception.h"

namespace {

std::atomic<ZtKeyRingReader> g_keyRingReader{nullptr};

}  // namespace

void ztSetKeyRingReader(ZtKeyRingReader reader) noexcept {
    g_keyRingReader.store(reader, std::memory_order_release);
}

std::vector<ZtPtr<ZtCertificate>> ztReadKeyRing(ZtSession* session, ZtStream* stream) {
    if (!session || !stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtKeyRingReader reader = g_keyRingReader.load(std::memory_order_acquire);
    if (!reader) throw ZtException(ZT_E_NO_OBJECT);
    std::vector<ZtPtr<ZtCertificate>> keys;
    try {
        reader(session, stream, keys);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return keys;
}
