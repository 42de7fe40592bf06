#include "platform/proxy.hpp"

#include <gtest/gtest.h>

namespace talven::platform {
namespace {

// Windows' proxy lists as the Internet Options write them, and what libcurl is given.
TEST(ProxyRules, PicksTheProxyForTheScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "https", "proxy.corp:8080"},  // one proxy for every scheme
      {"http=web.corp:80;https=tls.corp:443", "https", "tls.corp:443"},
      {"http=web.corp:80;https=tls.corp:443", "http", "web.corp:80"},
      {"http=web.corp:80", "https", ""},  // none named for HTTPS: direct
      {"HTTPS=tls.corp:443", "https", "tls.corp:443"},
      {"ftp=f:21;socks=s.corp:1080", "https", "socks4://s.corp:1080"},
      {" http=web.corp:80 ; https=tls.corp:443 ", "https", "tls.corp:443"},
      {"https=", "https", ""},
      {"", "https", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " / " << c.scheme;
  }
}

TEST(ProxyRules, BypassListInLibcurlsForm) {
  struct Case {
    const char* bypass;
    const char* no_proxy;
  };
  const Case cases[] = {
      {"", ""},
      {"*.corp.example;intranet", ".corp.example,intranet"},
      {"<local>", "localhost,127.0.0.1,::1"},
      {"10.*;192.168.1.*", "10.0.0.0/8,192.168.1.0/24"},
      {"*", "*"},
      {"web*.corp;<-loopback>;host.example", "host.example"},  // no libcurl form: left out
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_from_bypass(c.bypass), c.no_proxy) << c.bypass;
}

// "<local>" stands for every name without a dot, which libcurl's list cannot say.
TEST(ProxyRules, LocalBypassesNamesWithoutADot) {
  struct Case {
    const char* bypass;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"<local>", "talvenpack", true},
      {"*.corp;<LOCAL>", "intranet", true},
      {"<local>", "pack.example", false},
      {"<local>", "127.0.0.1", false},
      {"<local>", "[::1]", false},  // an address, not a name
      {"<local>", "", false},
      {"*.corp", "talvenpack", false},
      {"<-loopback>", "talvenpack", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassed_as_local(c.bypass, c.host), c.bypassed) << c.bypass << " / " << c.host;
  }
}

TEST(ProxyRules, SystemSettingsNameAProxyOrNothing) {
  // Whatever this machine is set to, settings that come back name something to use.
  if (const auto settings = system_proxy_settings()) {
    EXPECT_TRUE(settings->auto_detect || !settings->auto_config_url.empty() ||
                !settings->proxy.empty());
  }
  EXPECT_FALSE(auto_proxy_for(ProxySettings{}, "https://example.com/"));
}

}  // namespace
}  // namespace talven::platform
