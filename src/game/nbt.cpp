/*
 * Reads and writes uncompressed big-endian NBT trees, and adds an entry to a server list file
 * without building a tree. Cursor holds the input view, the position and the checks shared by both
 * readers. Reader builds a Compound tree recursively and Writer serialises one back.
 * ServerListScan walks the same structure but only records the offsets of the root's "servers"
 * list and whether an item's "ip" matches. add_server splices a new compound into the original
 * bytes at those offsets and copies everything else unchanged except the root's name. All three
 * count depth from 1 at the root and refuse depths above max_depth.
 */
#include "game/nbt.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace talven::nbt {
namespace {

// The highest type byte that read_type accepts; any byte above it fails as an unknown tag type.
constexpr std::uint8_t last_type = static_cast<std::uint8_t>(TagType::long_array);

// Used only to build error messages; the final return covers a value outside the listed
// enumerators.
const char* type_name(TagType type) {
  switch (type) {
    case TagType::end:
      return "end";
    case TagType::byte:
      return "byte";
    case TagType::short_:
      return "short";
    case TagType::int_:
      return "int";
    case TagType::long_:
      return "long";
    case TagType::float_:
      return "float";
    case TagType::double_:
      return "double";
    case TagType::byte_array:
      return "byte array";
    case TagType::string:
      return "string";
    case TagType::list:
      return "list";
    case TagType::compound:
      return "compound";
    case TagType::int_array:
      return "int array";
    case TagType::long_array:
      return "long array";
  }
  return "unknown";
}

// The fewest bytes one payload of a type takes; a list's length is checked against this before
// anything is allocated for it.
std::size_t min_payload_size(TagType type) {
  // The sizes are the fixed parts of each payload: 4 for an array's length, 2 for a string's
  // length, 5 for a list's element type and length, and 1 for a compound's end tag. For example, a
  // list header claiming 1000 ints with 100 bytes left fails, because 100 / 4 = 25 is less than
  // 1000. The end type returns 0, which turns the bound off.
  switch (type) {
    case TagType::end:
      return 0;
    case TagType::byte:
      return 1;
    case TagType::short_:
      return 2;
    case TagType::int_:
      return 4;
    case TagType::long_:
      return 8;
    case TagType::float_:
      return 4;
    case TagType::double_:
      return 8;
    case TagType::byte_array:
      return 4;
    case TagType::string:
      return 2;
    case TagType::list:
      return 5;
    case TagType::compound:
      return 1;
    case TagType::int_array:
      return 4;
    case TagType::long_array:
      return 4;
  }
  return 1;
}

// Reading position and the checks that every reader of the format shares, so that a fault gets
// the same message whichever reader meets it.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

 protected:
  // The current position as text, for error messages.
  std::string at() const { return std::to_string(pos_); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  // Reports the size of the input, not the position where reading stopped.
  std::string truncated() const {
    return "unexpected end of input at byte " + std::to_string(bytes_.size());
  }

  template <class U>
  Result<U> read_unsigned() {
    // On failure the position is left unchanged. Bytes are read big-endian: 01 02 as a uint16
    // gives 0x0102 = 258.
    if (remaining() < sizeof(U)) return fail(truncated());
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      value = static_cast<U>((value << 8) | static_cast<unsigned char>(bytes_[pos_ + i]));
    }
    pos_ += sizeof(U);
    return value;
  }

  Result<TagType> read_type() {
    // The start is kept so that the message points at the type byte itself, not past it.
    const std::size_t start = pos_;
    auto id = read_unsigned<std::uint8_t>();
    if (!id) return fail(id.error());
    if (*id > last_type) {
      return fail("unknown tag type " + std::to_string(*id) + " at byte " + std::to_string(start));
    }
    return static_cast<TagType>(*id);
  }

