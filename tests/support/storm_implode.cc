#include "support/storm_implode.h"

#include <StormLib.h>
#include <gtest/gtest.h>

namespace cvtest {

std::string stormExplode(const std::string& packed, size_t plainSize) {
    std::string out(plainSize, '\0');
    int outLen = static_cast<int>(plainSize);
    std::string in = packed;
    int ok = SCompExplode(out.data(), &outLen, in.data(), static_cast<int>(in.size()));
    EXPECT_NE(ok, 0);
    out.resize(static_cast<size_t>(outLen));
    return out;
}

std::string stormImplode(const std::string& plain) {
    std::string out(plain.size() + 1024, '\0');
    int outLen = static_cast<int>(out.size());
    std::string in = plain;
    EXPECT_NE(SCompImplode(out.data(), &outLen, in.data(), static_cast<int>(in.size())), 0);
    out.resize(static_cast<size_t>(outLen));
    return out;
}

}  // namespace cvtest
