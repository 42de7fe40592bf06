#include "sync/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// The temporary file while the body streams in. Closed on the blocking pool when the transfer
// ends; the destructor only catches a task that unwinds early because it was cancelled.
struct TempFile {
  TempFile(const std::filesystem::path& p, HashFormat format) : path(p), hasher(format) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
  }

  // Creates the file, truncating what an interrupted earlier download left behind. Runs on the
  // blocking pool, with the first piece of the body (or at its end when it has none), so it
  // costs no trip of its own.
  bool open() {
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd >= 0;
  }

  // One piece of the body: hashed first, then written whole. Runs on the blocking pool.
  bool take(std::string_view piece) {
    if (fd < 0 && !open()) return false;
    hasher.update(piece);
    while (!piece.empty()) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing counts as failed, so this cannot spin.
        error = n < 0 ? errno : 0;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::filesystem::path& path;
  int fd = -1;
  int error = 0;  // the system's error of a failed open or write
  Hasher hasher;
};

// From the request to the verified file in place. The value is the download's message, or
// nothing when the file arrived.
runtime::Task<std::optional<std::string>> fetch_into_place(net::HttpClient& client,
                                                           const pack::PlannedFile& file,
                                                           const std::filesystem::path& temp,
                                                           const std::filesystem::path& target) {
  std::optional<std::string> cause;  // why the transfer failed, without the file's name
  TempFile out(temp, file.hash.format);
  std::string href = file.url.href();
  std::optional<net::HttpResponse> response;
  {
    auto head = co_await client.get(std::move(href));
    if (head) {
      response.emplace(std::move(*head));
    } else {
      cause = "Download fehlgeschlagen (" + head.error() + "). Erneut versuchen startet ihn neu.";
    }
  }
  if (!cause) {
    // Hashed and written on the blocking pool as the pieces arrive, while the next ones do.
    net::HttpResponse::BodySink sink = [&out](std::string_view piece) { return out.take(piece); };
    auto drained = co_await response->drain(std::move(sink));
    if (!drained) {
      cause = "Download abgebrochen (" + drained.error() + "). Erneut versuchen startet ihn neu.";
    } else if (!*drained) {
      cause = system_text(out.error);
    }
  }
  response.reset();

  // Checking, closing and moving into place (or removing) follow each other with nothing to
  // wait for in between: one job. write(2) keeps nothing buffered here, so nothing needs flushing.
  std::optional<std::string> rename_message;
  auto finish_job = [&] {
    // An empty body: the file is created only now.
    if (!cause && out.fd < 0 && !out.open()) cause = system_text(out.error);
    if (!cause && std::move(out.hasher).finish_hex() != file.hash.hash) {
      cause = "Prüfsumme falsch. Erneut versuchen lädt die Datei neu.";
    }
    if (out.fd >= 0) {
      errno = 0;
      const bool closed = ::close(std::exchange(out.fd, -1)) == 0;
      // Some file systems report a lost write only at close; such a file is not verified.
      if (!closed && !cause) cause = system_text(errno);
    }
    if (cause) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return;
    }
    // The verified file stays where it is when the game holds the target open.
    std::error_code rename_error;
    std::filesystem::rename(temp, target, rename_error);
    if (rename_error) {
      rename_message =
          "konnte nicht gespeichert werden (" + rename_error.message() + "). Läuft Minecraft noch?";
    }
  };
  co_await runtime::spawn_blocking(finish_job);
  if (cause) co_return file.name + ": " + *cause;
  if (rename_message) co_return file.name + ": " + *rename_message;
  co_return std::nullopt;
}

}  // namespace

bool MadeFolders::contains(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  return folders_.contains(folder);
}

void MadeFolders::add(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.insert(folder);
}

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
    ProgressSink progress, std::shared_ptr<std::atomic<std::uint64_t>> done, std::uint64_t total,
    std::shared_ptr<MadeFolders> folders) {
  // Held through the transfer, the rename, the count and the event.
  runtime::Permit permit = co_await permits->acquire();

  const std::filesystem::path target = game_dir / file.path;
  std::optional<std::string> message;
  std::error_code folder_error;
  const bool known =
      folders && folders->contains(target.parent_path()) && folders->contains(temp.parent_path());
  if (!known) {
    auto folder_job = [&] {
      std::filesystem::create_directories(target.parent_path(), folder_error);
      if (!folder_error) std::filesystem::create_directories(temp.parent_path(), folder_error);
    };
    co_await runtime::spawn_blocking(folder_job);
    if (!folder_error && folders) {
      folders->add(target.parent_path());
      folders->add(temp.parent_path());
    }
  }
  if (folder_error) {
    message = file.name + ": " + folder_error.message();
  } else {
    message = co_await fetch_into_place(*client, file, temp, target);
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
