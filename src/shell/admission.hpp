#pragma once
// Which page calls are admitted and where they go, and the texts of the page channel; apart from
// any window system.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace talven::shell {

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
