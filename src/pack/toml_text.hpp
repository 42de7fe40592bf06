#pragma once
// Text-level work around the TOML parser, private to the pack layer: a scan that runs before
// toml++ sees a document, and the framing of error descriptions with line, column and excerpt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talven::pack::detail {

// A place in a document: line and column from 1, the column counted in code points (as toml++
// counts them). A byte-order mark at the start is not counted.
struct TextPos {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

struct TextFault {
  std::size_t offset = 0;  // byte offset in the document
  std::string message;
};

// toml++ builds, and later destroys, its tree recursively and limits only the nesting of arrays
// and inline tables; dotted keys and table headers nest without limit, and a few hundred
// thousand levels overflow the stack. Deeper documents are refused before parsing. The depth is
// that of the tree, each level counted once however it is written: a name of a key or header,
// an array's elements, and the element of an array of tables ("[[a]]" is two levels).
inline constexpr std::size_t max_toml_depth = 128;

// A table header where the scan found one: "[a.b]" or "[[a.b]]" at the start of a statement.
struct TomlHeader {
  std::size_t offset = 0;     // of its first '['
  std::size_t names = 0;      // "a.b" is two
  bool array = false;         // "[[...]]"
};

struct TomlScan {
  // The depth of the tree toml++ builds from the document (the root is 0) as far as the scan
  // went; never less than the real depth, and more only after "[[...]]" headers whose array a
  // later header no longer reaches.
  std::size_t depth_bound = 0;
  // Set when depth_bound exceeded max_toml_depth; the scan stopped there.
  std::optional<TextFault> too_deep;
  // The first construct that toml++ accepts but TOML 1.1.0 does not: '+' or a non-ASCII
  // character in a bare key, a hexadecimal floating-point value.
  std::optional<TextFault> not_toml;
  // Every table header in document order, as far as the scan went. In a valid document these
  // are exactly the headers toml++ reads; in an invalid one some text between them fails.
  std::vector<TomlHeader> headers;
};

// One pass over a UTF-8 document.
TomlScan scan_toml(std::string_view doc);

// The place of a byte offset in the document.
TextPos position_of(std::string_view doc, std::size_t offset);

// "TOML error at line L, column C", the line's excerpt with a caret under the column, then the
// message and a line break.
std::string frame_toml_error(std::string_view doc, TextPos at, std::string_view message);

// read_toml with the whole document handed to toml++ at once, as read_toml does itself for
// any document it cannot read header by header: the reference that its own way is held to.
template <class Record>
Result<Record> read_toml_at_once(std::string_view bytes, std::string_view label);

}  // namespace talven::pack::detail
