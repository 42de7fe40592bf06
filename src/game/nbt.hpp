#pragma once
// Minecraft's Named Binary Tag format: all tag types, big-endian, uncompressed. Used for the
// game's server list. Strings are kept as the file's bytes (Java's modified UTF-8), so a file
// read and written again keeps every string exactly.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace talven::nbt {

enum class TagType : std::uint8_t {
  end = 0,
  byte = 1,
  short_ = 2,
  int_ = 3,
  long_ = 4,
  float_ = 5,
  double_ = 6,
  byte_array = 7,
  string = 8,
  list = 9,
  compound = 10,
  int_array = 11,
  long_array = 12,
};

// Nesting of lists and compounds beyond this is refused, so a hostile file cannot exhaust the
// stack of the recursive reader and writer.
inline constexpr int max_depth = 512;

struct Tag;

// Members by name; a name that occurs twice in a file keeps its later value, as in the game.
using Compound = std::map<std::string, Tag, std::less<>>;

struct List {
  TagType element_type = TagType::end;  // kept for empty lists too
  std::vector<Tag> items;
  bool operator==(const List&) const;
};

struct ByteArray {
  std::vector<std::int8_t> values;
  bool operator==(const ByteArray&) const = default;
};
struct IntArray {
  std::vector<std::int32_t> values;
  bool operator==(const IntArray&) const = default;
};
struct LongArray {
  std::vector<std::int64_t> values;
  bool operator==(const LongArray&) const = default;
};

struct Tag {
  // Alternatives in the order of the type ids, starting at byte (1).
  using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                             ByteArray, std::string, List, Compound, IntArray, LongArray>;
  Value value;

  Tag() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Tag>) Tag(T v)
      : value(std::move(v)) {}  // NOLINT: a tag is its value

  TagType type() const { return static_cast<TagType>(value.index() + 1); }
  bool operator==(const Tag&) const;
};

// Reads a whole file: one named root tag that must be a compound, nothing after it. The root's
// name is ignored. A gzip stream is refused with its own message.
Result<Compound> read_root(std::string_view bytes);

// The root compound under the empty name. Fails on what the format cannot hold: a string longer
// than 65535 bytes, a list whose items are not all of its element type, nesting too deep.
Result<std::string> write_root(const Compound& root);

// The result of add_server: whether the list had the server, took it, or is not a list at all.
struct ServerListEdit {
  enum class Outcome { present, added, not_a_list };
  Outcome outcome = Outcome::present;
  std::string bytes;  // the whole new file, when added
};

// Makes sure that the root's list "servers" of a server list file holds a compound whose "ip" is
// the string `ip`; when none does, a compound {"name": name, "ip": ip} is appended (a missing list
// is created). The file is read in place and checked whole as read_root checks it; the new file
// keeps every byte of the old one but for the root's name (now empty) and the list's head. Fails
// with read_root's messages, or with write_root's for what the format cannot hold.
Result<ServerListEdit> add_server(std::string_view bytes, std::string_view name,
                                  std::string_view ip);

}  // namespace talven::nbt
