// Stands in for the update's installer in the updater's Windows tests: a real program that writes
// its command line, one argument a line, to "<its own path>.args" and ends.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring name(MAX_PATH, L'\0');
  name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  std::ofstream out(std::filesystem::path(name + L".args.part"), std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    out << arg << '\n';
  }
  out.close();
  // Complete or absent: the test waits for the file itself.
  ::MoveFileExW((name + L".args.part").c_str(), (name + L".args").c_str(),
                MOVEFILE_REPLACE_EXISTING);
  return 0;
}
