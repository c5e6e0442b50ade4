#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "platform/HttpTransport.h"

namespace {

TEST(HttpTransportTest, CrackHttpUrlTakesApartHttpAndHttpsOnly)
{
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        unsigned port;
        const char* path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7530/appversion", true, false, "127.0.0.1", 7530, "/appversion"},
        {"http://example.com", true, false, "example.com", 80, "/"},
        {"https://example.com/a/b?x=1&y=2", true, true, "example.com", 443, "/a/b?x=1&y=2"},
        {"HTTPS://Example.com:8443/p", true, true, "Example.com", 8443, "/p"},
        {"http://user:secret@host:81/p#frag", true, false, "host", 81, "/p"},
        {"http://host/with space", true, false, "host", 80, "/with%20space"},
        {"ftp://host/file", false},
        {"", false},
        {"http://", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        qvplat::HttpUrlParts parts;
        ASSERT_EQ(qvplat::crackHttpUrl(c.url, parts), c.ok);
        if (c.ok) {
            EXPECT_EQ(parts.secure, c.secure);
            EXPECT_EQ(parts.host, c.host);
            EXPECT_EQ(parts.port, c.port);
            EXPECT_EQ(parts.path, c.path);
            // Neither the credentials nor the fragment travel.
            EXPECT_EQ(parts.url.find("secret"), std::string::npos);
            EXPECT_EQ(parts.url.find("frag"), std::string::npos);
        }
    }
}

TEST(HttpTransportTest, UserProxyComesFromTheSchemesVariable)
{
    NoProxyEnvironment clean;
    ScopedEnv env{{"http_proxy", "http://proxy.local:3128"},
                  {"HTTPS_PROXY", "http://secure.local:3129"},
                  {"no_proxy", "localhost,127.0.0.1"},
                  {"NO_PROXY", nullptr}};
    qvplat::HttpProxyConfig config;
    ASSERT_TRUE(qvplat::getUserProxyConfig(false, config));
    EXPECT_EQ(config.proxy, "http://proxy.local:3128");
    EXPECT_EQ(config.bypass, "localhost,127.0.0.1");
    ASSERT_TRUE(qvplat::getUserProxyConfig(true, config));
    EXPECT_EQ(config.proxy, "http://secure.local:3129");

    // Upper-case HTTP_PROXY is ignored, as curl does (a CGI client can set it through a header).
    NoProxyEnvironment none;
    ScopedEnv upper{{"HTTP_PROXY", "http://ignored:1"}};
    EXPECT_FALSE(qvplat::getUserProxyConfig(false, config));
    EXPECT_FALSE(qvplat::getUserProxyConfig(true, config));
}

}  // namespace
