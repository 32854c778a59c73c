// A common option set over a real session whose key store lives in a folder of its own (so tests
// never see or change the user's certificates), for the tests of the common set, its XML form and
// its certificate defaults.
#pragma once

#include <string>

#include "api/zt_session.h"
#include "options/common_option_data.h"
#include "support/test_support.h"

namespace cvtest {

class CommonOptionSetTest : public ::testing::Test {
protected:
    // A new set of `type` with the given product (the search is made by the set).
    ZtPtr<CommonOptionData> makeSet(ZT_OPTION_TYPE type, u32 productId = 0, u64 productFlags = 0) {
        return CommonOptionData::create(type, session.get(), nullptr, productId, productFlags);
    }

    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
};

}  // namespace cvtest
