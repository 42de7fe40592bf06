#include "game/json_document.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "text/utf.hpp"

namespace talven::game {
namespace {

using Id = JsonDocument::Id;
using Kind = JsonDocument::Kind;

constexpr std::uint32_t max_count = (1u << 28) - 1;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF are not).
std::size_t utf8_length(std::string_view s, std::size_t at) {
  const text::Utf8Sequence sequence = text::decode_utf8(s.substr(at));
  return sequence.valid ? sequence.length : 0;
}

std::uint32_t hex4(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v * 16 + static_cast<std::uint32_t>(hex_value(s[at + i]));
  return v;
}

// The value of a string's text between its quotes, which the parser has checked.
void decode_into(std::string_view inner, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < inner.size();) {
    if (inner[i] != '\\') {
      const std::size_t run = std::min(inner.find('\\', i), inner.size()) - i;
      out.append(inner.substr(i, run));
      i += run;
      continue;
    }
    const char e = inner[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = hex4(inner, i);
        i += 4;
        const bool pair_follows = i + 6 <= inner.size() && inner[i] == '\\' && inner[i + 1] == 'u';
        if (text::is_high_surrogate(cp) && pair_follows) {
          const std::uint32_t low = hex4(inner, i + 2);
          if (text::is_low_surrogate(low)) {
            cp = text::combine_surrogates(cp, low);
            i += 6;
          }
        }
        text::append_utf8(out, cp);  // a lone surrogate too, in its three-byte form
        break;
      }
      default:
        out += e;
        break;  // '"', '\\' and '/'
    }
  }
}

void indent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A text value as JSON: the usual short escapes, other control characters as \u00XX, everything
// else as it is; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(value, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(value.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

class JsonDocument::Parser {
 public:
  explicit Parser(JsonDocument& doc) : doc_(doc), s_(doc.text_) {}

