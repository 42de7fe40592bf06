// The JSON document that launcher_profiles.json is read into: what it takes, what it refuses, and
// that it writes back every value it was not asked to change exactly as it was written.
#include "game/json_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven::game {
namespace {

using Kind = JsonDocument::Kind;

// Each scalar must come back from text() and dump() exactly as written, with no conversion through
// a number or a decoded string.
TEST(JsonDocument, KeepsEveryScalarAsWritten) {
  // Numbers beyond double's range and precision, and strings whose escapes a decoder would lose.
  const std::vector<std::string> scalars = {
      "123456789012345678901234567890",
      "3.14159265358979323846264338327950288",
      "1e-400",
      "1e400",
      "-1E+400",
      "-0",
      "-0.0e0",
      "18446744073709551616",
      "-9223372036854775809",
      R"("\ud800")",
      R"("\udc00\ud800x")",
      R"("\ud83d\ude00 \u00e9 \/ \" \\ \b\f\n\r\t")",
      "\"\xF0\x9F\x98\x80 \xC3\xA9\"",
      "true",
      "false",
      "null",
  };
  for (const std::string& scalar : scalars) {
    SCOPED_TRACE(scalar);
    // The whitespace before and after the value is not part of its text.
    auto doc = JsonDocument::parse(" \n" + scalar + "\t\r\n");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->text(doc->root()), scalar);
    EXPECT_EQ(doc->dump(), scalar);

    auto wrapped = JsonDocument::parse(R"({"v":[)" + scalar + "]}");
    ASSERT_TRUE(wrapped) << wrapped.error();
    // Inside containers, dump() puts each value on its own line and indents two spaces per level,
    // leaving the scalar's text unchanged.
    EXPECT_EQ(wrapped->dump(), "{\n  \"v\": [\n    " + scalar + "\n  ]\n}");
  }
}

TEST(JsonDocument, WritesMembersInNameOrderWithTheLastOfRepeatedNames) {
  // Names compare by their decoded bytes: "\u0041" is "A", a lone surrogate sorts by its
  // code point (after U+D7FF, before U+E000 and before any supplementary character).
  auto doc = JsonDocument::parse(
      R"({"b":1,"\u0041":2,"a":{"z":[],"y":{}},"A":3,"\ud800":4,"\ud7ff":5,"\ue000":6,"\ud83d\ude00":7,"":8,"b":9})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->dump(), R"({
  "": 8,
  "A": 3,
  "a": {
    "y": {},
    "z": []
  },
  "b": 9,
  "\ud7ff": 5,
  "\ud800": 4,
  "\ue000": 6,
  "\ud83d\ude00": 7
})");
  // Counts distinct names, not the members as written.
  EXPECT_EQ(doc->size(doc->root()), 8u);
  EXPECT_EQ(doc->text(doc->member(doc->root(), "A").value()), "3");
  // Lookup is by decoded UTF-8, so the raw emoji bytes find the member written with escapes.
  EXPECT_EQ(doc->text(doc->member(doc->root(), "\xF0\x9F\x98\x80").value()), "7");
  EXPECT_EQ(doc->member(doc->root(), "c"), std::nullopt);
}

// New names are inserted at their sorted place, an existing name has its value replaced, and
// untouched values such as 1e999 keep their text.
TEST(JsonDocument, SetsMembersInTheirPlace) {
  auto doc = JsonDocument::parse(R"({"m":1,"c":{"x":1e999}})").value();
  const auto root = doc.root();
  doc.set_string(root, "a", "first");
  doc.set_string(root, "z", "last");
  doc.set_string(root, "n", "between");
  doc.set_string(root, "m", "replaced");
  // Returns a handle to the new empty object, which the next line fills.
  const auto inner = doc.set_object(root, "o");
  doc.set_string(inner, "path", "/h\xFF/\x01\"\\\t\xC3\xA9");
  EXPECT_EQ(doc.dump(), R"({
  "a": "first",
  "c": {
    "x": 1e999
  },
  "m": "replaced",
  "n": "between",
  "o": {
    "path": "/h)"
                        "\xEF\xBF\xBD"
                        R"(/\u0001\"\\\t)"
                        "\xC3\xA9"
                        R"("
  },
  "z": "last"
})");
  // string_value gives the stored text decoded, with the replacement character in place of the bad
  // byte.
  EXPECT_EQ(doc.string_value(doc.member(inner, "path").value()),
            "/h\xEF\xBF\xBD/\x01\"\\\t\xC3\xA9");
}

