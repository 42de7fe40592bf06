#pragma once
// Addresses as the WHATWG URL Standard parses and serialises them, the way a browser resolves a
// link. Failures carry the parser's own short English description.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talven::net {

class Url {
 public:
  // Parses `input` (UTF-8; ill-formed sequences count as U+FFFD) as an absolute URL, or as a
  // reference resolved against `base` when one is given.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The reference resolved against this URL: parse(reference, this).
  Result<Url> resolve(std::string_view reference) const { return parse(reference, this); }

  // The serialised form: scheme and host in lower case, default port left out, every
  // character outside its component's allowed set percent-encoded.
  const std::string& href() const { return href_; }

  // Components as they appear in href(), without their delimiters.
  std::string_view scheme() const { return part(0, scheme_end_); }
  std::string_view username() const { return part(username_begin_, username_end_); }
  std::string_view password() const { return part(password_begin_, password_end_); }
  // Serialised host: a domain in ASCII, "a.b.c.d", "[v6]", an opaque host, or empty. An
  // empty host (file:///x) and no host at all (mailto:x) both read as empty; has_host() tells.
  std::string_view host() const { return part(host_begin_, host_end_); }
  bool has_host() const { return has_host_; }
  // Absent when none was given or it is the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string_view path() const { return part(path_begin_, path_end_); }
  std::string_view query() const { return has_query_ ? part(path_end_ + 1, query_end_) : ""; }
  bool has_query() const { return has_query_; }
  std::string_view fragment() const {
    return has_fragment_ ? part(query_end_ + 1, static_cast<std::uint32_t>(href_.size())) : "";
  }
  bool has_fragment() const { return has_fragment_; }

  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  // mailto:x, data:..., javascript:... : a path that is not a list of segments.
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  Url() = default;

  std::string_view part(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  // Offsets into href_; the URL parser caps href at 4 GiB, so 32 bits suffice.
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::uint32_t query_end_ = 0;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
};

}  // namespace talven::net
