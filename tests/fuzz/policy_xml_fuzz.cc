// libFuzzer target: any text as a policy's policy.xml. Checks: loading answers or fails with an
// engine exception; a loaded policy's lock state answers for every id; its text and option-file
// forms save, and the saved text loads again to the same lock and flag words.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_session.h"
#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "options/policy_data.h"

namespace {

ZtSession* g_session = nullptr;

std::string text(PolicyData* policy, u32 flags) {
    const u32 size = policy->sizeMax(flags);
    if (size == 0) return {};
    std::string out(size, '\0');
    policy->save(out.data(), size, flags);
    out.resize(size - 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = "/tmp/cindervox-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const ZT_OPTION_TYPE type = (data[0] & 1) ? ZT_OPTION_TYPE_GUI : ZT_OPTION_TYPE_CLI;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(input.c_str());
    if (!document) return 0;
    ZtPtr<PolicyData> policy = PolicyData::create(g_session, type, 0x62000010, 0x64);
    try {
        if (!policy->loadXML(document.get(), 0)) return 0;
    } catch (const ZtException&) {
        return 0;
    }
    for (u32 id = 0; id < 256; ++id) policy->getLockStatus(id);
    const std::string saved = text(policy.get(), 0);
    text(policy.get(), 0x10000000);
    ZtPtr<ZtXMLElement> again = ztCreateXMLDocument(saved.c_str());
    if (!again) std::abort();
    ZtPtr<PolicyData> reread = PolicyData::create(g_session, type, 0x62000010, 0x64);
    if (!reread->loadXML(again.get(), 0)) std::abort();
    for (u32 word = 0; word < 2; ++word)
        if (reread->getLockGroupFlags(word) != policy->getLockGroupFlags(word)) std::abort();
    if (reread->getContingencyKeyFlags() != policy->getContingencyKeyFlags() ||
        reread->getStrictCheckFlags() != policy->getStrictCheckFlags() ||
        reread->getCrlFlags() != policy->getCrlFlags())
        std::abort();
    return 0;
}