TEST(JsonDocument, RefusesWhatTheGrammarDoesNotAllow) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of input; expected a value at line 1, column 1"},
      {"  \n ", "unexpected end of input; expected a value at line 2, column 2"},
      {"{\"a\":1,}", "unexpected '}'; expected a member name at line 1, column 8"},
      {"[1,]", "unexpected ']'; expected a value at line 1, column 4"},
      {"[1 2]", "unexpected '2'; expected ',' or ']' at line 1, column 4"},
      {"{\"a\" 1}", "unexpected '1'; expected ':' at line 1, column 6"},
      {"{\"a\":1 \"b\":2}", "unexpected '\"'; expected ',' or '}' at line 1, column 8"},
      {"{1:2}", "unexpected '1'; expected a member name at line 1, column 2"},
      {"01", "unexpected '1' after the value at line 1, column 2"},
      {"-", "invalid number; unexpected end of input at line 1, column 2"},
      {"1.", "invalid number; unexpected end of input at line 1, column 3"},
      {"1.e5", "invalid number; unexpected 'e' at line 1, column 3"},
      {"1e+", "invalid number; unexpected end of input at line 1, column 4"},
      {"+1", "unexpected '+'; expected a value at line 1, column 1"},
      {".5", "unexpected '.'; expected a value at line 1, column 1"},
      {"NaN", "unexpected 'N'; expected a value at line 1, column 1"},
      {"tru", "unexpected 't'; expected a value at line 1, column 1"},
      {"nul", "unexpected 'n'; expected a value at line 1, column 1"},
      {"\"abc", "unexpected end of input in a string at line 1, column 5"},
      {"\"a\\x\"", "invalid escape in a string at line 1, column 3"},
      {"\"\\u12G4\"", "invalid \\u escape in a string at line 1, column 6"},
      {"\"\\u12", "invalid \\u escape in a string at line 1, column 6"},
      {"\"a\tb\"",
       "control character byte 0x09 in a string; it must be escaped at line 1, column 3"},
      {"\"\xC0\xAF\"", "invalid UTF-8 byte 0xC0 in a string at line 1, column 2"},
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 byte 0xE0 in a string at line 1, column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 byte 0xED in a string at line 1, column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 byte 0xF4 in a string at line 1, column 2"},
      {"\"\xC3\"", "invalid UTF-8 byte 0xC3 in a string at line 1, column 2"},
      {"\xFF", "unexpected byte 0xFF; expected a value at line 1, column 1"},
      {std::string("{}\0", 3), "unexpected byte 0x00 after the value at line 1, column 3"},
      {"{} {}", "unexpected '{' after the value at line 1, column 4"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "unexpected byte 0xEF; expected a value at line 1, column 4"},
      {"/* c */ {}", "unexpected '/'; expected a value at line 1, column 1"},
      {"[\f]", "unexpected byte 0x0C; expected a value at line 1, column 2"},
      {std::string(513, '[') + std::string(513, ']'),
       "nested deeper than 512 levels at line 1, column 513"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = JsonDocument::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.message);
  }

  // What the grammar does allow at the edges.
  for (std::string text :
       {std::string(512, '[') + std::string(512, ']'), std::string("\xEF\xBB\xBF{}"),
        std::string("\"\\u0000\""), std::string("[\"\x7F\"]")}) {
    // The allowed limits: exactly 512 nesting levels, a single byte order mark, an escaped NUL,
    // and a raw DEL byte inside a string.
    auto doc = JsonDocument::parse(text);
    EXPECT_TRUE(doc) << doc.error();
  }
}

// The document refers to its text instead of copying values out of it, so even a text made only
// of the smallest values takes a small multiple of its size; a plain profiles file less than three.
TEST(JsonDocument, HoldsLittleMoreThanItsText) {
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Two thousand entries shaped like real launcher profiles.
  std::string profiles = "{\"profiles\":{";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) profiles += ',';
    profiles +=
        "\"p" + std::to_string(i) +
        R"(":{"name":"Profile","type":"custom","created":"2024-01-01T00:00:00.000Z",)"
        R"("lastVersionId":"1.20.1","javaArgs":"-Xmx2G","resolution":{"width":854,"height":480}})";
  }
  profiles += "}}";
  std::string members = "{";
  // A hundred thousand short members, each only a name and a 0.
  for (int i = 0; i < 100000; ++i) members += "\"" + std::to_string(i) + "\":0,";
  members += "\"\":0}";
  struct Case {
    const char* what;
    std::string text;
    double factor;
  };
  // Each case caps memory_used at factor times the text size; for example, the digits text is
  // 200003 bytes and may use about 1.5 million.
  const std::vector<Case> cases = {
      {"digits", "[" + repeat("0,", 100000) + "0]", 7.5},
      {"empty arrays", "[" + repeat("[],", 100000) + "[]]", 7},
      {"short members", members, 4},
      {"commas in a string", "[\"" + std::string(1000000, ',') + "\"]", 3},
      {"profiles", profiles, 3},
  };
  for (const Case& c : cases) {
    auto doc = JsonDocument::parse(c.text);
    ASSERT_TRUE(doc) << c.what << ": " << doc.error();
    EXPECT_LE(static_cast<double>(doc->memory_used()),
              c.factor * static_cast<double>(c.text.size()))
        << c.what;
  }
}

}  // namespace
}  // namespace talven::game
