// Parses arbitrary bytes alone, against a fixed base and against each other, and checks that
// every serialisation parses back to itself and that failures carry a known description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace {

using talven::net::Url;

[[noreturn]] void stop(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

bool known_description(std::string_view d) {
  return d == "relative URL without a base" || d == "relative URL with a cannot-be-a-base base" ||
         d == "empty host" || d == "invalid port number" || d == "invalid IPv4 address" ||
         d == "invalid IPv6 address" || d == "invalid domain character" ||
         d == "invalid international domain name" || d == "URLs more than 4 GB are not supported";
}

void check(const talven::Result<Url>& url) {
  if (!url) {
    if (!known_description(url.error())) stop("unknown failure description", url.error(), "");
    return;
  }
  const std::string& href = url->href();
  const auto again = Url::parse(href);
  if (!again) stop("serialisation does not parse", href, again.error());
  if (again->href() != href) stop("serialisation is not stable", href, again->href());
  if (href.substr(0, url->scheme().size() + 1) != std::string(url->scheme()) + ":") {
    stop("scheme is not the start of href", href, url->scheme());
  }
  // The URL as a base: a reference that only replaces the fragment always resolves.
  const auto with_fragment = url->resolve("#f");
  if (!with_fragment) stop("fragment reference fails", href, with_fragment.error());
  const auto relative = url->resolve("../a/./b?c#d");
  if (relative) {
    const auto relative_again = Url::parse(relative->href());
    if (!relative_again || relative_again->href() != relative->href()) {
      stop("resolved serialisation is not stable", relative->href(),
           relative_again ? relative_again->href() : relative_again.error());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url base =
      *Url::parse("https://user:pw@host.example:8443/pack/dir/index.toml?q=1#f");
  check(Url::parse(input));
  check(Url::parse(input, &base));
  // Newlines never matter inside a URL, so one can split a base from a reference.
  if (const auto newline = input.find('\n'); newline != std::string_view::npos) {
    const auto fuzzed_base = Url::parse(input.substr(0, newline));
    if (fuzzed_base) check(Url::parse(input.substr(newline + 1), &*fuzzed_base));
  }
  return 0;
}
