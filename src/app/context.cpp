// The application context compiled into the program: identity, the one window, the page's
// policy and permissions, the self-update settings, the embedded page and the icons.
#include "app/app.hpp"
#include "build_settings.hpp"
#include "shell/embedded.hpp"

namespace talven::app {
namespace {

// The page's policy; connect-src admits only the shell's IPC channel.
constexpr std::string_view page_csp =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src ipc: http://ipc.localhost";

// "https://host" of an absolute address.
std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const auto end = url.find('/', sep + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

shell::Context make_context() {
  shell::Context context;
  context.identity = {"Talven", std::string(build::version), "talven-launcher", std::string(build::maker_id)};

  auto& window = context.window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Talven";
  window.width = 980;
  window.height = 640;
  window.min_width = 860;
  window.min_height = 600;
  window.resizable = true;
  window.decorations = true;
  window.dark = true;
  window.background = {0x1F, 0x1D, 0x24, 255};
  window.visible = true;
  window.focus = true;

  context.csp = std::string(page_csp);

  // Window "main": the shell's core default set and the window drag; no self-update call.
  shell::Grant grant{"main", shell::core_default_calls()};
  grant.calls.emplace_back(shell::start_drag_call);
  context.grants.push_back(std::move(grant));

  context.updater.endpoints = {origin_of(build::pack_url_default) + "/launcher/latest.json"};
  context.updater.pubkey = std::string(build::update_pubkey);
  context.updater.windows_install_mode = "passive";

  context.assets = shell::embedded::page_assets();
  const auto icons = shell::embedded::window_icons();
  context.icons.assign(icons.begin(), icons.end());
  return context;
}

}  // namespace talven::app
