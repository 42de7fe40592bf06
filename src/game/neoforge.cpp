#include "game/neoforge.hpp"

#include "build_settings.hpp"
#include "core/hash.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "text/utf.hpp"

namespace talven::game {
namespace {

constexpr std::string_view profiles_missing = "Starte den Minecraft Launcher einmal, dann hier nochmal.";
constexpr std::string_view digest_mismatch =
    "NeoForge-Installer: Prüfsumme falsch. Erneut versuchen lädt ihn neu.";
constexpr std::string_view install_failed =
    "NeoForge-Installation fehlgeschlagen. Details stehen in Talven/logs/neoforge-install.log.";

void send(const StatusSink& status, std::string_view text) {
  try {
    if (status) status(text);
  } catch (...) {
    // A page that cannot be told does not stop the installation.
  }
}

void emit_install_status(const StatusSink& status) { send(status, "Installiere NeoForge"); }

std::string io_error_text(const std::error_code& error) { return error.message(); }

// Decodes one code point; a malformed sequence is one byte of U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const text::Utf8Sequence sequence = text::decode_utf8(text.substr(i));
  i += sequence.valid ? sequence.length : 1;
  return sequence.code_point;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Writes the installer with a plain create-or-truncate write.
std::error_code write_plain(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::File::create(path, default_file_mode);
  if (!file) return file.error();
  const auto written = file->write_all(bytes);
  const auto closed = file->close();
  return written ? written : closed;
}

}  // namespace

NeoForgeServices default_neoforge_services() { return {std::string(build::neoforge_maven_url)}; }

std::string neoforge_installer_url(const NeoForgeServices& services, std::string_view version) {
  const std::string v(version);
  return services.maven_base + "/releases/net/neoforged/neoforge/" + v + "/neoforge-" + v + "-installer.jar";
}

bool neoforge_installed(const std::filesystem::path& minecraft_dir, std::string_view version) {
  const std::string name = "neoforge-" + std::string(version);
  std::error_code ec;
  return std::filesystem::is_regular_file(minecraft_dir / "versions" / name / (name + ".json"), ec);
}

std::string first_word_lower(std::string_view text) {
  std::string word;
  std::size_t i = 0;
  bool started = false;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (is_white_space(c)) {
      if (started) break;
      continue;
    }
    started = true;
    if (c == U'\uFFFD' && (i - start) == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      word += "\xEF\xBF\xBD";
    } else {
      for (std::size_t k = start; k < i; ++k) {
        const char b = text[k];
        word += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
      }
    }
  }
  return word;
}

runtime::Task<Status> ensure_neoforge(net::HttpClient& client, StatusSink status, DataPaths paths,
                                      PackMeta pack, JavaServices java, NeoForgeServices neoforge) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(paths.profiles_file(), ec)) {
    co_return fail(std::string(profiles_missing));
  }

  auto java_exe = co_await ensure_java(client, status, paths, pack.minecraft, java);
  if (!java_exe) co_return fail(java_exe.error());

  send(status, "Lade NeoForge");
  const std::string installer_url = neoforge_installer_url(neoforge, pack.neoforge);
  auto checksum = co_await net::fetch_bytes(client, installer_url + ".sha256",
                                            client.options().limits.document);
  if (!checksum) co_return fail(checksum.error());
  const std::string expected = first_word_lower(*checksum);

  auto installer = co_await net::fetch_bytes(client, installer_url);
  if (!installer) co_return fail(installer.error());
  if (sha256_hex(*installer) != expected) co_return fail(std::string(digest_mismatch));

  const auto jar = paths.neoforge_installer_file();
  if (auto written = write_plain(jar, *installer)) {
    co_return fail("NeoForge-Installer konnte nicht gespeichert werden: " + written.message());
  }
  installer->clear();
  installer->shrink_to_fit();

  emit_install_status(status);

  const auto log = paths.neoforge_log_file();
  if (auto made = platform::create_folders(paths.logs_dir())) co_return fail(io_error_text(made));
  // The log starts empty for every run, also when the installer cannot be started.
  if (auto created = write_plain(log, {})) co_return fail(io_error_text(created));

  const std::string program = platform::path_to_utf8(*java_exe);
  const std::vector<std::string> args = {"-jar", platform::path_to_utf8(jar), "--install-client",
                                         platform::path_to_utf8(paths.minecraft_dir)};
  auto run = [&program, &args, &log] { return platform::run_to_end(program, args, log); };
  const auto exit = co_await runtime::spawn_blocking(run);

  std::filesystem::remove(jar, ec);  // a leftover installer does no harm
  if (!exit || *exit != 0 || !neoforge_installed(paths.minecraft_dir, pack.neoforge)) {
    co_return fail(std::string(install_failed));
  }
  co_return Status{};
}

}  // namespace talven::game
