// The proxy that the user sets in Windows' Internet Options reaches the HTTP client. The settings
// are written where the system keeps them for the current user, and put back afterwards; the
// loopback server plays the proxy and answers requests in the absolute form a proxy gets.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <vector>

#include "http_server.hpp"
#include "loopback_client.hpp"
#include "net/http_client.hpp"
#include "platform/proxy.hpp"
#include "runtime/runtime.hpp"
#include "temp_dir.hpp"

namespace talven::net {
namespace {

using talven::testing::ScopedEnv;
using talven::testing::TestServer;

constexpr const wchar_t* connections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Replaces the user's connection settings for the test's time and puts the old ones back.
class ScopedInternetOptions {
 public:
  // `flags`: 2 a fixed proxy, 4 a configuration script, 8 detection.
  ScopedInternetOptions(std::uint32_t flags, std::string_view proxy, std::string_view bypass,
                        std::string_view script) {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, connections, 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (::RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
      old_.emplace(size);
      ::RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, old_->data(), &size);
    }
    // Version, a change counter and the flags, then three texts each after its length.
    std::vector<BYTE> blob;
    const auto put = [&](std::uint32_t value) {
      const auto* bytes = reinterpret_cast<const BYTE*>(&value);
      blob.insert(blob.end(), bytes, bytes + sizeof value);
    };
    put(0x46);
    put(1);
    put(flags);
    for (std::string_view text : {proxy, bypass, script}) {
      put(static_cast<std::uint32_t>(text.size()));
      blob.insert(blob.end(), text.begin(), text.end());
    }
    ::RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                     static_cast<DWORD>(blob.size()));
  }
  ~ScopedInternetOptions() {
    if (key_ == nullptr) return;
    if (old_) {
      ::RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, old_->data(),
                       static_cast<DWORD>(old_->size()));
    } else {
      ::RegDeleteValueW(key_, L"DefaultConnectionSettings");
    }
    ::RegCloseKey(key_);
  }
  ScopedInternetOptions(const ScopedInternetOptions&) = delete;
  ScopedInternetOptions& operator=(const ScopedInternetOptions&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> old_;
};

// Proxy variables would win over the system's settings, as they do for libcurl's own tools.
struct NoProxyVariables {
  ScopedEnv a{"http_proxy", std::nullopt}, b{"https_proxy", std::nullopt},
      c{"HTTPS_PROXY", std::nullopt}, d{"all_proxy", std::nullopt}, e{"ALL_PROXY", std::nullopt},
      f{"no_proxy", std::nullopt}, g{"NO_PROXY", std::nullopt};
};

std::shared_ptr<HttpClient> client() {
  return talven::testing::loopback_client();
}

TEST(SystemProxy, FixedProxyOfTheInternetOptions) {
  NoProxyVariables clean;
  TestServer proxy;
  // What a proxy is asked for: the whole address.
  proxy.serve("http://pack.invalid/modpack.toml", "through the proxy");
  const std::string at = "127.0.0.1:" + std::to_string(proxy.http_port());
  ScopedInternetOptions options(2, "http=" + at + ";https=" + at, "*.direct.invalid;<local>", "");
  const auto settings = platform::system_proxy_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->proxy, "http=" + at + ";https=" + at);
  EXPECT_EQ(settings->bypass, "*.direct.invalid;<local>");

  auto got = runtime::block_on(client()->get_bytes("http://pack.invalid/modpack.toml"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "through the proxy");
  // The bypass list holds: a name below it is looked up itself, and does not exist.
  auto direct = runtime::block_on(client()->get_bytes("http://pack.direct.invalid/x"));
  EXPECT_FALSE(direct.has_value());
  // This machine itself is reached directly, as on Windows, although "<local>" covers no address.
  TestServer here;
  here.serve("/here", "not through the proxy");
  auto local = runtime::block_on(client()->get_bytes(here.http_url("/here")));
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_EQ(*local, "not through the proxy");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// With detection on (the system's default), nothing is looked for on the network for this
// machine's own addresses: Wine's detection never ends here, so asking would hang.
TEST(SystemProxy, DetectionIsNotAskedForThisMachine) {
  NoProxyVariables clean;
  ScopedInternetOptions options(8, "", "", "");
  TestServer here;
  here.serve("/here", "direct");
  for (const std::string& address : {here.http_url("/here"), here.https_url("/here")}) {
    auto got = runtime::block_on(client()->get_bytes(address));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, "direct");
  }
}

