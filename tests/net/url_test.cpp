// The URL parser's failure descriptions, the resolutions the pack code relies on, the
// component accessors, and inputs that must not crash it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace {

using talven::net::Url;

Url parsed(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url.has_value()) << text << ": " << (url ? "" : url.error());
  return url ? *url : *Url::parse("invalid:");
}

struct FailureCase {
  std::string_view input;
  std::string_view base;  // empty: none
  std::string_view description;
};

TEST(Url, EachFatalFailureHasItsDescription) {
  const FailureCase cases[] = {
      {"", "", "relative URL without a base"},
      {"pack.toml", "", "relative URL without a base"},
      {"//host/x", "", "relative URL without a base"},
      {"1http://host/", "", "relative URL without a base"},
      {"x", "mailto:someone@example.org", "relative URL with a cannot-be-a-base base"},
      {"?q", "data:text/plain,a", "relative URL with a cannot-be-a-base base"},
      {"http://", "", "empty host"},
      {"https://user:pass@/x", "", "empty host"},
      {"http://:80/", "", "empty host"},
      {"sc://:1/", "", "empty host"},
      {"https://@", "", "empty host"},
      {"http://host:65536/", "", "invalid port number"},
      {"http://host:8a/", "", "invalid port number"},
      {"sc://host:-1/", "", "invalid port number"},
      {"http://host:99999999999999999999/", "", "invalid port number"},
      {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
      {"http://256.1.1.1/", "", "invalid IPv4 address"},
      {"http://example.09/", "", "invalid IPv4 address"},
      {"http://4294967296/", "", "invalid IPv4 address"},
      {"http://0x1.2.3.4.0x/", "", "invalid IPv4 address"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1:2:3]/", "", "invalid IPv6 address"},
      {"http://[1::2::3]/", "", "invalid IPv6 address"},
      {"sc://[::ffff:1.2.3.256]/", "", "invalid IPv6 address"},
      {"http://[www.example.com]/", "", "invalid IPv6 address"},
      {"http://exa mple.org/", "", "invalid domain character"},
      {"https://exa%23mple.org/", "", "invalid domain character"},
      {"sc://exa[mple/", "", "invalid domain character"},
      {"file://host:80/", "", "invalid domain character"},
      {"http://a%00b/", "", "invalid domain character"},
      {"http://\xC3\xBC.xn--abc/", "", "invalid international domain name"},
      {"http://a\xE2\x80\x8D" "b/", "", "invalid international domain name"},
      {"http://%C2%AD/", "", "invalid international domain name"},
      {"http://%ff/", "", "invalid international domain name"},
      {"http://\xD7\x90" "a/", "", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (!c.base.empty()) base = parsed(c.base);
    const auto url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.description) << c.input;
  }
}

// The 4 GiB cap: a view of that size over pages that are mapped but never touched.
TEST(Url, InputOverFourGigabytesFailsWithoutBeingRead) {
  const std::size_t size = (std::size_t{1} << 32) + 1;
#ifdef _WIN32
  // Reserved only: reading any byte of it would end the test with an access violation.
  void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (pages == nullptr) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const auto url = Url::parse(std::string_view(static_cast<const char*>(pages), size));
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const auto url = Url::parse(std::string_view(static_cast<const char*>(pages), size));
  munmap(pages, size);
#endif
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

struct JoinCase {
  std::string_view base;
  std::string_view reference;
  std::string_view expected;
};

TEST(Url, ResolvesPackReferencesLikeABrowser) {
  const JoinCase cases[] = {
      {"https://host/pack/index.toml", "mods/x.pw.toml", "https://host/pack/mods/x.pw.toml"},
      {"https://host/pack/pack.toml", "index.toml", "https://host/pack/index.toml"},
      {"https://host/pack/index.toml", "../x.jar", "https://host/x.jar"},
      {"https://host/pack/index.toml", "../../../../x.jar", "https://host/x.jar"},
      {"https://host/pack/index.toml", "mods/../../up.jar", "https://host/up.jar"},
      {"https://host/pack/index.toml", "%2e%2e/x.jar", "https://host/x.jar"},
      {"https://host/pack/index.toml", "..\\x.jar", "https://host/x.jar"},
      {"https://host/pack/index.toml", "/root.jar", "https://host/root.jar"},
      {"https://host/pack/index.toml", "//other/x.jar", "https://other/x.jar"},
      {"https://host/pack/index.toml", "https://cdn.example/a b.jar",
       "https://cdn.example/a%20b.jar"},
      {"https://host/pack/index.toml?v=1#top", "mods/a.jar", "https://host/pack/mods/a.jar"},
      {"https://host/pack/index.toml?v=1#top", "", "https://host/pack/index.toml?v=1"},
      {"https://host/pack/index.toml?v=1#top", "?v=2", "https://host/pack/index.toml?v=2"},
      {"https://host/pack/index.toml?v=1#top", "#end", "https://host/pack/index.toml?v=1#end"},
      {"https://host:8443/pack/", "a/ü b.jar", "https://host:8443/pack/a/%C3%BC%20b.jar"},
      {"https://host/pack/index.toml", "mods/a.jar?x=1#f", "https://host/pack/mods/a.jar?x=1#f"},
      {"http://HOST:80/Pack/", "x", "http://host/Pack/x"},
  };
  for (const auto& c : cases) {
    const Url base = parsed(c.base);
    const auto url = base.resolve(c.reference);
    ASSERT_TRUE(url.has_value()) << c.reference << ": " << url.error();
    EXPECT_EQ(url->href(), c.expected) << c.base << " + " << c.reference;
  }
}

TEST(Url, ComponentsAreTheSlicesOfHref) {
  const Url url = parsed("HTTPS://us%65r:p%40ss@Example.COM:8443/a/./b/../c?q=1&r#frag");
  EXPECT_EQ(url.href(), "https://us%65r:p%40ss@example.com:8443/a/c?q=1&r#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/c");
  EXPECT_EQ(url.query(), "q=1&r");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());

  const Url plain = parsed("http://example.com:80");
  EXPECT_EQ(plain.href(), "http://example.com/");
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_FALSE(plain.has_query());
  EXPECT_FALSE(plain.has_fragment());

  const Url empty_parts = parsed("sc://h?#");
  EXPECT_TRUE(empty_parts.has_query());
  EXPECT_TRUE(empty_parts.has_fragment());
  EXPECT_EQ(empty_parts.query(), "");
  EXPECT_EQ(empty_parts.path(), "");

  const Url mail = parsed("mailto:someone@example.org?subject=Hi");
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.path(), "someone@example.org");
  EXPECT_FALSE(mail.is_special());

  const Url file = parsed("file:///C:/dir/x.txt");
  EXPECT_TRUE(file.has_host());
  EXPECT_EQ(file.host(), "");
  EXPECT_EQ(file.path(), "/C:/dir/x.txt");

  const Url v6 = parsed("http://[0:0::1]:81/");
  EXPECT_EQ(v6.host(), "[::1]");
  EXPECT_EQ(v6.port(), 81);
}

TEST(Url, IllFormedUtf8CountsAsReplacementCharacters) {
  EXPECT_EQ(parsed("http://h/\xFF" "a\xC3").href(), "http://h/%EF%BF%BDa%EF%BF%BD");
  // A surrogate encoded in three bytes is three ill-formed pieces.
  EXPECT_EQ(parsed("sc:\xED\xA0\x80").href(), "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  const auto host = Url::parse("http://\xC3/");
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error(), "invalid international domain name");
}

TEST(Url, SerialisationParsesBackToItself) {
  // Inputs whose first serialisation used to be unstable in earlier parsers.
  const std::string_view inputs[] = {
      "web+demo:/.//not-a-host/", "web+demo:/path/..//not-a-host/", "sc:/..//x", "data:a ?b",
      "data:a #b", "file://C|/x", "http://h/%2e%2E/x", "file:///C:/../../x", "http://@h/",
  };
  for (const auto input : inputs) {
    const Url once = parsed(input);
    const Url twice = parsed(once.href());
    EXPECT_EQ(twice.href(), once.href()) << input;
  }
}

}  // namespace
