#include "game/play.hpp"

#include <system_error>

#include "game/json_document.hpp"
#include "game/nbt.hpp"
#include "game/neoforge.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "text/utf.hpp"

namespace talven::game {

namespace detail {
// Generated at build time from icons/128x128.png.
extern const unsigned char profile_picture_png[];
extern const std::size_t profile_picture_png_size;
}  // namespace detail

namespace {

constexpr std::string_view profile_key = "talven";
constexpr std::string_view profile_name = "Talven III";
constexpr std::string_view server_entry_name = "Talven";
constexpr std::string_view gc_flags =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";

constexpr std::string_view not_ready_text = "Das Modpack ist noch nicht bereit.";
constexpr std::string_view no_neoforge_text =
    "NeoForge fehlt. Verbinde dich mit dem Internet und versuche es erneut.";
constexpr std::string_view profiles_missing_text =
    "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal.";
constexpr std::string_view profiles_damaged_prefix = "launcher_profiles.json ist beschädigt: ";
constexpr std::string_view profiles_format_text =
    "launcher_profiles.json hat ein unbekanntes Format.";
constexpr std::string_view profiles_unsaved_prefix =
    "launcher_profiles.json konnte nicht gespeichert werden: ";
constexpr std::string_view servers_prefix = "servers.dat: ";
constexpr std::string_view servers_format_text = "servers.dat: unbekanntes Format";
constexpr std::string_view game_dir_not_unicode_prefix = "Der Spielordner ";
constexpr std::string_view game_dir_not_unicode_suffix =
    " hat einen Namen, den der Minecraft Launcher nicht lesen kann.";
constexpr std::string_view launcher_missing_text =
    "Minecraft Launcher nicht gefunden. Installiere ihn von minecraft.net und versuche es erneut.";

std::string concat(std::string_view a, std::string_view b) {
  std::string s(a);
  s.append(b);
  return s;
}

std::string path_text(const std::filesystem::path& path) {
  return platform::path_to_utf8(path);
}

// A file that is rewritten keeps the permissions it had; a new one gets the usual ones.
std::filesystem::perms mode_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return default_file_mode;
  return status.permissions() & std::filesystem::perms::mask;
}

std::optional<LauncherStart> locate_official_launcher() {
  if constexpr (platform::this_system == platform::System::windows) {
    std::optional<std::filesystem::path> program_files;
    if (auto value = platform::env_var("ProgramFiles(x86)"))
      program_files = platform::path_from_utf8(*value);
    return windows_launcher_start(
        probe_windows_launcher(program_files, platform::local_app_data()));
  } else {
    auto path_value = platform::env_var("PATH");
    if (!path_value) return std::nullopt;
    return path_launcher_start(*path_value);
  }
}

}  // namespace

std::string java_args(std::uint32_t ram_gb) {
  return "-Xmx" + std::to_string(ram_gb) + "G " + std::string(gc_flags);
}

std::span<const unsigned char> profile_picture() {
  return {detail::profile_picture_png, detail::profile_picture_png_size};
}

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string profile_icon() {
  return "data:image/png;base64," + base64(profile_picture());
}

JsonDocument::Id profile_entry(JsonDocument& doc, JsonDocument::Id profiles, std::string_view key,
                               const std::string& timestamp) {
  if (auto found = doc.member(profiles, key)) return *found;
  const JsonDocument::Id profile = doc.set_object(profiles, key);
  doc.set_string(profile, "created", timestamp);
  return profile;
}

Status write_launcher_profile(const DataPaths& paths, std::string_view neoforge_version,
                              std::uint32_t ram_gb, const std::string& timestamp,
                              std::size_t max_bytes) {
  using Kind = JsonDocument::Kind;
  // The profile names the folder as JSON text: bytes without a Unicode form (a Linux name) or
  // an unpaired surrogate (a Windows one) would come out as U+FFFD, a folder that is not there.
  const std::string game_dir = path_text(paths.game_dir);
  if (!text::is_valid_utf8(game_dir) || platform::path_from_utf8(game_dir) != paths.game_dir) {
    return fail(concat(concat(game_dir_not_unicode_prefix, game_dir), game_dir_not_unicode_suffix));
  }
  const auto file = paths.profiles_file();
  // A link to a device or a huge file would keep the window waiting and fill the memory.
  auto bytes = read_regular_file(file, max_bytes);
  if (!bytes) return fail(std::string(profiles_missing_text));
  const auto mode = mode_of(file);
  // The document is the official launcher's: what we do not set keeps its exact text.
  auto doc = JsonDocument::parse(std::move(*bytes));
  if (!doc) return fail(concat(profiles_damaged_prefix, doc.error()));

  const JsonDocument::Id root = doc->root();
  if (doc->kind(root) != Kind::object) return fail(std::string(profiles_format_text));
  auto profiles = doc->member(root, "profiles");
  if (!profiles) profiles = doc->set_object(root, "profiles");
  if (doc->kind(*profiles) != Kind::object) return fail(std::string(profiles_format_text));
  const JsonDocument::Id profile = profile_entry(*doc, *profiles, profile_key, timestamp);
  if (doc->kind(profile) != Kind::object) return fail(std::string(profiles_format_text));

  doc->set_string(profile, "name", profile_name);
  doc->set_string(profile, "type", "custom");
  doc->set_string(profile, "lastUsed", timestamp);
  doc->set_string(profile, "icon", profile_icon());
  doc->set_string(profile, "lastVersionId", concat("neoforge-", neoforge_version));
  doc->set_string(profile, "gameDir", game_dir);
  doc->set_string(profile, "javaArgs", java_args(ram_gb));

  if (auto written = write_atomic(file, doc->dump(), mode); !written) {
    return fail(concat(profiles_unsaved_prefix, written.error().message()));
  }
  return {};
}

