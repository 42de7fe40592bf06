// The record reader: how a TOML table becomes one of the pack records, and the messages of
// everything that can go wrong on the way.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <new>
#include <string>
#include <functional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "pack/records.hpp"
#include "pack/toml_sections.hpp"
#include "pack/toml_text.hpp"
#include "pack/tomlpp.hpp"
#include "text/utf.hpp"

namespace talven::pack {
namespace {

using detail::TextPos;

// A record error: the record reader's message and where in the document it happened. A field
// missing from the document's root table has no better place than the whole document.
struct Fault {
  std::string message;
  TextPos at;
  bool whole_document = false;
};

using Step = std::expected<void, Fault>;

TextPos position_of(const toml::node& node) {
  const auto& begin = node.source().begin;
  return TextPos{begin.line, begin.column};
}

// A text as a TOML basic string, so that quotes and line breaks inside it cannot blur the message.
std::string as_toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  std::string out(buf, end);
  // A whole number still reads as floating point.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string two(unsigned v) {
  std::string out = std::to_string(v);
  return out.size() < 2 ? "0" + out : out;
}

std::string date_text(const toml::date& d) {
  std::string year = std::to_string(d.year);
  while (year.size() < 4) year.insert(0, 1, '0');
  return year + "-" + two(d.month) + "-" + two(d.day);
}

std::string time_text(const toml::time& t) {
  std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond != 0) {
    std::string frac = std::to_string(t.nanosecond);
    frac.insert(0, 9 - std::min<std::size_t>(frac.size(), 9), '0');
    while (frac.ends_with('0')) frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string offset_text(const toml::time_offset& o) {
  if (o.minutes == 0) return "Z";
  const int m = o.minutes < 0 ? -o.minutes : o.minutes;
  return (o.minutes < 0 ? "-" : "+") + two(static_cast<unsigned>(m / 60)) + ":" + two(static_cast<unsigned>(m % 60));
}

// What was found where another kind of value was expected.
std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + as_toml_string(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::date:
      return "local date `" + date_text(node.as_date()->get()) + "`";
    case toml::node_type::time:
      return "local time `" + time_text(node.as_time()->get()) + "`";
    case toml::node_type::date_time: {
      const auto& dt = node.as_date_time()->get();
      const std::string text = date_text(dt.date) + "T" + time_text(dt.time);
      if (dt.offset) return "offset date-time `" + text + offset_text(*dt.offset) + "`";
      return "local date-time `" + text + "`";
    }
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::unexpected<Fault> invalid_type(const toml::node& node, std::string_view expected) {
  return std::unexpected(Fault{"invalid type: " + found(node) + ", expected " + std::string(expected),
                               position_of(node)});
}

// ---- Kinds of value ----

Step read_text(toml::node& node, std::string& out) {
  auto* s = node.as_string();
  if (!s) return invalid_type(node, "a string");
  out = std::move(s->get());
  return {};
}

Step read_text(toml::node& node, std::optional<std::string>& out) {
  std::string text;
  if (auto step = read_text(node, text); !step) return step;
  out = std::move(text);
  return {};
}

Step read_bool(toml::node& node, bool& out) {
  auto* b = node.as_boolean();
  if (!b) return invalid_type(node, "a boolean");
  out = b->get();
  return {};
}

Step read_text_map(toml::node& node, std::map<std::string, std::string>& out) {
  auto* table = node.as_table();
  if (!table) return invalid_type(node, "a map");
  // toml++ keeps a table's keys in ascending byte order, which is also the map's order.
  for (auto&& [key, value] : *table) {
    std::string text;
    if (auto step = read_text(value, text); !step) return step;
    out.emplace_hint(out.end(), std::string(key.str()), std::move(text));
  }
  return {};
}

// ---- Records ----

enum class Presence { required, optional, defaulted };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  Step (*read)(toml::node&, R&);
};

template <class R>
struct Spec;

template <class R>
Step read_record(toml::node& node, R& out);

template <class R>
Step read_table(toml::table& table, R& out, bool is_root) {
  constexpr auto& fields = Spec<R>::fields;
  static_assert(fields.size() <= 32);
  std::uint32_t set = 0;
  // Keys in ascending byte order, as toml++ keeps them; every value is read before any missing
  // key is looked for, so a wrong value wins over a missing key.
  for (auto&& [key, value] : table) {
    const std::string_view name = key.str();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].key != name) continue;
      if (auto step = fields[f].read(value, out); !step) return step;
      set |= std::uint32_t{1} << f;
      break;
    }
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].presence == Presence::required && !(set & (std::uint32_t{1} << f))) {
      return std::unexpected(
          Fault{"missing field `" + std::string(fields[f].key) + "`", position_of(table), is_root});
    }
  }
  return {};
}

