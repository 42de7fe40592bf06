// The WHATWG basic URL parser (without state override: no setters here) and the URL serialiser.
// The input is processed as UTF-8 bytes: every decision of the state machine is about ASCII,
// and every non-ASCII byte is percent-encoded in every set, so byte by byte gives the same
// result as code point by code point once ill-formed sequences are replaced by U+FFFD.
#include "net/url.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "net/url_internal.hpp"
#include "text/utf.hpp"

namespace talven::net {

using namespace url_detail;

namespace {

constexpr std::size_t max_length = std::numeric_limits<std::uint32_t>::max();

// A URL record while it is being built; Url keeps only the serialised form.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] | 0x20) : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Ill-formed UTF-8 becomes U+FFFD, one per maximal subpart, as the Encoding Standard decodes.
std::string well_formed_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (static_cast<unsigned char>(in[0]) < 0x80) {
      out += in[0];
      in.remove_prefix(1);
      continue;
    }
    const text::Utf8Sequence sequence = text::decode_utf8(in);
    if (sequence.valid) {
      out.append(in.substr(0, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    in.remove_prefix(sequence.length);
  }
  return out;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string prepare_input(std::string_view raw) {
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input = well_formed_utf8(raw.substr(begin, end - begin));
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return input;
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int eof = -1;

class Parser {
 public:
  Parser(std::string_view input, const Record* base) : input_(input), base_(base) {}

  Result<Record> run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      c_ = p_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p_)]) : eof;
      if (auto status = step(); !status) return std::unexpected(std::move(status.error()));
      if (p_ >= n) break;
      ++p_;
    }
    return std::move(url_);
  }

 private:
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  // The input after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next <= input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    return p_ >= 0 && static_cast<std::size_t>(p_) <= input_.size()
               ? input_.substr(static_cast<std::size_t>(p_))
               : std::string_view();
  }
  bool is_slash() const { return c_ == '/' || (special_ && c_ == '\\'); }
  bool ends_authority() const { return c_ == eof || c_ == '?' || c_ == '#' || is_slash(); }

  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  Status step() {
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c_)) {
          buffer_ += static_cast<char>(c_ | 0x20);
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        return {};

      case State::scheme:
        if (is_ascii_alphanumeric(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
          buffer_ += static_cast<char>(is_ascii_alpha(c_) ? c_ | 0x20 : c_);
        } else if (c_ == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special_) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state_ = State::no_scheme;
          p_ = -1;
        }
        return {};

      case State::no_scheme:
        if (base_ == nullptr) return failure(relative_without_base);
        if (base_->opaque_path) {
          if (c_ != '#') return failure(relative_with_opaque_base);
          set_scheme(base_->scheme);
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::fragment;
        } else {
          state_ = base_->scheme == "file" ? State::file : State::relative;
          --p_;
        }
        return {};

      case State::special_relative_or_authority:
        if (c_ == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return {};

      case State::path_or_authority:
        if (c_ == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::relative:
        set_scheme(base_->scheme);
        if (is_slash()) {
          state_ = State::relative_slash;
        } else {
          copy_base_authority();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query.emplace();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          } else if (c_ != eof) {
            url_.query.reset();
            shorten_path();
            state_ = State::path;
            --p_;
          }
        }
        return {};

      case State::relative_slash:
        if (special_ && (c_ == '/' || c_ == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c_ == '/') {
          state_ = State::authority;
        } else {
          copy_base_authority();
          state_ = State::path;
          --p_;
        }
        return {};

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c_ == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        return {};

      case State::special_authority_ignore_slashes:
        if (c_ != '/' && c_ != '\\') {
          state_ = State::authority;
          --p_;
        }
        return {};

      case State::authority:
        if (c_ == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(ch), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_authority()) {
          if (at_sign_seen_ && buffer_.empty()) return failure(empty_host);
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::host:
        if (c_ == ':' && !inside_brackets_) {
          if (buffer_.empty()) return failure(empty_host);
          auto host = parse_host(buffer_, !special_);
          if (!host) return std::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority()) {
          --p_;
          if (special_ && buffer_.empty()) return failure(empty_host);
          auto host = parse_host(buffer_, !special_);
          if (!host) return std::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c_ == '[') inside_brackets_ = true;
          if (c_ == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::port:
        if (is_ascii_digit(c_)) {
          buffer_ += static_cast<char>(c_);
        } else if (ends_authority()) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char ch : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(ch - '0');
              if (port > 65535) return failure(invalid_port);
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --p_;
        } else {
          return failure(invalid_port);
        }
        return {};

      case State::file:
        set_scheme("file");
        url_.host.emplace();
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query.emplace();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          } else if (c_ != eof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_slash:
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_host:
        if (c_ == eof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the path's first segment; the buffer stays.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host.emplace();
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return std::unexpected(std::move(host.error()));
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c_);
        }
        return {};

      case State::path_start:
        if (special_) {
          state_ = State::path;
          if (c_ != '/' && c_ != '\\') --p_;
        } else if (c_ == '?') {
          url_.query.emplace();
          state_ = State::query;
        } else if (c_ == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c_ != eof) {
          state_ = State::path;
          if (c_ != '/') --p_;
        }
        return {};

      case State::path:
        if (c_ == eof || c_ == '?' || c_ == '#' || is_slash()) {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!is_slash()) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!is_slash()) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c_ == '?') {
            url_.query.emplace();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          }
        } else {
          append_encoded(buffer_, static_cast<unsigned char>(c_), EncodeSet::path);
        }
        return {};

      case State::opaque_path:
        if (c_ == '?') {
          url_.query.emplace();
          state_ = State::query;
        } else if (c_ == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c_ == ' ') {
          // A space right before the query or fragment would be lost when they are removed.
          const std::string_view rest = remaining();
          *url_.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c_ != eof) {
          append_encoded(*url_.opaque_path, static_cast<unsigned char>(c_), EncodeSet::c0_control);
        }
        return {};

      case State::query:
        // UTF-8 only, so each code point can be encoded as it comes.
        if (c_ == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c_ != eof) {
          append_encoded(*url_.query, static_cast<unsigned char>(c_),
                         special_ ? EncodeSet::special_query : EncodeSet::query);
        }
        return {};

      case State::fragment:
        if (c_ != eof) {
          append_encoded(*url_.fragment, static_cast<unsigned char>(c_), EncodeSet::fragment);
        }
        return {};
    }
    return {};
  }

  std::string_view input_;
  const Record* base_;
  Record url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t p_ = 0;
  int c_ = eof;
};

}  // namespace

