#pragma once
// Hooks through which the window tests drive the real window. They exist only in builds with
// tests (TALVEN_TEST_HOOKS); elsewhere every hook is an empty inline function.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace talven::shell::test_hooks {

#ifdef TALVEN_TEST_HOOKS
// TALVEN_TEST_GRAPHICS_ROOT: a folder that stands for "/" where the shell looks for the machine's
// GPU (dev/dri, sys/class/drm); empty when unset.
std::string graphics_root();
// TALVEN_TEST_PAGE_DELAY_MS: how long to hold back HTML responses (0 when unset).
unsigned page_delay_ms();
// TALVEN_TEST_SCRIPT: registers the "talven_test" message handler the test script talks through.
void prepare_content(WebKitUserContentManager* content);
// `emit` sends an event to the page the way the program does (test op "emit").
void window_opened(GtkWindow* window, std::function<void(std::string, std::string)> emit);
// Runs the test script once, after the first page has loaded.
void page_loaded(WebKitWebView* view, GtkWindow* window);
#else
inline std::string graphics_root() {
  return {};
}
inline unsigned page_delay_ms() { return 0; }
inline void prepare_content(WebKitUserContentManager*) {}
inline void window_opened(GtkWindow*, std::function<void(std::string, std::string)>) {}
inline void page_loaded(WebKitWebView*, GtkWindow*) {}
#endif

}  // namespace talven::shell::test_hooks
