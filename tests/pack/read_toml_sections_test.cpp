// Documents are read header by header where that gives what toml++ gives for the whole document;
// read_toml_at_once is the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pack/records.hpp"
#include "pack/toml_sections.hpp"
#include "pack/toml_text.hpp"

namespace talven::pack {
namespace {

using detail::read_toml_at_once;

// Every record kind from the same bytes: equal values, or equal messages. Where the document is
// read header by header, the tree is toml++'s; returns whether it was.
bool expect_same_as_at_once(const std::string& doc) {
  SCOPED_TRACE(doc);
  const auto sections = detail::parse_toml_in_sections(doc, detail::scan_toml(doc));
  if (sections) {
    toml::table whole;
    try {
      whole = toml::parse(doc);
    } catch (const toml::parse_error& e) {
      ADD_FAILURE() << "read header by header, refused whole: " << e.description();
    }
    EXPECT_TRUE(*sections == whole);
  }
  EXPECT_EQ(read_toml<IndexToml>(doc, "index.toml"),
            read_toml_at_once<IndexToml>(doc, "index.toml"));
  EXPECT_EQ(read_toml<MetaToml>(doc, "a.pw.toml"), read_toml_at_once<MetaToml>(doc, "a.pw.toml"));
  EXPECT_EQ(read_toml<PackToml>(doc, "pack.toml"), read_toml_at_once<PackToml>(doc, "pack.toml"));
  return sections.has_value();
}

// Headers that meet tables made by other headers, by dotted keys and by values, redefinitions,
// arrays of tables and their sub-tables, in random order from a fixed seed: most of these
// documents are valid, many are not.
TEST(ReadTomlSections, RandomHeaderMixesReadAsTheWholeDocument) {
  const std::vector<std::string> headers = {
      "[a]",       "[b]",       "[a.b]",      "[a.c]",      "[[a]]",     "[[files]]",
      "[[files]]", "[[files]]", "[[a.b]]",    "[files]",    "[files.x]", "[[files.x]]",
      "[\"a\".b]", "[ a . b ]", "[download]", "[option]",   "[x]",       "[x.y]",
      "[b.d]",     "[[b.d]]",   "[index]",    "[versions]", "[a.b.c]",   "[ [a]]"};
  const std::vector<std::string> pairs = {"file = \"f1\"",
                                          "hash = \"00\"",
                                          "hash-format = \"sha1\"",
                                          "x.y = 1",
                                          "x.z = 2",
                                          "b.d = 3",
                                          "a = 1",
                                          "files = []",
                                          "metafile = true",
                                          "preserve = \"no\"",
                                          "name = \"n\"",
                                          "filename = \"f.jar\"",
                                          "url = 1",
                                          "b = {c = 1}",
                                          "c = [1, 2]",
                                          "files = [{file = \"q\", hash = \"1\"}]",
                                          "download = {hash-format = \"sha1\", hash = \"00\"}",
                                          "mc = \"1.20\"",
                                          "file = \"g\" # note",
                                          "hash-format = \"sha256\"",
                                          "x = 1",
                                          "d = 4"};
  std::uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&state](std::size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  int by_headers = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string doc;
    if (next(4) != 0) doc += "hash-format = \"sha1\"\nname = \"n\"\n";
    const std::size_t statements = 1 + next(10);
    for (std::size_t s = 0; s < statements; ++s) {
      if (next(3) == 0) {
        doc += headers[next(headers.size())] + "\n";
      } else {
        doc += pairs[next(pairs.size())] + "\n";
      }
    }
    by_headers += expect_same_as_at_once(doc) ? 1 : 0;
    if (::testing::Test::HasFailure()) break;  // one document tells enough
  }
  // The mix is worth as much as the documents it reads header by header.
  EXPECT_GT(by_headers, 700);
}

// Documents of 20,000 headers and more in the shapes whose bookkeeping grows with the number of
// headers: entries with dotted keys, tables made by sub-tables' headers before their own, arrays
// of tables with arrays of their own.
TEST(ReadTomlSections, TwentyThousandHeadersAreRead) {
  struct Shape {
    const char* name;
    std::string doc;
  };
  std::vector<Shape> shapes = {
      {"dotted keys", ""}, {"sub-tables first", ""}, {"nested arrays", ""}};
  for (auto& shape : shapes) shape.doc = "hash-format = \"sha1\"\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    shapes[0].doc += "[[files]]\nfile = \"f" + n + "\"\nhash = \"0" + n + "\"\nx.a = 1\nx.b = 2\n";
    shapes[1].doc += "[t" + n + ".x]\nk = 1\n";
    shapes[2].doc += "[[t" + n + "]]\nk = " + n + "\n[[t" + n + ".y]]\n";
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    shapes[1].doc += "[t" + n + "]\nv = " + n + "\n";
    shapes[2].doc += "[[files]]\nfile = \"f" + n + "\"\nhash = \"" + n + "\"\n";
  }
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Header by header, with no fall-back to the whole document.
    EXPECT_TRUE(detail::parse_toml_in_sections(shape.doc, detail::scan_toml(shape.doc)));
    const auto index = read_toml<IndexToml>(shape.doc, "index.toml");
    ASSERT_TRUE(index) << index.error().substr(0, 300);
    EXPECT_EQ(index->hash_format, "sha1");
    if (shape.doc.find("[[files]]") != std::string::npos) {
      ASSERT_EQ(index->files.size(), 20000u);
      EXPECT_EQ(index->files[1234].file, "f1234");
      EXPECT_EQ(index->files.back().file, "f19999");
    } else {
      EXPECT_TRUE(index->files.empty());
    }
  }
}