// A record written as an array of its values in declared order.
template <class R>
Step read_array_form(toml::array& array, R& out) {
  constexpr auto& fields = Spec<R>::fields;
  const std::size_t present = array.size();
  for (std::size_t f = 0; f < fields.size() && f < present; ++f) {
    if (auto step = fields[f].read(array[f], out); !step) return step;
  }
  for (std::size_t f = present; f < fields.size(); ++f) {
    if (fields[f].presence != Presence::defaulted) {
      return std::unexpected(Fault{"invalid length " + std::to_string(present) + ", expected struct " +
                                       std::string(Spec<R>::name) + " with " + std::to_string(fields.size()) +
                                       " elements",
                                   position_of(array)});
    }
  }
  return {};
}

template <class R>
Step read_record(toml::node& node, R& out) {
  if (auto* table = node.as_table()) return read_table(*table, out, false);
  if (auto* array = node.as_array()) return read_array_form(*array, out);
  return invalid_type(node, "struct " + std::string(Spec<R>::name));
}

template <class R>
Step read_record(toml::node& node, std::optional<R>& out) {
  R record{};
  if (auto step = read_record(node, record); !step) return step;
  out = std::move(record);
  return {};
}

// Fields in declared order: the order of the missing-key check and of the array form.

template <>
struct Spec<IndexRef> {
  static constexpr std::string_view name = "IndexRef";
  static constexpr std::array fields{
      Field<IndexRef>{"file", Presence::required, [](toml::node& n, IndexRef& r) { return read_text(n, r.file); }},
      Field<IndexRef>{"hash-format", Presence::required,
                      [](toml::node& n, IndexRef& r) { return read_text(n, r.hash_format); }},
      Field<IndexRef>{"hash", Presence::required, [](toml::node& n, IndexRef& r) { return read_text(n, r.hash); }},
  };
};

template <>
struct Spec<PackToml> {
  static constexpr std::string_view name = "PackToml";
  static constexpr std::array fields{
      Field<PackToml>{"name", Presence::required, [](toml::node& n, PackToml& r) { return read_text(n, r.name); }},
      Field<PackToml>{"version", Presence::optional,
                      [](toml::node& n, PackToml& r) { return read_text(n, r.version); }},
      Field<PackToml>{"index", Presence::required,
                      [](toml::node& n, PackToml& r) { return read_record(n, r.index); }},
      Field<PackToml>{"versions", Presence::required,
                      [](toml::node& n, PackToml& r) { return read_text_map(n, r.versions); }},
  };
};

template <>
struct Spec<IndexEntry> {
  static constexpr std::string_view name = "IndexEntry";
  static constexpr std::array fields{
      Field<IndexEntry>{"file", Presence::required,
                        [](toml::node& n, IndexEntry& r) { return read_text(n, r.file); }},
      Field<IndexEntry>{"hash", Presence::required,
                        [](toml::node& n, IndexEntry& r) { return read_text(n, r.hash); }},
      Field<IndexEntry>{"hash-format", Presence::optional,
                        [](toml::node& n, IndexEntry& r) { return read_text(n, r.hash_format); }},
      Field<IndexEntry>{"alias", Presence::optional,
                        [](toml::node& n, IndexEntry& r) { return read_text(n, r.alias); }},
      Field<IndexEntry>{"metafile", Presence::defaulted,
                        [](toml::node& n, IndexEntry& r) { return read_bool(n, r.metafile); }},
      Field<IndexEntry>{"preserve", Presence::defaulted,
                        [](toml::node& n, IndexEntry& r) { return read_bool(n, r.preserve); }},
  };
};

Step read_entries(toml::node& node, std::vector<IndexEntry>& out) {
  auto* array = node.as_array();
  if (!array) return invalid_type(node, "a sequence");
  out.reserve(array->size());
  for (auto& element : *array) {
    IndexEntry entry;
    if (auto step = read_record(element, entry); !step) return step;
    out.push_back(std::move(entry));
  }
  return {};
}

