#pragma once
// Turns one line of "index.toml" into the plan for one file of the game folder: where it goes,
// where it is downloaded from, the digest it must have, how the page names it, and whether it is
// an optional mod or a file the player may change.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hash.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "pack/records.hpp"
#include "runtime/runtime.hpp"

namespace talven::pack {

// The optional-mod part of a planned file.
struct PlannedOption {
  std::string id;           // the index entry's `file`: the key of the player's choice
  std::string name;         // the metadata's `name`
  std::string description;  // empty when the metadata gives none
  bool default_ = false;    // `default`: on while the player has not chosen

  friend bool operator==(const PlannedOption&, const PlannedOption&) = default;
};

// One file of the pack plan. Never changed once built.
struct PlannedFile {
  std::string path;  // relative to the game folder, "/"-separated, passed checked_rel_path
  std::string name;  // display name: progress events and the prefix of download errors
  net::Url url;      // absolute download address
  ExpectedHash hash;
  std::optional<PlannedOption> option;
  bool preserve = false;  // an existing copy is kept whatever it contains

  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

// `part` is the metadata's option table when it says `optional` = true, else absent.
std::optional<PlannedOption> planned_option(const std::optional<MetaOption>& part,
                                            const IndexEntry& entry, const MetaToml& meta);

// The download address, or "<name>: Ungültige Download-Adresse (<parser's fault>)."
Result<net::Url> parse_download_url(Result<net::Url> parsed, const MetaToml& meta);

// Resolves a plain entry (one that is no metadata document): no request, no waiting. Its own
// digest is checked for a supported format and its address resolved first, as for every entry.
Result<PlannedFile> plan_plain_entry(const net::Url& index_url, const IndexEntry& entry,
                                     std::string_view index_hash_format);

// Resolves one index entry while holding one permit of `permits`. The value is the planned file,
// or std::nullopt for a metadata document that declares its file server-only. A plain entry
// makes no request; a metadata entry fetches its document once.
runtime::Task<Result<std::optional<PlannedFile>>> fetch_entry_meta(
    net::Url index_url, IndexEntry entry, std::string index_hash_format,
    std::shared_ptr<runtime::AsyncSemaphore> permits, std::shared_ptr<net::HttpClient> client);

}  // namespace talven::pack
