#include "game/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The path that the writer creates, in the system's own form: wide on Windows, where a narrow
// name would be read in the system's code page.
[[maybe_unused]] void set_pathname(archive_entry* entry, const char* path) {
  archive_entry_set_pathname(entry, path);
}
[[maybe_unused]] void set_pathname(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_pathname_w(entry, path);
}
[[maybe_unused]] void set_hardlink(archive_entry* entry, const char* path) {
  archive_entry_set_hardlink(entry, path);
}
[[maybe_unused]] void set_hardlink(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_hardlink_w(entry, path);
}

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

bool is_absolute(std::string_view name) {
  return name.starts_with('/') || name.starts_with('\\');
}

// "C:..." names a drive on the target system, relative or not.
bool names_drive(std::string_view name) {
  const bool letter =
      !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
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

// The pieces of a path as this system reads them; "" and "." name no step.
std::vector<std::string_view> steps_of(std::string_view name) {
  std::vector<std::string_view> steps;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
#ifdef _WIN32
    const bool separator = i < name.size() && (name[i] == '/' || name[i] == '\\');
#else
    const bool separator = i < name.size() && name[i] == '/';
#endif
    if (i == name.size() || separator) {
      const std::string_view step = name.substr(start, i - start);
      if (!step.empty() && step != ".") steps.push_back(step);
      start = i + 1;
    }
  }
  return steps;
}

std::string joined(const std::vector<std::string_view>& steps, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += steps[i];
  }
  return path;
}

// What the extraction has made below the folder so far, by path relative to it. A link is judged
// by where it leads through the links made before it, and a link that would change where an
// earlier one leads is refused, so no order of entries can make a way out.
class Extracted {
 public:
  // Why the entry may not be made; empty when it may. `kind` is AE_IFREG, AE_IFDIR or AE_IFLNK;
  // `target` is a symbolic link's target or a hard link's name.
  std::string refuse(const std::string& name, unsigned kind, bool hard_link,
                     std::string_view target) {
    const auto steps = steps_of(name);
    for (std::size_t i = 1; i < steps.size(); ++i) {
      if (links_.contains(joined(steps, i))) return "Path goes through a symbolic link: " + name;
    }
    const std::string path = joined(steps, steps.size());
    if (path.empty() && kind != AE_IFDIR) return "Entry without a name";
    if (links_.contains(path)) return "Entry replaces a symbolic link: " + name;
    if (hard_link) {
      if (!files_.contains(joined(steps_of(target), steps_of(target).size()))) {
        return "Hard link to something that is not a file of the archive: " + name;
      }
    } else if (kind == AE_IFLNK) {
      if (name.find('\\') != std::string::npos || target.find('\\') != std::string_view::npos) {
        return "Symbolic link with a backslash: " + name;
      }
      if (dirs_.contains(path) || walked_.contains(path)) {
        return "Symbolic link in place of a folder: " + name;
      }
      if (auto why = refuse_target(steps, target); !why.empty()) return why + ": " + name;
    }
    return {};
  }

  void add(const std::string& name, unsigned kind, bool hard_link, std::string_view target) {
    const auto steps = steps_of(name);
    for (std::size_t i = 1; i < steps.size(); ++i) dirs_.insert(joined(steps, i));
    const std::string path = joined(steps, steps.size());
    if (hard_link || kind == AE_IFREG) {
      files_.insert(path);
    } else if (kind == AE_IFDIR) {
      dirs_.insert(path);
    } else if (kind == AE_IFLNK) {
      files_.erase(path);
      links_.emplace(path, std::string(target));
    }
  }

 private:
  // Follows the target from the link's folder, step by step, through the links made so far.
  std::string refuse_target(const std::vector<std::string_view>& link_steps,
                            std::string_view target) {
    if (target.empty()) return "Symbolic link without a target";
    if (is_absolute(target) || names_drive(target))
      return "Symbolic link points outside the folder";
    std::vector<std::string> at(link_steps.begin(), link_steps.end() - 1);  // the link's folder
    std::vector<std::string> todo;  // steps still to take, the next one last
    for (auto step : steps_of(target)) todo.emplace_back(step);
    std::reverse(todo.begin(), todo.end());
    int links_followed = 0;
    while (!todo.empty()) {
      std::string step = std::move(todo.back());
      todo.pop_back();
      if (step == "..") {
        if (at.empty()) return "Symbolic link points outside the folder";
        at.pop_back();
        continue;
      }
      at.push_back(std::move(step));
      std::string path;
      for (std::size_t i = 0; i < at.size(); ++i) path += (i > 0 ? "/" : "") + at[i];
      if (auto link = links_.find(path); link != links_.end()) {
        if (++links_followed > 40) return "Symbolic link leads through too many links";
        at.pop_back();
        const auto more = steps_of(link->second);
        for (auto it = more.rbegin(); it != more.rend(); ++it) todo.emplace_back(*it);
      } else if (!todo.empty()) {
        walked_.insert(std::move(path));  // taken as a folder: it may not become a link later
      }
    }
    return {};
  }

