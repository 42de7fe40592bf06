#include "pack/toml_text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talven::pack::detail {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::size_t after_bom(std::string_view doc) { return doc.starts_with(bom) ? bom.size() : 0; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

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

// Follows the document's structure just far enough to bound the nesting of the tree that toml++
// makes of it. It must never see less nesting than toml++ builds; seeing more is harmless. Up to
// the first syntax error both read strings, comments and brackets alike, and toml++ builds
// nothing beyond that error, so the scan may be naive about invalid documents.
class Scanner {
 public:
  explicit Scanner(std::string_view doc) : s_(doc) {}

  TomlScan run() {
    std::size_t i = after_bom(s_);
    note_depth(i);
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
          if (frames_.empty()) start_statement(i);
          break;
        case '#': {
          const void* eol = std::memchr(s_.data() + i, '\n', n - i);
          i = eol ? static_cast<std::size_t>(static_cast<const char*>(eol) - s_.data()) : n;
          break;
        }
        case '"':
        case '\'':
          fresh_ = false;
          i = skip_string(i);
          break;
        case '[':
          if (fresh_ && frames_.empty()) {
            // A table header; one for an array of tables ("[[") adds the array and its element.
            fresh_ = false;
            in_header_ = true;
            in_key_ = true;
            key_levels_ = 0;
            header_levels_ = 2;
            ++i;
            if (i < n && s_[i] == '[') ++i;
            note_depth(i);
          } else {
            fresh_ = false;
            push('[', i);
            in_key_ = false;
            ++i;
          }
          break;
        case '{':
          fresh_ = false;
          push('{', i);
          in_key_ = true;
          ++i;
          break;
        case ']':
          fresh_ = false;
          if (in_header_) {
            in_header_ = false;
            in_key_ = false;
            ++i;
            if (i < n && s_[i] == ']') ++i;
          } else {
            pop();
            ++i;
          }
          break;
        case '}':
          fresh_ = false;
          pop();
          ++i;
          break;
        case ',':
          fresh_ = false;
          if (!frames_.empty() && frames_.back().kind == '{') {
            // The next key of an inline table starts from the table itself.
            frame_levels_ -= frames_.back().key_levels;
            frames_.back().key_levels = 1;
            frame_levels_ += 1;
            in_key_ = true;
          }
          ++i;
          break;
        case '=':
          fresh_ = false;
          if (!in_header_) in_key_ = false;
          ++i;
          break;
        case '.':
          fresh_ = false;
          if (in_key_) add_key_level(i);
          ++i;
          break;
        default:
          fresh_ = false;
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
    std::size_t key_levels;  // levels that the current key inside an inline table adds
  };

  std::size_t depth() const { return header_levels_ + key_levels_ + frame_levels_; }

  void note_depth(std::size_t offset) {
    const std::size_t d = depth();
    result_.depth_bound = std::max(result_.depth_bound, d);
    if (d > max_toml_depth && !result_.too_deep) {
      result_.too_deep = TextFault{offset, "Error while parsing document: tables and arrays are nested deeper than " +
                                               std::to_string(max_toml_depth) + " levels"};
    }
  }

  void start_statement(std::size_t offset) {
    fresh_ = true;
    in_key_ = true;
    in_header_ = false;
    key_levels_ = 1;
    note_depth(offset);
  }

  void push(char kind, std::size_t offset) {
    // The value itself is one level; an inline table's first key adds at least one more.
    const std::size_t key_levels = kind == '{' ? 1 : 0;
    frames_.push_back(Frame{kind, key_levels});
    frame_levels_ += 1 + key_levels;
    note_depth(offset);
  }

  void pop() {
    if (frames_.empty()) return;
    frame_levels_ -= 1 + frames_.back().key_levels;
    frames_.pop_back();
    in_key_ = false;
  }

  void add_key_level(std::size_t offset) {
    if (in_header_) {
      header_levels_ += 2;
    } else if (frames_.empty()) {
      key_levels_ += 1;
    } else {
      frames_.back().key_levels += 1;
      frame_levels_ += 1;
    }
    note_depth(offset);
  }

  void note_not_toml(std::size_t offset, std::string message) {
    if (!result_.not_toml) result_.not_toml = TextFault{offset, std::move(message)};
  }

  void note_bare_key_character(std::size_t offset) {
    const std::string seen(s_.substr(offset, sequence_length(static_cast<unsigned char>(s_[offset]))));
    note_not_toml(offset,
                  "Error while parsing key: bare keys may only contain ASCII letters, ASCII digits, "
                  "underscores and dashes, saw '" + seen + "'");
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
      j += 2;                        // an escape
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
      note_not_toml(i, "Error while parsing value: hexadecimal floating-point values are not allowed in TOML");
    }
    return j;
  }

  std::string_view s_;
  std::vector<Frame> frames_;
  std::size_t header_levels_ = 0;  // levels of the current table header
  std::size_t key_levels_ = 1;     // levels of the current top-level key
  std::size_t frame_levels_ = 0;   // levels of the open arrays and inline tables with their keys
  bool fresh_ = true;              // nothing but blanks since the statement began
  bool in_key_ = true;
  bool in_header_ = false;
  TomlScan result_;
};

}  // namespace

TomlScan scan_toml(std::string_view doc) { return Scanner(doc).run(); }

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
