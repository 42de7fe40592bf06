// The Windows side of the platform layer against the real system: known folders, the
// environment as UTF-16, and child processes, which are this test program itself started again
// in the role of a probe that reports what it was given.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::platform {
namespace {

using talven::testing::eventually;
using talven::testing::read_file;
using talven::testing::ScopedEnv;
using talven::testing::TempDir;

std::string hex_units(std::wstring_view text) {
  std::string out;
  char unit[8];
  for (wchar_t c : text) {
    std::snprintf(unit, sizeof unit, "%04x ", static_cast<unsigned>(static_cast<std::uint16_t>(c)));
    out += unit;
  }
  return out;
}

std::wstring wide(std::string_view utf8) {
  return path_from_utf8(utf8).native();
}

// Everything a probe reports goes through here: written straight to the standard handle, one
// line per call, so nothing waits in a buffer when the probe ends or writes to the other stream.
void report(DWORD which, const std::string& line) {
  const std::string text = "probe: " + line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The lines of a probe's report, in order, without the prefix.
std::vector<std::string> reported(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("probe: ")) lines.push_back(line.substr(7));
  }
  return lines;
}

std::vector<std::string> probe_args(const std::string& role, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--gtest_filter=WindowsProbe.Report", "probe-role=" + role};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string self() {
  return path_to_utf8(current_executable());
}

// The probe: runs only when this program is started as one (the role is on its command line).
// It ends the process itself, so gtest's closing lines do not follow its report.
TEST(WindowsProbe, Report) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  std::wstring role;
  std::size_t first_extra = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with(L"probe-role=")) {
      role = args[i].substr(11);
      first_extra = i + 1;
    }
  }
  if (role.empty()) GTEST_SKIP() << "started by the tests below as a child";

  if (role == L"args") {
    for (std::size_t i = first_extra; i < args.size(); ++i)
      report(STD_OUTPUT_HANDLE, hex_units(args[i]));
  } else if (role == L"interleave") {
    for (int i = 1; i <= 6; ++i)
      report(i % 2 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, std::to_string(i));
    std::fflush(nullptr);
    ExitProcess(3);
  } else if (role == L"handle") {
    // Writes into the handle whose number it was given, if it has it; the parent reads the pipe.
    const auto number = std::stoull(args.at(first_extra));
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
    DWORD written = 0;
    const bool wrote = WriteFile(h, "leak", 4, &written, nullptr);
    report(STD_OUTPUT_HANDLE, std::string("wrote=") + (wrote ? "yes" : "no"));
    DWORD processes[8];
    const DWORD sharing = GetConsoleProcessList(processes, 8);
    report(STD_OUTPUT_HANDLE, "console-window=" + std::string(GetConsoleWindow() ? "yes" : "no"));
    report(STD_OUTPUT_HANDLE, "console-processes=" + std::to_string(sharing));
  } else if (role == L"env") {
    const std::wstring name = args.at(first_extra);
    wchar_t value[256];
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 256);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      report(STD_OUTPUT_HANDLE, "unset");
    } else {
      report(STD_OUTPUT_HANDLE, hex_units(std::wstring_view(value, n)));
    }
  } else if (role == L"mark") {
    // Detached: tells through a file, after its standard output was seen to be the parent's.
    report(STD_OUTPUT_HANDLE, "detached");
    const std::filesystem::path marker(args.at(first_extra));
    auto file = File::create(marker, std::filesystem::perms::owner_all);
    if (file) (void)file->write_all("started");
  } else if (role == L"replace") {
    const auto error =
        replace_process(self(), probe_args("mark", {path_to_utf8(args.at(first_extra))}));
    report(STD_OUTPUT_HANDLE, "replace failed: " + error.message());
    ExitProcess(1);
  }
  std::fflush(nullptr);
  ExitProcess(0);
}

