#pragma once
// Builds ZIP and tar.gz archives in memory with libarchive, hostile names included, for the
// tests of the Java runtime's extraction and download.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talven::testing {

enum class ArchiveFormat { zip, tar_gz };

struct ArchiveItem {
  enum class Kind { file, directory, symlink, hardlink, char_device };
  std::string name;
  Kind kind = Kind::file;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

inline ArchiveItem file_item(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), ArchiveItem::Kind::file, std::move(content), mode};
}

inline std::string build_archive(ArchiveFormat format, const std::vector<ArchiveItem>& items) {
  std::string out;
  archive* a = archive_write_new();
  if (format == ArchiveFormat::zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  auto write = [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK) std::abort();
  for (const ArchiveItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (item.kind) {
      case ArchiveItem::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveItem::Kind::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.content.c_str());
        break;
      case ArchiveItem::Kind::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.content.c_str());
        break;
      case ArchiveItem::Kind::char_device:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, 0x0103);  // the null device's numbers
        break;
    }
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    if (archive_write_header(a, e) != ARCHIVE_OK) std::abort();
    if (item.kind == ArchiveItem::Kind::file && !item.content.empty()) {
      archive_write_data(a, item.content.data(), item.content.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace talven::testing
