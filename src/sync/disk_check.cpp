#include "sync/disk_check.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/hash.hpp"

namespace talven::sync {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool switched_on(const pack::PlannedOption& option, const std::map<std::string, bool>& switches) {
  const auto it = switches.find(option.id);
  // The map is built from the same plan, so this holds every id; the default is a safe guess.
  return it == switches.end() ? option.default_ : it->second;
}

// Whether the preserved file's entry can be looked at at all; its content does not matter.
bool entry_examinable(const std::filesystem::path& target) {
  std::error_code ec;
  const auto status = std::filesystem::status(target, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

std::optional<OptionalMod> optional_mod_of(const pack::PlannedFile& file,
                                           const Settings& settings) {
  if (!file.option) return std::nullopt;
  const pack::PlannedOption& option = *file.option;
  const auto stored = settings.optional.find(option.id);
  const bool enabled = stored != settings.optional.end() ? stored->second : option.default_;
  return OptionalMod{option.id, option.name, option.description, enabled};
}

std::map<std::string, bool> option_switches(const std::vector<OptionalMod>& options) {
  std::map<std::string, bool> switches;
  for (const auto& mod : options) switches.insert_or_assign(mod.id, mod.enabled);
  return switches;
}

Result<DiskCheck> find_stale_files(std::vector<pack::PlannedFile> plan,
                                   const std::filesystem::path& game_dir,
                                   std::set<std::string> recorded,
                                   std::map<std::string, bool> switches) {
  DiskCheck check;
  for (auto& file : plan) {
    if (file.option && !switched_on(*file.option, switches)) continue;
    check.wanted.insert(file.path);
    const auto target = game_dir / file.path;
    if (file.preserve) {
      if (!entry_examinable(target)) check.to_download.push_back(file);
      continue;
    }
    auto bytes = read_whole_file(target);
    if (!bytes) {
      if (bytes.error() == std::errc::no_such_file_or_directory) {
        check.to_download.push_back(file);
        continue;
      }
      return fail(file.path + " konnte nicht gelesen werden: " + bytes.error().message());
    }
    Hasher hasher(file.hash.format);
    hasher.update(std::string_view(*bytes));
    if (std::move(hasher).finish_hex() != lower(file.hash.hash)) check.to_download.push_back(file);
  }
  for (const auto& path : recorded) {
    if (!check.wanted.contains(path)) check.stale.push_back(path);
  }
  return check;
}

runtime::Task<Result<DiskCheck>> check_game_folder(std::vector<pack::PlannedFile> plan,
                                                   std::filesystem::path game_dir,
                                                   std::set<std::string> recorded,
                                                   std::map<std::string, bool> switches) {
  auto job = [&] {
    return find_stale_files(std::move(plan), game_dir, std::move(recorded), std::move(switches));
  };
  try {
    co_return co_await runtime::spawn_blocking(job);
  } catch (const std::exception& error) {
    co_return fail(error.what());
  }
}

}  // namespace talven::sync
