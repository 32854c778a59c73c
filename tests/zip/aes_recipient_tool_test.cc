// Keeps the independent reader and writer of the certificate recipients of AES entries
// (tests/zip/aes_recipient_tool.py) honest: its self-test makes and opens records of both
// versions, every strength, both AE forms and both wrapping keys with one and three recipients,
// hands a key blob to openssl, checks the AES layer against 7zz and checks the exit codes of
// damaged records. The C++ tests of the recipient records rely on that tool as their oracle.

#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

TEST(AesRecipientToolTest, SelfTestPasses) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("7zz");
    const cvtest::RunResult result =
        cvtest::run({"python3", cvtest::sourceDir() + "/tests/zip/aes_recipient_tool_selftest.py",
                     cvtest::testPkiDir()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("self-test passed"), std::string::npos) << result.out;
}

}  // namespace
