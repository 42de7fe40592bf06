#pragma once
// Pieces the URL parser and the host parser share; not part of the net module's interface.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talven::net::url_detail {

// One description per kind of fatal failure.
inline constexpr std::string_view relative_without_base = "relative URL without a base";
inline constexpr std::string_view relative_with_opaque_base =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view empty_host = "empty host";
inline constexpr std::string_view invalid_port = "invalid port number";
inline constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6 = "invalid IPv6 address";
inline constexpr std::string_view invalid_domain_character = "invalid domain character";
inline constexpr std::string_view invalid_idn = "invalid international domain name";
inline constexpr std::string_view too_long = "URLs more than 4 GB are not supported";

inline std::unexpected<std::string> failure(std::string_view description) {
  return fail(std::string(description));
}

inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Each set contains the ones before it in the standard's chain, so they nest as written.
constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == '\'' || in_encode_set(c, EncodeSet::query);
    case EncodeSet::path:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(c, EncodeSet::query);
    case EncodeSet::userinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || in_encode_set(c, EncodeSet::path);
  }
  return true;
}

// Input is well-formed UTF-8, so encoding byte by byte equals encoding each code point's UTF-8.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// The host parser: the serialised host (domain, IPv4, [IPv6], opaque or empty host) or the
// description of why `input` is no host. `opaque` is true for URLs whose scheme is not special.
Result<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace talven::net::url_detail
