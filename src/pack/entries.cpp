#include "pack/entries.hpp"

#include <string_view>
#include <utility>

#include "pack/address.hpp"

namespace talven::pack {

namespace {

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The metadata's `filename` in the folder of the metadata document itself.
std::string file_path_beside(std::string_view meta_file, std::string_view filename) {
  const auto slash = meta_file.rfind('/');
  if (slash == std::string_view::npos) return std::string(filename);
  std::string path(meta_file.substr(0, slash));
  path += '/';
  path += filename;
  return path;
}

Result<std::optional<PlannedFile>> plan_from_meta(const IndexEntry& entry, const std::string& bytes,
                                                  const ExpectedHash& meta_hash) {
  if (auto verified = verify_hash(bytes, meta_hash, entry.file); !verified) {
    return fail(std::move(verified.error()));
  }
  auto meta = read_toml<MetaToml>(bytes, entry.file);
  if (!meta) return fail(std::move(meta.error()));
  // Server-only files are no concern of the client, whatever their download says.
  if (meta->side && *meta->side == "server") return std::optional<PlannedFile>();
  const MetaDownload& download = meta->download;
  if (download.mode && *download.mode != "url") {
    return fail(meta->name +
                ": Download über CurseForge wird nicht unterstützt. Die Mod muss im Modpack über "
                "Modrinth oder eine direkte URL kommen.");
  }
  if (!download.url) return fail(meta->name + ": Download-Adresse fehlt.");
  auto url = parse_download_url(net::Url::parse(*download.url), *meta);
  if (!url) return fail(std::move(url.error()));
  const std::string joined = file_path_beside(entry.file, meta->filename);
  std::optional<MetaOption> part;
  if (meta->option && meta->option->optional) part = meta->option;
  auto option = planned_option(part, entry, *meta);
  auto path = checked_rel_path(joined);
  if (!path) return fail(std::move(path.error()));
  auto hash = parse_hash(download.hash_format, download.hash);
  if (!hash) return fail(std::move(hash.error()));
  PlannedFile file{std::move(*path), meta->name,        std::move(*url),
                   std::move(*hash), std::move(option), entry.preserve};
  return std::optional<PlannedFile>(std::move(file));
}

}  // namespace

std::optional<PlannedOption> planned_option(const std::optional<MetaOption>& part,
                                            const IndexEntry& entry, const MetaToml& meta) {
  if (!part) return std::nullopt;
  return PlannedOption{entry.file, meta.name, part->description, part->default_};
}

Result<net::Url> parse_download_url(Result<net::Url> parsed, const MetaToml& meta) {
  if (!parsed) return fail(meta.name + ": Ungültige Download-Adresse (" + parsed.error() + ").");
  return std::move(*parsed);
}

Result<PlannedFile> plan_plain_entry(const net::Url& index_url, const IndexEntry& entry,
                                     std::string_view index_hash_format) {
  auto hash = parse_hash(
      entry.hash_format ? std::string_view(*entry.hash_format) : index_hash_format, entry.hash);
  if (!hash) return fail(std::move(hash.error()));
  // The alias only says where the file goes, never where it comes from.
  auto address = join_pack_url(index_url, entry.file);
  if (!address) return fail(std::move(address.error()));
  auto path = checked_rel_path(entry.alias ? *entry.alias : entry.file);
  if (!path) return fail(std::move(path.error()));
  std::string name(last_segment(*path));
  return PlannedFile{std::move(*path), std::move(name), std::move(*address),
                     std::move(*hash), std::nullopt,    entry.preserve};
}

runtime::Task<Result<std::optional<PlannedFile>>> fetch_entry_meta(
    net::Url index_url, IndexEntry entry, std::string index_hash_format,
    std::shared_ptr<runtime::AsyncSemaphore> permits, std::shared_ptr<net::HttpClient> client) {
  // Held until the result is ready, whichever way this ends (cancellation included).
  runtime::Permit permit = co_await permits->acquire();

  if (!entry.metafile) {
    auto file = plan_plain_entry(index_url, entry, index_hash_format);
    if (!file) co_return fail(std::move(file.error()));
    co_return std::optional<PlannedFile>(std::move(*file));
  }

  auto hash = parse_hash(entry.hash_format ? *entry.hash_format : index_hash_format, entry.hash);
  if (!hash) co_return fail(std::move(hash.error()));
  auto address = join_pack_url(index_url, entry.file);
  if (!address) co_return fail(std::move(address.error()));
  std::string href = address->href();
  auto bytes =
      co_await net::fetch_bytes(*client, std::move(href), client->options().limits.document);
  if (!bytes) co_return fail(std::move(bytes.error()));
  co_return plan_from_meta(entry, *bytes, *hash);
}

}  // namespace talven::pack
