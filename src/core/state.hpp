#pragma once
// The launcher's state records: settings.json, installed.json and the replies built from them.
// Reading a state file never fails (any problem gives the whole default record); writing goes
// through write_atomic, so a reader sees the old file or the new one, never half of one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_tree.hpp"
#include "core/result.hpp"

namespace talven {

struct Settings {
  std::uint32_t ram_gb = 4;
  std::map<std::string, bool> optional;  // ordered by the ids' bytes

  // Reads the save_settings argument; the error is the reader's text naming "struct Settings".
  static Result<Settings> from_json_value(const nlohmann::json& object);
  static Result<Settings> from_json_seq(const nlohmann::json& array);
  static Result<Settings> from_json(const JsonNode& node);

  std::string to_json() const;         // compact, for replies
  std::string to_json_pretty() const;  // the file form

  bool operator==(const Settings&) const = default;
};

struct PackMeta {
  std::string name;
  std::string version;
  std::string minecraft;
  std::string neoforge;

  static Result<PackMeta> from_json(const JsonNode& node);
  static Result<std::optional<PackMeta>> from_json_optional(const JsonNode& node);
  nlohmann::ordered_json to_json() const;

  bool operator==(const PackMeta&) const = default;
};

struct Installed {
  std::optional<PackMeta> pack;
  std::set<std::string> files;  // pack-relative paths, ordered by their bytes

  static Result<Installed> from_json(const JsonNode& node);
  std::string to_json_pretty() const;

  bool operator==(const Installed&) const = default;
};

struct OptionalMod {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = false;

  nlohmann::ordered_json to_json() const;
  bool operator==(const OptionalMod&) const = default;
};

struct PrepareResult {
  PackMeta pack;
  std::vector<OptionalMod> options;
  bool offline = false;

  std::string to_json() &&;  // compact, for the reply
};

// Reads a state file; a missing, unreadable or malformed file gives the default record.
template <class Record>
Record read_json(const std::filesystem::path& path);

template <>
Settings read_json<Settings>(const std::filesystem::path& path);
template <>
Installed read_json<Installed>(const std::filesystem::path& path);

// Writes the record's file form atomically; fails with "<path> konnte nicht gespeichert werden: <cause>".
Status write_json(const std::filesystem::path& path, const Settings& record);
Status write_json(const std::filesystem::path& path, const Installed& record);

}  // namespace talven
