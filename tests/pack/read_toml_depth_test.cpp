// The nesting bound that guards toml++ against deep documents must never be lower than the depth
// of the tree toml++ actually builds, or a crafted document could still exhaust the stack.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/records.hpp"
#include "pack/toml_text.hpp"
#include "pack/tomlpp.hpp"

namespace talven::pack::detail {
namespace {

std::size_t tree_depth(const toml::node& root) {
  std::vector<std::pair<const toml::node*, std::size_t>> todo{{&root, 0}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* table = node->as_table()) {
      for (auto&& [key, value] : *table) todo.emplace_back(&value, depth + 1);
    } else if (const auto* array = node->as_array()) {
      for (const auto& value : *array) todo.emplace_back(&value, depth + 1);
    }
  }
  return deepest;
}

// Parses the document when it is valid TOML and checks the bound against the real depth.
// Returns whether it was valid.
bool check_bound(const std::string& doc) {
  const TomlScan scan = scan_toml(doc);
  if (scan.too_deep) return false;
  try {
    const toml::table tree = toml::parse(doc);
    EXPECT_GE(scan.depth_bound, tree_depth(tree)) << doc;
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

TEST(ReadTomlDepth, BoundCoversHandPickedStructures) {
  const std::string docs[] = {
      "a = 1",
      "a.b.c = 1",
      "[a]\nb = 1",
      "[a.b.c]\nd.e = { f.g = [ [ { h = [1] } ] ] }",
      "[[a]]\n[[a.b]]\n[[a.b.c]]\nd = 1\n[a.b.c.e]\nf = 2",
      "[[a]]\n[a.b]\n[[a.b.c]]\n[a.b.c.d]\ne.f = 1",
      "a = { b = { c = { d = 1 } }, e.f.g = [ { h.i = 2 } ] }",
      "a = {\n  b.c = {\n    d = [\n      { e.f = 1 },\n    ],\n  },\n}\n",
      "\"a.b\".c = 1\n'd.e'.f.\"g.h\" = 2",
      "a = \"\"\"x.y[{\"\"\"\"\"\nb.c = '''.''''\n[d.e]\nf = \"\\\".[\"",
      "a = [ # comment .[{\n  1, 2,\n]\nb . c . d = 1",
      "x = 1.5\ny = 1979-05-27T07:32:00.999Z\n[t]\nz = [1.0, 2.0, { a.b.c = 3.5 }]",
      "[a]\n[a.b]\n[a.b.c]\n[a]\nb.c.d.e = 1",  // a redefinition error; parses only if toml++
                                                // allows it
      "\xEF\xBB\xBF[a.b]\nc.d = 1",
  };
  std::size_t valid = 0;
  for (const auto& doc : docs) valid += check_bound(doc);
  EXPECT_GE(valid, std::size(docs) - 1);
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "k0.k1.…" with n names.
std::string names(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? ".k" : "k") + std::to_string(i);
  return out;
}

// Documents whose deepest node lies exactly `depth` levels below the root, one way of writing
// the nesting each.
struct Writing {
  const char* name;
  std::string (*document)(std::size_t depth);
};

const Writing writings[] = {
    {"dotted key", [](std::size_t d) { return names(d) + " = 1\n"; }},
    {"table header and key", [](std::size_t d) { return "[" + names(d - 1) + "]\nv = 1\n"; }},
    {"table header alone", [](std::size_t d) { return "[" + names(d) + "]\n"; }},
    {"header, dotted key",
     [](std::size_t d) { return "[" + names(d / 2) + "]\n" + names(d - d / 2) + " = 1\n"; }},
    {"inline tables",
     [](std::size_t d) {
       return "x = " + repeat("{ a = ", d - 1) + "1" + repeat(" }", d - 1) + "\n";
     }},
    {"inline tables over lines",
     [](std::size_t d) {
       return "x = {\n" + repeat("a = {\n", d - 2) + "b = 1" + repeat("}\n", d - 1);
     }},
    {"arrays",
     [](std::size_t d) { return "x = " + repeat("[", d - 1) + "1" + repeat("]", d - 1) + "\n"; }},
    {"empty array at the bottom",
     [](std::size_t d) { return "x = " + repeat("[", d - 1) + "[]" + repeat("]", d - 1) + "\n"; }},
    {"arrays of inline tables with dotted keys",
     [](std::size_t d) {
       // x, then three levels per "[{ a.b =": the array's element, a, b.
       const std::size_t units = (d - 1) / 3, rest = (d - 1) % 3;
       return "x = " + repeat("[{ a.b = ", units) + repeat("[", rest) + "1" + repeat("]", rest) +
              repeat(" }]", units) + "\n";
     }},
    {"later keys of an inline table",
     [](std::size_t d) {
       // Each table's first key is two names deep, its second one name.
       return "x = " + repeat("{ p.q = 1, a = ", d - 2) + "1" + repeat(" }", d - 2) + "\n";
     }},
    {"arrays of tables",
     [](std::size_t d) {
       // Each "[[…]]" header reaches two levels deeper than the one before: the array, its element.
       std::string doc;
       const std::size_t headers = (d - 1) / 2;
       for (std::size_t k = 1; k <= headers; ++k)
         doc += "[[" + repeat("a.", k - 1) + "a]]\nx = 1\n";
       return doc + names(d - 2 * headers) + " = 1\n";
     }},
    {"table under an array of tables",
     [](std::size_t d) { return "[[" + names(1) + "]]\n[" + names(d - 1) + "]\n"; }},
    {"quoted and escaped names",
     [](std::size_t d) {
       // "k0" written three ways names the same array of tables.
       return "[[k0]]\n[[\"k\\u0030\".a]]\n['k0'.a." + names(d - 4) + "]\n";
     }},
};

std::size_t parsed_depth(const std::string& doc) {
  try {
    return tree_depth(toml::parse(doc));
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << e.description() << "\n" << doc.substr(0, 200);
    return 0;
  }
}

// The limit is 128 levels of the tree however they are written: the deepest document that is
// read has exactly 128, one level more is refused. The scan counts each level once.
TEST(ReadTomlDepth, EveryWritingIsLimitedToTheSameDepth) {
  const std::string too_deep =
      "Error while parsing document: tables and arrays are nested deeper than 128 levels\n";
  for (const auto& writing : writings) {
    SCOPED_TRACE(writing.name);
    const std::string deepest = writing.document(max_toml_depth);
    ASSERT_EQ(parsed_depth(deepest), max_toml_depth) << deepest.substr(0, 200);
    EXPECT_EQ(scan_toml(deepest).depth_bound, max_toml_depth);
    const auto read = read_toml<IndexToml>("hash-format = \"sha1\"\n" + deepest, "index.toml");
    EXPECT_TRUE(read) << read.error().substr(0, 300);

    const std::string deeper = writing.document(max_toml_depth + 1);
    ASSERT_EQ(parsed_depth(deeper), max_toml_depth + 1) << deeper.substr(0, 200);
    const auto refused = read_toml<IndexToml>("hash-format = \"sha1\"\n" + deeper, "index.toml");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(too_deep)) << refused.error().substr(0, 300);
  }
}

// The guard exists for the stack: documents far deeper than the limit, in every writing, are
// refused before toml++ builds anything, and the scan stops early.
TEST(ReadTomlDepth, FarDeeperDocumentsAreRefusedWithoutParsing) {
  for (const auto& writing : writings) {
    SCOPED_TRACE(writing.name);
    const std::string doc = writing.document(3000);
    const TomlScan scan = scan_toml(doc);
    ASSERT_TRUE(scan.too_deep);
    EXPECT_EQ(scan.depth_bound, max_toml_depth + 1);
  }
  // 300,000 names in one header of an array of tables.
  EXPECT_TRUE(scan_toml("[[" + repeat("a.", 300000) + "a]]\n").too_deep);
}

// Random documents, mostly valid, built from TOML's structures with blanks, comments and line
// breaks wherever TOML 1.1 allows them.
class RandomToml {
 public:
  explicit RandomToml(unsigned seed) : rng_(seed) {}

  std::string document() {
    std::string doc;
    const int statements = between(1, 8);
    for (int i = 0; i < statements; ++i) {
      if (chance(4)) {
        const bool array = chance(2);
        doc += (array ? "[[" : "[") + key() + (array ? "]]" : "]") + comment_or_nothing() + "\n";
      } else {
        doc += key() + " = " + value(0) + comment_or_nothing() + "\n";
      }
    }
    return doc;
  }

 private:
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int one_in) { return between(1, one_in) == 1; }

  std::string segment() {
    static const char* const names[] = {"a", "b", "c", R"("q.k")", "'l.[k'", R"("")", "1"};
    return names[between(0, 6)];
  }
  std::string key() {
    std::string k = segment();
    const int dots = between(0, 4);
    for (int i = 0; i < dots; ++i) k += (chance(3) ? " . " : ".") + segment();
    return k;
  }
  std::string gap() {
    switch (between(0, 5)) {
      case 0:
        return "\n";
      case 1:
        return " # x.[{ \n";
      case 2:
        return "  ";
      default:
        return "";
    }
  }
  std::string comment_or_nothing() { return chance(3) ? " # ]}.[{" : ""; }
  std::string value(int depth) {
    switch (depth > 6 ? between(0, 5) : between(0, 8)) {
      case 0:
        return "1";
      case 1:
        return "-2.5e3";
      case 2:
        return R"("s.[{\".")";
      case 3:
        return "'''m\n.[{''''";
      case 4:
        return "1979-05-27T07:32Z";
      case 5:
        return "\"\"\"x\n\"\"\"\"";
      case 6:
      case 7: {
        std::string a = "[" + gap();
        const int n = between(0, 3);
        for (int i = 0; i < n; ++i) a += value(depth + 1) + gap() + "," + gap();
        return a + "]";
      }
      default: {
        std::string t = "{" + gap();
        const int n = between(0, 3);
        for (int i = 0; i < n; ++i)
          t += (i ? "," + gap() : "") + key() + " = " + value(depth + 1) + gap();
        return t + (n && chance(2) ? "," : "") + "}";
      }
    }
  }

  std::mt19937 rng_;
};

TEST(ReadTomlDepth, BoundCoversRandomDocuments) {
  RandomToml random(20241214);
  std::size_t valid = 0;
  for (int round = 0; round < 20000; ++round) valid += check_bound(random.document());
  // Enough of them are valid TOML for the check to mean something.
  EXPECT_GT(valid, 2000u);
}

// A random soup of structural pieces: mostly invalid, which must not matter.
TEST(ReadTomlDepth, BoundCoversRandomPieces) {
  const std::vector<std::string> pieces = {
      "a",   "b",      R"("q.k")",  "'l.k'",       ".", ".",        " = ",  "=",          "1",
      "1.5", R"("s")", "'''m\n'''", R"("""x"""")", "[", "]",        "[[",   "]]",         "{",
      "}",   ",",      "\n",        "\n",          " ", "# c.[{\n", "true", "1979-05-27", "07:30",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string doc;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) doc += pieces[pick(rng)];
    check_bound(doc);
  }
}

}  // namespace
}  // namespace talven::pack::detail