  // A length prefix that must not be negative and must fit in what is left of the input.
  Result<std::size_t> read_length(std::size_t item_size) {
    const std::size_t start = pos_;
    auto raw = read_unsigned<std::uint32_t>();
    if (!raw) return fail(raw.error());
    // The length is signed in the format, so raw 0xFFFFFFFF becomes -1 and is refused.
    const auto length = std::bit_cast<std::int32_t>(*raw);
    if (length < 0) {
      return fail("negative length " + std::to_string(length) + " at byte " +
                  std::to_string(start));
    }
    const auto n = static_cast<std::size_t>(length);
    // Dividing the remaining bytes avoids the overflow that n * item_size could cause. For
    // example, n = 10 with item_size 4 and 39 bytes left fails, since 39 / 4 = 9. With item_size 0
    // any length passes.
    if (item_size != 0 && n > remaining() / item_size) return fail(truncated());
    return n;
  }

  // The 16-bit length is unsigned, so a string is at most 65535 bytes. The result is a view into
  // the input and is not decoded.
  Result<std::string_view> read_text() {
    auto length = read_unsigned<std::uint16_t>();
    if (!length) return fail(length.error());
    if (*length > remaining()) return fail(truncated());
    const std::string_view text = bytes_.substr(pos_, *length);
    pos_ += *length;
    return text;
  }

  // Callers pass a depth already raised for the container they are entering. The root compound is
  // 1, so max_depth itself is allowed and max_depth + 1 is refused.
  Status check_depth(int depth) const {
    if (depth > max_depth) {
      return fail("nesting deeper than " + std::to_string(max_depth) + " levels at byte " + at());
    }
    return {};
  }

  // The list's element type and length, for the tree reader and the scan alike.
  Result<std::pair<TagType, std::size_t>> list_head(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(deep.error());
    auto type = read_type();
    if (!type) return fail(type.error());
    const std::size_t length_at = pos_;
    auto n = read_length(min_payload_size(*type));
    if (!n) return fail(n.error());
    // An empty list of end tags is accepted; only a non-zero count with that type is refused.
    if (*type == TagType::end && *n != 0) {
      return fail("a list of end tags with " + std::to_string(*n) + " items at byte " +
                  std::to_string(length_at));
    }
    return std::pair{*type, *n};
  }

  Status check_root_type() {
    auto type = read_type();
    if (!type) return fail(type.error());
    if (*type != TagType::compound) {
      return fail(std::string("the root tag is of type ") + type_name(*type) +
                  ", expected a compound");
    }
    return {};
  }

  // Any byte left after the root compound's end tag is an error.
  Status check_finished() const {
    if (pos_ != bytes_.size())
      return fail("unexpected data after the root compound at byte " + at());
    return {};
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class Reader : Cursor {
 public:
  using Cursor::Cursor;

  // The root's name is read and discarded, because the returned Compound carries no name.
  // write_root therefore writes it back empty.
  Result<Compound> root() {
    if (auto s = check_root_type(); !s) return fail(s.error());
    if (auto name = read_text(); !name) return fail(name.error());
    auto compound = read_compound(1);
    if (!compound) return fail(compound.error());
    if (auto s = check_finished(); !s) return fail(s.error());
    return compound;
  }

 private:
  Result<std::string> read_string() {
    auto text = read_text();
    if (!text) return fail(text.error());
    return std::string(*text);
  }

  template <class Array, class U>
  Result<Array> read_array() {
    // read_length has already bounded n by the bytes left, so the reserve cannot be driven by a
    // forged length alone.
    auto n = read_length(sizeof(U));
    if (!n) return fail(n.error());
    Array array;
    array.values.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto v = read_unsigned<U>();
      if (!v) return fail(v.error());
      // The unsigned big-endian value is reinterpreted bit for bit as the array's element type;
      // bit_cast requires the two to have the same size.
      array.values.push_back(std::bit_cast<typename decltype(array.values)::value_type>(*v));
    }
    return array;
  }

  // Numbers are read as unsigned big-endian integers and reinterpreted bit for bit, so floats and
  // doubles keep their exact IEEE bits. Only lists and compounds raise the depth.
  Result<Tag> read_payload(TagType type, int depth) {
    switch (type) {
      case TagType::byte:
        return signed_value<std::uint8_t, std::int8_t>();
      case TagType::short_:
        return signed_value<std::uint16_t, std::int16_t>();
      case TagType::int_:
        return signed_value<std::uint32_t, std::int32_t>();
      case TagType::long_:
        return signed_value<std::uint64_t, std::int64_t>();
      case TagType::float_:
        return signed_value<std::uint32_t, float>();
      case TagType::double_:
        return signed_value<std::uint64_t, double>();
      case TagType::byte_array:
        return wrap(read_array<ByteArray, std::uint8_t>());
      case TagType::string:
        return wrap(read_string());
      case TagType::list:
        return wrap(read_list(depth + 1));
      case TagType::compound:
        return wrap(read_compound(depth + 1));
      case TagType::int_array:
        return wrap(read_array<IntArray, std::uint32_t>());
      case TagType::long_array:
        return wrap(read_array<LongArray, std::uint64_t>());
      case TagType::end:
        break;
    }
    return fail("an end tag is not a value (byte " + at() + ")");
  }

  template <class T>
  static Result<Tag> wrap(Result<T> value) {
    if (!value) return fail(value.error());
    return Tag(std::move(*value));
  }

  template <class U, class T>
  Result<Tag> signed_value() {
    auto raw = read_unsigned<U>();
    if (!raw) return fail(raw.error());
    return Tag(std::bit_cast<T>(*raw));
  }

  Result<List> read_list(int depth) {
    auto head = list_head(depth);
    if (!head) return fail(head.error());
    const auto [type, n] = *head;
    List list;
    list.element_type = type;
    // The reserve is bounded: list_head limited n to the bytes left divided by the element type's
    // smallest payload.
    list.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto item = read_payload(type, depth);
      if (!item) return fail(item.error());
      list.items.push_back(std::move(*item));
    }
    return list;
  }