TEST(SystemProxy, ConfigurationScriptOfTheInternetOptions) {
  NoProxyVariables clean;
  TestServer proxy;
  const std::string at = "127.0.0.1:" + std::to_string(proxy.http_port());
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"pack.invalid\") return \"PROXY " +
      at +
      "\";\n"
      "  return \"DIRECT\";\n}\n";
  // Closed after the script: a connection that WinHTTP keeps for later would hold the server.
  proxy.route("/proxy.pac", [script](talven::testing::Exchange& exchange) {
    exchange.respond(200, script, {{"Connection", "close"}});
    exchange.close();
  });
  proxy.serve("http://pack.invalid/modpack.toml", "through the script's proxy");
  ScopedInternetOptions options(4, "", "", proxy.http_url("/proxy.pac"));
  auto got = runtime::block_on(client()->get_bytes("http://pack.invalid/modpack.toml"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "through the script's proxy");
}

// "<local>" in the bypass list: Windows reaches every name without a dot directly.
TEST(SystemProxy, LocalInTheBypassListTakesDotlessNamesPastTheProxy) {
  NoProxyVariables clean;
  TestServer proxy;
  proxy.serve("http://talvenpack/pack.toml", "through the proxy");
  const std::string at = "127.0.0.1:" + std::to_string(proxy.http_port());
  {
    ScopedInternetOptions options(2, at, "*.direct.invalid", "");
    auto got = runtime::block_on(client()->get_bytes("http://talvenpack/pack.toml"));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, "through the proxy");
  }
  ScopedInternetOptions options(2, at, "*.direct.invalid;<local>", "");
  // Looked up itself, where the name does not exist.
  auto direct = runtime::block_on(client()->get_bytes("http://talvenpack/pack.toml"));
  EXPECT_FALSE(direct.has_value());
  auto dotted = runtime::block_on(client()->get_bytes("http://talvenpack.invalid/x"));
  EXPECT_FALSE(dotted.has_value());
  // The first request, and the dotted name, which "<local>" does not cover.
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests()[1].target, "http://talvenpack.invalid/x");
}

// When the player's proxy is what failed, the cause says so and names it: the proxy's refusal of
// the tunnel to the server, or no proxy listening where the settings say.
TEST(SystemProxy, AFailingProxyIsNamedInTheCause) {
  NoProxyVariables clean;
  const std::string address = "https://pack.invalid/pack.toml";
  TestServer proxy;
  proxy.route("pack.invalid:443", talven::testing::routes::status(403));
  const std::string at = "127.0.0.1:" + std::to_string(proxy.http_port());
  std::string gone;
  {
    TestServer closed;
    gone = "127.0.0.1:" + std::to_string(closed.http_port());
  }
  const struct {
    std::string proxy;
    std::string cause;
  } cases[] = {
      {at,
       "error sending request (proxy " + at + " answered 403 Forbidden) for url (" + address + ")"},
      {gone, "error sending request (proxy " + gone + " refused the connection) for url (" +
                 address + ")"},
  };
  for (const auto& c : cases) {
    ScopedInternetOptions options(2, c.proxy, "", "");
    auto got = runtime::block_on(client()->get_bytes(address));
    ASSERT_FALSE(got.has_value()) << c.proxy;
    EXPECT_EQ(got.error(), c.cause);
  }
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
}

}  // namespace
}  // namespace talven::net
#endif
