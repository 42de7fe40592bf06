// The shell's entry on Windows: the window on the view the program was built with.
#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "shell/win32/host.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/view.hpp"

namespace talven::shell {
namespace {

// What the web view told the player to do when it failed, for the failure's message box.
std::wstring& player_notice() {
  static std::wstring notice;
  return notice;
}

}  // namespace

void prepare_process() {
  // Programs the launcher starts get the environment it was started with.
  platform::keep_start_environment();
  // The manifest asks for this too; a program started without it (a test) gets it here.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

void show_startup_failure(std::string_view line) {
  // A program without a console has no standard error that a player sees. Where the web view
  // knows what is missing, the player reads that in German; the line stays for whoever helps.
  const std::wstring& notice = player_notice();
  const std::wstring text = notice.empty() ? win32::to_wide(line)
                                           : notice + L"\n\nFehlermeldung: " + win32::to_wide(line);
  MessageBoxW(nullptr, text.c_str(), L"Talven", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

Status Builder::run(Context context) && {
  auto host = std::make_shared<win32::Win32Host>(std::move(context), std::move(handler_), state_,
                                                 win32::make_view());
  Status started = host->open(GetModuleHandleW(nullptr));
  if (started) started = host->wait_for_view();
  if (!started) {
    player_notice() = host->view().player_notice();
    host->discard();
    return started;
  }
  // Closed before the page could show (by the player, or by a view that ended meanwhile), or
  // run until the window is closed.
  if (!host->closed()) {
    const AppHandle app(host);
    for (const auto& plugin : plugins_) plugin->setup(app);
    win32::run_message_loop();
  }
  // A web view that ended for good ends the launcher as a failed start does.
  if (!host->ended_by()) player_notice() = host->view().player_notice();
  return host->ended_by();
}

}  // namespace talven::shell
