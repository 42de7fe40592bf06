#include "updater/updater.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "net/url.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "updater/minisign.hpp"

// The installer-kind marker: blank in the build; packaging/windows/package.sh writes the kind
// ("nsis") over the zero bytes after the prefix in the packaged copy. Volatile, so that reading
// it looks at the bytes in the file rather than at the blank the compiler saw.
extern "C" {
[[gnu::used]] volatile const char talven_installer_kind_marker[38] = "TALVEN-INSTALLER-KIND:";
}

namespace talven::updater {
namespace {

// A running program cannot be renamed over on Windows: there an installer does the job.
constexpr bool updates_by_installer = !platform::running_executable_replaceable;
constexpr std::size_t installer_kind_prefix = 22;  // "TALVEN-INSTALLER-KIND:"
constexpr std::string_view not_installed =
    "this copy of the launcher was not set up by its installer and cannot update itself";

struct Version {
  unsigned long long core[3] = {0, 0, 0};
  std::vector<std::string_view> prerelease;
};

std::optional<unsigned long long> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));  // build metadata does not count
  Version v;
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    v.core[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const auto part = pre.substr(0, dot);
    if (part.empty()) return std::nullopt;
    v.prerelease.push_back(part);
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = number(a), nb = number(b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na) return -1;  // numeric identifiers come before alphanumeric ones
  if (nb) return 1;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

bool is_https(std::string_view address) {
  const auto url = net::Url::parse(address);
  return url && url->scheme() == "https";
}

Result<UpdateRecord> read_manifest(const std::string& body, std::string_view platform) {
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail("the update manifest is not a JSON object");
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return fail("the update manifest names no version");
  UpdateRecord record;
  record.version = version->get<std::string>();
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest lists no platforms");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the update manifest has no package for " + std::string(platform));
  }
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    return fail("the update manifest's package for " + std::string(platform) +
                " lacks its url or signature");
  }
  record.url = url->get<std::string>();
  record.signature = signature->get<std::string>();
  if (!is_https(record.url))
    return fail("the update package's address " + record.url + " is not HTTPS");
  return record;
}

// The signed trusted comment binds the package to one version, so that an older package, validly
// signed in its day, cannot be offered as a newer one. The comment is a list of fields separated
// by tabs or blanks, e.g. "timestamp:1765000000\tversion:0.2.0"; it must hold a field
// "version:<v>" with <v> exactly the manifest's version text, and no other "version:" field.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced) {
  constexpr std::string_view prefix = "version:";
  bool named = false;
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(prefix)) {
      const std::string_view signed_version = field.substr(prefix.size());
      if (signed_version != announced) {
        return fail("the update package is signed for version " + std::string(signed_version) +
                    ", not for " + std::string(announced));
      }
      named = true;
    }
    trusted_comment.remove_prefix(end == std::string_view::npos ? trusted_comment.size() : end + 1);
  }
  if (!named) return fail("the update package's signature names no version");
  return {};
}

// The installer's command line for the configured install mode, and the process to wait for.
Result<std::vector<std::string>> installer_arguments(std::string_view mode) {
  std::vector<std::string> args;
  if (mode == "passive") {
    args.emplace_back("/PASSIVE");
  } else if (mode == "quiet") {
    args.emplace_back("/S");
  } else {
    return fail("the install mode \"" + std::string(mode) + "\" is not supported");
  }
  args.push_back("/WAITPID=" + std::to_string(platform::current_process_id()));
  return args;
}

}  // namespace

std::string packaged_installer_kind() {
  std::string kind;
  for (std::size_t i = installer_kind_prefix;
       i < sizeof talven_installer_kind_marker && talven_installer_kind_marker[i] != '\0'; ++i) {
    kind += talven_installer_kind_marker[i];
  }
  return kind;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release comes before its release; otherwise identifiers decide, then their count.
  if (va->prerelease.empty() != vb->prerelease.empty()) return va->prerelease.empty() ? 1 : -1;
  const std::size_t n = std::min(va->prerelease.size(), vb->prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(va->prerelease[i], vb->prerelease[i]); c != 0) return c;
  }
  if (va->prerelease.size() == vb->prerelease.size()) return 0;
  return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

