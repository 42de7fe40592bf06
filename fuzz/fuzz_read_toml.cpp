// Feeds any bytes to read_toml as each of the three documents. Beyond sanitizer reports it stops
// on a failure that is not one of the two message shapes, and on a document whose parsed tree is
// deeper than the bound that was meant to keep toml++'s recursion in check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/records.hpp"
#include "pack/toml_text.hpp"
#include "pack/tomlpp.hpp"
#include "text/utf.hpp"

namespace {

using namespace talven::pack;

template <class R>
void read_as(std::string_view doc, std::string_view label) {
  const auto result = read_toml<R>(doc, label);
  if (result) return;
  const std::string& e = result.error();
  const std::string label_text(label);
  const bool not_text = e == label_text + " ist kein gültiger Text.";
  const bool malformed = e.starts_with(label_text + " ist fehlerhaft: ") && e.ends_with('\n');
  if (!not_text && !malformed) std::abort();
}

std::size_t tree_depth(const toml::node& root) {
  std::vector<std::pair<const toml::node*, std::size_t>> todo{{&root, 0}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* table = node->as_table()) {
      for (auto&& [key, value] : *table) todo.emplace_back(&value, depth + 1);
    } else if (const auto* array = node->as_array()) {
      for (const auto& value : *array) todo.emplace_back(&value, depth + 1);
    }
  }
  return deepest;
}

void check_depth_bound(std::string_view doc) {
  if (!talven::text::is_valid_utf8(doc)) return;
  const detail::TomlScan scan = detail::scan_toml(doc);
  if (scan.too_deep) return;
  try {
    const toml::table tree = toml::parse(doc);
    if (tree_depth(tree) > scan.depth_bound) std::abort();
  } catch (const toml::parse_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  read_as<PackToml>(doc, "pack.toml");
  read_as<IndexToml>(doc, "index.toml");
  read_as<MetaToml>(doc, "mods/example.pw.toml");
  check_depth_bound(doc);
  return 0;
}
