#include "shell/win32/text.hpp"

#include <cstdio>

#include "text/utf.hpp"

namespace talven::shell::win32 {

// The window's texts go to and come from the page, which has no use for a lone surrogate: it
// becomes U+FFFD both ways.
std::wstring to_wide(std::string_view utf8) {
  return *text::utf8_to_utf16<wchar_t>(utf8, text::LoneSurrogates::replace);
}

std::string to_utf8(std::wstring_view wide) {
  return *text::utf16_to_utf8(wide, text::LoneSurrogates::replace);
}

namespace {

std::string format_code(DWORD code, const char* format) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? to_utf8(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, format, static_cast<unsigned long>(code));
  return text.empty() ? std::string(hex) : text + " (" + hex + ")";
}

}  // namespace

std::string system_message(DWORD code) {
  return format_code(code, "%lu");
}

std::string hresult_message(HRESULT hr) {
  return format_code(static_cast<DWORD>(hr), "0x%08lX");
}

}  // namespace talven::shell::win32
