// The nesting bound that guards toml++ against deep documents must never be lower than the depth
// of the tree toml++ actually builds, or a crafted document could still exhaust the stack.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
      "[a]\n[a.b]\n[a.b.c]\n[a]\nb.c.d.e = 1",  // a redefinition error; parses only if toml++ allows it
      "\xEF\xBB\xBF[a.b]\nc.d = 1",
  };
  std::size_t valid = 0;
  for (const auto& doc : docs) valid += check_bound(doc);
  EXPECT_GE(valid, std::size(docs) - 1);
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
      case 0: return "\n";
      case 1: return " # x.[{ \n";
      case 2: return "  ";
      default: return "";
    }
  }
  std::string comment_or_nothing() { return chance(3) ? " # ]}.[{" : ""; }
  std::string value(int depth) {
    switch (depth > 6 ? between(0, 5) : between(0, 8)) {
      case 0: return "1";
      case 1: return "-2.5e3";
      case 2: return R"("s.[{\".")";
      case 3: return "'''m\n.[{''''";
      case 4: return "1979-05-27T07:32Z";
      case 5: return "\"\"\"x\n\"\"\"\"";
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
        for (int i = 0; i < n; ++i) t += (i ? "," + gap() : "") + key() + " = " + value(depth + 1) + gap();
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
      "a", "b", R"("q.k")", "'l.k'", ".", ".", " = ", "=", "1", "1.5", R"("s")", "'''m\n'''", R"("""x"""")",
      "[", "]", "[[", "]]", "{", "}", ",", "\n", "\n", " ", "# c.[{\n", "true", "1979-05-27", "07:30",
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