  Result<Compound> read_compound(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(deep.error());
    Compound compound;
    for (;;) {
      auto type = read_type();
      if (!type) return fail(type.error());
      if (*type == TagType::end) return compound;
      auto name = read_string();
      if (!name) return fail(name.error());
      auto value = read_payload(*type, depth);
      if (!value) return fail(value.error());
      // insert_or_assign makes a later member with a repeated name replace the earlier one.
      compound.insert_or_assign(std::move(*name), std::move(*value));
    }
  }
};

// Reads a server list file in place: the whole file is checked as read_root checks it, but no tree
// is built, so time and memory stay in proportion to the file.
class ServerListScan : Cursor {
 public:
  ServerListScan(std::string_view bytes, std::string_view ip) : Cursor(bytes), ip_(ip) {}

  // Where the root's last member "servers" stands (a repeated name counts once, the last time).
  struct Servers {
    bool present = false;
    TagType type = TagType::end;
    std::size_t element_type_at = 0;  // a list's element type byte
    TagType element_type = TagType::end;
    std::size_t count = 0;
    std::size_t items_at = 0;   // its first item
    std::size_t items_end = 0;  // just after its last item
    bool has_ip = false;        // a compound item whose "ip" is the string searched for
  };

  std::size_t root_body = 0;  // the first byte after the root's name
  std::size_t root_end = 0;   // the root's end tag
  Servers servers;

  // Runs the same checks as Reader::root, in the same order, so both fail on the same input with
  // the same message. Along the way it records root_body, root_end and the last "servers" member.
  Status run() {
    if (auto s = check_root_type(); !s) return s;
    if (auto name = read_text(); !name) return fail(name.error());
    root_body = pos_;
    for (;;) {
      const std::size_t type_at = pos_;
      auto type = read_type();
      if (!type) return fail(type.error());
      if (*type == TagType::end) {
        root_end = type_at;
        break;
      }
      auto name = read_text();
      if (!name) return fail(name.error());
      if (*name == "servers") {
        // Each "servers" member resets the record, has_ip included, so only the last one counts. A
        // non-list value stays recorded as present with its type and is then skipped.
        servers = Servers{true, *type};
        if (*type == TagType::list) {
          // Depth 2 is the list inside the root (1), matching what read_payload would pass.
          if (auto s = scan_servers(2); !s) return s;
          continue;
        }
      }
      // The payload is skipped at depth 1, so skip_payload's depth + 1 gives the same depths as
      // Reader.
      if (auto s = skip_payload(*type, 1); !s) return s;
    }
    return check_finished();
  }