// A table defined a second time after many headers is refused at its own line.
TEST(ReadTomlSections, RedefinitionAfterManyHeadersIsFoundWhereItIs) {
  std::string doc = "hash-format = \"sha1\"\n";
  for (int i = 0; i < 2000; ++i) doc += "[t" + std::to_string(i) + ".x]\n";
  for (int i = 0; i < 2000; ++i) doc += "[t" + std::to_string(i) + "]\n";
  doc += "[t1999]\n";
  const auto refused = read_toml<IndexToml>(doc, "index.toml");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("line 4002"), std::string::npos) << refused.error();
  expect_same_as_at_once(doc);
}

// Many headers take time in proportion to their number: 200,000 headers of arrays of tables,
// each with one of its own, take toml++ alone three and a half minutes in a debug build and far
// longer under the sanitizers (it searches the arrays made so far for every header), header by
// header about five seconds. The test has no clock; a reader that searches shows as a test that
// outlasts the generous limit in tests/pack/CMakeLists.txt.
TEST(ReadTomlSections, HeadersCostTheSameEach) {
  std::string doc = "hash-format = \"sha1\"\n";
  constexpr int count = 100000;
  doc.reserve(static_cast<std::size_t>(count) * 30);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    doc += "[[t" + n + "]]\n[[t" + n + ".y]]\n";
  }
  doc += "[[files]]\nfile = \"last\"\nhash = \"00\"\n";
  const auto index = read_toml<IndexToml>(doc, "index.toml");
  ASSERT_TRUE(index) << index.error().substr(0, 300);
  ASSERT_EQ(index->files.size(), 1u);
  EXPECT_EQ(index->files[0].file, "last");
}

// Where reading header by header gives up, the whole document still says what is wrong, at the
// line where it is.
TEST(ReadTomlSections, FaultsAreThoseOfTheWholeDocument) {
  const std::string entries = "hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\n";
  for (const std::string& doc : {
           entries + "[[files]]\nfile = 1\nhash = \"2\"\n",  // a record error in an entry
           entries + "[[files]]\nfile = \"b\"\n",            // a missing field in an entry
           entries + "[files]\n",                            // a table over the array
           "files = []\n" + entries,                         // an array of tables over a value
           entries + "[a]\nb = 1\n[a]\n",                    // a table defined twice
           entries + "[[files]]\nfile = \"c\"\nhash = \"3\"\nfile = \"d\"\n",  // a key twice
           entries + "[x]\n[[files]]\nfile = \"e\"\nhash = \"4\"\nx = = 1\n",  // a syntax error
       }) {
    const auto index = read_toml<IndexToml>(doc, "index.toml");
    EXPECT_FALSE(index) << doc;
    expect_same_as_at_once(doc);
  }
  // toml++ lets a header reach into a table that dotted keys made; so does the reader.
  expect_same_as_at_once(entries + "[a]\nb.c = 1\n[a.b.d]\n");
}

}  // namespace
}  // namespace talven::pack
