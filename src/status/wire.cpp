#include "status/wire.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf.hpp"

namespace talven::status {

void write_varint(Bytes& out, std::uint32_t value) {
  while (value > 0x7F) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

VarIntReader::Step VarIntReader::push(std::uint8_t byte) {
  // At shift 28 the upper bits of the group fall off the 32-bit value, as they should.
  value_ |= static_cast<std::uint32_t>(byte & 0x7F) << shift_;
  if ((byte & 0x80) == 0) return Step::done;
  shift_ += 7;
  return shift_ == 35 ? Step::too_long : Step::more;
}

Result<std::uint32_t> decode_varint(std::span<const std::uint8_t> in, std::size_t& pos) {
  VarIntReader reader;
  while (pos < in.size()) {
    switch (reader.push(in[pos++])) {
      case VarIntReader::Step::done: return reader.value();
      case VarIntReader::Step::too_long: return fail("VarInt longer than 5 bytes");
      case VarIntReader::Step::more: break;
    }
  }
  return fail("packet ends inside a VarInt");
}

Bytes build_status_request(std::string_view host, std::uint16_t port) {
  Bytes handshake;
  handshake.reserve(host.size() + 16);
  handshake.push_back(0x00);
  write_varint(handshake, 0xFFFFFFFFu);  // protocol version -1: "any", good enough for status
  write_varint(handshake, static_cast<std::uint32_t>(host.size()));
  handshake.insert(handshake.end(), host.begin(), host.end());
  handshake.push_back(static_cast<std::uint8_t>(port >> 8));
  handshake.push_back(static_cast<std::uint8_t>(port & 0xFF));
  write_varint(handshake, 1);  // next state: status

  Bytes request;
  request.reserve(handshake.size() + 8);
  write_varint(request, static_cast<std::uint32_t>(handshake.size()));
  request.insert(request.end(), handshake.begin(), handshake.end());
  request.push_back(0x01);  // status request: length 1,
  request.push_back(0x00);  // packet id 0
  return request;
}

Status check_packet_length(std::uint32_t length) {
  if (length > max_packet_length) {
    return fail("announced packet length " + std::to_string(length) + " is above " +
                std::to_string(max_packet_length));
  }
  return {};
}

Result<PlayerCounts> parse_status_body(std::span<const std::uint8_t> body) {
  std::size_t pos = 0;
  if (auto id = decode_varint(body, pos); !id) return fail("packet id: " + id.error());
  auto json_length = decode_varint(body, pos);
  if (!json_length) return fail("JSON length: " + json_length.error());
  if (*json_length > body.size() - pos) return fail("JSON length is beyond the packet's end");
  return parse_status_json(body.subspan(pos, *json_length));
}

Result<PlayerCounts> parse_status_reply(std::span<const std::uint8_t> stream) {
  std::size_t pos = 0;
  VarIntReader reader;
  for (;;) {
    if (pos == stream.size()) return fail("stream ended inside the packet length");
    auto step = reader.push(stream[pos++]);
    if (step == VarIntReader::Step::done) break;
    if (step == VarIntReader::Step::too_long) return fail("packet length VarInt longer than 5 bytes");
  }
  if (auto ok = check_packet_length(reader.value()); !ok) return fail(ok.error());
  // Allocated at the announced size before reading, exactly like the network reader.
  Bytes body(reader.value());
  if (stream.size() - pos < body.size()) return fail("stream ended inside the packet body");
  std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), body.size(), body.begin());
  return parse_status_body(body);
}

namespace {

// A validating JSON scanner that keeps only what the reply needs. It never copies a token, so
// the body buffer stays the largest allocation; nesting is tracked in a bit per level.
class Scanner {
 public:
  explicit Scanner(std::span<const std::uint8_t> text) : text_(text) {}

  Result<PlayerCounts> run();

 private:
  enum class Role { none, players, online, max };

  // The decoded form of a key, kept only as far as it could still match one of ours.
  struct Key {
    char chars[8] = {};
    std::size_t length = 0;
    bool overflow = false;
    void add(std::uint32_t code_point) {
      if (code_point > 0x7F || length == sizeof chars) {
        overflow = true;
        return;
      }
      chars[length++] = static_cast<char>(code_point);
    }
    bool is(std::string_view name) const {
      return !overflow && std::string_view(chars, length) == name;
    }
  };

