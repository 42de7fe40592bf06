#include "sync/download.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "platform/files.hpp"

namespace talven::sync {

namespace {

std::string system_text(std::error_code error) {
  // A failure without an error of its own still needs a cause the player can read.
  return (error ? error : std::make_error_code(std::errc::io_error)).message();
}

// The temporary file while the body streams in. Closed on the blocking pool when the transfer
// ends; the owner only catches a task that unwinds early because it was cancelled.
struct TempFile {
  TempFile(const std::filesystem::path& p, HashFormat format) : path(p), hasher(format) {}

  // Creates the file, truncating what an interrupted earlier download left behind. Runs on the
  // blocking pool, with the first piece of the body (or at its end when it has none), so it
  // costs no trip of its own.
  bool open() {
    auto created = platform::File::create(path, default_file_mode);
    if (!created) {
      error = created.error();
      return false;
    }
    file = std::move(*created);
    return true;
  }

  // One piece of the body: hashed first, then written whole. Runs on the blocking pool.
  bool take(std::string_view piece) {
    if (!file.is_open() && !open()) return false;
    hasher.update(piece);
    error = file.write_all(piece);
    return !error;
  }

  const std::filesystem::path& path;
  platform::File file;
  std::error_code error;  // the system's error of a failed open or write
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
  // Checking, closing and moving into place (or removing) follow each other with nothing to
  // wait for in between: one job, on the blocking pool. Writes go straight to the system, so
  // nothing needs flushing.
  std::optional<std::string> rename_message;
  bool finished = false;
  auto finish_job = [&] {
    finished = true;
    // An empty body: the file is created only now.
    if (!cause && !out.file.is_open() && !out.open()) cause = system_text(out.error);
    if (!cause && std::move(out.hasher).finish_hex() != file.hash.hash) {
      cause = "Prüfsumme falsch. Erneut versuchen lädt die Datei neu.";
    }
    // Some file systems report a lost write only at close; such a file is not verified.
    if (auto closed = out.file.close(); closed && !cause) cause = system_text(closed);
    if (cause) {
      (void)platform::remove_file(temp);
      return;
    }
    // The verified file stays where it is when the game holds the target open. The target's
    // folder may be on another disk than the temporary one (a link or junction of the player's).
    if (auto rename_error = replace_file_anywhere(temp, target)) {
      rename_message =
          "konnte nicht gespeichert werden (" + rename_error.message() + "). Läuft Minecraft noch?";
    }
  };
  {
    // Hashed and written on the blocking pool as the pieces arrive, while the next ones do. A
    // body that arrives whole is finished in the job that writes its last piece.
    net::BodySink sink = [&out](std::string_view piece) { return out.take(piece); };
    net::BodyEnd end = finish_job;
    auto got = co_await client.get_into(std::move(href), std::move(sink), std::move(end));
    if (!got && got.error().before_body) {
      cause = "Download fehlgeschlagen (" + got.error().message +
              "). Erneut versuchen startet ihn neu.";
    } else if (!got) {
      cause = "Download abgebrochen (" + got.error().message +
              "). Erneut versuchen startet ihn neu.";
    } else if (!*got) {
      cause = system_text(out.error);
    }
  }

  // A failed transfer still leaves a temporary file to remove.
  if (!finished) co_await runtime::spawn_blocking(finish_job);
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

  const std::filesystem::path target = game_dir / platform::path_from_utf8(file.path);
  std::optional<std::string> message;
  std::error_code folder_error;
  const bool known =
      folders && folders->contains(target.parent_path()) && folders->contains(temp.parent_path());
  if (!known) {
    auto folder_job = [&] {
      folder_error = platform::create_folders(target.parent_path());
      if (!folder_error) folder_error = platform::create_folders(temp.parent_path());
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
