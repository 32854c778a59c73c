// Loads arbitrary bytes through the three option-record loaders: archive options, item options
// and the update archive's per-item options (which never load a record: always 5). A load either
// succeeds or fails with 104 (a short or garbled record); one that succeeds saves a record that
// loads back to the same bytes.
#include <cstdlib>
#include <vector>

#include "core/zt_exception.h"
#include "engine/archive_options.h"
#include "engine/delay_item_options.h"
#include "engine/item_options.h"

namespace {

// Loads `data` into `options`; when that works, saves, loads the saved record into `fresh` and
// checks that it saves the same bytes.
void roundTrip(ZtPersistMemory& options, ZtPersistMemory& fresh, const uint8_t* data, u32 size) {
    try {
        options.load(data, size, 0);
    } catch (const ZtException& e) {
        if (e.getCode() != ZT_E_BAD_ARGUMENT) std::abort();
        return;
    }
    std::vector<u8> first(options.sizeMax(0));
    u32 n = 0;
    try {
        n = options.save(first.data(), static_cast<u32>(first.size()), 0);
    } catch (const ZtException& e) {
        if (e.getCode() != ZT_E_BAD_ARGUMENT) std::abort();  // only a string too long to store
        return;
    }
    if (n != first.size()) std::abort();
    if (fresh.load(first.data(), n, 0) != n) std::abort();
    std::vector<u8> second(fresh.sizeMax(0));
    if (fresh.save(second.data(), static_cast<u32>(second.size()), 0) != n || second != first)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 100000) return 0;
    const u32 n = static_cast<u32>(size);
    {
        auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        auto fresh = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        roundTrip(*options, *fresh, data, n);
        if (options->getThreadLimit() == 0 || options->getThreadLimit() > 16) std::abort();
        if (options->getThreadBufferSize() < 1 || options->getThreadBufferSize() > 0x40000000)
            std::abort();
    }
    {
        auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        auto fresh = ItemOptions::create(ZT_ARCHIVE_ZIP);
        roundTrip(*options, *fresh, data, n);
    }
    DelayItemOptions delayed;
    try {
        delayed.load(data, n, 0);
        std::abort();
    } catch (const ZtException& e) {
        if (e.getCode() != ZT_E_NOT_AVAILABLE_HERE) std::abort();
    }
    return 0;
}