  bool at_end() const { return pos_ == text_.size(); }
  std::uint8_t peek() const { return text_[pos_]; }
  void skip_space();
  Status string(Key* key);
  Status escape(Key* key);
  Result<std::uint32_t> hex4();
  Status utf8_sequence();
  Status number(std::optional<std::uint64_t>* plain);
  Status literal(std::string_view word);
  Status value_start(Role role, bool& opened);
  std::uint8_t closing() const { return in_object_.back() ? '}' : ']'; }
  void close() {
    if (in_object_.size() == 2) in_players_ = false;
    in_object_.pop_back();
  }

  std::span<const std::uint8_t> text_;
  std::size_t pos_ = 0;
  std::vector<bool> in_object_;  // one entry per open container: object or array

  bool players_seen_ = false;
  bool in_players_ = false;  // the open depth-2 container is the latest `players` object
  std::optional<std::uint64_t> online_;
  std::optional<std::uint64_t> max_;
};

void Scanner::skip_space() {
  while (!at_end()) {
    auto c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

Result<std::uint32_t> Scanner::hex4() {
  if (text_.size() - pos_ < 4) return fail("JSON text ends inside a \\u escape");
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = text_[pos_++];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return fail("invalid \\u escape in JSON string");
  }
  return v;
}

Status Scanner::escape(Key* key) {
  if (at_end()) return fail("JSON text ends inside an escape");
  auto c = text_[pos_++];
  std::uint32_t code_point = 0;
  switch (c) {
    case '"': case '\\': case '/': code_point = c; break;
    case 'b': code_point = '\b'; break;
    case 'f': code_point = '\f'; break;
    case 'n': code_point = '\n'; break;
    case 'r': code_point = '\r'; break;
    case 't': code_point = '\t'; break;
    case 'u': {
      auto unit = hex4();
      if (!unit) return fail(unit.error());
      code_point = *unit;
      if (text::is_low_surrogate(code_point)) return fail("lone low surrogate in JSON string");
      if (text::is_high_surrogate(code_point)) {
        if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
          return fail("high surrogate without a low one in JSON string");
        }
        pos_ += 2;
        auto low = hex4();
        if (!low) return fail(low.error());
        if (!text::is_low_surrogate(*low))
          return fail("high surrogate without a low one in JSON string");
        code_point = text::combine_surrogates(code_point, *low);
      }
      break;
    }
    default: return fail("invalid escape in JSON string");
  }
  if (key) key->add(code_point);
  return {};
}

// One multi-byte UTF-8 sequence whose lead byte is at pos_; well-formed per RFC 3629.
Status Scanner::utf8_sequence() {
  const auto rest =
      std::string_view(reinterpret_cast<const char*>(text_.data()), text_.size()).substr(pos_);
  const auto sequence = text::decode_utf8(rest);
  if (!sequence.valid) return fail("invalid UTF-8 in JSON string");
  pos_ += sequence.length;
  return {};
}

// A string whose opening quote is at pos_. With `key`, its decoded text is kept for matching.
Status Scanner::string(Key* key) {
  ++pos_;
  for (;;) {
    if (at_end()) return fail("JSON text ends inside a string");
    auto c = peek();
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return fail("control character in JSON string");
    if (c == '\\') {
      ++pos_;
      if (auto ok = escape(key); !ok) return ok;
    } else if (c < 0x80) {
      if (key) key->add(c);
      ++pos_;
    } else {
      if (auto ok = utf8_sequence(); !ok) return ok;
      if (key) key->overflow = true;  // none of our keys has a non-ASCII character
    }
  }
}

// A number at pos_. `plain` receives its value only when it is written as a non-negative
// integer without fraction or exponent and fits in 64 bits.
Status Scanner::number(std::optional<std::uint64_t>* plain) {
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  auto digit = [this] { return !at_end() && peek() >= '0' && peek() <= '9'; };
  if (!digit()) return fail("invalid number in JSON text");
  std::uint64_t value = 0;
  bool fits = true;
  if (peek() == '0') {
    ++pos_;
  } else {
    while (digit()) {
      unsigned d = peek() - '0';
      if (value > (UINT64_MAX - d) / 10) fits = false;
      else value = value * 10 + d;
      ++pos_;
    }
  }
  bool fraction = false, exponent = false;
  if (!at_end() && peek() == '.') {
    fraction = true;
    ++pos_;
    if (!digit()) return fail("invalid number in JSON text");
    while (digit()) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    exponent = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (!digit()) return fail("invalid number in JSON text");
    while (digit()) ++pos_;
  }
  if (plain && !negative && !fraction && !exponent && fits) *plain = value;
  return {};
}

Status Scanner::literal(std::string_view word) {
  if (text_.size() - pos_ < word.size() ||
      std::string_view(reinterpret_cast<const char*>(text_.data() + pos_), word.size()) != word) {
    return fail("invalid literal in JSON text");
  }
  pos_ += word.size();
  return {};
}

// The start of a value at pos_ (white space already skipped). A scalar is read whole; for a
// container only its opening bracket is consumed and `opened` is set.
Status Scanner::value_start(Role role, bool& opened) {
  opened = false;
  if (at_end()) return fail("JSON text ends where a value should be");
  if (role == Role::players) {
    // Repeated keys: the last `players` is the one that counts, as in a map.
    players_seen_ = true;
    online_.reset();
    max_.reset();
  }
  std::optional<std::uint64_t>* count = role == Role::online ? &online_
                                      : role == Role::max    ? &max_
                                                             : nullptr;
  if (count) count->reset();
  switch (peek()) {
    case '{':
    case '[':
      in_object_.push_back(peek() == '{');
      if (role == Role::players && peek() == '{') in_players_ = true;
      ++pos_;
      opened = true;
      return {};
    case '"': return string(nullptr);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default:
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(count);
      return fail("unexpected character in JSON text");
  }
}

Result<PlayerCounts> Scanner::run() {
  enum class Next { value, after_value, key };
  Next next = Next::value;
  Role role = Role::none;
  skip_space();
  for (;;) {
    switch (next) {
      case Next::value: {  // white space before it already skipped
        bool opened = false;
        if (auto ok = value_start(role, opened); !ok) return fail(ok.error());
        role = Role::none;
        if (!opened) {
          next = Next::after_value;
          break;
        }
        skip_space();
        if (!at_end() && peek() == closing()) {
          ++pos_;
          close();
          next = Next::after_value;
        } else {
          next = in_object_.back() ? Next::key : Next::value;
        }
        break;
      }
      case Next::after_value: {
        skip_space();
        if (in_object_.empty()) {
          if (!at_end()) return fail("unexpected character after the JSON value");
          if (!players_seen_ || !online_ || !max_) {
            return fail("players.online and players.max must be non-negative integers");
          }
          return PlayerCounts{*online_, *max_};
        }
        if (at_end()) return fail("JSON text ends inside a container");
        auto c = text_[pos_++];
        if (c == closing()) {
          close();
          break;
        }
        if (c != ',') return fail("expected ',' or a closing bracket in JSON text");
        skip_space();
        next = in_object_.back() ? Next::key : Next::value;
        break;
      }
      case Next::key: {  // white space before it already skipped
        if (at_end() || peek() != '"') return fail("expected a member name in JSON text");
        Key key;
        if (auto ok = string(&key); !ok) return fail(ok.error());
        skip_space();
        if (at_end() || peek() != ':') return fail("expected ':' in JSON text");
        ++pos_;
        auto depth = in_object_.size();
        if (depth == 1 && key.is("players")) role = Role::players;
        else if (depth == 2 && in_players_ && key.is("online")) role = Role::online;
        else if (depth == 2 && in_players_ && key.is("max")) role = Role::max;
        skip_space();
        next = Next::value;
        break;
      }
    }
  }
}

}  // namespace

Result<PlayerCounts> parse_status_json(std::span<const std::uint8_t> text) {
  return Scanner(text).run();
}

}  // namespace talven::status
