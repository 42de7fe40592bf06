// A stand-in for a program that the launcher starts (the file manager on Windows): writes the
// number of its arguments and each argument, a line each, to the file that TALVEN_RECORD_TO
// names, through a temporary name so that a reader never sees half of it.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t target[4096];
  const DWORD n = GetEnvironmentVariableW(L"TALVEN_RECORD_TO", target, 4096);
  if (n == 0 || n >= 4096) return 64;
  std::string text = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
  const std::wstring part = std::wstring(target) + L".tmp";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 65;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 66;
}
