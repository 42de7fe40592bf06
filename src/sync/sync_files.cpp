#include "sync/sync_files.hpp"

#include <atomic>

#include "pack/address.hpp"

namespace talven::sync {

runtime::Task<Status> sync_files(std::shared_ptr<net::HttpClient> client, ProgressSink progress,
                                 std::filesystem::path game_dir, DiskCheck check,
                                 std::set<std::string>& recorded) {
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto permits = std::make_shared<runtime::AsyncSemaphore>(download_permits);
  const std::uint64_t total = check.to_download.size();

  runtime::TaskSet<std::string> downloads;
  for (const auto& file : check.to_download) {
    downloads.spawn(download_file(game_dir, file, permits, client, progress, done, total));
  }
  std::optional<std::string> first_error;
  while (auto finished = co_await downloads.next()) {
    if (*finished) {
      recorded.insert(std::move(**finished));
    } else if (!first_error) {
      first_error = std::move(finished->error());
    }
  }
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