Status ensure_server_entry(const std::filesystem::path& game_dir, std::string_view server_host,
                           std::size_t max_bytes) {
  const auto file = game_dir / "servers.dat";
  // A missing file counts as an empty root compound.
  std::string bytes("\x0A\x00\x00\x00", 4);
  if (auto read = read_regular_file(file, max_bytes)) {
    bytes = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return fail(concat(servers_prefix, read.error().message()));
  }

  auto edit = nbt::add_server(bytes, server_entry_name, server_host);
  if (!edit) return fail(concat(servers_prefix, edit.error()));
  switch (edit->outcome) {
    case nbt::ServerListEdit::Outcome::present:
      return {};
    case nbt::ServerListEdit::Outcome::not_a_list:
      return fail(std::string(servers_format_text));
    case nbt::ServerListEdit::Outcome::added:
      break;
  }
  if (auto written = write_atomic(file, edit->bytes, mode_of(file)); !written) {
    return fail(concat(servers_prefix, written.error().message()));
  }
  return {};
}

WindowsLauncherFacts probe_windows_launcher(
    const std::optional<std::filesystem::path>& program_files_x86,
    const std::optional<std::filesystem::path>& local_app_data) {
  WindowsLauncherFacts facts;
  std::error_code ec;
  if (program_files_x86) {
    auto exe = platform::windows::desktop_launcher_exe(*program_files_x86);
    if (std::filesystem::is_regular_file(exe, ec)) facts.desktop_exe = std::move(exe);
  }
  if (local_app_data) {
    facts.store_installed =
        std::filesystem::is_directory(platform::windows::store_package_dir(*local_app_data), ec);
  }
  return facts;
}

std::optional<LauncherStart> windows_launcher_start(const WindowsLauncherFacts& facts) {
  if (facts.desktop_exe) return LauncherStart{path_text(*facts.desktop_exe), {}};
  if (facts.store_installed)
    return LauncherStart{"explorer.exe", {platform::windows::store_app_argument()}};
  return std::nullopt;
}

std::optional<LauncherStart> path_launcher_start(std::string_view path_value) {
  using std::filesystem::perms;
  while (true) {
    const auto colon = path_value.find(':');
    const auto dir = path_value.substr(0, colon);
    // An empty entry would mean the working folder, which is no place to look for a program.
    if (!dir.empty()) {
      const auto candidate = platform::path_from_utf8(dir) / "minecraft-launcher";
      std::error_code ec;
      const auto status = std::filesystem::status(candidate, ec);
      const auto exec_bits = perms::owner_exec | perms::group_exec | perms::others_exec;
      if (!ec && std::filesystem::is_regular_file(status) &&
          (status.permissions() & exec_bits) != perms::none) {
        return LauncherStart{platform::path_to_utf8(candidate), {}};
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

Status start_launcher(const LauncherStart& start) {
  if (platform::spawn_detached(start.program, start.args))
    return fail(std::string(launcher_missing_text));
  return {};
}

Status play(const std::optional<PackMeta>& pack, std::string_view server_host) {
  auto paths = data_paths();
  if (!paths) return fail(paths.error());
  if (!pack) return fail(std::string(not_ready_text));
  if (!neoforge_installed(paths->minecraft_dir, pack->neoforge))
    return fail(std::string(no_neoforge_text));

  // ram_gb is used as stored; save_settings is where it is clamped.
  const Settings settings = read_json<Settings>(paths->settings_file());
  const std::string timestamp = utc_timestamp();
  if (auto s = write_launcher_profile(*paths, pack->neoforge, settings.ram_gb, timestamp); !s)
    return s;
  if (auto s = ensure_server_entry(paths->game_dir, server_host); !s) return s;

  const auto start = locate_official_launcher();
  if (!start) return fail(std::string(launcher_missing_text));
  return start_launcher(*start);
}

}  // namespace talven::game
