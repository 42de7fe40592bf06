#include "sync/sync_files.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include "pack/address.hpp"
#include "platform/files.hpp"

namespace talven::sync {

namespace {

struct Download {
  pack::PlannedFile file;
  std::filesystem::path temp;
};

std::string_view first_component(std::string_view path) {
  return path.substr(0, path.find('/'));
}

// The downloads of one target path, one after the other: two transfers into one target would
// interleave, and the plan's order decides which file stays.
runtime::Task<std::vector<Result<std::string>>> download_in_turn(
    std::filesystem::path game_dir, std::vector<Download> turn,
    std::shared_ptr<runtime::AsyncSemaphore> permits, std::shared_ptr<net::HttpClient> client,
    ProgressSink progress, std::shared_ptr<std::atomic<std::uint64_t>> done, std::uint64_t total,
    std::shared_ptr<MadeFolders> folders) {
  std::vector<Result<std::string>> results;
  for (auto& d : turn) {
    results.push_back(co_await download_file(game_dir, std::move(d.file), std::move(d.temp),
                                             permits, client, progress, done, total, folders));
  }
  co_return results;
}

}  // namespace

std::filesystem::path temp_folder(const std::filesystem::path& game_dir, const DiskCheck& check,
                                  const std::function<bool(const std::filesystem::path&)>& claim) {
  // Compared as the file system does: ".TALVEN-DOWNLOAD/x" is inside our folder on Windows.
  std::set<std::string> taken;
  const auto take = [&](std::string_view path) {
    taken.insert(platform::name_key(first_component(path), check.names));
  };
  for (const auto& path : check.wanted) take(path);
  for (const auto& path : check.stale) take(path);
  for (const auto& file : check.to_download) take(file.path);
  std::string name(temp_folder_name);
  for (int n = 2; taken.contains(platform::name_key(name, check.names)) ||
                  (claim && !claim(game_dir / platform::path_from_utf8(name)));
       ++n) {
    name = std::string(temp_folder_name) + "-" + std::to_string(n);
  }
  return game_dir / platform::path_from_utf8(name);
}

bool claim_temp_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto type = fs::symlink_status(folder, ec).type();
  // What cannot even be looked at is taken all the same: the downloads then report why.
  if (ec || type == fs::file_type::not_found) return true;
  if (type != fs::file_type::directory || platform::is_link(folder)) return false;
  auto ours = [](const fs::directory_entry& entry) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    std::error_code type_error;
    return name.size() > 5 && name.ends_with(".part") &&
           std::all_of(name.begin(), name.end() - 5, [](char c) { return c >= '0' && c <= '9'; }) &&
           entry.symlink_status(type_error).type() == fs::file_type::regular &&
           !platform::is_link(entry.path());
  };
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ours(*it)) return false;
    leftovers.push_back(it->path());
  }
  if (ec) return false;
  for (const auto& leftover : leftovers) fs::remove(leftover, ec);
  return true;
}

runtime::Task<Status> sync_files(std::shared_ptr<net::HttpClient> client, ProgressSink progress,
                                 std::filesystem::path game_dir, DiskCheck check,
                                 std::set<std::string>& recorded) {
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto permits = std::make_shared<runtime::AsyncSemaphore>(download_permits);
  const std::uint64_t total = check.to_download.size();
  // Only one run works on a game folder at a time, so temporary files of ours found there now
  // were left by one that was stopped. A folder of that name with anything else in it is the
  // player's: it stays as it is and the next name is taken.
  std::filesystem::path temp_dir;
  auto claim_job = [&] {
    temp_dir = temp_folder(game_dir, check, claim_temp_folder);
    // Made here rather than by the first download so that it is hidden in Explorer; a failure
    // is reported by the download that needs the folder.
    if (total > 0 && !platform::create_folders(temp_dir)) (void)platform::hide(temp_dir);
  };
  co_await runtime::spawn_blocking(claim_job);

  // One turn per target file (paths compared as the file system does), started in plan order;
  // each file has a temporary name of its own.
  std::vector<std::vector<Download>> turns;
  {
    std::map<std::string, std::size_t> turn_of;
    for (std::size_t i = 0; i < check.to_download.size(); ++i) {
      auto& file = check.to_download[i];
      auto [at, fresh] =
          turn_of.try_emplace(platform::name_key(file.path, check.names), turns.size());
      if (fresh) turns.emplace_back();
      turns[at->second].push_back(
          Download{std::move(file), temp_dir / (std::to_string(i) + ".part")});
    }
    check.to_download = {};
  }
  // Only as many turns exist as may download at once, the next one starting as one ends: a
  // task per file up front would cost thousands of waiting coroutines in memory and time.
  auto folders = std::make_shared<MadeFolders>();
  runtime::TaskSet<std::vector<Result<std::string>>> downloads;
  std::size_t started = 0;
  const auto start_next = [&] {
    if (started == turns.size()) return;
    downloads.spawn(download_in_turn(game_dir, std::move(turns[started++]), permits, client,
                                     progress, done, total, folders));
  };
  for (std::size_t i = 0; i < download_permits; ++i) start_next();
  std::optional<std::string> first_error;
  while (auto finished = co_await downloads.next()) {
    start_next();
    if (!*finished) {
      if (!first_error) first_error = std::move(finished->error());
      continue;
    }
    for (auto& result : **finished) {
      if (result) {
        recorded.insert(std::move(*result));
      } else if (!first_error) {
        first_error = std::move(result.error());
      }
    }
  }
  // Gone unless a verified file waits there for a target that could not be replaced.
  std::error_code kept;
  std::filesystem::remove(temp_dir, kept);
  if (first_error) co_return fail(std::move(*first_error));

  // A stale path that names a wanted file (another case of the same name on Windows) is that
  // file, perhaps just downloaded: it only leaves the record.
  std::set<std::string> wanted_keys;
  for (const auto& path : check.wanted) wanted_keys.insert(platform::name_key(path, check.names));
  for (const auto& path : check.stale) {
    // A recorded path comes from a file we wrote; one edited in by hand that would reach outside
    // the game folder is never deleted.
    if (pack::checked_rel_path(path) &&
        !wanted_keys.contains(platform::name_key(path, check.names))) {
      const std::error_code ec = platform::remove_file(game_dir / platform::path_from_utf8(path));
      if (ec) co_return fail(path + " konnte nicht gelöscht werden: " + ec.message());
    }
    recorded.erase(path);
  }
  recorded = std::move(check.wanted);
  co_return Status{};
}

}  // namespace talven::sync