// Moves between a Url (serialised form plus offsets) and a Record.
class UrlBuilder {
 public:
  static Result<Url> build(const Record& r) {
    Url url;
    std::string& h = url.href_;
    h = r.scheme;
    const std::size_t scheme_end = h.size();
    h += ':';
    std::size_t user_begin = h.size(), user_end = h.size();
    std::size_t password_begin = h.size(), password_end = h.size();
    std::size_t host_begin = h.size(), host_end = h.size();
    if (r.host) {
      h += "//";
      user_begin = user_end = password_begin = password_end = h.size();
      if (!r.username.empty() || !r.password.empty()) {
        h += r.username;
        user_end = h.size();
        if (!r.password.empty()) h += ':';
        password_begin = h.size();
        h += r.password;
        password_end = h.size();
        h += '@';
      }
      host_begin = h.size();
      h += *r.host;
      host_end = h.size();
      if (r.port) h += ':' + std::to_string(*r.port);
    }
    // Keeps a path that starts with an empty segment from reading as a host.
    if (!r.host && !r.opaque_path && r.path.size() > 1 && r.path[0].empty()) h += "/.";
    const std::size_t path_begin = h.size();
    if (r.opaque_path) {
      h += *r.opaque_path;
    } else {
      for (const auto& segment : r.path) {
        h += '/';
        h += segment;
      }
    }
    const std::size_t path_end = h.size();
    if (r.query) {
      h += '?';
      h += *r.query;
    }
    const std::size_t query_end = h.size();
    if (r.fragment) {
      h += '#';
      h += *r.fragment;
    }
    if (h.size() > max_length) return failure(too_long);

    const auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    url.scheme_end_ = u32(scheme_end);
    url.username_begin_ = u32(user_begin);
    url.username_end_ = u32(user_end);
    url.password_begin_ = u32(password_begin);
    url.password_end_ = u32(password_end);
    url.host_begin_ = u32(host_begin);
    url.host_end_ = u32(host_end);
    url.path_begin_ = u32(path_begin);
    url.path_end_ = u32(path_end);
    url.query_end_ = u32(query_end);
    url.port_ = r.port;
    url.has_host_ = r.host.has_value();
    url.has_query_ = r.query.has_value();
    url.has_fragment_ = r.fragment.has_value();
    url.opaque_path_ = r.opaque_path.has_value();
    return url;
  }

  static Record record_of(const Url& url) {
    Record r;
    r.scheme = url.scheme();
    r.username = url.username();
    r.password = url.password();
    if (url.has_host()) r.host = std::string(url.host());
    r.port = url.port();
    const std::string_view path = url.path();
    if (url.has_opaque_path()) {
      r.opaque_path = std::string(path);
    } else if (!path.empty()) {
      // Segments never contain "/", so the serialised path splits back into them.
      std::size_t start = 1;
      for (;;) {
        const std::size_t slash = path.find('/', start);
        r.path.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
    }
    if (url.has_query()) r.query = std::string(url.query());
    if (url.has_fragment()) r.fragment = std::string(url.fragment());
    return r;
  }
};

Result<Url> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > max_length) return failure(too_long);
  const std::string prepared = prepare_input(input);
  std::optional<Record> base_record;
  if (base != nullptr) base_record = UrlBuilder::record_of(*base);
  auto record = Parser(prepared, base_record ? &*base_record : nullptr).run();
  if (!record) return std::unexpected(std::move(record.error()));
  return UrlBuilder::build(*record);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

}  // namespace talven::net
