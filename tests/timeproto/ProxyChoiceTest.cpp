// The way to a web server: the environment's proxy variables and no_proxy's entries.
#include "timeproto/ProxyChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A choice as one text: "direct", "proxy host:port" or "unreadable".
std::string Shown(const ProxyChoice& choice) {
    switch (choice.way) {
    case ProxyChoice::Way::Direct:
        return "direct";
    case ProxyChoice::Way::Proxy:
        return "proxy " + choice.host + ":" + std::to_string(choice.port);
    case ProxyChoice::Way::Unreadable:
        return "unreadable";
    }
    return "?";
}

TEST(ChooseProxy, TheVariablesOfEachScheme) {
    const struct {
        const char* name;
        ProxyEnvironment environment;
        ProxyScheme scheme;
        const char* way;
    } cases[] = {
        {"NoneSet", {}, ProxyScheme::Http, "direct"},
        {"HttpProxy", {{"http_proxy", "http://p:3128"}}, ProxyScheme::Http, "proxy p:3128"},
        // CGI programs find a client's "Proxy:" header under this name.
        {"UpperCaseHttpProxyIsNotRead",
         {{"HTTP_PROXY", "http://p:3128"}},
         ProxyScheme::Http,
         "direct"},
        {"EmptyIsUnset", {{"http_proxy", ""}}, ProxyScheme::Http, "direct"},
        {"HttpsProxyServesHttpsOnly",
         {{"https_proxy", "http://p:3128"}},
         ProxyScheme::Http,
         "direct"},
        {"HttpsProxy", {{"https_proxy", "http://p:3128"}}, ProxyScheme::Https, "proxy p:3128"},
        {"UpperCaseHttpsProxy", {{"HTTPS_PROXY", "http://P:1"}}, ProxyScheme::Https, "proxy P:1"},
        {"LowerCaseHttpsProxyFirst",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
         ProxyScheme::Https,
         "proxy a:1"},
        {"EmptyLowerCaseGivesWayToUpperCase",
         {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}},
         ProxyScheme::Https,
         "proxy b:2"},
        {"HttpProxyDoesNotServeHttps",
         {{"http_proxy", "http://p:3128"}},
         ProxyScheme::Https,
         "direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(ChooseProxy(c.environment, c.scheme, "www.example.org", 80)), c.way);
    }
}

