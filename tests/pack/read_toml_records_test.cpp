// How the three pack documents become records: valid forms, defaults, array forms, and the
// record reader's messages with their exact wording.
#include <gtest/gtest.h>

#include <string>

#include "pack/records.hpp"

namespace talven::pack {
namespace {

// The cause at the end of a description: its last line, without the closing line break.
std::string cause_of(const std::string& message) {
  EXPECT_TRUE(message.ends_with('\n')) << message;
  const std::string body = message.substr(0, message.size() - 1);
  const auto nl = body.rfind('\n');
  const auto colon = body.find(" ist fehlerhaft: ");
  if (nl != std::string::npos) return body.substr(nl + 1);
  return colon == std::string::npos ? body : body.substr(colon + 17);
}

template <class R>
std::string error_of(std::string_view doc, std::string_view label = "doc.toml") {
  auto r = read_toml<R>(doc, label);
  EXPECT_FALSE(r.has_value()) << doc;
  return r ? std::string() : r.error();
}

template <class R>
std::string cause(std::string_view doc) {
  return cause_of(error_of<R>(doc));
}

template <class R>
R read_ok(std::string_view doc) {
  auto r = read_toml<R>(doc, "doc.toml");
  EXPECT_TRUE(r.has_value()) << doc << "\n" << (r ? "" : r.error());
  return r ? *r : R{};
}

constexpr std::string_view index_ref = "[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"ab\"\n";
constexpr std::string_view versions = "[versions]\nminecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n";

std::string pack_doc(std::string_view head) {
  return std::string(head) + "\n" + std::string(index_ref) + std::string(versions);
}

TEST(ReadTomlPack, ReadsEveryFieldAndKeepsTextsExactly) {
  const auto pack = read_ok<PackToml>(
      "name = '  Mein Pack '\n"
      "version = \"\"\"\n1.0\\t\"\"\"\n" +
      std::string(index_ref) + std::string(versions) + "other = \"x\"\n");
  EXPECT_EQ(pack.name, "  Mein Pack ");
  EXPECT_EQ(pack.version, "1.0\t");
  EXPECT_EQ(pack.index, (IndexRef{"index.toml", "sha256", "ab"}));
  const std::map<std::string, std::string> want{{"minecraft", "1.21.1"}, {"neoforge", "21.1.77"}, {"other", "x"}};
  EXPECT_EQ(pack.versions, want);
}

TEST(ReadTomlPack, OptionalAndMapEntriesMayBeAbsent) {
  const auto pack = read_ok<PackToml>(
      "name = \"P\"\nindex = { file = \"i.toml\", hash-format = \"sha1\", hash = \"00\" }\n[versions]\n");
  EXPECT_EQ(pack.version, std::nullopt);
  EXPECT_TRUE(pack.versions.empty());
}

TEST(ReadTomlPack, UnknownKeysAndTablesAreSkippedAtEveryLevel) {
  const auto pack = read_ok<PackToml>(
      "pack-format = \"talven:1.1\"\nName = 5\nname = \"P\"\n"
      "[index]\nfile = \"i\"\nhash_format = 1\nhash-format = \"sha1\"\nhash = \"00\"\n"
      "extra = [1, { a = 1979-05-27 }, [2.5]]\n"
      "[versions]\nminecraft = \"1.21\"\n"
      "[options]\nacceptable-game-versions = [\"1.20\"]\nwhen = 07:30\n");
  EXPECT_EQ(pack.name, "P");
  EXPECT_EQ(pack.index.hash_format, "sha1");
}

TEST(ReadTomlPack, IndexArrayFormTakesValuesInDeclaredOrder) {
  const std::string tail = "\n" + std::string(versions);
  EXPECT_EQ(read_ok<PackToml>("name = \"P\"\nindex = [\"i.toml\", \"sha512\", \"ff\"]" + tail).index,
            (IndexRef{"i.toml", "sha512", "ff"}));
  EXPECT_EQ(read_ok<PackToml>("name = \"P\"\nindex = [\"i.toml\", \"sha512\", \"ff\", \"more\", 5]" + tail).index,
            (IndexRef{"i.toml", "sha512", "ff"}));
  EXPECT_EQ(cause<PackToml>("name = \"P\"\nindex = [\"i.toml\"]" + tail),
            "invalid length 1, expected struct IndexRef with 3 elements");
  EXPECT_EQ(cause<PackToml>("name = \"P\"\nindex = []" + tail),
            "invalid length 0, expected struct IndexRef with 3 elements");
  EXPECT_EQ(cause<PackToml>("name = \"P\"\nindex = [\"i\", 5]" + tail),
            "invalid type: integer `5`, expected a string");
}

TEST(ReadTomlIndex, ReadsEntriesInOrderWithDefaults) {
  const auto index = read_ok<IndexToml>(
      "hash-format = \"sha256\"\n"
      "[[files]]\nfile = \"config/a.toml\"\nhash = \"01\"\n"
      "[[files]]\nfile = \"mods/b.pw.toml\"\nhash = \"02\"\nmetafile = true\nunknown = 1979-05-27T07:32:00Z\n"
      "[[files]]\nfile = \"options.txt\"\nhash = \"03\"\nhash-format = \"sha1\"\nalias = \"o.txt\"\npreserve = true\n");
  EXPECT_EQ(index.hash_format, "sha256");
  ASSERT_EQ(index.files.size(), 3u);
  EXPECT_EQ(index.files[0], (IndexEntry{"config/a.toml", "01", std::nullopt, std::nullopt, false, false}));
  EXPECT_EQ(index.files[1], (IndexEntry{"mods/b.pw.toml", "02", std::nullopt, std::nullopt, true, false}));
  EXPECT_EQ(index.files[2], (IndexEntry{"options.txt", "03", "sha1", "o.txt", false, true}));
}

TEST(ReadTomlIndex, MissingOrEmptyFilesIsAPackWithoutFiles) {
  EXPECT_TRUE(read_ok<IndexToml>("hash-format = \"sha1\"\n").files.empty());
  EXPECT_TRUE(read_ok<IndexToml>("hash-format = \"sha1\"\nfiles = []\n").files.empty());
}

TEST(ReadTomlIndex, EntryArrayForms) {
  const auto index = read_ok<IndexToml>(
      "hash-format = \"sha1\"\nfiles = [\n"
      "  [\"a\", \"01\", \"sha256\", \"b\"],\n"
      "  [\"c\", \"02\", \"sha1\", \"d\", true],\n"
      "  [\"e\", \"03\", \"sha1\", \"f\", false, true, \"ignored\"],\n"
      "  { file = \"g\", hash = \"04\" },\n"
      "]\n");
  ASSERT_EQ(index.files.size(), 4u);
  EXPECT_EQ(index.files[0], (IndexEntry{"a", "01", "sha256", "b", false, false}));
  EXPECT_EQ(index.files[1], (IndexEntry{"c", "02", "sha1", "d", true, false}));
  EXPECT_EQ(index.files[2], (IndexEntry{"e", "03", "sha1", "f", false, true}));
  EXPECT_EQ(index.files[3], (IndexEntry{"g", "04", std::nullopt, std::nullopt, false, false}));
  EXPECT_EQ(cause<IndexToml>("hash-format = \"sha1\"\nfiles = [[\"a\", \"01\", \"sha256\"]]\n"),
            "invalid length 3, expected struct IndexEntry with 6 elements");
}

TEST(ReadTomlMeta, ReadsEveryField) {
  const auto meta = read_ok<MetaToml>(
      "name = \"Mod\"\nfilename = \"mod.jar\"\nside = \"Server\"\n"
      "[download]\nurl = \"https://example.org/mod.jar\"\nhash-format = \"sha512\"\nhash = \"aa\"\nmode = \"url\"\n"
      "[option]\noptional = true\ndefault = true\ndescription = \"Schön\"\n"
      "[update.other]\nfile-id = 5\n");
  EXPECT_EQ(meta.name, "Mod");
  EXPECT_EQ(meta.filename, "mod.jar");
  EXPECT_EQ(meta.side, "Server");
  EXPECT_EQ(meta.download, (MetaDownload{"https://example.org/mod.jar", "sha512", "aa", "url"}));
  EXPECT_EQ(meta.option, (MetaOption{true, true, "Schön"}));
}

TEST(ReadTomlMeta, OptionalPartsAndDefaults) {
  const std::string head = "name = \"M\"\nfilename = \"m.jar\"\n";
  const auto bare = read_ok<MetaToml>(head + "[download]\nhash-format = \"sha1\"\nhash = \"0\"\n");
  EXPECT_EQ(bare.side, std::nullopt);
  EXPECT_EQ(bare.option, std::nullopt);
  EXPECT_EQ(bare.download, (MetaDownload{std::nullopt, "sha1", "0", std::nullopt}));

  const auto empty_option = read_ok<MetaToml>(head + "download = { hash-format = \"sha1\", hash = \"0\" }\n[option]\n");
  EXPECT_EQ(empty_option.option, MetaOption{});

  const auto arrays = read_ok<MetaToml>(head + "download = [\"u\", \"sha1\", \"0\", \"cf\"]\noption = [true]\n");
  EXPECT_EQ(arrays.download, (MetaDownload{"u", "sha1", "0", "cf"}));
  EXPECT_EQ(arrays.option, (MetaOption{true, false, ""}));
  EXPECT_EQ(read_ok<MetaToml>(head + "download = [\"u\", \"sha1\", \"0\", \"cf\"]\noption = []\n").option, MetaOption{});

  EXPECT_EQ(cause<MetaToml>(head + "download = [\"u\", \"sha1\", \"0\"]\n"),
            "invalid length 3, expected struct MetaDownload with 4 elements");
}

// What was found, for every kind of TOML value, where a text is expected.
TEST(ReadTomlMessages, InvalidTypeNamesWhatWasFound) {
  struct Case {
    std::string value;
    std::string found;
  };
  const Case cases[] = {
      {"1", "integer `1`"},
      {"-7", "integer `-7`"},
      {"0x1F", "integer `31`"},
      {"1.21", "floating point `1.21`"},
      {"1.0", "floating point `1.0`"},
      {"-2e3", "floating point `-2000.0`"},
      {"1e300", "floating point `1e+300`"},
      {"inf", "floating point `inf`"},
      {"-inf", "floating point `-inf`"},
      {"nan", "floating point `nan`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"{}", "map"},
      {"{ a = 1 }", "map"},
      {"[]", "sequence"},
      {"[\"1.0\"]", "sequence"},
      {"1979-05-27", "local date `1979-05-27`"},
      {"07:32", "local time `07:32:00`"},
      {"07:32:00.250", "local time `07:32:00.25`"},
      {"1979-05-27 07:32", "local date-time `1979-05-27T07:32:00`"},
      {"1979-05-27T07:32:00Z", "offset date-time `1979-05-27T07:32:00Z`"},
      {"1979-05-27T07:32:00.5-07:30", "offset date-time `1979-05-27T07:32:00.5-07:30`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cause<PackToml>(pack_doc("name = \"P\"\nversion = " + c.value)),
              "invalid type: " + c.found + ", expected a string")
        << c.value;
  }
}

TEST(ReadTomlMessages, InvalidTypeNamesTheExpectedKind) {
  struct Case {
    std::string doc;
    std::string cause;
  };
  const std::string meta_head = "name = \"M\"\nfilename = \"m.jar\"\n";
  const std::string download = "download = { hash-format = \"sha1\", hash = \"0\" }\n";
  const std::string pack_tail = "\n" + std::string(versions);
  const Case pack_cases[] = {
      {"name = \"P\"\nversions = \"1.21\"\n" + std::string(index_ref),
       "invalid type: string \"1.21\", expected a map"},
      {"name = \"P\"\n" + std::string(index_ref) + "[versions]\nminecraft = \"1.21\"\nzeta = 1.21\n",
       "invalid type: floating point `1.21`, expected a string"},
      {"name = \"P\"\nindex = \"i.toml\"" + pack_tail, "invalid type: string \"i.toml\", expected struct IndexRef"},
      {"name = \"P\"\nindex = 3" + pack_tail, "invalid type: integer `3`, expected struct IndexRef"},
      {"name = \"P\"\nindex = 2024-01-01" + pack_tail,
       "invalid type: local date `2024-01-01`, expected struct IndexRef"},
      {"name = \"a\\\"b\\\\c\\nd\\e\"\nversion = ['x']" + pack_tail, "invalid type: sequence, expected a string"},
  };
  for (const auto& c : pack_cases) EXPECT_EQ(cause<PackToml>(c.doc), c.cause) << c.doc;

  const Case index_cases[] = {
      {"hash-format = \"sha1\"\nfiles = { a = 1 }\n", "invalid type: map, expected a sequence"},
      {"hash-format = \"sha1\"\nfiles = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"hash-format = \"sha1\"\nfiles = [\"x\"]\n", "invalid type: string \"x\", expected struct IndexEntry"},
      {"hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"0\"\nmetafile = \"true\"\n",
       "invalid type: string \"true\", expected a boolean"},
      {"hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"0\"\npreserve = 1\n",
       "invalid type: integer `1`, expected a boolean"},
      {"hash-format = true\n", "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : index_cases) EXPECT_EQ(cause<IndexToml>(c.doc), c.cause) << c.doc;

  const Case meta_cases[] = {
      {meta_head + "download = 1\n", "invalid type: integer `1`, expected struct MetaDownload"},
      {meta_head + download + "option = true\n", "invalid type: boolean `true`, expected struct MetaOption"},
      {meta_head + download + "option = { default = \"yes\" }\n",
       "invalid type: string \"yes\", expected a boolean"},
      {meta_head + download + "option = [false, false, 5]\n", "invalid type: integer `5`, expected a string"},
      {meta_head + "download = { url = 1, hash-format = \"sha1\", hash = \"0\" }\n",
       "invalid type: integer `1`, expected a string"},
      {meta_head + download + "side = { }\n", "invalid type: map, expected a string"},
  };
  for (const auto& c : meta_cases) EXPECT_EQ(cause<MetaToml>(c.doc), c.cause) << c.doc;
}

TEST(ReadTomlMessages, FoundTextIsQuotedAsATomlString) {
  EXPECT_EQ(cause<IndexToml>("hash-format = \"sha1\"\nfiles = [\"a\\\"b\\\\c\\td\\u0001\"]\n"),
            "invalid type: string \"a\\\"b\\\\c\\td\\x01\", expected struct IndexEntry");
  EXPECT_EQ(cause<IndexToml>("hash-format = \"sha1\"\nfiles = [\"zwei\\nZeilen\"]\n"),
            "invalid type: string \"zwei\\nZeilen\", expected struct IndexEntry");
}

TEST(ReadTomlMessages, MissingFieldsInDeclaredOrder) {
  struct Case {
    std::string doc;
    std::string cause;
  };
  const Case pack_cases[] = {
      {"", "missing field `name`"},
      {"version = \"1\"\n" + std::string(index_ref) + std::string(versions), "missing field `name`"},
      {"name = \"P\"\n" + std::string(versions), "missing field `index`"},
      {"name = \"P\"\n" + std::string(index_ref), "missing field `versions`"},
      {"name = \"P\"\n[index]\nhash = \"x\"\n" + std::string(versions), "missing field `file`"},
      {"name = \"P\"\n[index]\nfile = \"i\"\nhash_format = \"sha1\"\nhash = \"x\"\n" + std::string(versions),
       "missing field `hash-format`"},
      {"name = \"P\"\n[index]\nfile = \"i\"\nhash-format = \"sha1\"\n" + std::string(versions),
       "missing field `hash`"},
  };
  for (const auto& c : pack_cases) EXPECT_EQ(cause<PackToml>(c.doc), c.cause) << c.doc;

  EXPECT_EQ(cause<IndexToml>("[[files]]\nfile = \"a\"\nhash = \"0\"\n"), "missing field `hash-format`");
  EXPECT_EQ(cause<IndexToml>("hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"0\"\n[[files]]\nfile = \"b\"\n"),
            "missing field `hash`");
  EXPECT_EQ(cause<IndexToml>("hash-format = \"sha1\"\n[[files]]\n"), "missing field `file`");
  EXPECT_EQ(cause<MetaToml>("name = \"M\"\nfilename = \"m\"\n"), "missing field `download`");
  EXPECT_EQ(cause<MetaToml>("filename = \"m\"\n[download]\nhash = 5\n"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(cause<MetaToml>("name = \"M\"\nfilename = \"m\"\n[download]\nurl = \"u\"\nhash = \"0\"\n"),
            "missing field `hash-format`");
}

// Keys are read in ascending byte order whatever the order in the document, and every value is
// read before a missing key is reported.
TEST(ReadTomlMessages, FirstFaultInKeyOrderWins) {
  // "name" sorts before "version".
  EXPECT_EQ(cause<PackToml>(pack_doc("version = 1\nname = 2")), "invalid type: integer `2`, expected a string");
  // "hash" sorts before "hash-format", which sorts before a missing "file".
  EXPECT_EQ(cause<PackToml>("name = \"P\"\n[index]\nhash-format = 2\nhash = 1\n" + std::string(versions)),
            "invalid type: integer `1`, expected a string");
  // A wrong value beats a missing key, also one that comes earlier in declared order.
  EXPECT_EQ(cause<PackToml>("name = \"P\"\n[index]\nhash = 1\n" + std::string(versions)),
            "invalid type: integer `1`, expected a string");
  // "index" sorts before "name": the nested record's missing key comes first.
  EXPECT_EQ(cause<PackToml>("name = 5\n[index]\nfile = \"i\"\n" + std::string(versions)),
            "missing field `hash-format`");
  // A wrong value at the root beats a missing root key.
  EXPECT_EQ(cause<MetaToml>("side = 1\n"), "invalid type: integer `1`, expected a string");
  // Byte order: "Z" (0x5A) sorts before "a"; both are texts in versions, the upper-case one fails first.
  EXPECT_EQ(cause<PackToml>("name = \"P\"\n" + std::string(index_ref) + "[versions]\na = 1\nZ = 2\n"),
            "invalid type: integer `2`, expected a string");
  // Bytes compare unsigned: "z" (0x7A) sorts before "é" (0xC3 0xA9).
  EXPECT_EQ(cause<PackToml>("name = \"P\"\n" + std::string(index_ref) + "[versions]\n\"é\" = 1\nz = 2\n"),
            "invalid type: integer `2`, expected a string");
  const auto pack = read_ok<PackToml>("name = \"P\"\n" + std::string(index_ref) +
                                      "[versions]\n\"é\" = \"1\"\nz = \"2\"\nA = \"3\"\n");
  std::vector<std::string> keys;
  for (const auto& [k, v] : pack.versions) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "z", "é"}));
}

// The whole message: label, German frame, place and excerpt, cause, closing line break.
TEST(ReadTomlMessages, WholeMessageCarriesLabelPlaceAndExcerpt) {
  EXPECT_EQ(error_of<PackToml>("", "pack.toml"), "pack.toml ist fehlerhaft: missing field `name`\n");
  EXPECT_EQ(error_of<PackToml>(pack_doc("name = \"P\"\nversion = 1"), "pack.toml"),
            "pack.toml ist fehlerhaft: TOML error at line 2, column 11\n"
            "2 | version = 1\n"
            "  |           ^\n"
            "invalid type: integer `1`, expected a string\n");
  EXPECT_EQ(error_of<PackToml>("name = \"P\"\n[index]\nhash = \"x\"\n" + std::string(versions), "pack.toml"),
            "pack.toml ist fehlerhaft: TOML error at line 2, column 1\n"
            "2 | [index]\n"
            "  | ^\n"
            "missing field `file`\n");
  EXPECT_EQ(error_of<IndexToml>("hash-format = \"sha1\"\nfiles = [\n  [\"a\", \"0\", \"sha1\"],\n]\n", "index.toml"),
            "index.toml ist fehlerhaft: TOML error at line 3, column 3\n"
            "3 |   [\"a\", \"0\", \"sha1\"],\n"
            "  |   ^\n"
            "invalid length 3, expected struct IndexEntry with 6 elements\n");
  EXPECT_EQ(error_of<MetaToml>("name = \"M\"\nfilename = \"m\"\n", "mods/Ä b.pw.toml"),
            "mods/Ä b.pw.toml ist fehlerhaft: missing field `download`\n");
}

}  // namespace
}  // namespace talven::pack