  Status run() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    auto root = value(0);
    if (!root) return fail(std::move(root.error()));
    skip_space();
    if (pos_ != s_.size()) return fail(error("unexpected " + found() + " after the value"));
    doc_.root_ = *root;
    return {};
  }

 private:
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  // What stands at the reading position, for a message.
  std::string found() const {
    if (pos_ >= s_.size()) return "end of input";
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
  }

  std::string error(const std::string& what) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = std::min(pos_, s_.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return what + " at line " + std::to_string(line) + ", column " +
           std::to_string(end - line_start + 1);
  }

  Result<Id> value(int depth) {
    skip_space();
    if (pos_ >= s_.size()) return fail(error("unexpected end of input; expected a value"));
    switch (s_[pos_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true", Kind::boolean);
      case 'f':
        return literal("false", Kind::boolean);
      case 'n':
        return literal("null", Kind::null);
      default:
        if (s_[pos_] == '-' || is_digit(s_[pos_])) return number();
        return fail(error("unexpected " + found() + "; expected a value"));
    }
  }

  Result<Id> literal(std::string_view word, Kind kind) {
    if (s_.substr(pos_, word.size()) != word) {
      return fail(error("unexpected " + found() + "; expected a value"));
    }
    return scalar(kind, pos_ + word.size());
  }

  // A scalar from the reading position to `end`.
  Result<Id> scalar(Kind kind, std::size_t end) {
    const std::size_t start = pos_;
    if (end - start > max_count) return fail(error("a value longer than 256 MiB"));
    pos_ = end;
    return doc_.add_node(kind, static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(end - start), false);
  }

  Result<Id> number() {
    std::size_t i = pos_;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < s_.size() && is_digit(s_[i])) ++i;
      return i > from;
    };
    const auto bad = [&] {
      pos_ = i;
      return fail(error("invalid number; unexpected " + found()));
    };
    if (s_[i] == '-') ++i;
    if (i < s_.size() && s_[i] == '0') {
      ++i;
    } else if (!digits()) {
      return bad();
    }
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      if (!digits()) return bad();
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!digits()) return bad();
    }
    return scalar(Kind::number, i);
  }

  Result<Id> string() {
    std::size_t i = pos_ + 1;
    for (;;) {
      // Plain characters are by far the most common; take them in one sweep.
      while (i < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++i;
      }
      if (i >= s_.size()) {
        pos_ = i;
        return fail(error("unexpected end of input in a string"));
      }
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') return scalar(Kind::string, i + 1);
      if (c == '\\') {
        const char e = i + 1 < s_.size() ? s_[i + 1] : '\0';
        if (e == 'u') {
          for (std::size_t k = i + 2; k < i + 6; ++k) {
            if (k >= s_.size() || hex_value(s_[k]) < 0) {
              pos_ = k;
              return fail(error("invalid \\u escape in a string"));
            }
          }
          i += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
          i += 2;
        } else {
          pos_ = i;
          return fail(error("invalid escape in a string"));
        }
      } else if (c < 0x20) {
        pos_ = i;
        return fail(error("control character " + found() + " in a string; it must be escaped"));
      } else {
        const std::size_t n = utf8_length(s_, i);
        if (n == 0) {
          pos_ = i;
          return fail(error("invalid UTF-8 " + found() + " in a string"));
        }
        i += n;
      }
    }
  }

  Status check_depth(int depth) const {
    if (depth > max_depth) {
      return fail(error("nested deeper than " + std::to_string(max_depth) + " levels"));
    }
    return {};
  }

  Result<Id> array(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(std::move(deep.error()));
    ++pos_;
    const std::size_t base = pending_.size();
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
    } else {
      for (;;) {
        auto item = value(depth);
        if (!item) return item;
        pending_.push_back(*item);
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          break;
        }
        return fail(error("unexpected " + found() + "; expected ',' or ']'"));
      }
    }
    return close(Kind::array, base, pending_.size() - base);
  }

  Result<Id> object(int depth) {
    if (auto deep = check_depth(depth); !deep) return fail(std::move(deep.error()));
    ++pos_;
    const std::size_t base = pending_.size();
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return close(Kind::object, base, 0);
    }
    for (;;) {
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        return fail(error("unexpected " + found() + "; expected a member name"));
      }
      auto key = string();
      if (!key) return key;
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        return fail(error("unexpected " + found() + "; expected ':'"));
      }
      ++pos_;
      auto member = value(depth);
      if (!member) return member;
      pending_.push_back(*key);
      pending_.push_back(*member);
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        break;
      }
      return fail(error("unexpected " + found() + "; expected ',' or '}'"));
    }
    sort_members(base);
    return close(Kind::object, base, (pending_.size() - base) / 2);
  }

  // Puts the members that begin at `base` in ascending name order; of equal names the last one
  // stays. Members that already stand in order (as a program writes them) cost one comparison each.
  void sort_members(std::size_t base) {
    const std::size_t n = (pending_.size() - base) / 2;
    std::string scratch[2];
    bool ordered = true;
    std::string_view previous;
    for (std::size_t i = 0; i < n && ordered; ++i) {
      const std::string_view name = doc_.name_of(pending_[base + 2 * i], scratch[i % 2]);
      if (i > 0 && !(previous < name)) ordered = false;
      previous = name;
    }
    if (ordered) return;

    struct Entry {
      std::string_view name;
      Id key;
      Id value;
    };
    std::deque<std::string> decoded;  // stays put while it grows
    std::vector<Entry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Id key = pending_[base + 2 * i];
      std::string_view name = doc_.name_of(key, scratch[0]);
      if (name.data() == scratch[0].data()) name = decoded.emplace_back(scratch[0]);
      entries.push_back({name, key, pending_[base + 2 * i + 1]});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    pending_.resize(base);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && entries[i + 1].name == entries[i].name) continue;  // a later one wins
      pending_.push_back(entries[i].key);
      pending_.push_back(entries[i].value);
    }
  }

  Result<Id> close(Kind kind, std::size_t base, std::size_t count) {
    if (count > max_count) return fail(error("more than 2^28 items in one array or object"));
    const auto first = static_cast<std::uint32_t>(doc_.children_.size());
    doc_.children_.insert(doc_.children_.end(),
                          pending_.begin() + static_cast<std::ptrdiff_t>(base), pending_.end());
    pending_.resize(base);
    return doc_.add_node(kind, first, static_cast<std::uint32_t>(count), false);
  }

  JsonDocument& doc_;
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<Id> pending_;  // children of the arrays and objects still open, innermost last
};

Result<JsonDocument> JsonDocument::parse(std::string text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("a JSON text larger than 4 GiB");
  }
  JsonDocument doc;
  doc.text_ = std::move(text);
  // Every value but the first follows one of these bytes, so their count bounds the values
  // (strings may hold them too). Reserving once spares the copies of a growing vector; the cap
  // keeps a text full of commas inside strings from reserving more than it needs.
  std::size_t bound = 1;
  for (const char c : doc.text_) bound += c == ',' || c == ':' || c == '[' || c == '{';
  bound = std::min(bound, doc.text_.size() / 8 + 1);
  doc.nodes_.reserve(bound);
  doc.children_.reserve(bound);
  if (auto parsed = Parser(doc).run(); !parsed) return fail(std::move(parsed.error()));
  return doc;
}

JsonDocument::Id JsonDocument::add_node(Kind kind, std::uint32_t first, std::uint32_t count,
                                        bool added) {
  Node node;
  node.first = first;
  node.count = count;
  node.kind = static_cast<std::uint32_t>(kind);
  node.added = added ? 1 : 0;
  nodes_.push_back(node);
  return static_cast<Id>(nodes_.size() - 1);
}

