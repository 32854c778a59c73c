// Loads arbitrary bytes as an item-filter record, runs the tests of the loaded filter, and checks
// that a record it saves loads back to a filter that saves the same bytes.
#include <cstdlib>
#include <vector>

#include "core/zt_exception.h"
#include "fs/item_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 200000) return 0;
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    try {
        filter->load(data, static_cast<u32>(size), 0);
    } catch (const ZtException&) {
        return 0;
    }
    ZtStat stat(L"Some.Name.TXT", 0xFFFF);
    stat.setAttributes(0x81A40002u);
    stat.setSize(12345);
    (void)filter->isMatch(stat);
    stat.setModifyDate(ZtDate::fromSeconds(-5));
    stat.setAttributes(0x41ED0010u);
    (void)filter->isMatch(stat);
    (void)filter->isNameMatch(L"dir/sub/file.c\\");

    std::vector<u8> first(filter->sizeMax(0));
    u32 n = 0;
    try {
        n = filter->save(first.data(), static_cast<u32>(first.size()), 0);
    } catch (const ZtException& e) {
        if (e.getCode() != ZT_E_BAD_ARGUMENT) std::abort();  // only an oversized list
        return 0;
    }
    if (n != first.size()) std::abort();
    ZtPtr<ZtItemFilter> back = ztCreateItemFilter();
    if (back->load(first.data(), n, 0) != n) std::abort();
    std::vector<u8> second(back->sizeMax(0));
    if (back->save(second.data(), static_cast<u32>(second.size()), 0) != n || second != first)
        std::abort();
    return 0;
}
