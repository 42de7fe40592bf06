#include "pack/toml_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "text/utf.hpp"

namespace talven::pack::detail {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::size_t after_bom(std::string_view doc) {
  return doc.starts_with(bom) ? bom.size() : 0;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Offset of the first of the bytes a, b, c at or after `from`, or the size when there is none.
// Eight bytes at a time: strings (digests, paths) are most of a pack document's bytes.
std::size_t find_first_of3(std::string_view s, std::size_t from, char a, char b, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto has_byte = [](std::uint64_t word, char x) {
    const std::uint64_t v = word ^ (ones * static_cast<unsigned char>(x));
    return (v - ones) & ~v & highs;
  };
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (has_byte(word, a) | has_byte(word, b) | has_byte(word, c)) break;
  }
  for (; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b || s[i] == c) return i;
  }
  return s.size();
}

// Length of the UTF-8 sequence that starts with `c` (the document is known to be valid).
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// Follows the document's structure just far enough to measure the nesting of the tree that
// toml++ makes of it: the depth of every key and value as it starts, each level counted once. It
// must never see less nesting than toml++ builds; seeing more is harmless. Up to the first syntax
// error both read strings, comments and brackets alike, and toml++ builds nothing beyond that
// error, so the scan may be naive about invalid documents.
class Scanner {
 public:
  explicit Scanner(std::string_view doc) : s_(doc) {}

  TomlScan run() {
    std::size_t i = after_bom(s_);
    const std::size_t n = s_.size();
    while (i < n && !result_.too_deep) {
      const auto c = static_cast<unsigned char>(s_[i]);
      switch (c) {
        case ' ':
        case '\t':
        case '\r':
          ++i;
          break;
        case '\n':
          ++i;
          if (frames_.empty()) start_statement();
          break;
        case '#': {
          const void* eol = std::memchr(s_.data() + i, '\n', n - i);
          i = eol ? static_cast<std::size_t>(static_cast<const char*>(eol) - s_.data()) : n;
          break;
        }
        case '"':
        case '\'':
          fresh_ = false;
          note_depth(i);
          i = skip_string(i);
          break;
        case '[':
          if (fresh_ && frames_.empty()) {
            fresh_ = false;
            i = scan_header(i);
          } else {
            fresh_ = false;
            note_depth(i);
            push('[', 1);
            in_key_ = false;
            ++i;
          }
          break;
        case '{':
          fresh_ = false;
          note_depth(i);
          push('{', 1);  // the level of the table's keys
          in_key_ = true;
          ++i;
          break;
        case ']':
        case '}':
          fresh_ = false;
          pop();
          ++i;
          break;
        case ',':
          fresh_ = false;
          if (!frames_.empty() && frames_.back().kind == '{') {
            // The next key of an inline table starts from the table itself.
            frame_levels_ -= frames_.back().levels - 1;
            frames_.back().levels = 1;
            in_key_ = true;
          }
          ++i;
          break;
        case '=':
          fresh_ = false;
          in_key_ = false;
          ++i;
          break;
        case '.':
          fresh_ = false;
          if (in_key_) add_key_level();
          ++i;
          break;
        default:
          fresh_ = false;
          note_depth(i);
          if (in_key_) {
            if (c == '+' || c >= 0x80) note_bare_key_character(i);
            i += sequence_length(c);
          } else {
            i = skip_value_token(i);
          }
          break;
      }
    }
    return std::move(result_);
  }

 private:
  struct Frame {
    char kind;
    std::size_t levels;  // an array: its elements' level; an inline table: its current key's names
  };

  std::size_t depth() const { return header_levels_ + key_levels_ + frame_levels_; }

  // Called where a key or a value starts, with the depth it has in the tree.
  void note_depth(std::size_t offset) {
    const std::size_t d = depth();
    result_.depth_bound = std::max(result_.depth_bound, d);
    if (d > max_toml_depth && !result_.too_deep) {
      result_.too_deep = TextFault{
          offset, "Error while parsing document: tables and arrays are nested deeper than " +
                      std::to_string(max_toml_depth) + " levels"};
    }
  }

  void start_statement() {
    fresh_ = true;
    in_key_ = true;
    key_levels_ = 1;
  }

  void push(char kind, std::size_t levels) {
    frames_.push_back(Frame{kind, levels});
    frame_levels_ += levels;
  }

  void pop() {
    if (frames_.empty()) return;
    frame_levels_ -= frames_.back().levels;
    frames_.pop_back();
    in_key_ = false;
  }

  void add_key_level() {
    if (frames_.empty()) {
      key_levels_ += 1;
    } else {
      frames_.back().levels += 1;
      frame_levels_ += 1;
    }
  }

