#include "game/nbt.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace talven::nbt {
namespace {

constexpr std::uint8_t last_type = static_cast<std::uint8_t>(TagType::long_array);

const char* type_name(TagType type) {
  switch (type) {
    case TagType::end: return "end";
    case TagType::byte: return "byte";
    case TagType::short_: return "short";
    case TagType::int_: return "int";
    case TagType::long_: return "long";
    case TagType::float_: return "float";
    case TagType::double_: return "double";
    case TagType::byte_array: return "byte array";
    case TagType::string: return "string";
    case TagType::list: return "list";
    case TagType::compound: return "compound";
    case TagType::int_array: return "int array";
    case TagType::long_array: return "long array";
  }
  return "unknown";
}

// The fewest bytes one payload of a type takes; a list's length is checked against this before
// anything is allocated for it.
std::size_t min_payload_size(TagType type) {
  switch (type) {
    case TagType::end: return 0;
    case TagType::byte: return 1;
    case TagType::short_: return 2;
    case TagType::int_: return 4;
    case TagType::long_: return 8;
    case TagType::float_: return 4;
    case TagType::double_: return 8;
    case TagType::byte_array: return 4;
    case TagType::string: return 2;
    case TagType::list: return 5;
    case TagType::compound: return 1;
    case TagType::int_array: return 4;
    case TagType::long_array: return 4;
  }
  return 1;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  Result<Compound> root() {
    auto type = read_type();
    if (!type) return fail(type.error());
    if (*type != TagType::compound) {
      return fail(std::string("the root tag is of type ") + type_name(*type) + ", expected a compound");
    }
    if (auto name = read_string(); !name) return fail(name.error());
    auto compound = read_compound(1);
    if (!compound) return fail(compound.error());
    if (pos_ != bytes_.size()) return fail("unexpected data after the root compound at byte " + at());
    return compound;
  }

 private:
  std::string at() const { return std::to_string(pos_); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::string truncated() const { return "unexpected end of input at byte " + std::to_string(bytes_.size()); }

  template <class U>
  Result<U> read_unsigned() {
    if (remaining() < sizeof(U)) return fail(truncated());
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      value = static_cast<U>((value << 8) | static_cast<unsigned char>(bytes_[pos_ + i]));
    }
    pos_ += sizeof(U);
    return value;
  }

  Result<TagType> read_type() {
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
    const auto length = std::bit_cast<std::int32_t>(*raw);
    if (length < 0) {
      return fail("negative length " + std::to_string(length) + " at byte " + std::to_string(start));
    }
    const auto n = static_cast<std::size_t>(length);
    if (item_size != 0 && n > remaining() / item_size) return fail(truncated());
    return n;
  }

  Result<std::string> read_string() {
    auto length = read_unsigned<std::uint16_t>();
    if (!length) return fail(length.error());
    if (*length > remaining()) return fail(truncated());
    std::string text(bytes_.substr(pos_, *length));
    pos_ += *length;
    return text;
  }

  template <class Array, class U>
  Result<Array> read_array() {
    auto n = read_length(sizeof(U));
    if (!n) return fail(n.error());
    Array array;
    array.values.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto v = read_unsigned<U>();
      if (!v) return fail(v.error());
      array.values.push_back(std::bit_cast<typename decltype(array.values)::value_type>(*v));
    }
    return array;
  }

  Result<Tag> read_payload(TagType type, int depth) {
    switch (type) {
      case TagType::byte: return signed_value<std::uint8_t, std::int8_t>();
      case TagType::short_: return signed_value<std::uint16_t, std::int16_t>();
      case TagType::int_: return signed_value<std::uint32_t, std::int32_t>();
      case TagType::long_: return signed_value<std::uint64_t, std::int64_t>();
      case TagType::float_: return signed_value<std::uint32_t, float>();
      case TagType::double_: return signed_value<std::uint64_t, double>();
      case TagType::byte_array: return wrap(read_array<ByteArray, std::uint8_t>());
      case TagType::string: return wrap(read_string());
      case TagType::list: return wrap(read_list(depth + 1));
      case TagType::compound: return wrap(read_compound(depth + 1));
      case TagType::int_array: return wrap(read_array<IntArray, std::uint32_t>());
      case TagType::long_array: return wrap(read_array<LongArray, std::uint64_t>());
      case TagType::end: break;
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

  Status check_depth(int depth) const {
    if (depth > max_depth) {
      return fail("nesting deeper than " + std::to_string(max_depth) + " levels at byte " + at());
    }
    return {};
  }

  Result<List> read_list(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(deep.error());
    List list;
    auto type = read_type();
    if (!type) return fail(type.error());
    list.element_type = *type;
    const std::size_t length_at = pos_;
    auto n = read_length(min_payload_size(*type));
    if (!n) return fail(n.error());
    if (*type == TagType::end && *n != 0) {
      return fail("a list of end tags with " + std::to_string(*n) + " items at byte " +
                  std::to_string(length_at));
    }
    list.items.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto item = read_payload(*type, depth);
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
      compound.insert_or_assign(std::move(*name), std::move(*value));
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  Result<std::string> root(const Compound& root) {
    out_.push_back(static_cast<char>(TagType::compound));
    if (auto s = write_string(""); !s) return fail(s.error());
    if (auto s = write_compound(root, 1); !s) return fail(s.error());
    return std::move(out_);
  }

 private:
  template <class U>
  void put(U value) {
    for (std::size_t i = sizeof(U); i-- > 0;) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }

  Status put_length(std::size_t n, const char* what) {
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
    if (depth > max_depth) return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    return {};
  }

  Status write_payload(const Tag& tag, int depth) {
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
            return write_compound(v, depth + 1);
          }
          return {};
        },
        tag.value);
  }

  Status write_list(const List& list, int depth) {
    if (auto s = check_depth(depth); !s) return s;
    for (const auto& item : list.items) {
      if (item.type() != list.element_type) {
        return fail(std::string("a list of ") + type_name(list.element_type) + " tags holds a " +
                    type_name(item.type()) + " tag");
      }
    }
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

bool Tag::operator==(const Tag& other) const { return value == other.value; }

Result<Compound> read_root(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    return fail("expected uncompressed NBT, but the input is gzip-compressed");
  }
  return Reader(bytes).root();
}

Result<std::string> write_root(const Compound& root) { return Writer().root(root); }

}  // namespace talven::nbt