TEST(KnownFolders, AreTheSystemsOwn) {
  // In test builds APPDATA and LOCALAPPDATA stand for the folders; without them the system is
  // asked, and it names the folders those variables name in every user's session.
  for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
    const auto given = env_var(name);
    ASSERT_TRUE(given) << name;
    ScopedEnv unset(name, std::nullopt);
    const auto found = std::string(name) == "APPDATA" ? roaming_app_data() : local_app_data();
    ASSERT_TRUE(found) << name;
    EXPECT_TRUE(found->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*found));
    EXPECT_EQ(path_to_utf8(*found), *given);
  }
}

class EnvironmentVariable : public ::testing::Test {
 protected:
  void set(const std::wstring& value) {
    SetEnvironmentVariableW(L"TALVEN_TEST_VAR", value.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"TALVEN_TEST_VAR", nullptr); }
};

TEST_F(EnvironmentVariable, TellsNotSetFromNotUnicode) {
  set(L"https://example.test/p\u00e4ck/\u6a21\u7ec4/\U0001F600.toml");
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "https://example.test/päck/模组/😀.toml");
  set(std::wstring(300, L'x'));  // longer than the first guess
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::string(300, 'x'));
  set(L"");
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "");
  for (const wchar_t* lone : {L"a\xD800z", L"a\xDC00", L"\xDBFF"}) {
    set(lone);
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_unicode))
        << hex_units(lone);
  }
  SetEnvironmentVariableW(L"TALVEN_TEST_VAR", nullptr);
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_present));
}

TEST(Processes, ArgumentsArriveUnchanged) {
  TempDir tmp;
  const std::vector<std::string> sent = {"plain",
                                         "two words",
                                         "",
                                         "quote\"inside",
                                         "trailing\\",
                                         "back\\\\slashes\\\\\"quote",
                                         "C:\\Program Files (x86)\\dir\\",
                                         "tab\there",
                                         "Jörg Müller 模组 😀",
                                         "\\\\server\\share"};
  const auto log = tmp / "out.log";
  auto status = run_to_end(self(), probe_args("args", sent), log);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(*status, 0) << read_file(log);
  std::vector<std::string> expected;
  for (const auto& arg : sent) expected.push_back(hex_units(wide(arg)));
  EXPECT_EQ(reported(read_file(log)), expected) << read_file(log);
}

TEST(Processes, AProgramBelowBlanksAndUmlautsStarts) {
  // Where a Java runtime lies below a user's folder whose name has blanks and umlauts.
  TempDir tmp;
  const auto folder = tmp / path_from_utf8("Jörg Müller 模组") / "bin";
  std::filesystem::create_directories(folder);
  const auto copy = folder / "java.exe";
  std::filesystem::copy_file(current_executable(), copy);
  const auto log = tmp / "out.log";
  auto status = run_to_end(path_to_utf8(copy), probe_args("args", {"-version"}), log);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(reported(read_file(log)), std::vector<std::string>{hex_units(L"-version")});
}

TEST(Processes, OutputAndErrorInterleaveInOneFileWithTheExitCode) {
  TempDir tmp;
  const auto log = tmp / "Ausgabe ä" / "out.log";
  std::filesystem::create_directories(log.parent_path());
  {
    auto old = File::create(log, std::filesystem::perms::owner_all);
    ASSERT_TRUE(old);
    ASSERT_FALSE(old->write_all(std::string(4096, 'x')));  // truncated by the run
  }
  auto status = run_to_end(self(), probe_args("interleave"), log);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 3);
  const auto text = read_file(log);
  EXPECT_EQ(reported(text), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"})) << text;
  EXPECT_EQ(text.find('x'), std::string::npos);
}

