// libFuzzer target: any text as the memory form of a desktop option set, whose product flags the
// bits of the input's last byte choose, checked as option_set_fuzz.h says; the remembered folders
// are asked too. The key store is an empty temporary folder.
#include "option_set_fuzz.h"
#include "options/gui_option_data.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvfuzz::startOptionFuzzSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto makeSet = [](u8 choice) {
        const u64 productFlags = ((choice & 1) ? 0x10000 : 0) | ((choice & 2) ? 0x866 : 0);
        return GUIOptionData::create(cvfuzz::optionFuzzSession(), 0, productFlags);
    };
    auto askOwn = [](GUIOptionData* set) {
        for (u32 type = 0; type < 7; ++type) {
            set->getPath(static_cast<ZT_PATH_TYPE>(type));
            set->getPathMode(static_cast<ZT_PATH_TYPE>(type));
        }
    };
    return cvfuzz::fuzzMemoryForm(data, size, makeSet, ZT_OPT_RECENT_LENGTH, askOwn,
                                  {0x01u, 0x02u, 0x05u, 0x103u});
}
