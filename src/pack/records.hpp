#pragma once
// The records of the pack description documents ("pack.toml", "index.toml" and the metadata
// documents) and `read_toml`, which turns fetched bytes into one of them or into the message the
// player sees. Nothing here checks the content of a field: paths, hash formats, digests and
// addresses are checked where they are used.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talven::pack {

// The `index` table of "pack.toml": where "index.toml" lies and the digest it must have.
struct IndexRef {
  std::string file;         // `file`, relative to the address of "pack.toml"
  std::string hash_format;  // `hash-format`
  std::string hash;         // `hash`
  friend bool operator==(const IndexRef&, const IndexRef&) = default;
};

// The whole of "pack.toml".
struct PackToml {
  std::string name;
  std::optional<std::string> version;
  IndexRef index;
  std::map<std::string, std::string> versions;  // "minecraft", "neoforge", others unused
  friend bool operator==(const PackToml&, const PackToml&) = default;
};

// One element of `files` in "index.toml".
struct IndexEntry {
  std::string file;                         // pack-relative path on the pack host
  std::string hash;                         // digest of the file as it lies on the pack host
  std::optional<std::string> hash_format;   // `hash-format`; the index's applies when absent
  std::optional<std::string> alias;         // plain entries: path in the game folder
  bool metafile = false;                    // the file is a metadata document
  bool preserve = false;                    // an existing copy is kept whatever its content
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The whole of "index.toml".
struct IndexToml {
  std::string hash_format;         // `hash-format`
  std::vector<IndexEntry> files;   // in the order written; empty when the key is absent
  friend bool operator==(const IndexToml&, const IndexToml&) = default;
};

// The `download` table of a metadata document.
struct MetaDownload {
  std::optional<std::string> url;
  std::string hash_format;  // `hash-format`
  std::string hash;
  std::optional<std::string> mode;
  friend bool operator==(const MetaDownload&, const MetaDownload&) = default;
};

// The `option` table of a metadata document.
struct MetaOption {
  bool optional = false;
  bool default_ = false;  // `default`
  std::string description;
  friend bool operator==(const MetaOption&, const MetaOption&) = default;
};

// The whole of a metadata document.
struct MetaToml {
  std::string name;
  std::string filename;
  std::optional<std::string> side;
  MetaDownload download;
  std::optional<MetaOption> option;
  friend bool operator==(const MetaToml&, const MetaToml&) = default;
};

// Reads `bytes` (a body exactly as fetched) as a TOML 1.1 document into `Record` (PackToml,
// IndexToml or MetaToml). Fails with "{label} ist kein gültiger Text." when the bytes are not
// UTF-8, else with "{label} ist fehlerhaft: {description}" for a syntax or record error; the
// description gives line, column and an excerpt of the line before the cause and ends with a
// line break. `label` serves only in messages.
template <class Record>
Result<Record> read_toml(std::string_view bytes, std::string_view label);

extern template Result<PackToml> read_toml<PackToml>(std::string_view, std::string_view);
extern template Result<IndexToml> read_toml<IndexToml>(std::string_view, std::string_view);
extern template Result<MetaToml> read_toml<MetaToml>(std::string_view, std::string_view);

}  // namespace talven::pack