TEST(ChooseProxy, TheProxyUrl) {
    const struct {
        const char* url;
        const char* way;
    } cases[] = {
        {"http://proxy.example.org:3128", "proxy proxy.example.org:3128"},
        {"http://proxy.example.org:3128/", "proxy proxy.example.org:3128"},
        {"HTTP://proxy.example.org:3128/any/path", "proxy proxy.example.org:3128"},
        {"proxy.example.org:3128", "proxy proxy.example.org:3128"},
        {"http://proxy.example.org", "proxy proxy.example.org:80"},
        {"proxy.example.org", "proxy proxy.example.org:80"},
        {"http://user:pa%40ss@proxy.example.org:3128", "proxy proxy.example.org:3128"},
        {"http://127.0.0.1:8080", "proxy 127.0.0.1:8080"},
        {"http://[::1]:8080", "proxy ::1:8080"},
        {"http://[::1]", "proxy ::1:80"},
        // Nothing of these is sent anywhere.
        {"socks5://proxy.example.org:1080", "unreadable"},
        {"https://proxy.example.org:443", "unreadable"},
        {"http://proxy.example.org:notaport", "unreadable"},
        {"http://proxy.example.org:", "unreadable"},
        {"http://proxy.example.org:0", "unreadable"},
        {"http://proxy.example.org:65536", "unreadable"},
        {"http://proxy.example.org:-1", "unreadable"},
        {"http://", "unreadable"},
        {"http://:3128", "unreadable"},
        {"http://user@", "unreadable"},
        {"http://::1:8080", "unreadable"},
        {"http://[::1", "unreadable"},
        {"http://[proxy]:80", "unreadable"},
        {"http://[::1]x", "unreadable"},
        {"http://proxy example:80", "unreadable"},
        {"http://proxy\r\nX: 1", "unreadable"},
        {"http://user:secret@proxy.example.org:x", "unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ProxyChoice choice =
            ChooseProxy({{"http_proxy", c.url}}, ProxyScheme::Http, "www.example.org", 80);
        EXPECT_EQ(Shown(choice), c.way);
        if (choice.way == ProxyChoice::Way::Unreadable) {
            EXPECT_NE(choice.problem.find("http_proxy"), std::string::npos) << choice.problem;
            EXPECT_EQ(choice.problem.find("secret"), std::string::npos) << choice.problem;
        }
    }
}

TEST(ChooseProxy, NoProxyEntries) {
    const struct {
        const char* noProxy;
        const char* host;
        std::uint16_t port;
        bool direct;
    } cases[] = {
        {"*", "www.example.org", 80, true},
        {"other.org, *", "www.example.org", 80, true},
        {"*example.org", "www.example.org", 80, false}, // no pattern beyond "*."
        // A domain covers itself and the names under it, with or without a leading dot.
        {"example.org", "example.org", 80, true},
        {"example.org", "www.example.org", 80, true},
        {"example.org", "a.b.example.org", 80, true},
        {".example.org", "example.org", 80, true},
        {".example.org", "www.example.org", 80, true},
        {"*.example.org", "www.example.org", 80, true},
        {"example.org", "wwwexample.org", 80, false},
        {"example.org", "example.org.evil.net", 80, false},
        {"www.example.org", "example.org", 80, false},
        {"EXAMPLE.org", "www.Example.ORG", 80, true},
        {"example.org.", "www.example.org", 80, true},
        {"example.org", "www.example.org.", 80, true},
        {"org", "www.example.org", 80, true},
        {".", "www.example.org", 80, false},
        // The list: commas, blanks and tabs around the entries, empty entries.
        {"a.net,example.org", "www.example.org", 80, true},
        {" a.net , \texample.org\t ", "www.example.org", 80, true},
        {",,example.org,", "www.example.org", 80, true},
        {"a.net,b.net", "www.example.org", 80, false},
        {"a.net example.org", "www.example.org", 80, false}, // one entry with a blank
        {"", "www.example.org", 80, false},
        // host:port covers that port alone.
        {"example.org:8080", "www.example.org", 8080, true},
        {"example.org:8080", "www.example.org", 80, false},
        {"example.org:80", "www.example.org", 80, true},
        {"example.org:http", "www.example.org", 80, false},
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.0.0.1:8080", "127.0.0.1", 80, false},
        {"[::1]:8080", "::1", 8080, true},
        {"[::1]:8080", "::1", 80, false},
        // Addresses cover the same address, whatever its spelling, never a name or a suffix.
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"0.0.1", "10.0.0.1", 80, false},
        {"127.0.0.1", "localhost", 80, false},
        {"localhost", "127.0.0.1", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]", "::1", 80, true},
        {"::1", "[::1]", 80, true},
        {"0:0:0:0:0:0:0:1", "::1", 80, true},
        {"::1", "127.0.0.1", 80, false},
        // Networks.
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"10.0.0.0/8", "ten.example.org", 80, false},
        {"fe80::/10", "fe80::1", 80, true},
        {"fe80::/10", "fec0::1", 80, false},
        {"10.0.0.0/33", "10.1.2.3", 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " for " + c.host + ":" + std::to_string(c.port));
        const ProxyEnvironment environment = {{"http_proxy", "http://p:3128"},
                                              {"no_proxy", c.noProxy}};
        EXPECT_EQ(Shown(ChooseProxy(environment, ProxyScheme::Http, c.host, c.port)),
                  c.direct ? "direct" : "proxy p:3128");
    }
}

TEST(ChooseProxy, NoProxyNames) {
    // The lower-case name first; the upper-case one when the lower is unset or empty.
    const struct {
        const char* name;
        ProxyEnvironment extra;
        const char* way;
    } cases[] = {
        {"Lower", {{"no_proxy", "example.org"}}, "direct"},
        {"Upper", {{"NO_PROXY", "example.org"}}, "direct"},
        {"LowerWins", {{"no_proxy", "a.net"}, {"NO_PROXY", "example.org"}}, "proxy p:1"},
        {"EmptyLowerGivesWay", {{"no_proxy", ""}, {"NO_PROXY", "example.org"}}, "direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment environment = c.extra;
        environment.emplace("http_proxy", "http://p:1");
        EXPECT_EQ(Shown(ChooseProxy(environment, ProxyScheme::Http, "www.example.org", 80)), c.way);
    }
    // A host no_proxy covers never reads the proxy: an unreadable one does not matter.
    EXPECT_EQ(Shown(ChooseProxy({{"http_proxy", "socks5://p:1"}, {"no_proxy", "*"}},
                                ProxyScheme::Http, "www.example.org", 80)),
              "direct");
}

TEST(ChooseProxy, ReadsTheProcessEnvironment) {
    ASSERT_EQ(setenv("http_proxy", "http://env.example.org:3128", 1), 0);
    ASSERT_EQ(setenv("NO_PROXY", ".example.net", 1), 0);
    const ProxyEnvironment environment = ProcessProxyEnvironment();
    unsetenv("http_proxy");
    unsetenv("NO_PROXY");
    EXPECT_EQ(Shown(ChooseProxy(environment, ProxyScheme::Http, "www.example.org", 80)),
              "proxy env.example.org:3128");
    EXPECT_EQ(Shown(ChooseProxy(environment, ProxyScheme::Http, "www.example.net", 80)), "direct");
}

} // namespace
