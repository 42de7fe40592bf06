// The text below the records: UTF-8, TOML 1.1 syntax as toml++ reads it, the framing of syntax
// errors, and documents built to break the parser.
#include <gtest/gtest.h>

#include <string>

#include "pack/records.hpp"

namespace talven::pack {
namespace {

template <class R>
std::string error_of(std::string_view doc, std::string_view label = "pack.toml") {
  auto r = read_toml<R>(doc, label);
  EXPECT_FALSE(r.has_value()) << doc.substr(0, 200);
  return r ? std::string() : r.error();
}

std::string last_line(const std::string& message) {
  const std::string body = message.ends_with('\n') ? message.substr(0, message.size() - 1) : message;
  const auto nl = body.rfind('\n');
  return nl == std::string::npos ? body : body.substr(nl + 1);
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string valid_index = "hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"0\"\n";

TEST(ReadTomlText, InvalidUtf8IsReportedBeforeAnythingElse) {
  const std::string cases[] = {
      "name = \"\xFF\"\n",                       // a byte that never occurs
      "# Kommentar \xC3\x28\nhash-format = 1\n",  // broken sequence in a comment, and a wrong value
      "hash-format = \"\xED\xA0\x80\"\n",         // an encoded surrogate
      "hash-format = \"\xC0\xAF\"\n",             // an overlong form
      "hash-format = \"sha1\"\n\xE2\x82",         // cut off at the end
      "= = = \xF8\x88\x80\x80\x80 [[[[",          // also a syntax error
  };
  for (const auto& doc : cases) {
    EXPECT_EQ(error_of<IndexToml>(doc, "index.toml"), "index.toml ist kein gültiger Text.") << doc;
  }
  EXPECT_EQ(error_of<MetaToml>("\x80", "mods/a.pw.toml"), "mods/a.pw.toml ist kein gültiger Text.");
}

TEST(ReadTomlText, SyntaxErrorCarriesLineColumnAndExcerpt) {
  EXPECT_EQ(error_of<PackToml>("name = \"P\"\nversion = \n"),
            "pack.toml ist fehlerhaft: TOML error at line 2, column 11\n"
            "2 | version = \n"
            "  |           ^\n"
            "Error while parsing key-value pair: expected value, saw '\\n'\n");
  // A key twice in one table is a syntax error, found before any record is read.
  const std::string twice = error_of<PackToml>("name = \"a\"\r\nname = \"b\"\r\n");
  EXPECT_TRUE(twice.starts_with("pack.toml ist fehlerhaft: TOML error at line 2, column ")) << twice;
  EXPECT_NE(twice.find("\n2 | name = \"b\"\n"), std::string::npos) << twice;  // no carriage return
  EXPECT_EQ(last_line(twice), "Error while parsing key-value pair: cannot redefine existing string 'name'");
}

TEST(ReadTomlText, MetadataDocumentMessagesUseTheEntryFileAsLabel) {
  const std::string e = error_of<MetaToml>("name = \"M\"\nfilename = \n", "mods/x.pw.toml");
  EXPECT_TRUE(e.starts_with("mods/x.pw.toml ist fehlerhaft: TOML error at line 2, column ")) << e;
  EXPECT_TRUE(e.ends_with("\n"));
}

TEST(ReadTomlText, ExcerptShowsTabsAsBlanksAndCutsLongLines) {
  EXPECT_EQ(error_of<PackToml>("\tname\t= =\n"),
            "pack.toml ist fehlerhaft: TOML error at line 1, column 9\n"
            "1 |  name = =\n"
            "  |         ^\n"
            "Error while parsing value: could not determine value type\n");

  // The fault sits at column 4006 of a 10,000-character line; the excerpt shows 120 characters
  // around it, marked as cut on both sides.
  const std::string line = "x = [" + repeat("1,", 2000) + "?" + repeat(",2", 2497);
  const std::string e = error_of<PackToml>("name = \"P\"\n" + line + "\n");
  const std::string head = "pack.toml ist fehlerhaft: TOML error at line 2, column 4006\n";
  ASSERT_TRUE(e.starts_with(head)) << e.substr(0, 300);
  const auto l1 = e.find('\n', head.size());
  const auto l2 = e.find('\n', l1 + 1);
  const std::string excerpt = e.substr(head.size(), l1 - head.size());
  const std::string caret = e.substr(l1 + 1, l2 - l1 - 1);
  EXPECT_TRUE(excerpt.starts_with("2 | ...")) << excerpt;
  EXPECT_TRUE(excerpt.ends_with("...")) << excerpt;
  EXPECT_EQ(excerpt.size(), 4u + 3 + 120 + 3);
  ASSERT_EQ(caret, "  | " + std::string(63, ' ') + "^");
  EXPECT_EQ(excerpt[caret.size() - 1], '?');
}

TEST(ReadTomlText, ErrorAtTheEndOfTheDocument) {
  const std::string e = error_of<PackToml>("name = \"P\"\n[index");
  EXPECT_EQ(e,
            "pack.toml ist fehlerhaft: TOML error at line 2, column 7\n"
            "2 | [index\n"
            "  |       ^\n"
            "Error while parsing table header: encountered end-of-file\n");
}

TEST(ReadTomlText, ByteOrderMarkIsNotAColumn) {
  EXPECT_EQ(error_of<PackToml>("\xEF\xBB\xBFname = = 1"),
            "pack.toml ist fehlerhaft: TOML error at line 1, column 8\n"
            "1 | name = = 1\n"
            "  |        ^\n"
            "Error while parsing value: could not determine value type\n");
}

// toml++ trips its own assertions on these before reporting them; they must come back as
// ordinary syntax errors in every build.
TEST(ReadTomlText, MalformedTableHeadersAreSyntaxErrors) {
  for (const std::string doc : {"[.a]", "[=]", "[a.]", "[]", "[[a]", "[ [a]]", "[a]b", "[\"a", "[[]]", "[a.\"\"b]"}) {
    const std::string e = error_of<IndexToml>(doc, "index.toml");
    EXPECT_TRUE(e.starts_with("index.toml ist fehlerhaft: TOML error at line 1, column ")) << doc << "\n" << e;
  }
}

TEST(ReadTomlText, Toml11FeaturesAreAccepted) {
  const auto pack = read_toml<PackToml>(
      "name = \"Esc\\e and \\x41\\xe9\"\n"
      "released = 2024-05-01 10:30\n"
      "at = 10:30\n"
      "zoned = 2024-05-01T10:30Z\n"
      "index = {\n"
      "  file = \"index.toml\",  # comments inside inline tables\n"
      "  hash-format = \"sha256\",\n"
      "  hash = \"ab\",\n"
      "}\n"
      "versions = { minecraft = \"1.21.1\", }\n",
      "pack.toml");
  ASSERT_TRUE(pack.has_value()) << pack.error();
  EXPECT_EQ(pack->name, "Esc\x1B and A\xC3\xA9");
  EXPECT_EQ(pack->index.hash, "ab");
  EXPECT_EQ(pack->versions.at("minecraft"), "1.21.1");
}

// toml++ 3.3.0 asks its faulty test for non-ASCII blanks about the first character after a
// line-ending backslash; under the sanitizers this caught undefined behaviour.
TEST(ReadTomlText, NonAsciiAfterLineEndingBackslash) {
  const auto pack = read_toml<PackToml>(
      "name = \"\"\"\n  Gr\\\n     \u00FC\u00DFe, \\\n  \u0416\\\n\t\u3001\\\n \uFB06\"\"\"\n"
      "index = [\"i\", \"sha1\", \"0\"]\n[versions]\n",
      "pack.toml");
  ASSERT_TRUE(pack.has_value()) << pack.error();
  EXPECT_EQ(pack->name, "  Gr\u00FC\u00DFe, \u0416\u3001\uFB06");
}

// toml++ reads these as extensions when TOML 1.1 is switched on; TOML 1.1.0 does not have them.
TEST(ReadTomlText, ConstructsOutsideToml11AreRefused) {
  struct Case {
    std::string doc;
    std::string where;
    std::string cause;
  };
  const std::string bare = "Error while parsing key: bare keys may only contain ASCII letters, ASCII digits, "
                           "underscores and dashes, saw ";
  const Case cases[] = {
      {valid_index + "a+b = 1\n", "line 5, column 2", bare + "'+'"},
      {valid_index + "[files.b\xC3\xA4r]\n", "line 5, column 9", bare + "'\xC3\xA4'"},
      {valid_index + "x = { \xC3\xA4 = 1 }\n", "line 5, column 7", bare + "'\xC3\xA4'"},
      {valid_index + "x = 0x1.8p1\n", "line 5, column 5",
       "Error while parsing value: hexadecimal floating-point values are not allowed in TOML"},
      {valid_index + "x = [1, 0x10p-2]\n", "line 5, column 9",
       "Error while parsing value: hexadecimal floating-point values are not allowed in TOML"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of<IndexToml>(c.doc, "index.toml");
    EXPECT_TRUE(e.starts_with("index.toml ist fehlerhaft: TOML error at " + c.where + "\n")) << e;
    EXPECT_EQ(last_line(e), c.cause);
  }
  // Quoted keys and strings may hold anything.
  EXPECT_TRUE(read_toml<IndexToml>(valid_index + "\"a+b\" = '0x1.8p1'\n\"\xC3\xA4\" = \"+\"\n", "index.toml"));

  // Of a syntax error and such a construct, the earlier one is reported.
  EXPECT_EQ(last_line(error_of<IndexToml>("x = =\na+b = 1\n")), "Error while parsing value: could not determine value type");
  EXPECT_EQ(last_line(error_of<IndexToml>("a+b = 1\nx = =\n")), bare + "'+'");
}

// Dotted keys and table headers nest without limit in toml++, which then recurses as deep when it
// builds and frees its tree. Such documents are refused before parsing, arrays and inline tables
// too, without a crash.
TEST(ReadTomlText, DeepNestingIsRefusedNotCrashed) {
  const std::string too_deep = "Error while parsing document: tables and arrays are nested deeper than 128 levels";
  const std::string docs[] = {
      "[" + repeat("a.", 300000) + "a]\n",
      repeat("a.", 300000) + "a = 1\n",
      "[" + repeat("a.", 300000) + "a]\nx = = 1\n",
      "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n",
      "x = " + repeat("{a=", 100000) + "1" + repeat("}", 100000) + "\n",
      "x = {\n" + repeat("a.a.a.a.a.a.a.a.a.a = {\n", 30) + "b = 1" + repeat("}\n", 31),
      // An array of tables is two levels: the array and its element.
      repeat("[[a]]\n", 1) + "[" + repeat("a.", 127) + "b]\n",
  };
  for (const auto& doc : docs) {
    EXPECT_EQ(last_line(error_of<IndexToml>(doc, "index.toml")), too_deep) << doc.substr(0, 80);
  }
  // Moderate nesting, and dots, brackets and braces inside strings and comments, are fine.
  const std::string fine[] = {
      "hash-format = \"sha1\"\n[" + repeat("a.", 50) + "a]\nx = [[[[{ b.c = 1 }]]]]\n",
      "hash-format = \"" + repeat("a.[{", 5000) + "\"\n# " + repeat(".[{", 5000) + "\n",
      "hash-format = '''" + repeat("a.[{'' ", 5000) + "'''\nx = \"\"\"" + repeat(".\\\"[", 5000) + "\"\"\"\n",
      "hash-format = \"sha1\"\n" + repeat("a" + repeat(".b", 60) + " = 1\n", 1),
  };
  for (const auto& doc : fine) EXPECT_TRUE(read_toml<IndexToml>(doc, "index.toml")) << doc.substr(0, 80);
}

TEST(ReadTomlText, HugeFlatDocumentsAreRead) {
  // 200,000 array elements and 20,000 entries, in unknown keys and in files.
  std::string doc = "hash-format = \"sha1\"\nnumbers = [" + repeat("1,", 200000) + "]\n";
  for (int i = 0; i < 20000; ++i) doc += "[[files]]\nfile = \"f" + std::to_string(i) + "\"\nhash = \"0\"\n";
  const auto index = read_toml<IndexToml>(doc, "index.toml");
  ASSERT_TRUE(index) << index.error().substr(0, 300);
  ASSERT_EQ(index->files.size(), 20000u);
  EXPECT_EQ(index->files.back().file, "f19999");
}

}  // namespace
}  // namespace talven::pack