  std::unordered_map<std::string, std::string> links_;  // symbolic links and their targets
  std::unordered_set<std::string> dirs_;
  std::unordered_set<std::string> files_;
  std::unordered_set<std::string> walked_;  // paths that a link's target passes through
};

// The names of a ZIP's entries that hold a backslash, as libarchive hands them on: it turns a
// name with backslashes and no slash into one with slashes, so "b\\c" comes out as "b/c", where a
// tar keeps it. Read from the central directory; a directory that cannot be found gives none
// (libarchive then refuses the archive itself).
std::unordered_set<std::string> zip_backslash_names(std::string_view zip) {
  const auto number = [&](std::size_t at, int size) -> std::optional<std::uint64_t> {
    if (at > zip.size() || zip.size() - at < static_cast<std::size_t>(size)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(zip[at + i]);
    return value;
  };
  std::unordered_set<std::string> names;
  // The end record is in the last 64 KiB and 22 bytes: its comment is at most 65535 bytes.
  const std::size_t search_from = zip.size() > 65557 ? zip.size() - 65557 : 0;
  const std::size_t end = zip.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos || end < search_from) return names;
  auto size = number(end + 12, 4);
  auto offset = number(end + 16, 4);
  if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    // ZIP64: the locator just before the end record gives the ZIP64 end record.
    if (end < 20 || zip.substr(end - 20, 4) != std::string_view("PK\x06\x07", 4)) return names;
    const auto record = number(end - 20 + 8, 8);
    if (!record || zip.substr(*record, 4) != std::string_view("PK\x06\x06", 4)) return names;
    size = number(*record + 40, 8);
    offset = number(*record + 48, 8);
  }
  if (!size || !offset || *offset > zip.size() || zip.size() - *offset < *size) return names;
  for (std::size_t at = *offset; at + 46 <= *offset + *size;) {
    if (zip.substr(at, 4) != std::string_view("PK\x01\x02", 4)) break;
    const auto name_length = number(at + 28, 2), extra = number(at + 30, 2),
               comment = number(at + 32, 2);
    if (!name_length || !extra || !comment || zip.size() - at - 46 < *name_length) break;
    std::string name(zip.substr(at + 46, *name_length));
    if (name.find('\\') != std::string::npos) {
      std::replace(name.begin(), name.end(), '\\', '/');
      names.insert(std::move(name));
    }
    at += 46 + *name_length + *extra + *comment;
  }
  return names;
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

  Extracted extracted;
  std::optional<std::unordered_set<std::string>> zip_backslashes;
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
    const unsigned kind = link != nullptr ? AE_IFREG : archive_entry_filetype(entry);
    if (kind != AE_IFREG && kind != AE_IFDIR && kind != AE_IFLNK) {
      return fail("Unsupported entry type: " + name);
    }
    if (link != nullptr) {
      if (auto why = refuse_name(link); !why.empty()) return fail(why);
    }
    if (kind == AE_IFLNK &&
        (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
      if (!zip_backslashes) zip_backslashes = zip_backslash_names(bytes);
      if (zip_backslashes->contains(name)) return fail("Symbolic link with a backslash: " + name);
    }
    const char* symlink_target = kind == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
    const std::string_view target = link != nullptr ? link : (symlink_target ? symlink_target : "");
    if (auto why = extracted.refuse(name, kind, link != nullptr, target); !why.empty()) {
      return fail(why);
    }
    extracted.add(name, kind, link != nullptr, target);

    if (link != nullptr) set_hardlink(entry, (root / platform::path_from_utf8(link)).c_str());
    set_pathname(entry, (root / platform::path_from_utf8(name)).c_str());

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
  (void)platform::remove_tree(folder);
  return fail("Java konnte nicht entpackt werden: " + done.error());
}

}  // namespace talven::game
