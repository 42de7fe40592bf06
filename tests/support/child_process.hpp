#pragma once
// A child process with its standard input and output on pipes, on Windows (CreateProcessW);
// the POSIX tests use posix_spawn directly.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talven::testing {

class ChildProcess {
 public:
  // Starts `program` with `args`, each quoted for the child's command-line parser.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &in_, &inherit, 0) || !CreatePipe(&out_, &child_out, &inherit, 0)) {
      return;
    }
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = quote(program.wstring());
    for (const auto& a : args) line += L" " + quote(a);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = child_in;
    start.hStdOutput = child_out;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &start, &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~ChildProcess() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      wait();
    }
    close_input();
    if (out_ != nullptr) CloseHandle(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }

  std::string read_line() {
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(out_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void close_input() {
    if (in_ != nullptr) CloseHandle(std::exchange(in_, nullptr));
  }

  // Ends the child as a crash would: no chance to clean up.
  void kill() {
    if (process_ != nullptr) TerminateProcess(process_, 137);
  }

  // Closes its input and waits for its end; its exit code.
  int wait() {
    close_input();
    if (process_ == nullptr) return -1;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(std::exchange(process_, nullptr));
    return static_cast<int>(code);
  }

 private:
  static std::wstring quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
  }

  HANDLE process_ = nullptr;
  HANDLE in_ = nullptr;
  HANDLE out_ = nullptr;
};

}  // namespace talven::testing
#endif
