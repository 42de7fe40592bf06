// Another process holding the prepare lock, for the lock tests on Windows (where flock(1) is
// missing): locks the whole of the given file with LockFileEx, says "locked" on its standard
// output, and holds the lock until its standard input ends. With -n it does not wait for the lock:
// it ends with 1 when another holder has it.
#include <windows.h>

#include <cstdio>
#include <string_view>

int wmain(int argc, wchar_t** argv) {
  const bool no_wait = argc == 3 && argv[1] == std::wstring_view(L"-n");
  if (argc != 2 && !no_wait) return 64;
  HANDLE file = CreateFileW(argv[argc - 1], GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 65;
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (no_wait ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 66;
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
  return 0;
}