 private:
  // Fails without moving the position when fewer than n bytes remain.
  Status skip(std::size_t n) {
    if (remaining() < n) return fail(truncated());
    pos_ += n;
    return {};
  }

  Status skip_payload(TagType type, int depth) {
    switch (type) {
      case TagType::byte:
        return skip(1);
      case TagType::short_:
        return skip(2);
      case TagType::int_:
      case TagType::float_:
        return skip(4);
      case TagType::long_:
      case TagType::double_:
        return skip(8);
      case TagType::byte_array:
        return skip_array(1);
      case TagType::int_array:
        return skip_array(4);
      case TagType::long_array:
        return skip_array(8);
      case TagType::string: {
        auto text = read_text();
        if (!text) return fail(text.error());
        return {};
      }
      case TagType::list:
        return skip_list(depth + 1);
      case TagType::compound:
        return skip_compound(depth + 1);
      case TagType::end:
        break;
    }
    return fail("an end tag is not a value (byte " + at() + ")");
  }

  Status skip_array(std::size_t item_size) {
    auto n = read_length(item_size);
    if (!n) return fail(n.error());
    // This cannot overflow or run past the end, because read_length checked n against the bytes
    // left divided by item_size.
    pos_ += *n * item_size;  // read_length made sure that it is there
    return {};
  }

  Status skip_list(int depth) {
    auto head = list_head(depth);
    if (!head) return fail(head.error());
    for (std::size_t i = 0; i < head->second; ++i) {
      if (auto s = skip_payload(head->first, depth); !s) return s;
    }
    return {};
  }

  Status skip_compound(int depth) {
    if (auto deep = check_depth(depth); !deep) return deep;
    for (;;) {
      auto type = read_type();
      if (!type) return fail(type.error());
      if (*type == TagType::end) return {};
      if (auto name = read_text(); !name) return fail(name.error());
      if (auto s = skip_payload(*type, depth); !s) return s;
    }
  }

  Status scan_servers(int depth) {
    // The offset is taken before list_head reads the element type byte; add_server rewrites that
    // byte and the length after it.
    servers.element_type_at = pos_;
    auto head = list_head(depth);
    if (!head) return fail(head.error());
    servers.element_type = head->first;
    servers.count = head->second;
    servers.items_at = pos_;
    for (std::size_t i = 0; i < servers.count; ++i) {
      // Only compound items are searched for "ip"; items of any other type are skipped, and has_ip
      // stays false for them.
      if (servers.element_type == TagType::compound) {
        // depth + 1 matches the depth read_payload would give a compound inside this list.
        auto matches = scan_server(depth + 1);
        if (!matches) return fail(matches.error());
        servers.has_ip = servers.has_ip || *matches;
      } else if (auto s = skip_payload(servers.element_type, depth); !s) {
        return s;
      }
    }
    servers.items_end = pos_;
    return {};
  }

  // Whether the server's "ip" (its last one, should it repeat) is the string searched for.
  Result<bool> scan_server(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(deep.error());
    bool matches = false;
    for (;;) {
      auto type = read_type();
      if (!type) return fail(type.error());
      if (*type == TagType::end) return matches;
      auto name = read_text();
      if (!name) return fail(name.error());
      if (*name == "ip") {
        // The match is cleared first, so a later "ip" that is not a string, or a different string,
        // overrides an earlier match.
        matches = false;
        if (*type == TagType::string) {
          auto text = read_text();
          if (!text) return fail(text.error());
          // Compared byte for byte with the undecoded stored text.
          matches = *text == ip_;
          continue;
        }
      }
      if (auto s = skip_payload(*type, depth); !s) return fail(s.error());
    }
  }

  std::string_view ip_;
};

