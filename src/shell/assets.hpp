#pragma once
// How a page request is answered from the asset table, and the policy attached to HTML; apart
// from any window system.
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace talven::shell {

// The app's own pages live under this scheme and host; their origin is app_origin.
inline constexpr std::string_view app_scheme = "talven";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "talven://localhost";

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The entry under exactly this key, or null.
const Asset* find_asset(const AssetTable& table, std::string_view key);

// The entry's served bytes; fails when the stored bytes do not decompress to its served size.
Result<std::string> decompress(const Asset& asset);

// The content type: by the bytes where they tell their kind (WebP, WOFF2, PNG, ...), otherwise by
// the name's extension.
std::string content_type_of(std::string_view bytes, std::string_view name);

// The policy as served with HTML: `csp` with the hashes added to script-src (which starts from
// default-src's sources when the policy has none).
std::string page_policy(std::string_view csp, std::span<const std::string_view> script_hashes);

struct Served {
  std::string_view key;  // the entry that answered
  std::string bytes;     // decompressed
  std::string content_type;
  std::string csp;  // for HTML only; empty otherwise
};

// Answers a request path: drop one trailing "/", percent-decode, then try the name, the name +
// ".html", the name + "/index.html", and "/index.html". Fails only when even that is missing.
Result<Served> serve_asset(const AssetTable& table, std::string_view request_path,
                           std::string_view csp);

}  // namespace talven::shell
