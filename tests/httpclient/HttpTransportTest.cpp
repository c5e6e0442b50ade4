#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HttpTestSupport.h"
#include "platform/HttpTransport.h"

namespace {

struct CrackCase {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    unsigned port;
    const char* path;
};

TEST(HttpTransportTest, CrackHttpUrlTakesApartHttpAndHttpsOnly)
{
    const CrackCase cases[] = {
        {"http://127.0.0.1:7530/appversion", true, false, "127.0.0.1", 7530, "/appversion"},
        {"http://example.com", true, false, "example.com", 80, "/"},
        {"https://example.com/a/b?x=1&y=2", true, true, "example.com", 443, "/a/b?x=1&y=2"},
        {"HTTPS://Example.com:8443/p", true, true, "Example.com", 8443, "/p"},
        {"http://user:secret@host:81/p#frag", true, false, "host", 81, "/p"},
        {"http://host/with space", true, false, "host", 80, "/with%20space"},
        {"ftp://host/file", false, false, "", 0, ""},
        {"host/path", false, false, "", 0, ""},
        {"", false, false, "", 0, ""},
        {"http://", false, false, "", 0, ""},
    };
    for (const CrackCase& c : cases) {
        SCOPED_TRACE(c.url);
        qvplat::HttpUrlParts parts;
        ASSERT_EQ(qvplat::crackHttpUrl(c.url, parts), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(parts.secure, c.secure);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
        // Neither the credentials nor the fragment travel.
        EXPECT_EQ(parts.url.find("secret"), std::string::npos);
        EXPECT_EQ(parts.url.find("frag"), std::string::npos);
    }
}

TEST(HttpTransportTest, UserProxyComesFromTheSchemesVariable)
{
    ScopedEnv a("http_proxy", "http://proxy.local:3128");
    ScopedEnv b("https_proxy", nullptr);
    ScopedEnv c("HTTPS_PROXY", "http://secure.local:3129");
    ScopedEnv d("all_proxy", nullptr);
    ScopedEnv e("ALL_PROXY", nullptr);
    ScopedEnv f("no_proxy", "localhost,127.0.0.1");
    ScopedEnv g("NO_PROXY", nullptr);

    qvplat::HttpProxyConfig config;
    ASSERT_TRUE(qvplat::getUserProxyConfig(false, config));
    EXPECT_EQ(config.proxy, "http://proxy.local:3128");
    EXPECT_EQ(config.bypass, "localhost,127.0.0.1");
    ASSERT_TRUE(qvplat::getUserProxyConfig(true, config));
    EXPECT_EQ(config.proxy, "http://secure.local:3129");
}

TEST(HttpTransportTest, NoProxyConfiguredMeansNone)
{
    ScopedEnv a("http_proxy", nullptr);
    ScopedEnv b("https_proxy", nullptr);
    ScopedEnv c("HTTPS_PROXY", nullptr);
    ScopedEnv d("all_proxy", nullptr);
    ScopedEnv e("ALL_PROXY", nullptr);
    // Upper-case HTTP_PROXY is ignored, as curl does (a CGI client can set it through a header).
    ScopedEnv f("HTTP_PROXY", "http://ignored:1");
    qvplat::HttpProxyConfig config;
    EXPECT_FALSE(qvplat::getUserProxyConfig(false, config));
    EXPECT_FALSE(qvplat::getUserProxyConfig(true, config));
}

TEST(HttpTransportTest, SessionOpenFailureSeam)
{
    qvplat::setHttpSessionOpenFailureForTesting(true);
    qvplat::HttpSession failing;
    EXPECT_FALSE(failing.open());
    EXPECT_FALSE(failing.isOpen());
    EXPECT_EQ(failing.handleId(), nullptr);
    qvplat::setHttpSessionOpenFailureForTesting(false);

    qvplat::HttpSession session;
    ASSERT_TRUE(session.open());
    const void* id = session.handleId();
    EXPECT_NE(id, nullptr);
    EXPECT_TRUE(session.open());  // a second open keeps the handle
    EXPECT_EQ(session.handleId(), id);
}

}  // namespace