template <>
struct Spec<IndexToml> {
  static constexpr std::string_view name = "IndexToml";
  static constexpr std::array fields{
      Field<IndexToml>{"hash-format", Presence::required,
                       [](toml::node& n, IndexToml& r) { return read_text(n, r.hash_format); }},
      Field<IndexToml>{"files", Presence::defaulted,
                       [](toml::node& n, IndexToml& r) { return read_entries(n, r.files); }},
  };
};

template <>
struct Spec<MetaDownload> {
  static constexpr std::string_view name = "MetaDownload";
  static constexpr std::array fields{
      Field<MetaDownload>{"url", Presence::optional,
                          [](toml::node& n, MetaDownload& r) { return read_text(n, r.url); }},
      Field<MetaDownload>{"hash-format", Presence::required,
                          [](toml::node& n, MetaDownload& r) { return read_text(n, r.hash_format); }},
      Field<MetaDownload>{"hash", Presence::required,
                          [](toml::node& n, MetaDownload& r) { return read_text(n, r.hash); }},
      Field<MetaDownload>{"mode", Presence::optional,
                          [](toml::node& n, MetaDownload& r) { return read_text(n, r.mode); }},
  };
};

template <>
struct Spec<MetaOption> {
  static constexpr std::string_view name = "MetaOption";
  static constexpr std::array fields{
      Field<MetaOption>{"optional", Presence::defaulted,
                        [](toml::node& n, MetaOption& r) { return read_bool(n, r.optional); }},
      Field<MetaOption>{"default", Presence::defaulted,
                        [](toml::node& n, MetaOption& r) { return read_bool(n, r.default_); }},
      Field<MetaOption>{"description", Presence::defaulted,
                        [](toml::node& n, MetaOption& r) { return read_text(n, r.description); }},
  };
};

template <>
struct Spec<MetaToml> {
  static constexpr std::string_view name = "MetaToml";
  static constexpr std::array fields{
      Field<MetaToml>{"name", Presence::required, [](toml::node& n, MetaToml& r) { return read_text(n, r.name); }},
      Field<MetaToml>{"filename", Presence::required,
                      [](toml::node& n, MetaToml& r) { return read_text(n, r.filename); }},
      Field<MetaToml>{"side", Presence::optional, [](toml::node& n, MetaToml& r) { return read_text(n, r.side); }},
      Field<MetaToml>{"download", Presence::required,
                      [](toml::node& n, MetaToml& r) { return read_record(n, r.download); }},
      Field<MetaToml>{"option", Presence::optional,
                      [](toml::node& n, MetaToml& r) { return read_record(n, r.option); }},
  };
};

// Stretches of ASCII are skipped eight bytes at a time; what lies between them is checked as
// UTF-8. No UTF-8 sequence contains an ASCII byte, so cutting at ASCII bytes changes nothing.
bool is_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    const std::size_t start = i;
    while (i < n && static_cast<unsigned char>(bytes[i]) >= 0x80) ++i;
    if (i > start && !text::is_valid_utf8(bytes.substr(start, i - start))) return false;
  }
  return true;
}

// ---- Reading a document header by header ----
//
// toml++ keeps the tables that headers made and the arrays that "[[...]]" headers made in lists
// that it searches from the start for every header, so a document of many headers takes time
// that grows with their square, and it builds the whole tree before a record is read. Here each
// header with its key/value pairs is parsed on its own and put into place with sets, and each
// element of a top-level array of tables can be taken as soon as it is complete. This covers the
// documents pack tools write; anything else (an error included, or a header that reaches into a
// table that key/value pairs made) gives up, and the whole document is parsed at once instead,
// so messages and edge cases stay toml++'s.

// Takes one complete element of the top-level array of tables `name`; false gives up.
struct ElementTaker {
  std::string_view name;
  std::move_only_function<bool(toml::table&)> take;
};

class SectionReader {
 public:
  SectionReader(std::string_view doc, const detail::TomlScan& scan, ElementTaker* taker)
      : doc_(doc), scan_(scan), taker_(taker) {}

