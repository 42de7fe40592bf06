#pragma once
// UTF-8 and the system's UTF-16, and the system's words for an error code.
#include <windows.h>

#include <string>
#include <string_view>

namespace talven::shell::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// The system's text for a Win32 error or an HRESULT, with the code in hexadecimal.
std::string system_message(DWORD code);
std::string hresult_message(HRESULT hr);

}  // namespace talven::shell::win32
