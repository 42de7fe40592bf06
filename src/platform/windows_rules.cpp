#include "platform/platform.hpp"

namespace talven::platform::windows {

std::filesystem::path store_package_dir(const std::filesystem::path& local_app_data) {
  return local_app_data / "Packages" / std::string(store_package_family);
}

std::filesystem::path store_runtime_dir(const std::filesystem::path& local_app_data) {
  return store_package_dir(local_app_data) / "LocalCache" / "Local" / "runtime";
}

std::filesystem::path desktop_launcher_exe(const std::filesystem::path& program_files_x86) {
  return program_files_x86 / "Minecraft Launcher" / "MinecraftLauncher.exe";
}

std::string store_app_argument() {
  return "shell:AppsFolder\\" + std::string(store_package_family) + "!Minecraft";
}

namespace {

// Quotes one argument when it needs it. Inside quotes a run of backslashes is literal unless a
// quote follows it; then each backslash and the quote are escaped.
void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');  // the closing quote must stay a quote
  line += '"';
}

}  // namespace

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program's name is read up to the next blank or, when quoted, to the next quote, with no
  // escapes; a file name holds no quote.
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const auto& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace talven::platform::windows
