/*
 * Turns Windows proxy and bypass lists into the forms libcurl takes. proxy_for_scheme picks one
 * proxy for a scheme, and no_proxy_from_bypass rewrites bypass patterns. bypassed_as_local answers
 * the "<local>" rule that the rewritten list cannot hold. All three split their input with entries
 * and compare names case-blind in ASCII. Outside Windows the two system queries always give none.
 */
#include "platform/proxy.hpp"

#include <cctype>
#include <vector>

namespace talven::platform {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Windows separates entries with ";" and, in lists typed by hand, with blanks or commas.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop runs one step past the end so the last entry is flushed; empty pieces from doubled
  // separators are dropped, so "a; b,,c" gives a, b and c.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || list[i] == ',' ||
        std::isspace(static_cast<unsigned char>(list[i]))) {
      if (auto entry = trim(list.substr(start, i - start)); !entry.empty()) out.push_back(entry);
      start = i + 1;
    }
  }
  return out;
}

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "10.*", "192.168.*", "192.168.1.*": the address block in CIDR form; empty for anything else.
std::string address_block(std::string_view pattern) {
  if (!pattern.ends_with(".*")) return {};
  std::string_view head = pattern.substr(0, pattern.size() - 2);
  int parts = 0;
  std::string_view rest = head;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3) return {};
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    }
    ++parts;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  if (parts < 1 || parts > 3) return {};
  std::string block(head);
  for (int i = parts; i < 4; ++i) block += ".0";
  return block + "/" + std::to_string(parts * 8);
}

}  // namespace

std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
  std::string_view common, socks;
  for (auto entry : entries(list)) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // Only the first entry without "=" is kept; any later one is ignored.
      if (common.empty()) common = entry;
      continue;
    }
    const auto name = trim(entry.substr(0, eq));
    const auto value = trim(entry.substr(eq + 1));
    if (value.empty()) continue;
    // An entry named for the scheme returns at once, wherever it stands. Failing that, a bare
    // entry wins over a socks one, so "socks=s:1;h:2" for "https" gives "h:2".
    if (same_ascii(name, scheme)) return std::string(value);
    if (same_ascii(name, "socks") && socks.empty()) socks = value;
  }
  if (!common.empty()) return std::string(common);
  // Windows speaks SOCKS version 4 to such a proxy.
  if (!socks.empty()) return "socks4://" + std::string(socks);
  return {};
}

bool bypassed_as_local(std::string_view bypass, std::string_view host) {
  // An IPv6 address has no dot either, but it is no name.
  if (host.empty() || host.find('.') != std::string_view::npos || host.front() == '[') {
    return false;
  }
  for (auto entry : entries(bypass)) {
    if (same_ascii(entry, "<local>")) return true;
  }
  return false;
}

std::string no_proxy_from_bypass(std::string_view bypass) {
  std::string out;
  const auto add = [&](std::string_view name) {
    if (!out.empty()) out += ',';
    out += name;
  };
  for (auto entry : entries(bypass)) {
    if (same_ascii(entry, "<local>")) {
      add("localhost,127.0.0.1,::1");
    } else if (entry == "*") {
      add("*");
    } else if (entry.starts_with("*.") && entry.find('*', 1) == std::string_view::npos) {
      add(entry.substr(1));
    } else if (entry.find('*') == std::string_view::npos && entry.front() != '<') {
      add(entry);
    } else if (auto block = address_block(entry); !block.empty()) {
      add(block);
    }
  }
  return out;
}

#ifndef _WIN32
std::optional<ProxySettings> system_proxy_settings() {
  return std::nullopt;
}

std::optional<std::string> auto_proxy_for(const ProxySettings&, std::string_view) {
  return std::nullopt;
}
#endif

}  // namespace talven::platform
