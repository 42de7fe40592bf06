#include "sync/sync_files.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include "pack/address.hpp"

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
  std::set<std::string_view, std::less<>> taken;
  for (const auto& path : check.wanted) taken.insert(first_component(path));
  for (const auto& path : check.stale) taken.insert(first_component(path));
  for (const auto& file : check.to_download) taken.insert(first_component(file.path));
  std::string name(temp_folder_name);
  for (int n = 2; taken.contains(name) || (claim && !claim(game_dir / name)); ++n) {
    name = std::string(temp_folder_name) + "-" + std::to_string(n);
  }
  return game_dir / name;
}

bool claim_temp_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto type = fs::symlink_status(folder, ec).type();
  // What cannot even be looked at is taken all the same: the downloads then report why.
  if (ec || type == fs::file_type::not_found) return true;
  if (type != fs::file_type::directory) return false;
  auto ours = [](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code type_error;
    return name.size() > 5 && name.ends_with(".part") &&
           std::all_of(name.begin(), name.end() - 5, [](char c) { return c >= '0' && c <= '9'; }) &&
           entry.symlink_status(type_error).type() == fs::file_type::regular;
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
  auto claim_job = [&] { temp_dir = temp_folder(game_dir, check, claim_temp_folder); };
  co_await runtime::spawn_blocking(claim_job);

  // One turn per target path, started in plan order; each file has a temporary name of its own.
  std::vector<std::vector<Download>> turns;
  std::map<std::string_view, std::size_t> turn_of;
  for (std::size_t i = 0; i < check.to_download.size(); ++i) {
    const auto& file = check.to_download[i];
    auto [at, fresh] = turn_of.try_emplace(file.path, turns.size());
    if (fresh) turns.emplace_back();
    turns[at->second].push_back(Download{file, temp_dir / (std::to_string(i) + ".part")});
  }
  auto folders = std::make_shared<MadeFolders>();
  runtime::TaskSet<std::vector<Result<std::string>>> downloads;
  for (auto& turn : turns) {
    downloads.spawn(download_in_turn(game_dir, std::move(turn), permits, client, progress, done,
                                     total, folders));
  }
  std::optional<std::string> first_error;
  while (auto finished = co_await downloads.next()) {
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

  for (const auto& path : check.stale) {
    // A recorded path comes from a file we wrote; one edited in by hand that would reach outside
    // the game folder is never deleted.
    if (pack::checked_rel_path(path)) {
      std::error_code ec;
      std::filesystem::remove(game_dir / path, ec);
      if (ec) co_return fail(path + " konnte nicht gelöscht werden: " + ec.message());
    }
    recorded.erase(path);
  }
  recorded = std::move(check.wanted);
  co_return Status{};
}

}  // namespace talven::sync
