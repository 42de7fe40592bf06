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

}  // namespace talven::platform::windows
