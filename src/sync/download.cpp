#include "sync/download.hpp"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/hash.hpp"

namespace talven::sync {

namespace {

std::string system_text(int error) {
  // A short write that left errno alone still needs a cause the player can read.
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

// The open ".part" file. Closed explicitly on the blocking pool; the destructor only catches a
// task that unwinds early because it was cancelled.
struct PartFile {
  std::FILE* stream = nullptr;
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (stream != nullptr) std::fclose(stream);
  }
};

// Steps from the request to the verified, closed ".part" file. The error is the cause text
// without the file's name.
runtime::Task<Status> transfer(net::HttpClient& client, const pack::PlannedFile& file,
                               const std::filesystem::path& part) {
  std::string href = file.url.href();
  std::optional<net::HttpResponse> response;
  {
    auto head = co_await client.get(std::move(href));
    if (!head) {
      co_return fail("Download fehlgeschlagen (" + head.error() +
                     "). Erneut versuchen startet ihn neu.");
    }
    response.emplace(std::move(*head));
  }

  PartFile out;
  int error = 0;
  auto open_job = [&] {
    // "wb" truncates what an interrupted earlier download left behind.
    out.stream = std::fopen(part.c_str(), "wb");
    if (out.stream == nullptr) error = errno;
  };
  co_await runtime::spawn_blocking(open_job);
  if (out.stream == nullptr) co_return fail(system_text(error));

  Status outcome;
  Hasher hasher(file.hash.format);
  for (;;) {
    auto piece = co_await response->next_chunk();
    if (!piece) {
      outcome =
          fail("Download abgebrochen (" + piece.error() + "). Erneut versuchen startet ihn neu.");
      break;
    }
    if (!*piece) break;
    const std::string& data = **piece;
    if (data.empty()) continue;
    hasher.update(std::string_view(data));
    bool written = true;
    auto write_job = [&] {
      errno = 0;
      // A write that takes nothing counts as failed, so this cannot spin.
      if (std::fwrite(data.data(), 1, data.size(), out.stream) != data.size()) {
        written = false;
        error = errno;
      }
    };
    co_await runtime::spawn_blocking(write_job);
    if (!written) {
      outcome = fail(system_text(error));
      break;
    }
  }
  if (outcome) {
    bool flushed = true;
    auto flush_job = [&] {
      errno = 0;
      if (std::fflush(out.stream) != 0) {
        flushed = false;
        error = errno;
      }
    };
    co_await runtime::spawn_blocking(flush_job);
    if (!flushed) outcome = fail(system_text(error));
  }
  if (outcome && std::move(hasher).finish_hex() != file.hash.hash) {
    outcome = fail("Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");
  }

  bool closed = true;
  auto close_job = [&] {
    errno = 0;
    closed = std::fclose(out.stream) == 0;
    out.stream = nullptr;
    if (!closed) error = errno;
  };
  co_await runtime::spawn_blocking(close_job);
  // Some file systems report a lost write only at close; such a file is not verified.
  if (outcome && !closed) outcome = fail(system_text(error));
  response.reset();
  co_return outcome;
}

}  // namespace

std::string ProgressPayload::to_json() const {
  nlohmann::ordered_json object;
  object["done"] = done;
  object["total"] = total;
  object["current"] = current;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

runtime::Task<Result<std::string>> download_file(
    std::filesystem::path game_dir, pack::PlannedFile file, std::filesystem::path temp,
    std::shared_ptr<runtime::AsyncSemaphore> permits, std::shared_ptr<net::HttpClient> client,
    ProgressSink progress, std::shared_ptr<std::atomic<std::uint64_t>> done, std::uint64_t total) {
  // Held through the transfer, the rename, the count and the event.
  runtime::Permit permit = co_await permits->acquire();

  const std::filesystem::path target = game_dir / file.path;
  std::optional<std::string> message;
  std::error_code folder_error;
  auto folder_job = [&] {
    std::filesystem::create_directories(target.parent_path(), folder_error);
    if (!folder_error) std::filesystem::create_directories(temp.parent_path(), folder_error);
  };
  co_await runtime::spawn_blocking(folder_job);
  if (folder_error) {
    message = file.name + ": " + folder_error.message();
  } else {
    const std::filesystem::path& part = temp;
    auto moved = co_await transfer(*client, file, part);
    if (!moved) {
      message = file.name + ": " + moved.error();
      auto remove_job = [&] {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
      };
      co_await runtime::spawn_blocking(remove_job);
    } else {
      // The verified file stays beside the target when the game holds the target open.
      std::error_code rename_error;
      auto rename_job = [&] { std::filesystem::rename(part, target, rename_error); };
      co_await runtime::spawn_blocking(rename_job);
      if (rename_error) {
        message = file.name + ": konnte nicht gespeichert werden (" + rename_error.message() +
                  "). Läuft Minecraft noch?";
      }
    }
  }

  const std::uint64_t count = done->fetch_add(1, std::memory_order_seq_cst) + 1;
  if (progress) {
    ProgressPayload payload{count, total, file.name};
    try {
      progress(payload);
    } catch (...) {
      // The page may be gone; the download's outcome stands.
    }
  }
  permit.release();
  if (message) co_return fail(std::move(*message));
  co_return std::move(file.path);
}

}  // namespace talven::sync
