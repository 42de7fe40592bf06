// The web view of this executable (TALVEN_WINDOWS_VIEW), compiled by each executable for itself.
#include "shell/win32/view.hpp"

namespace talven::shell::win32 {

std::unique_ptr<View> make_view() {
#ifdef TALVEN_VIEW_STANDIN
  return make_standin_view();
#else
  return make_webview2_view();
#endif
}

}  // namespace talven::shell::win32
