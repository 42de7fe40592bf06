// Reads back what the installer left, as Windows itself sees it; installer_test.sh runs it in the
// test's Wine prefix. Prints one "name=value" line each:
//   shortcut      the Start-menu entry's target, empty when there is none
//   product, company, description, version
//                 the target's version resource (strings, and the fixed file version a.b.c.d)
//   marker        the installer kind written into the target ("nsis"), "blank" or "missing"
//   uninstall     the per-user uninstall entry's DisplayVersion, empty when there is none
// With "--hold <file> <release file>" it holds <file> open, shared with nobody, as a virus
// scanner may, prints "held", and lets go once <release file> exists.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring shortcut_target() {
  PWSTR programs = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) return {};
  const std::wstring link = std::wstring(programs) + L"\\Talven.lnk";
  ::CoTaskMemFree(programs);
  if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  IShellLinkW* shell_link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link)))) {
    return {};
  }
  std::wstring target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))) target = path;
    }
    file->Release();
  }
  shell_link->Release();
  return target;
}

void print_version_resource(const std::wstring& program) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<char> info(size);
  if (size == 0 || !::GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return;
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
      length >= sizeof(Translation)) {
    for (const auto& [key, name] :
         {std::pair{"product", L"ProductName"}, std::pair{"company", L"CompanyName"},
          std::pair{"description", L"FileDescription"}}) {
      wchar_t query[128];
      std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                    translation->code_page, name);
      wchar_t* value = nullptr;
      if (::VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &length)) {
        std::printf("%s=%s\n", key, utf8(value).c_str());
      }
    }
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("version=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
}

std::string marker(const std::wstring& program) {
  std::ifstream in(program.c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string prefix = "TALVEN-INSTALLER-KIND:";
  const auto at = bytes.find(prefix);
  if (at == std::string::npos) return "missing";
  const std::string kind = bytes.substr(at + prefix.size(), 16).c_str();
  return kind.empty() ? "blank" : kind;
}

std::wstring uninstall_version() {
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Talven",
                     L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

}  // namespace

int hold(const wchar_t* file, const wchar_t* release) {
  const HANDLE held = ::CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::printf("cannot hold the file: error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (::GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES) ::Sleep(100);
  ::CloseHandle(held);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--hold") return hold(argv[2], argv[3]);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring target = shortcut_target();
  std::printf("shortcut=%s\n", utf8(target).c_str());
  if (!target.empty()) {
    print_version_resource(target);
    std::printf("marker=%s\n", marker(target).c_str());
  }
  std::printf("uninstall=%s\n", utf8(uninstall_version()).c_str());
  ::CoUninitialize();
  return 0;
}
