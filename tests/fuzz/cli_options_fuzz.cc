// libFuzzer target: any text as the memory form of a command-line option set, whose product flags
// the bits of the input's last byte choose, checked as option_set_fuzz.h says; the set's string
// lists and warning texts are asked too. The key store is an empty temporary folder.
#include "option_set_fuzz.h"
#include "options/cli_option_data.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvfuzz::startOptionFuzzSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto makeSet = [](u8 choice) {
        const u64 productFlags = (choice & 2) ? 0x866 : 0;
        return CLIOptionData::create(cvfuzz::optionFuzzSession(), 0, productFlags);
    };
    auto askOwn = [](CLIOptionData* set) {
        for (const CLIOptionData::ListRow& list : CLIOptionData::listRows()) {
            u32 count = 0;
            set->getStringCount(list.id, &count);
            for (u32 i = 0; i <= count; ++i) {
                const wchar_t* item = nullptr;
                set->getStringItem(list.id, i, &item);
            }
        }
        for (u8 warnings = 0; warnings < 2; ++warnings) {
            ZtString text;
            set->getWarningText(warnings, text);
        }
    };
    return cvfuzz::fuzzMemoryForm(data, size, makeSet, ZT_OPT_PRIORITY, askOwn,
                                  {0x01u, 0x02u, 0x103u});
}
