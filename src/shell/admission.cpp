#include "shell/admission.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace talven::shell {
namespace {

bool granted_to(const Context& context, std::string_view window, std::string_view call) {
  for (const auto& grant : context.grants) {
    if (grant.window != window) continue;
    if (std::find(grant.calls.begin(), grant.calls.end(), call) != grant.calls.end()) return true;
  }
  return false;
}

bool has_grants(const Context& context, std::string_view window) {
  return std::any_of(context.grants.begin(), context.grants.end(),
                     [&](const Grant& g) { return g.window == window; });
}

}  // namespace

std::vector<std::string> core_default_calls() {
  return {"app.version",         "app.name",
          "event.listen",        "event.unlisten",
          "window.is_maximized", "window.toggle_maximize"};
}

std::vector<std::string> updater_calls() {
  return {"updater.check", "updater.download_and_install"};
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view call) {
  return std::string(call) + " not allowed";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

Result<Admission> admit(const Context& context, std::string_view window, std::string_view origin,
                        std::string_view name, std::string_view own) {
  const bool own_origin = origin == own;
  if (name.starts_with(shell_call_prefix)) {
    const auto call = name.substr(shell_call_prefix.size());
    if (!own_origin || !granted_to(context, window, call)) return fail(not_allowed_text(name));
    return Admission{Admission::Route::shell, std::string(call)};
  }
  // The app declares no entries for its own commands: its own page in a window that holds grants
  // may call them all; any other origin none.
  if (!own_origin || !has_grants(context, window)) return fail(not_allowed_text(name));
  return Admission{Admission::Route::handler, {}};
}

std::string origin_of(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return "null";
  const auto end = uri.find_first_of("/?#", sep + 3);
  return std::string(uri.substr(0, end));
}

std::string json_string(std::string_view text) {
  using nlohmann::json;
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> listened_event(std::string_view call, std::string_view args) {
  const std::string command = "shell:" + std::string(call);
  const auto parsed = nlohmann::json::parse(args, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("event")) {
    return fail(invalid_args_text(command, "event", missing_key_text(command, "event")));
  }
  if (!parsed["event"].is_string()) {
    return fail(invalid_args_text(command, "event", "expected a string"));
  }
  return parsed["event"].get<std::string>();
}

}  // namespace talven::shell
