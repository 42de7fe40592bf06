#pragma once
// Downloads one planned file into the game folder: streamed into a temporary file while it is
// hashed, checked, then renamed over the target, so the target is always either the old file or
// the complete verified new one. Every finished file, arrived or failed, is counted and reported.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "pack/entries.hpp"
#include "runtime/runtime.hpp"

namespace talven::sync {

// The payload of the page's "progress" event.
struct ProgressPayload {
  std::uint64_t done =
      0;  // the counter after this file: 1 for the first finished, total for the last
  std::uint64_t total = 0;  // files to download in this run
  std::string current;      // the finished file's display name

  // {"done":1,"total":3,"current":"..."}: compact, keys in this order.
  std::string to_json() const;

  friend bool operator==(const ProgressPayload&, const ProgressPayload&) = default;
};

// Where "progress" events go; whatever it throws is ignored.
using ProgressSink = std::function<void(const ProgressPayload&)>;

// The folders that one run's downloads have made so far: a download whose folders are known
// needs no trip to the blocking pool to make them again. Safe to share between tasks.
class MadeFolders {
 public:
  bool contains(const std::filesystem::path& folder) const;
  void add(const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
};

// Downloads `file` while holding one permit of `permits`, from its start until after its
// "progress" event. The value is the file's path; a failure is "<name>: <cause>". Exactly one
// event is sent unless the task is cancelled before it ends.
// `temp` is the temporary file: on the game folder's file system, so the rename is atomic, and
// under no name that the pack or the player may use. Its folder is created when missing.
runtime::Task<Result<std::string>> download_file(
    std::filesystem::path game_dir, pack::PlannedFile file, std::filesystem::path temp,
    std::shared_ptr<runtime::AsyncSemaphore> permits, std::shared_ptr<net::HttpClient> client,
    ProgressSink progress, std::shared_ptr<std::atomic<std::uint64_t>> done, std::uint64_t total,
    std::shared_ptr<MadeFolders> folders = nullptr);

}  // namespace talven::sync
