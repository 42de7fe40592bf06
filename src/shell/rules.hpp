#pragma once
// The shell's pure rules, apart from any window system: how a page request is answered from the
// asset table, the policy attached to HTML, and which page calls are admitted.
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
  std::string_view key;      // the entry that answered
  std::string bytes;         // decompressed
  std::string content_type;
  std::string csp;           // for HTML only; empty otherwise
};

// Answers a request path: drop one trailing "/", percent-decode, then try the name, the name +
// ".html", the name + "/index.html", and "/index.html". Fails only when even that is missing.
Result<Served> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp);

// Where an admitted page call goes.
struct Admission {
  enum class Route { handler, shell } route = Route::handler;
  std::string shell_call;  // for Route::shell: the call's name without "shell:"
};

// The permission rule. Shell calls: only granted ones, only from a window they are granted to
// and the app's own origin. Program commands: only from the app's own origin and window "main".
// A refusal carries the shell's "not allowed" text. `own_origin` is where the backend serves the
// app's pages (the Windows web view serves them from a plain-HTTP host).
Result<Admission> admit(const Context& context, std::string_view window, std::string_view origin,
                        std::string_view name, std::string_view own_origin = app_origin);

// "scheme://host[:port]" of an address, or "null" when it has none.
std::string origin_of(std::string_view uri);

// The text as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// The event named by the arguments of the shell's "event.listen" / "event.unlisten" (`call`),
// or the shell's text for arguments without a string "event".
Result<std::string> listened_event(std::string_view call, std::string_view args);

}  // namespace talven::shell