TEST(Processes, AMissingProgramIsReported) {
  TempDir tmp;
  for (const std::string& program :
       {std::string("talven-no-such-program"), path_to_utf8(tmp / "missing.exe")}) {
    auto status = run_to_end(program, {}, tmp / "out.log");
    ASSERT_FALSE(status) << program;
    EXPECT_EQ(status.error(), std::errc::no_such_file_or_directory) << status.error().message();
    EXPECT_EQ(spawn_detached(program, {}), std::errc::no_such_file_or_directory) << program;
  }
}

// A handle this process made inheritable, as a library might: the write end of a pipe, so that
// whether a child got it shows in what the read end receives once every writer is gone.
class InheritablePipe {
 public:
  InheritablePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&read_, &write_, &inherit, 0);
  }
  ~InheritablePipe() {
    if (read_) CloseHandle(read_);
    if (write_) CloseHandle(write_);
  }
  bool ok() const { return read_ != nullptr && write_ != nullptr; }
  std::string number() const { return std::to_string(reinterpret_cast<std::uintptr_t>(write_)); }

  // What any holder of the write end wrote; call after the children that could hold it ended.
  std::string received() {
    CloseHandle(write_);
    write_ = nullptr;
    std::string got;
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    return got;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(Processes, AnAwaitedChildGetsOnlyItsStandardHandlesAndNoConsoleWindow) {
  TempDir tmp;
  InheritablePipe pipe;
  ASSERT_TRUE(pipe.ok());
  const auto log = tmp / "out.log";
  auto status = run_to_end(self(), probe_args("handle", {pipe.number()}), log);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(*status, 0) << read_file(log);
  const auto lines = reported(read_file(log));
  // Its output arrived through the handles it was given, and nothing else of ours reached it.
  ASSERT_EQ(lines.size(), 3u) << read_file(log);
  EXPECT_EQ(pipe.received(), "");
  // A console of its own without a window, shared with nobody: not ours, none shown.
  EXPECT_EQ(lines[1], "console-window=no");
  EXPECT_EQ(lines[2], "console-processes=1");
}

// Points this process's standard output at a file for one scope, as a console or a pipe would be.
class StandardOutputInto {
 public:
  explicit StandardOutputInto(const std::filesystem::path& file)
      : old_(GetStdHandle(STD_OUTPUT_HANDLE)),
        file_(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  ~StandardOutputInto() {
    SetStdHandle(STD_OUTPUT_HANDLE, old_);
    CloseHandle(file_);
  }
  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE old_;
  HANDLE file_;
};

TEST(Processes, ADetachedChildGetsOurStandardHandlesAndNothingElse) {
  TempDir tmp;
  InheritablePipe pipe;
  ASSERT_TRUE(pipe.ok());
  const auto marker = tmp / "marker";
  const auto out = tmp / "out.log";
  {
    StandardOutputInto redirect(out);
    ASSERT_TRUE(redirect.ok());
    ASSERT_FALSE(spawn_detached(self(), probe_args("mark", {path_to_utf8(marker)})));
    ASSERT_FALSE(spawn_detached(self(), probe_args("handle", {pipe.number()})));
    ASSERT_TRUE(eventually([&] { return read_file(marker) == "started"; }));
    ASSERT_TRUE(eventually([&] { return reported(read_file(out)).size() == 4; })) << read_file(out);
  }
  const auto lines = reported(read_file(out));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "detached"), 1) << read_file(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "wrote=no"), 1) << read_file(out);
  // The probe that wrote its report has ended (its last line is out), and so has its handle.
  EXPECT_EQ(pipe.received(), "");
}

