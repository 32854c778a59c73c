// The network libraries are loaded at first use, never linked: a program that links the engine
// (this test program does) depends on neither libcurl nor OpenLDAP, nor on what they pull in, and
// loads them, with every function the engine calls, when a job first needs one.
#include "platform/network_libraries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/http_client.h"
#include "support/test_support.h"

namespace {

TEST(NetworkLibraries, AProgramThatLinksTheEngineDoesNotDependOnThem) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    cvtest::RunResult r = cvtest::run({"ldd", std::string(self, static_cast<size_t>(n))});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* library : {"libcurl", "libldap", "liblber", "libgnutls", "libkrb5", "libssh",
                                "libunrar", "libbz2", "liblzma", "libwavpack", "libgcrypt"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

TEST(NetworkLibraries, AreLoadedWithEveryFunctionAtFirstUse) {
    const ZtCurlLibrary* curl = ztCurlLibrary();
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(ztCurlLibrary(), curl);  // once
    EXPECT_TRUE(ztHttpAvailable());
    // A call through the loaded functions.
    CURLU* url = curl->curl_url();
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(curl->curl_url_set(url, CURLUPART_URL, "https://example.invalid/x", 0), CURLUE_OK);
    char* host = nullptr;
    ASSERT_EQ(curl->curl_url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_STREQ(host, "example.invalid");
    curl->curl_free(host);
    curl->curl_url_cleanup(url);

    const ZtLdapLibrary& ldap = ztLdapLibrary();
    EXPECT_EQ(&ztLdapLibrary(), &ldap);
    std::string text = "a*(b)";
    berval in{static_cast<ber_len_t>(text.size()), text.data()};
    berval out{0, nullptr};
    ASSERT_EQ(ldap.ldap_bv2escaped_filter_value(&in, &out), 0);
    EXPECT_EQ(std::string(out.bv_val, out.bv_len), "a\\2A\\28b\\29");
    ztLberLibrary().ber_memfree(out.bv_val);
}

}  // namespace
