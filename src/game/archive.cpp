#include "game/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace talven::game {
namespace {

namespace fs = std::filesystem;

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// The name's pieces, with "/" and "\" both taken as separators: a name made on Windows may use
// either, and the target system reads "\" as one.
std::vector<std::string_view> pieces_of(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      pieces.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

bool is_absolute(std::string_view name) { return name.starts_with('/') || name.starts_with('\\'); }

// "C:..." names a drive on the target system, relative or not.
bool names_drive(std::string_view name) {
  const bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') ||
                                        (name[0] >= 'a' && name[0] <= 'z'));
  return letter && name.size() >= 2 && name[1] == ':';
}

// Why an entry's name may not be written below the folder; empty when it may.
std::string refuse_name(std::string_view name) {
  if (name.empty()) return "Entry without a name";
  if (is_absolute(name)) return "Path is absolute: " + std::string(name);
  if (names_drive(name)) return "Path names a drive: " + std::string(name);
  for (std::string_view piece : pieces_of(name)) {
    if (piece == "..") return "Path contains '..': " + std::string(name);
  }
  return {};
}

// A symbolic link may point anywhere inside the folder, never out of it: its target is read
// from the link's own folder, and no ".." may climb above the top.
std::string refuse_link_target(std::string_view name, std::string_view target) {
  if (target.empty()) return "Symbolic link without a target: " + std::string(name);
  if (is_absolute(target) || names_drive(target)) {
    return "Symbolic link points outside the folder: " + std::string(name);
  }
  long depth = 0;
  auto steps = pieces_of(name);
  steps.pop_back();  // the link itself
  for (std::string_view piece : steps) {
    if (!piece.empty() && piece != ".") ++depth;
  }
  for (std::string_view piece : pieces_of(target)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (--depth < 0) return "Symbolic link points outside the folder: " + std::string(name);
    } else {
      ++depth;
    }
  }
  return {};
}

Status copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(archive_error(reader, "Cannot read entry data"));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return fail(archive_error(writer, "Cannot write entry data"));
    }
  }
}

Status extract(std::string_view bytes, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // libarchive's symlink guard looks at every step of the paths it writes, so the folder's own
  // path must hold no link (a home folder often does).
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return fail(ec.message());

  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("Out of memory");
  // The ZIP is read by its central directory: a stream-wise read takes a truncated archive for a
  // shorter complete one.
  archive_read_support_format_zip_seekable(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  // Names are checked here before the folder is put in front of them; the flags then keep
  // libarchive itself from writing through a link or a ".." step.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_error(reader.get(), "Cannot open the archive"));
  }

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archive_error(reader.get(), "Cannot read the archive"));

    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return fail("Entry name cannot be read");
    const std::string name = raw_name;
    if (auto why = refuse_name(name); !why.empty()) return fail(why);

    const char* link = archive_entry_hardlink(entry);
    switch (link != nullptr ? AE_IFREG : archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (auto why = refuse_link_target(name, target ? target : ""); !why.empty()) {
          return fail(why);
        }
        break;
      }
      default:
        return fail("Unsupported entry type: " + name);
    }

    if (link != nullptr) {
      if (auto why = refuse_name(link); !why.empty()) return fail(why);
      archive_entry_set_hardlink(entry, (root / link).c_str());
    }
    archive_entry_set_pathname(entry, (root / name).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return fail(archive_error(writer.get(), "Cannot write entry"));
    }
    // Sizes may be unknown up front (a ZIP written as a stream), so every entry is read to its end.
    if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail(archive_error(writer.get(), "Cannot finish entry"));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return fail(archive_error(writer.get(), "Cannot finish the extraction"));
  }
  return {};
}

}  // namespace

Status extract_java_zip(std::string_view archive, const std::filesystem::path& folder) {
  auto done = extract(archive, folder);
  if (done) return done;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return fail("Java konnte nicht entpackt werden: " + done.error());
}

}  // namespace talven::game