  // A table header, "[a.b]" or "[[a.b]]". Each name is one level; a name that an earlier "[[...]]"
  // header made an array of tables adds one more, for the array's last element, as does the last
  // name of a "[[...]]" header itself. Which paths are such arrays is kept in a tree of the
  // names those headers used. Returns the offset after the header, or where it stopped being one.
  std::size_t scan_header(std::size_t i) {
    const std::size_t n = s_.size();
    ++i;
    const bool array = i < n && s_[i] == '[';
    if (array) ++i;
    key_levels_ = 0;
    in_key_ = false;
    result_.headers.push_back(TomlHeader{i - 1 - (array ? 1 : 0), 0, array});
    std::size_t levels = 0;
    std::uint32_t node = 0;  // the path so far in the tree of array headers
    bool known = true;       // whether that path is in the tree
    std::string name;
    while (true) {
      i = skip_blanks(i);
      const std::size_t name_start = i;
      const auto after = read_key_name(i, name);
      if (!after) return std::max(i, name_start + 1);  // not a header toml++ accepts
      i = skip_blanks(*after);
      const bool last = !(i < n && s_[i] == '.');
      if (known || array) {
        std::string id(reinterpret_cast<const char*>(&node), sizeof node);
        id += name;
        auto found = header_tree_.find(id);
        if (found == header_tree_.end() && array) {
          found =
              header_tree_.emplace(std::move(id), static_cast<std::uint32_t>(array_node_.size()))
                  .first;
          array_node_.push_back(false);
        }
        known = found != header_tree_.end();
        if (known) node = found->second;
      }
      levels += 1;
      result_.headers.back().names += 1;
      if (last && array) {
        array_node_[node] = true;
        levels += 1;
      } else if (known && array_node_[node]) {
        levels += 1;
      }
      header_levels_ = levels;
      note_depth(name_start);
      if (last || result_.too_deep) break;
      ++i;  // the '.'
    }
    if (i < n && s_[i] == ']') {
      ++i;
      if (array && i < n && s_[i] == ']') ++i;
    }
    return i;
  }

  std::size_t skip_blanks(std::size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t')) ++i;
    return i;
  }

  // One name of a key as toml++ decodes it, starting at `i`; none where toml++ would fail. Bare
  // names are taken generously: characters toml++ refuses in them make it fail at this header.
  std::optional<std::size_t> read_key_name(std::size_t i, std::string& name) {
    const std::size_t n = s_.size();
    name.clear();
    if (i >= n) return std::nullopt;
    const char q = s_[i];
    if (q == '\'' || q == '"') {
      if (i + 2 < n && s_[i + 1] == q && s_[i + 2] == q) return std::nullopt;  // multi-line
      for (std::size_t j = i + 1; j < n;) {
        const char c = s_[j];
        if (c == q) return j + 1;
        if (c == '\n') return std::nullopt;
        if (q == '"' && c == '\\') {
          const auto next = decode_escape(j + 1, name);
          if (!next) return std::nullopt;
          j = *next;
        } else {
          name += c;
          ++j;
        }
      }
      return std::nullopt;
    }
    std::size_t j = i;
    while (j < n && std::strchr(" \t\r\n.[]{}='\"#,", s_[j]) == nullptr) ++j;
    if (j == i) return std::nullopt;
    for (std::size_t k = i; k < j; ++k) {
      if (s_[k] == '+' || static_cast<unsigned char>(s_[k]) >= 0x80) {
        note_bare_key_character(k);
        break;
      }
    }
    name.assign(s_.substr(i, j - i));
    return j;
  }

  // The escape after a backslash in a basic string, appended to `out` as UTF-8.
  std::optional<std::size_t> decode_escape(std::size_t i, std::string& out) const {
    if (i >= s_.size()) return std::nullopt;
    std::size_t digits = 0;
    switch (s_[i]) {
      case 'b':
        out += '\b';
        return i + 1;
      case 'f':
        out += '\f';
        return i + 1;
      case 'n':
        out += '\n';
        return i + 1;
      case 'r':
        out += '\r';
        return i + 1;
      case 't':
        out += '\t';
        return i + 1;
      case 'e':
        out += '\x1B';
        return i + 1;
      case '"':
        out += '"';
        return i + 1;
      case '\\':
        out += '\\';
        return i + 1;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (i + 1 + digits > s_.size()) return std::nullopt;
    std::uint32_t cp = 0;
    const auto hex = s_.substr(i + 1, digits);
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || hex.front() == '+' ||
        hex.front() == '-') {
      return std::nullopt;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    text::append_utf8(out, cp);
    return i + 1 + digits;
  }

  void note_not_toml(std::size_t offset, std::string message) {
    if (!result_.not_toml) result_.not_toml = TextFault{offset, std::move(message)};
  }

  void note_bare_key_character(std::size_t offset) {
    const std::string seen(
        s_.substr(offset, sequence_length(static_cast<unsigned char>(s_[offset]))));
    note_not_toml(
        offset,
        "Error while parsing key: bare keys may only contain ASCII letters, ASCII digits, "
        "underscores and dashes, saw '" +
            seen + "'");
  }

  // Skips a string of any of the four kinds; returns the offset after it.
  std::size_t skip_string(std::size_t i) const {
    const std::size_t n = s_.size();
    const char q = s_[i];
    const bool basic = q == '"';
    if (i + 2 < n && s_[i + 1] == q && s_[i + 2] == q) {
      // Multi-line: ends at three quotes, of which up to two more may belong to the content.
      std::size_t j = i + 3;
      while (j < n) {
        if (basic && s_[j] == '\\') {
          j += 2;
        } else if (s_[j] == q) {
          std::size_t run = 0;
          while (j + run < n && s_[j + run] == q) ++run;
          if (run >= 3) return j + std::min<std::size_t>(run, 5);
          j += run;
        } else {
          ++j;
        }
      }
      return n;
    }
    if (i + 1 < n && s_[i + 1] == q) return i + 2;  // empty string
    std::size_t j = i + 1;
    while (true) {
      j = find_first_of3(s_, j, q, basic ? '\\' : q, '\n');
      if (j >= n) return n;
      if (s_[j] == q) return j + 1;
      if (s_[j] == '\n') return j;  // unterminated; toml++ stops here
      j += 2;                       // an escape
    }
  }

  static bool is_token_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '+' || c == '-' || c == '.' || c == ':';
  }