// Writes the low 16 bits big-endian; callers must ensure the value fits.
void put_u16(std::string& out, std::size_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Writes the low 32 bits big-endian, most significant byte first.
void put_u32(std::string& out, std::size_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

Status put_string_member(std::string& out, std::string_view name, std::string_view value) {
  // Both lengths are checked before anything is appended, so out is left untouched on failure.
  for (std::string_view text : {name, value}) {
    if (text.size() > std::numeric_limits<std::uint16_t>::max()) {
      return fail("a string of " + std::to_string(text.size()) + " bytes is longer than 65535");
    }
  }
  out += static_cast<char>(TagType::string);
  put_u16(out, name.size());
  out.append(name);
  put_u16(out, value.size());
  out.append(value);
  return {};
}

class Writer {
 public:
  // The root compound is always written with an empty name, at depth 1.
  Result<std::string> root(const Compound& root) {
    out_.push_back(static_cast<char>(TagType::compound));
    if (auto s = write_string(""); !s) return fail(s.error());
    if (auto s = write_compound(root, 1); !s) return fail(s.error());
    return std::move(out_);
  }

 private:
  template <class U>
  void put(U value) {
    // Writes the most significant byte first: a uint16 of 0x0102 becomes 01 02.
    for (std::size_t i = sizeof(U); i-- > 0;)
      out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }

  Status put_length(std::size_t n, const char* what) {
    // Lengths in the format are signed 32-bit, so anything above INT32_MAX is refused.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(std::string("a ") + what + " of " + std::to_string(n) + " items is too long");
    }
    put(static_cast<std::uint32_t>(n));
    return {};
  }

  Status write_string(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint16_t>::max()) {
      return fail("a string of " + std::to_string(text.size()) + " bytes is longer than 65535");
    }
    put(static_cast<std::uint16_t>(text.size()));
    out_.append(text);
    return {};
  }

  template <class U, class Array>
  Status write_array(const Array& array, const char* what) {
    if (auto s = put_length(array.values.size(), what); !s) return s;
    for (auto v : array.values) put(std::bit_cast<U>(v));
    return {};
  }

  static Status check_depth(int depth) {
    if (depth > max_depth)
      return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    return {};
  }

  Status write_payload(const Tag& tag, int depth) {
    // Scalar branches append their bytes and fall through to the final return; only arrays,
    // strings and containers can fail.
    return std::visit(
        [&](const auto& v) -> Status {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int8_t>) {
            put(std::bit_cast<std::uint8_t>(v));
          } else if constexpr (std::is_same_v<T, std::int16_t>) {
            put(std::bit_cast<std::uint16_t>(v));
          } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, float>) {
            put(std::bit_cast<std::uint32_t>(v));
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
            put(std::bit_cast<std::uint64_t>(v));
          } else if constexpr (std::is_same_v<T, ByteArray>) {
            return write_array<std::uint8_t>(v, "byte array");
          } else if constexpr (std::is_same_v<T, IntArray>) {
            return write_array<std::uint32_t>(v, "int array");
          } else if constexpr (std::is_same_v<T, LongArray>) {
            return write_array<std::uint64_t>(v, "long array");
          } else if constexpr (std::is_same_v<T, std::string>) {
            return write_string(v);
          } else if constexpr (std::is_same_v<T, List>) {
            return write_list(v, depth + 1);
          } else {
            // Reached by the remaining alternative of the tag's value, which is written as a
            // compound.
            return write_compound(v, depth + 1);
          }
          return {};
        },
        tag.value);
  }

  Status write_list(const List& list, int depth) {
    if (auto s = check_depth(depth); !s) return s;
    // All items are checked before any byte of this list is written. A mismatch still leaves
    // earlier output in out_, but root then returns the error instead of the text.
    for (const auto& item : list.items) {
      if (item.type() != list.element_type) {
        return fail(std::string("a list of ") + type_name(list.element_type) + " tags holds a " +
                    type_name(item.type()) + " tag");
      }
    }
    // An empty list keeps its declared element type.
    out_.push_back(static_cast<char>(list.element_type));
    if (auto s = put_length(list.items.size(), "list"); !s) return s;
    for (const auto& item : list.items) {
      if (auto s = write_payload(item, depth); !s) return s;
    }
    return {};
  }

  Status write_compound(const Compound& compound, int depth) {
    if (auto s = check_depth(depth); !s) return s;
    for (const auto& [name, value] : compound) {
      // Each member is written as its type byte, its name and then its payload, which is the
      // layout read_compound expects.
      out_.push_back(static_cast<char>(value.type()));
      if (auto s = write_string(name); !s) return s;
      if (auto s = write_payload(value, depth); !s) return s;
    }
    out_.push_back(static_cast<char>(TagType::end));
    return {};
  }

  std::string out_;
};

}  // namespace