  // The document's tree, without the taken array's elements; none when it gave up.
  std::optional<toml::table> run() {
    const auto& headers = scan_.headers;
    const std::size_t first = headers.empty() ? doc_.size() : headers.front().offset;
    auto root = parse(doc_.substr(0, first));
    if (!root) return std::nullopt;
    root_ = std::move(*root);
    for (std::size_t h = 0; h < headers.size(); ++h) {
      const std::size_t end = h + 1 < headers.size() ? headers[h + 1].offset : doc_.size();
      if (end < headers[h].offset) return std::nullopt;
      if (!place(headers[h], doc_.substr(headers[h].offset, end - headers[h].offset))) {
        return std::nullopt;
      }
    }
    return std::move(root_);
  }

 private:
  static std::optional<toml::table> parse(std::string_view text) {
    try {
      return toml::parse(text);
    } catch (...) {
      return std::nullopt;
    }
  }

  bool place(const detail::TomlHeader& header, std::string_view text) {
    if (header.names == 0) return false;
    auto section = parse(text);
    if (!section) return false;
    // The section alone is the header's chain of names down to its own table. toml++ dates the
    // tables of the chain (and a "[[...]]" header's array and element) from the header's line,
    // the first; its key/value pairs follow on later lines. So the chain is where line 1 leads,
    // and it must have as many names as the scan saw.
    toml::table* chain = &*section;
    std::vector<std::string> names;
    names.reserve(header.names);
    bool array_header = false;
    while (!array_header) {
      toml::node* next = nullptr;
      std::string_view name;
      for (auto&& [key, node] : *chain) {
        if (node.source().begin.line != 1) continue;
        if (next != nullptr) return false;
        next = &node;
        name = key.str();
      }
      if (next == nullptr) break;
      names.emplace_back(name);
      if (auto* array = next->as_array()) {
        if (array->size() != 1 || !(*array)[0].is_table()) return false;
        chain = (*array)[0].as_table();
        array_header = true;
      } else {
        chain = next->as_table();
        if (chain == nullptr || chain->is_inline()) return false;
      }
    }
    if (names.empty() || names.size() != header.names || array_header != header.array) {
      return false;
    }
    toml::table& content = *chain;

    toml::table* parent = &root_;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      auto it = parent->find(names[i]);
      if (it == parent->end()) {
        parent = parent->emplace<toml::table>(names[i]).first->second.as_table();
        implicit_.insert(parent);
      } else if (auto* table = it->second.as_table();
                 table && (implicit_.contains(table) || defined_.contains(table))) {
        parent = table;
      } else if (auto* array = it->second.as_array();
                 array && arrays_.contains(array) && array != taken_ && !array->empty()) {
        parent = array->back().as_table();
      } else {
        return false;
      }
    }
    const std::string& last = names.back();
    auto it = parent->find(last);
    if (header.array) {
      toml::array* array = nullptr;
      if (it == parent->end()) {
        array = parent->emplace<toml::array>(last).first->second.as_array();
        arrays_.insert(array);
        if (taker_ && parent == &root_ && last == taker_->name) taken_ = array;
      } else {
        array = it->second.as_array();
        if (!array || !arrays_.contains(array)) return false;
      }
      if (array == taken_) return taker_->take(content);
      array->push_back(std::move(content));
      return true;
    }
    if (it == parent->end()) {
      auto& made = parent->emplace<toml::table>(last, std::move(content)).first->second;
      defined_.insert(made.as_table());
      return true;
    }
    // A table that only headers below it made so far is now defined by its own header.
    auto* table = it->second.as_table();
    if (!table || !implicit_.contains(table)) return false;
    for (auto&& [key, child] : *table) {
      if (!child.is_table() && !child.is_array_of_tables()) return false;
    }
    for (auto&& [key, value] : content) {
      if (table->contains(key.str())) return false;
    }
    for (auto&& [key, value] : content) table->insert(key, std::move(value));
    implicit_.erase(table);
    defined_.insert(table);
    return true;
  }

  std::string_view doc_;
  const detail::TomlScan& scan_;
  ElementTaker* taker_;
  toml::table root_;
  std::unordered_set<const toml::table*> implicit_;  // made as a header's parent only
  std::unordered_set<const toml::table*> defined_;   // made by a header of their own
  std::unordered_set<const toml::array*> arrays_;    // made by "[[...]]" headers
  const toml::array* taken_ = nullptr;               // whose elements the taker took
};

}  // namespace

std::optional<toml::table> detail::parse_toml_in_sections(std::string_view doc,
                                                         const TomlScan& scan) {
  return SectionReader(doc, scan, nullptr).run();
}