TEST(Processes, ChildrenGetTheKeptStartEnvironmentExactly) {
  TempDir tmp;
  const std::wstring odd = L"start \xD800 lone";
  SetEnvironmentVariableW(L"TALVEN_START_VAR", odd.c_str());
  keep_start_environment();
  // What the process does to itself afterwards stays its own.
  SetEnvironmentVariableW(L"TALVEN_START_VAR", L"changed");
  SetEnvironmentVariableW(L"TALVEN_LATER_VAR", L"later");
  const auto log = tmp / "out.log";
  auto start_var = run_to_end(self(), probe_args("env", {"TALVEN_START_VAR"}), log);
  const auto start_seen = reported(read_file(log));
  auto later_var = run_to_end(self(), probe_args("env", {"TALVEN_LATER_VAR"}), log);
  const auto later_seen = reported(read_file(log));

  // Without a kept environment a child gets the one of the moment.
  set_child_environment(std::nullopt);
  auto now_var = run_to_end(self(), probe_args("env", {"TALVEN_LATER_VAR"}), log);
  const auto now_seen = reported(read_file(log));
  SetEnvironmentVariableW(L"TALVEN_START_VAR", nullptr);
  SetEnvironmentVariableW(L"TALVEN_LATER_VAR", nullptr);

  ASSERT_TRUE(start_var && later_var && now_var);
  EXPECT_EQ(start_seen, std::vector<std::string>{hex_units(odd)});
  EXPECT_EQ(later_seen, std::vector<std::string>{"unset"});
  EXPECT_EQ(now_seen, std::vector<std::string>{hex_units(L"later")});
}

TEST(Processes, TheEnvironmentReadBackAsTextGivesTheSameBlock) {
  TempDir tmp;
  const std::wstring odd = L"x\xDC01y";
  SetEnvironmentVariableW(L"TALVEN_START_VAR", odd.c_str());
  set_child_environment(current_environment());
  SetEnvironmentVariableW(L"TALVEN_START_VAR", nullptr);
  const auto log = tmp / "out.log";
  auto status = run_to_end(self(), probe_args("env", {"TALVEN_START_VAR"}), log);
  set_child_environment(std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_EQ(reported(read_file(log)), std::vector<std::string>{hex_units(odd)});
}

TEST(Processes, ReplacingStartsTheProgramAndEndsThisOne) {
  TempDir tmp;
  const auto marker = tmp / "marker";
  const auto log = tmp / "out.log";
  auto status = run_to_end(self(), probe_args("replace", {path_to_utf8(marker)}), log);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << read_file(log);
  ASSERT_TRUE(eventually([&] { return read_file(marker) == "started"; })) << read_file(log);
}

TEST(Threads, RunOnThreadGivesTheStackAndTheName) {
  ULONG_PTR low = 0, high = 0;
  std::wstring name;
  const auto failed = run_on_thread(8 * 1024 * 1024, "gen-app-context", [&] {
    GetCurrentThreadStackLimits(&low, &high);
    // Looked up as the launcher does: not every Windows 10 has it.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    wchar_t* description = nullptr;
    if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &description))) {
      name = description;
      LocalFree(description);
    }
  });
  ASSERT_FALSE(failed) << failed.message();
  EXPECT_GE(high - low, 8u * 1024 * 1024);
  EXPECT_EQ(name, L"gen-app-context");

  bool ran = false;
  const auto refused = run_on_thread(std::size_t{1} << 46, "too big", [&] { ran = true; });
  EXPECT_TRUE(refused);
  EXPECT_FALSE(refused.message().empty());
  EXPECT_FALSE(ran);
}

TEST(Resolver, FindsLocalhostAndNamesItsFailures) {
  auto found = resolve_host("localhost", 25565);
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->empty());
  for (const auto& address : *found) {
    sockaddr_in in{};
    std::memcpy(&in, address.bytes.data(), sizeof in);  // the port sits alike in both forms
    EXPECT_EQ(ntohs(in.sin_port), 25565);
  }
  auto missing = resolve_host("no-such-host.invalid", 80);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

TEST(Programs, WindowsNames) {
  EXPECT_EQ(java_executable_name(), "java.exe");
  EXPECT_EQ(java_service_os(), "windows");
  EXPECT_EQ(file_manager_program(), "explorer");
  const auto exe = current_executable();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << path_to_utf8(exe);
}

}  // namespace
}  // namespace talven::platform