bool List::operator==(const List& other) const {
  return element_type == other.element_type && items == other.items;
}

bool Tag::operator==(const Tag& other) const {
  return value == other.value;
}

// 1F 8B is the gzip magic number; compressed input is refused here rather than failing later as a
// bad tag.
Result<Compound> read_root(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    return fail("expected uncompressed NBT, but the input is gzip-compressed");
  }
  return Reader(bytes).root();
}

Result<std::string> write_root(const Compound& root) {
  return Writer().root(root);
}

Result<ServerListEdit> add_server(std::string_view bytes, std::string_view name,
                                  std::string_view ip) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    return fail("expected uncompressed NBT, but the input is gzip-compressed");
  }
  ServerListScan scan(bytes, ip);
  // The scan validates the whole file first, so no output is produced for input read_root would
  // refuse.
  if (auto s = scan.run(); !s) return fail(s.error());
  const auto& servers = scan.servers;
  // A "servers" member of another type is left alone, and no bytes are returned.
  if (servers.present && servers.type != TagType::list)
    return ServerListEdit{ServerListEdit::Outcome::not_a_list, {}};
  if (servers.present && servers.has_ip)
    return ServerListEdit{ServerListEdit::Outcome::present, {}};

  // The new server's compound body: "name" and "ip" strings and its end tag. Its type byte comes
  // from the list's element type.
  std::string entry;
  if (auto s = put_string_member(entry, "name", name); !s) return fail(s.error());
  if (auto s = put_string_member(entry, "ip", ip); !s) return fail(s.error());
  entry += static_cast<char>(TagType::end);

  // The root keeps its members and their order; its name becomes the empty one.
  std::string out;
  out.reserve(bytes.size() + entry.size() + 16);
  out += static_cast<char>(TagType::compound);
  // The root's name is replaced by an empty one: a zero length and no bytes.
  put_u16(out, 0);
  if (!servers.present) {
    // Copies every root member, then appends a one-item "servers" list and the root's end tag.
    // root_end excludes the old end tag.
    out.append(bytes.substr(scan.root_body, scan.root_end - scan.root_body));
    out += static_cast<char>(TagType::list);
    // 7 is the length of "servers".
    put_u16(out, 7);
    out += "servers";
    out += static_cast<char>(TagType::compound);
    put_u32(out, 1);
    out += entry;
    out += static_cast<char>(TagType::end);
    return ServerListEdit{ServerListEdit::Outcome::added, std::move(out)};
  }

  // An empty list takes the type of its first item, as in the game.
  if (servers.count > 0 && servers.element_type != TagType::compound) {
    return fail(std::string("a list of ") + type_name(servers.element_type) +
                " tags holds a compound tag");
  }
  // The new count must still fit the signed 32-bit list length.
  if (servers.count + 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("a list of " + std::to_string(servers.count + 1) + " items is too long");
  }
  // Copies up to the list's element type byte, keeping the list's type byte and name and any
  // earlier repeated "servers" member.
  out.append(bytes.substr(scan.root_body, servers.element_type_at - scan.root_body));
  out += static_cast<char>(TagType::compound);
  // The old 4-byte length is dropped, because items_at lies just after it. For example, a list of
  // 2 becomes compound, 00 00 00 03, the old items, then the entry.
  put_u32(out, servers.count + 1);
  out.append(bytes.substr(servers.items_at, servers.items_end - servers.items_at));
  out += entry;
  // The rest of the input holds the remaining root members and the root's end tag.
  out.append(bytes.substr(servers.items_end));
  return ServerListEdit{ServerListEdit::Outcome::added, std::move(out)};
}

}  // namespace talven::nbt