JsonDocument::Id JsonDocument::add_text(Kind kind, std::string_view text) {
  const auto first = static_cast<std::uint32_t>(added_.size());
  added_.append(text);
  return add_node(kind, first, static_cast<std::uint32_t>(text.size()), true);
}

std::string_view JsonDocument::text(Id scalar) const {
  const Node& n = nodes_[scalar];
  const std::string& from = n.added ? added_ : text_;
  return std::string_view(from).substr(n.first, n.count);
}

std::string_view JsonDocument::name_of(Id key, std::string& scratch) const {
  std::string_view raw = text(key);
  raw = raw.substr(1, raw.size() - 2);
  if (raw.find('\\') == std::string_view::npos) return raw;
  decode_into(raw, scratch);
  return scratch;
}

std::string JsonDocument::string_value(Id string) const {
  std::string out;
  const std::string_view name = name_of(string, out);
  if (name.data() != out.data()) out.assign(name);
  return out;
}

std::optional<JsonDocument::Id> JsonDocument::member(Id object, std::string_view name) const {
  const Node& n = nodes_[object];
  std::string scratch;
  std::size_t lo = 0;
  std::size_t hi = n.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::string_view at = name_of(children_[n.first + 2 * mid], scratch);
    if (at == name) return children_[n.first + 2 * mid + 1];
    if (at < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, JsonDocument::Id>> JsonDocument::members(Id object) const {
  const Node& n = nodes_[object];
  std::vector<std::pair<std::string, Id>> out;
  for (std::size_t i = 0; i < n.count; ++i) {
    out.emplace_back(string_value(children_[n.first + 2 * i]), children_[n.first + 2 * i + 1]);
  }
  return out;
}

std::vector<JsonDocument::Id> JsonDocument::items(Id array) const {
  const Node& n = nodes_[array];
  return {children_.begin() + n.first, children_.begin() + n.first + n.count};
}

JsonDocument::Id JsonDocument::set_member(Id object, std::string_view name, Id value) {
  const Node n = nodes_[object];
  std::string scratch;
  std::size_t lo = 0;
  std::size_t hi = n.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::string_view at = name_of(children_[n.first + 2 * mid], scratch);
    if (at == name) {
      children_[n.first + 2 * mid + 1] = value;
      return value;
    }
    if (at < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A new member: the object's children move to the end, with the new pair in its place.
  std::string key;
  append_json_string(key, name);
  const Id key_id = add_text(Kind::string, key);
  const auto first = static_cast<std::uint32_t>(children_.size());
  children_.reserve(children_.size() + 2 * (n.count + 1));
  for (std::size_t i = 0; i < n.count; ++i) {
    if (i == lo) {
      children_.push_back(key_id);
      children_.push_back(value);
    }
    children_.push_back(children_[n.first + 2 * i]);
    children_.push_back(children_[n.first + 2 * i + 1]);
  }
  if (lo == n.count) {
    children_.push_back(key_id);
    children_.push_back(value);
  }
  nodes_[object].first = first;
  nodes_[object].count = n.count + 1;
  return value;
}

JsonDocument::Id JsonDocument::set_string(Id object, std::string_view name,
                                          std::string_view value) {
  std::string text;
  append_json_string(text, value);
  return set_member(object, name, add_text(Kind::string, text));
}

JsonDocument::Id JsonDocument::set_object(Id object, std::string_view name) {
  const Id value = add_node(Kind::object, 0, 0, false);
  return set_member(object, name, value);
}

void JsonDocument::dump_value(Id value, int depth, std::string& out) const {
  const Node& n = nodes_[value];
  const auto kind = static_cast<Kind>(n.kind);
  if (kind != Kind::array && kind != Kind::object) {
    out.append(text(value));
    return;
  }
  const bool object = kind == Kind::object;
  if (n.count == 0) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  const std::size_t step = object ? 2 : 1;
  for (std::size_t i = 0; i < n.count; ++i) {
    if (i > 0) out += ",\n";
    indent(out, depth + 1);
    const std::size_t at = n.first + step * i;
    if (object) {
      out.append(text(children_[at]));
      out += ": ";
    }
    dump_value(children_[at + step - 1], depth + 1, out);
  }
  out += '\n';
  indent(out, depth);
  out += object ? '}' : ']';
}

std::string JsonDocument::dump() const {
  std::string out;
  out.reserve(text_.size() + added_.size() + text_.size() / 4);
  dump_value(root_, 0, out);
  return out;
}

std::size_t JsonDocument::memory_used() const {
  return sizeof(*this) + text_.capacity() + added_.capacity() + nodes_.capacity() * sizeof(Node) +
         children_.capacity() * sizeof(Id);
}

}  // namespace talven::game