  // Skips a bare value (number, boolean, date, time) and refuses hexadecimal floating point,
  // which toml++ reads as an extension.
  std::size_t skip_value_token(std::size_t i) {
    const std::size_t n = s_.size();
    const auto c = static_cast<unsigned char>(s_[i]);
    if (!is_token_char(c)) return i + sequence_length(c);
    std::size_t j = i;
    while (j < n && is_token_char(static_cast<unsigned char>(s_[j]))) ++j;
    std::string_view token = s_.substr(i, j - i);
    const bool signed_token = token.front() == '+' || token.front() == '-';
    std::string_view digits = signed_token ? token.substr(1) : token;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
        (signed_token || digits.find_first_of(".pP") != std::string_view::npos)) {
      note_not_toml(
          i,
          "Error while parsing value: hexadecimal floating-point values are not allowed in TOML");
    }
    return j;
  }

  std::string_view s_;
  std::vector<Frame> frames_;
  std::size_t header_levels_ = 0;  // depth of the current table: the last header's
  std::size_t key_levels_ = 1;     // names of the current top-level key
  std::size_t frame_levels_ = 0;   // levels of the open arrays and inline tables with their keys
  bool fresh_ = true;              // nothing but blanks since the statement began
  bool in_key_ = true;
  // The names of "[[...]]" headers: (parent node, name) -> node; whether a node is such an array.
  std::unordered_map<std::string, std::uint32_t> header_tree_;
  std::vector<bool> array_node_{false};
  TomlScan result_;
};

}  // namespace

TomlScan scan_toml(std::string_view doc) {
  return Scanner(doc).run();
}

TextPos position_of(std::string_view doc, std::size_t offset) {
  TextPos pos;
  offset = std::min(offset, doc.size());
  for (std::size_t i = after_bom(doc); i < offset; ++i) {
    const auto c = static_cast<unsigned char>(doc[i]);
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else if (!is_continuation(c)) {
      ++pos.column;
    }
  }
  return pos;
}

std::string frame_toml_error(std::string_view doc, TextPos at, std::string_view message) {
  // The line's text, without its line break.
  std::size_t start = after_bom(doc);
  for (std::uint32_t line = 1; line < at.line && start < doc.size(); ++line) {
    const std::size_t nl = doc.find('\n', start);
    start = nl == std::string_view::npos ? doc.size() : nl + 1;
  }
  std::size_t end = doc.find('\n', start);
  if (end == std::string_view::npos) end = doc.size();
  std::string_view line = doc.substr(start, end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);

  // Code point boundaries of the line, so that a long line can be cut around the column.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(line[i]))) starts.push_back(i);
  }
  const std::size_t count = starts.size();
  constexpr std::size_t width = 120;
  const std::size_t column = at.column == 0 ? 0 : at.column - 1;  // 0-based
  std::size_t first = 0;
  std::size_t last = count;
  if (count > width) {
    first = column > width / 2 ? std::min(column - width / 2, count - width) : 0;
    last = first + width;
  }
  std::string excerpt;
  if (first > 0) excerpt += "...";
  const std::size_t from = first < count ? starts[first] : line.size();
  const std::size_t to = last < count ? starts[last] : line.size();
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // One column per code point keeps the caret under its character.
    excerpt += (c < 0x20 || c == 0x7F) ? ' ' : line[i];
  }
  if (last < count) excerpt += "...";
  const std::size_t caret = (first > 0 ? 3 : 0) + (column > first ? column - first : 0);

  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  std::string out = "TOML error at line " + number + ", column " + std::to_string(at.column) + "\n";
  out += number + " | " + excerpt + "\n";
  out += gutter + " | " + std::string(caret, ' ') + "^\n";
  out += message;
  out += '\n';
  return out;
}

}  // namespace talven::pack::detail
