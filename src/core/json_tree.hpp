#pragma once
// A JSON tree that keeps what nlohmann's own tree forgets: repeated object keys, and whether an
// integer was written with a minus sign. The launcher's record readers need both.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace talven {

struct JsonNode {
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  std::string text;  // a string's value, or a floating point number as written
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in document order, repeats kept
};

// Parses exactly one JSON value surrounded by optional whitespace. A byte-order mark, an empty
// input or anything after the value is an error.
Result<JsonNode> parse_json_tree(std::string_view text);

// The same tree from an already parsed value (whose repeated keys are already gone).
Result<JsonNode> json_tree_from(const nlohmann::json& value);

// How a reader's error text names a value it did not expect: null, boolean `true`,
// integer `1`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const JsonNode& node);

}  // namespace talven
