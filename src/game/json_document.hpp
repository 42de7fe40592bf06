#pragma once
// A JSON document that belongs to another program and is read, changed in a few places and written
// back whole. Every number, string and member name that is not changed comes out exactly as it was
// written: no number is rounded or loses its range, and escapes, lone surrogate escapes included,
// stay as they were. Objects come out with their members in ascending name order.
//
// The document keeps the text it was read from and refers to it: values take a few bytes each, and
// reading takes time in proportion to the text (plus sorting the members of unsorted objects).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talven::game {

class JsonDocument {
 public:
  using Id = std::uint32_t;  // one value of the document
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  // Arrays and objects nested deeper than this are refused, so that no file can exhaust the stack
  // of the recursive reader and writer.
  static constexpr int max_depth = 512;

  // Reads exactly one JSON value (RFC 8259, UTF-8) surrounded by optional whitespace; a leading
  // byte-order mark is skipped. Of repeated member names the last one counts. Fails with
  // "<what> at line <l>, column <c>" (columns count bytes, both from 1).
  static Result<JsonDocument> parse(std::string text);

  Id root() const { return root_; }
  Kind kind(Id value) const { return static_cast<Kind>(nodes_[value].kind); }
  // The number of items of an array or of members of an object.
  std::size_t size(Id container) const { return nodes_[container].count; }

  // The value of an object's member; `name` is plain UTF-8, matched against the decoded names.
  std::optional<Id> member(Id object, std::string_view name) const;
  // The member names and values of an object in name order, and the items of an array.
  std::vector<std::pair<std::string, Id>> members(Id object) const;
  std::vector<Id> items(Id array) const;

  // A scalar exactly as written ("1e400", "\"\\ud800\"", "true"); a string includes its quotes.
  std::string_view text(Id scalar) const;
  // A string's value, with lone surrogates in the generalised UTF-8 form (three bytes each).
  std::string string_value(Id string) const;

  // Sets the object's member `name` to the text `value` or to a new empty object, replacing the
  // value of a member that exists; returns the new value. Bytes of `value` that are not UTF-8
  // become U+FFFD.
  Id set_string(Id object, std::string_view name, std::string_view value);
  Id set_object(Id object, std::string_view name);

  // The whole document with a two-space indent, ": " between name and value, no line break at
  // the end; empty arrays and objects as "[]" and "{}".
  std::string dump() const;

  // The bytes this document holds, its text included.
  std::size_t memory_used() const;

 private:
  // A scalar refers to its text: `first` and `count` are the offset and length in `text_`, or in
  // `added_` when `added` is set. An array or object lists its children in `children_` from
  // `first`: `count` items, or `count` pairs of name and value in ascending name order.
  struct Node {
    std::uint32_t first = 0;
    std::uint32_t count : 28 = 0;
    std::uint32_t kind : 3 = 0;
    std::uint32_t added : 1 = 0;
  };
  static_assert(sizeof(Node) == 8);

  class Parser;
  friend class Parser;

  Id add_node(Kind kind, std::uint32_t first, std::uint32_t count, bool added);
  Id add_text(Kind kind, std::string_view text);
  Id set_member(Id object, std::string_view name, Id value);
  std::string_view name_of(Id key, std::string& scratch) const;
  void dump_value(Id value, int depth, std::string& out) const;

  std::string text_;   // the document as read
  std::string added_;  // the text of values set since
  std::vector<Node> nodes_;
  std::vector<Id> children_;
  Id root_ = 0;
};

}  // namespace talven::game