namespace {

// The record when the document reads header by header without a fault; none otherwise.
template <class Record>
std::optional<Record> read_in_sections(std::string_view bytes, const detail::TomlScan& scan) {
  Record record{};
  std::optional<toml::table> doc;
  if constexpr (std::is_same_v<Record, IndexToml>) {
    // The entries are read one by one as their headers end, each tree dropped at once.
    std::vector<IndexEntry> entries;
    ElementTaker taker{"files", [&entries](toml::table& element) {
                         IndexEntry entry;
                         if (!read_table(element, entry, false)) return false;
                         entries.push_back(std::move(entry));
                         return true;
                       }};
    doc = SectionReader(bytes, scan, &taker).run();
    if (!doc) return std::nullopt;
    const bool taken = !entries.empty();
    if (taken) doc->erase("files");
    if (!read_table(*doc, record, true)) return std::nullopt;
    if (taken) record.files = std::move(entries);
  } else {
    doc = SectionReader(bytes, scan, nullptr).run();
    if (!doc || !read_table(*doc, record, true)) return std::nullopt;
  }
  return record;
}

std::string malformed(std::string_view label, std::string_view description) {
  return std::string(label) + " ist fehlerhaft: " + std::string(description);
}

}  // namespace

namespace {

// `at_once`: the whole document goes to toml++ in one piece, never header by header.
template <class Record>
Result<Record> read_document(std::string_view bytes, std::string_view label, bool at_once) {
  if (!is_utf8(bytes)) return fail(std::string(label) + " ist kein gültiger Text.");

  const detail::TomlScan scan = detail::scan_toml(bytes);
  if (scan.too_deep) {
    const auto& fault = *scan.too_deep;
    return fail(malformed(label, detail::frame_toml_error(bytes, detail::position_of(bytes, fault.offset),
                                                          fault.message)));
  }
  if (!at_once && !scan.not_toml) {
    try {
      if (auto record = read_in_sections<Record>(bytes, scan)) return std::move(*record);
    } catch (const std::bad_alloc&) {
      // The whole document is read below and says so.
    }
  }
  // Of a syntax error and a construct outside TOML 1.1.0, the one that comes first is reported.
  std::optional<std::pair<TextPos, std::string>> not_toml;
  if (scan.not_toml) not_toml.emplace(detail::position_of(bytes, scan.not_toml->offset), scan.not_toml->message);

  toml::table doc;
  try {
    doc = toml::parse(bytes);
  } catch (const toml::parse_error& e) {
    const TextPos at{e.source().begin.line, e.source().begin.column};
    if (not_toml && not_toml->first < at) {
      return fail(malformed(label, detail::frame_toml_error(bytes, not_toml->first, not_toml->second)));
    }
    return fail(malformed(label, detail::frame_toml_error(bytes, at, e.description())));
  } catch (const std::bad_alloc&) {
    return fail(malformed(label, "not enough memory to read the document\n"));
  } catch (const std::exception& e) {
    return fail(malformed(label, std::string(e.what()) + "\n"));
  }
  if (not_toml) return fail(malformed(label, detail::frame_toml_error(bytes, not_toml->first, not_toml->second)));

  Record record{};
  if (auto step = read_table(doc, record, true); !step) {
    const Fault& fault = step.error();
    if (fault.whole_document) return fail(malformed(label, fault.message + "\n"));
    return fail(malformed(label, detail::frame_toml_error(bytes, fault.at, fault.message)));
  }
  return record;
}

}  // namespace

template <class Record>
Result<Record> read_toml(std::string_view bytes, std::string_view label) {
  return read_document<Record>(bytes, label, false);
}

template <class Record>
Result<Record> detail::read_toml_at_once(std::string_view bytes, std::string_view label) {
  return read_document<Record>(bytes, label, true);
}

template Result<PackToml> read_toml<PackToml>(std::string_view, std::string_view);
template Result<IndexToml> read_toml<IndexToml>(std::string_view, std::string_view);
template Result<MetaToml> read_toml<MetaToml>(std::string_view, std::string_view);
template Result<PackToml> detail::read_toml_at_once<PackToml>(std::string_view, std::string_view);
template Result<IndexToml> detail::read_toml_at_once<IndexToml>(std::string_view, std::string_view);
template Result<MetaToml> detail::read_toml_at_once<MetaToml>(std::string_view, std::string_view);

}  // namespace talven::pack