Result<Updater> Updater::create(const shell::UpdaterSettings& settings,
                                UpdaterEnvironment environment) {
  if (settings.endpoints.empty()) return fail("the updater has no endpoint configured");
  for (const auto& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) return fail("the updater's endpoint " + endpoint + " is not HTTPS");
  }
  if (!decode_base64(settings.pubkey))
    return fail("the updater's verifying key is not valid Base64");
  if (!parse_version(environment.current_version)) {
    return fail("the running version " + environment.current_version + " is not a version number");
  }
  if (environment.http.user_agent.empty()) environment.http.user_agent = net::launcher_user_agent();
  // Redirects included: a plain-HTTP hop would let anyone on the way choose the manifest.
  environment.http.https_only = true;
  auto client = net::HttpClient::create(environment.http);
  if (!client) return fail(client.error());
  return Updater(settings, std::move(environment), std::move(*client));
}

runtime::Task<Result<std::optional<UpdateRecord>>> Updater::check() const {
  // Whatever installed a loose copy would not be what the update's installer replaces.
  if (updates_by_installer && environment_.installer_kind != "nsis") {
    co_return fail(std::string(not_installed));
  }
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = co_await client_->get_bytes(endpoint);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto record = read_manifest(*body, environment_.platform);
    if (!record) co_return fail(record.error());
    const auto order = compare_versions(record->version, environment_.current_version);
    if (!order)
      co_return fail("the update manifest's version " + record->version +
                     " is not a version number");
    if (*order <= 0) co_return std::optional<UpdateRecord>{};
    co_return std::optional<UpdateRecord>(std::move(*record));
  }
  co_return fail(last_error);
}

runtime::Task<Status> Updater::download_and_install(const UpdateRecord& update) const {
  if (updates_by_installer && environment_.installer_kind != "nsis") {
    co_return fail(std::string(not_installed));
  }
  if (!is_https(update.url))
    co_return fail("the update package's address " + update.url + " is not HTTPS");
  auto package = co_await client_->get_bytes(update.url);
  if (!package) co_return fail(package.error());
  const auto trusted_comment = verify_minisign(*package, update.signature, settings_.pubkey);
  if (!trusted_comment) co_return fail(trusted_comment.error());
  if (auto bound = check_signed_version(*trusted_comment, update.version); !bound) {
    co_return fail(bound.error());
  }
  if constexpr (updates_by_installer) {
    co_return co_await run_installer(*package);
  }
  // The new executable replaces the old one in one rename; the running process keeps its image.
  const auto target = environment_.executable;
  auto install = [&target, &package] {
    return write_atomic(target, *package, executable_file_mode);
  };
  auto written = co_await runtime::spawn_blocking(install);
  if (!written) {
    co_return fail("could not put the update in place at " + platform::path_to_utf8(target) + ": " +
                   written.error().message());
  }
  co_return Status{};
}

runtime::Task<Status> Updater::run_installer(const std::string& package) const {
  auto args = installer_arguments(settings_.windows_install_mode);
  if (!args) co_return fail(args.error());
  std::filesystem::path folder = environment_.download_folder;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
    if (ec) co_return fail("no temporary folder for the update's installer: " + ec.message());
  }
  // One fixed name: the version text comes from the manifest and is no file name.
  const auto installer = folder / "talven-update-setup.exe";
  auto save = [&installer, &package] {
    return write_atomic(installer, package, executable_file_mode);
  };
  if (auto saved = co_await runtime::spawn_blocking(save); !saved) {
    co_return fail("could not save the update's installer at " + platform::path_to_utf8(installer) +
                   ": " + saved.error().message());
  }
  if (auto failed = platform::spawn_detached(platform::path_to_utf8(installer), *args)) {
    co_return fail("could not start the update's installer: " + failed.message());
  }
  // The installer waits for this process to end before it replaces the program.
  environment_.end_process();
  co_return Status{};
}

namespace {

// Read at start-up: once an update has been renamed over the file, the system names the running
// image "<path> (deleted)", and the restart would find nothing to start.
const std::filesystem::path startup_executable = platform::current_executable();

}  // namespace

std::filesystem::path current_executable() {
  return startup_executable;
}

Result<Updater> updater_for(const shell::AppHandle& app) {
  const shell::Context* context = app.context();
  if (context == nullptr) return fail("the self-update facility is not set up");
  UpdaterEnvironment environment;
  environment.current_version = context->identity.version;
  environment.executable = current_executable();
  if (environment.executable.empty()) return fail("the running executable cannot be found");
  return Updater::create(context->updater, std::move(environment));
}

void restart(const std::filesystem::path& executable) {
  const std::string program = platform::path_to_utf8(executable);
  std::fflush(nullptr);
  // Started as this one was: its start environment, no descriptors of this process.
  (void)platform::replace_process(program, {});
  // The process could not be replaced: start the new one beside it and end this one.
  (void)platform::spawn_detached(program, {});
  std::_Exit(0);
}

}  // namespace talven::updater
