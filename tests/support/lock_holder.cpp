// Another process holding a file, for the tests on Windows (where flock(1) is missing). By
// default it locks the whole of the given file with LockFileEx, says "locked" on its standard
// output, and holds the lock until its standard input ends. With -n it does not wait for the lock:
// it ends with 1 when another holder has it. With -r it only opens the file for reading and lets
// others read it but not write, rename or delete it, as the running game holds its files; it says
// "open". With -x it opens the file for reading and shares nothing, as a virus scanner holds a
// file it looks at; with -s it opens it for reading, writing and deletion and shares everything,
// as a log viewer or an editor may; both say "open".
#include <windows.h>

#include <cstdio>
#include <string_view>

namespace {

void hold_until_input_ends() {
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
}

void say(const char* word) {
  std::fputs(word, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool no_wait = argc == 3 && argv[1] == std::wstring_view(L"-n");
  const bool reader = argc == 3 && argv[1] == std::wstring_view(L"-r");
  const bool scanner = argc == 3 && argv[1] == std::wstring_view(L"-x");
  const bool sharer = argc == 3 && argv[1] == std::wstring_view(L"-s");
  if (argc != 2 && !no_wait && !reader && !scanner && !sharer) return 64;
  if (sharer) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 65;
    say("open");
    hold_until_input_ends();
    return 0;
  }
  if (reader || scanner) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, scanner ? 0 : FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 65;
    say("open");
    hold_until_input_ends();
    return 0;
  }
  HANDLE file = CreateFileW(argv[argc - 1], GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 65;
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (no_wait ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 66;
  }
  say("locked");
  hold_until_input_ends();
  return 0;
}
