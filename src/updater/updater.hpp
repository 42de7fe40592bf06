#pragma once
// The self-update facility: reads the update manifest from the configured endpoint,
// downloads the newer launcher, checks its minisign signature against the configured key and
// puts it in place of the running executable; the caller then restarts into it.
//
// Manifest (JSON): {"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "...",
// "signature": "<Base64 of the .minisig file>"}}}. On Linux the package is the new executable
// itself, renamed over the old one. On Windows ("windows-x86_64") it is the NSIS installer: saved
// to the temporary folder and started in the configured mode with this process's id, after which
// this process ends with status 0; the installer waits for it, installs and starts the new
// version. Only a launcher that its installer put in place (the installer-kind marker says
// "nsis") takes updates on Windows. The signature's trusted comment must hold the field
// "version:0.2.0" (fields separated by tabs or blanks), naming exactly the manifest's version.
// Endpoint, package and every redirect are HTTPS only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace talven::updater {

struct UpdateRecord {
  std::string version;
  std::string url;
  std::string signature;
};

// The installer kind that packaging wrote into this executable ("nsis"), or empty when the
// program was not packaged.
std::string packaged_installer_kind();

struct UpdaterEnvironment {
  std::string current_version;
  std::filesystem::path executable;  // the file an update replaces
  std::string platform =
      platform::this_system == platform::System::windows ? "windows-x86_64" : "linux-x86_64";
  net::HttpClientOptions http;  // the facility's own client, not the launcher's
  // Windows: how this copy was installed, where the update's installer is saved, and how this
  // process ends once the installer runs (the launcher: at once, with status 0).
  std::string installer_kind = packaged_installer_kind();
  std::filesystem::path download_folder;  // empty: the system's temporary folder
  std::function<void()> end_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
};

class Updater {
 public:
  // Fails when the settings name no endpoint or no usable key.
  static Result<Updater> create(const shell::UpdaterSettings& settings,
                                UpdaterEnvironment environment);

  // No update when the manifest offers no version newer than the running one.
  runtime::Task<Result<std::optional<UpdateRecord>>> check() const;

  // Downloads the package and checks its signature; then on Linux replaces the executable
  // atomically, on Windows starts the installer and ends the process (environment.end_process).
  runtime::Task<Status> download_and_install(const UpdateRecord& update) const;

 private:
  runtime::Task<Status> run_installer(const std::string& package) const;

  Updater(shell::UpdaterSettings settings, UpdaterEnvironment environment,
          std::shared_ptr<net::HttpClient> client)
      : settings_(std::move(settings)),
        environment_(std::move(environment)),
        client_(std::move(client)) {}

  shell::UpdaterSettings settings_;
  UpdaterEnvironment environment_;
  std::shared_ptr<net::HttpClient> client_;
};

// The running launcher's facility, set up from the configuration the application handle carries.
Result<Updater> updater_for(const shell::AppHandle& app);

// Ends this process and starts the executable again in its place. Does not return.
[[noreturn]] void restart(const std::filesystem::path& executable);

// The running executable's path as it was when the process started, so that it still names the
// launcher's file after an update replaced it.
std::filesystem::path current_executable();

// Orders versions "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]" (a leading "v" allowed) by precedence;
// none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace talven::updater
