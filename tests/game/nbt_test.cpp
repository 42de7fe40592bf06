/*
 * These tests check the talven::nbt reader and writer against hand-built byte layouts, exact error
 * messages and round trips, and check the in-place add_server edit against a reference built on
 * the parsed tree. every_type builds one root that uses each tag type; it is written, read back
 * and written again, cut into prefixes and randomly damaged. malformed_files lists broken inputs
 * with the exact error expected for each, and both the reader test and the add_server test reuse
 * it. add_server_by_tree reads the whole tree, looks for the entry, appends it and writes the
 * tree. expect_same_as_tree then requires add_server to reach the same error, outcome and tree for
 * any input, valid or not.
 */
#include "game/nbt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace talven::nbt {
namespace {

// Each int is narrowed to char, so a value from 0x80 to 0xFF becomes that same byte. This lets the
// layouts below be written as numbers and character literals.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A root that uses every tag type, extreme values and empty lists of several element types.
Compound every_type() {
  Compound inner;
  inner.emplace("b", std::int8_t{-128});
  inner.emplace("s", std::int16_t{-2});
  inner.emplace("i", std::numeric_limits<std::int32_t>::min());
  inner.emplace("l", std::int64_t{-1234567890123456789});
  inner.emplace("f", 1.5f);
  // -0.0 compares equal to 0.0, so the tree comparison alone would not notice a lost sign. The
  // byte comparison of the second write in the round-trip test would.
  inner.emplace("d", -0.0);
  inner.emplace("ba", ByteArray{{-1, 0, 127}});
  inner.emplace("ia", IntArray{{std::numeric_limits<std::int32_t>::max(), -1}});
  inner.emplace("la", LongArray{{std::numeric_limits<std::int64_t>::min(), 0, 1}});
  inner.emplace("str", std::string("Gr\xC3\xBC\xC3\x9F"
                                   "e \xC0\x80 end"));  // modified UTF-8 NUL kept
  // An empty name and an empty value both exercise zero-length strings.
  inner.emplace("", std::string());

  List servers{TagType::compound, {}};
  for (int k = 0; k < 3; ++k) {
    Compound server;
    server.emplace("name", std::string("Server ") + std::to_string(k));
    server.emplace("ip", std::string("host") + std::to_string(k) + ".example");
    server.emplace("hidden", std::int8_t{0});
    servers.items.emplace_back(std::move(server));
  }

  List nested{TagType::list, {}};
  nested.items.emplace_back(List{TagType::int_, {Tag(1), Tag(2)}});
  // A list of end with no items is the only form of it the reader accepts. The "items of end" case
  // below rejects one with items.
  nested.items.emplace_back(List{TagType::end, {}});
  nested.items.emplace_back(List{TagType::string, {}});

  Compound root;
  root.emplace("inner", std::move(inner));
  root.emplace("servers", std::move(servers));
  root.emplace("nested", std::move(nested));
  // An empty list still writes its element-type byte, so the declared type must survive a read for
  // the second write to match byte for byte.
  root.emplace("empty_compounds", List{TagType::compound, {}});
  root.emplace("doubles", List{TagType::double_, {Tag(1e300), Tag(-2.5)}});
  return root;
}

// Tree equality after the first read, then byte equality after writing the read tree, together
// show that writing what was read reproduces the same bytes.
TEST(Nbt, EveryTypeRoundTripsAsTreeAndAsBytes) {
  const Compound root = every_type();
  auto written = write_root(root);
  ASSERT_TRUE(written) << written.error();
  auto read = read_root(*written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, root);
  auto again = write_root(*read);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *written);
}

// NaN never compares equal to itself, so this test compares raw bit patterns through bit_cast
// instead of comparing trees.
TEST(Nbt, FloatBitsAreKeptExactly) {
  const std::uint32_t quiet_nan_payload = 0x7FC01234;
  const std::uint64_t negative_nan = 0xFFF8000000000042ULL;
  Compound root;
  root.emplace("f", std::bit_cast<float>(quiet_nan_payload));
  root.emplace("d", std::bit_cast<double>(negative_nan));
  auto written = write_root(root);
  ASSERT_TRUE(written);
  auto read = read_root(*written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<float>(read->at("f").value)), quiet_nan_payload);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(read->at("d").value)), negative_nan);
  EXPECT_EQ(write_root(*read).value(), *written);
}

// A server list as the game writes it, spelled out byte by byte: the layout and byte order
// checked against the format itself rather than against our own writer.
TEST(Nbt, ReadsAndWritesTheGamesLayout) {
  // Multi-byte numbers are big-endian. The int bytes 12 34 56 78 read as 0x12345678, and the long
  // 0x8000000000000001 reads as INT64_MIN + 1.
  const std::string file = bytes({
      0x0A, 0x00, 0x03, 'r',  'o',  'o',                         // root compound named "roo"
      0x09, 0x00, 0x07, 's',  'e',  'r',  'v',  'e',  'r', 's',  // list "servers"
      0x0A, 0x00, 0x00, 0x00, 0x01,                              // of 1 compound
      0x08, 0x00, 0x02, 'i',  'p',  0x00, 0x01, 'h',             // string "ip" = "h"
      0x03, 0x00, 0x01, 'n',  0x12, 0x34, 0x56, 0x78,            // int "n" = 0x12345678
      0x00,                                                      // end of the server
      0x04, 0x00, 0x01, 'L',  0x80, 0,    0,    0,    0,   0,   0, 0x01,  // long "L"
      0x00,                                                               // end of root
  });
  auto root = read_root(file);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(std::get<std::int64_t>(root->at("L").value),
            std::numeric_limits<std::int64_t>::min() + 1);
  const auto& servers = std::get<List>(root->at("servers").value);
  ASSERT_EQ(servers.element_type, TagType::compound);
  ASSERT_EQ(servers.items.size(), 1u);
  const auto& server = std::get<Compound>(servers.items[0].value);
  EXPECT_EQ(std::get<std::string>(server.at("ip").value), "h");
  EXPECT_EQ(std::get<std::int32_t>(server.at("n").value), 0x12345678);

  // Written back under the empty name; members here come out in name order.
  const std::string expected = bytes({
      0x0A, 0x00, 0x00, 0x04, 0x00, 0x01, 'L',  0x80, 0,    0,    0,    0,
      0,    0,    0x01, 0x09, 0x00, 0x07, 's',  'e',  'r',  'v',  'e',  'r',
      's',  0x0A, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x02, 'i',  'p',  0x00,
      0x01, 'h',  0x03, 0x00, 0x01, 'n',  0x12, 0x34, 0x56, 0x78, 0x00, 0x00,
  });
  // The name "roo" is written back as length 0. "L" (0x4C) comes before "servers" because 'L'
  // sorts below 's' in byte order, and inside the server "ip" comes before "n".
  EXPECT_EQ(write_root(*root).value(), expected);
}

TEST(Nbt, RepeatedNameKeepsTheLaterValue) {
  // Two byte tags are both named "a", holding 5 and then 7.
  const std::string file = bytes({0x0A, 0, 0, 0x01, 0, 1, 'a', 5, 0x01, 0, 1, 'a', 7, 0x00});
  auto root = read_root(file);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->size(), 1u);
  EXPECT_EQ(std::get<std::int8_t>(root->at("a").value), 7);
}

// levels counts the lists inside the root, starting with "x". The first 7 bytes are the root
// header plus the list header named "x". Each further level adds 5 bytes: the element type list
// and a count of 1. The innermost list has element type end and a count of 0.
std::string nested_lists(int levels) {
  // A root compound holding a list of lists of ... of empty lists.
  std::string out = bytes({0x0A, 0, 0, 0x09, 0, 1, 'x'});
  for (int i = 1; i < levels; ++i) out += bytes({0x09, 0, 0, 0, 1});
  out += bytes({0x00, 0, 0, 0, 0});  // innermost: empty list of end
  out += bytes({0x00});
  return out;
}

// The what label names the case in failure output; message is the complete error text that must
// match exactly.
struct Malformed {
  const char* what;
  std::string input;
  std::string message;
};

std::vector<Malformed> malformed_files() {
  // Offsets in the messages count from the file start. For "unknown list type", 99 sits at byte 7,
  // just after the 3-byte root header and the 4-byte tag header. For the "huge" cases, the
  // reported offsets 12 and 13 are the input's own lengths. For "too deep" with max_depth 512, the
  // 513th level's header starts at 7 + 5 × 511 = 2562.
  return {
      {"empty", "", "unexpected end of input at byte 0"},
      {"gzip", bytes({0x1F, 0x8B, 0x08, 0x00}),
       "expected uncompressed NBT, but the input is gzip-compressed"},
      {"root is a string", bytes({0x08, 0, 0, 0, 1, 'x'}),
       "the root tag is of type string, expected a compound"},
      {"root is end", bytes({0x00}), "the root tag is of type end, expected a compound"},
      {"unknown type", bytes({0x0A, 0, 0, 0x0D, 0, 1, 'a'}), "unknown tag type 13 at byte 3"},
      {"unknown list type", bytes({0x0A, 0, 0, 0x09, 0, 1, 'a', 0x63, 0, 0, 0, 0, 0}),
       "unknown tag type 99 at byte 7"},
      {"no end of root", bytes({0x0A, 0, 0}), "unexpected end of input at byte 3"},
      {"string longer than input", bytes({0x0A, 0, 0, 0x08, 0, 1, 'a', 0xFF, 0xFF, 'x', 0}),
       "unexpected end of input at byte 11"},
      {"negative array length", bytes({0x0A, 0, 0, 0x07, 0, 1, 'a', 0xFF, 0xFF, 0xFF, 0xFE, 0}),
       "negative length -2 at byte 7"},
      {"negative list length", bytes({0x0A, 0, 0, 0x09, 0, 1, 'a', 0x01, 0x80, 0, 0, 0, 0}),
       "negative length -2147483648 at byte 8"},
      // Lengths far beyond the input are refused before anything is allocated for them.
      {"huge long array", bytes({0x0A, 0, 0, 0x0C, 0, 1, 'a', 0x7F, 0xFF, 0xFF, 0xFF, 0}),
       "unexpected end of input at byte 12"},
      {"huge list of compounds",
       bytes({0x0A, 0, 0, 0x09, 0, 1, 'a', 0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0}),
       "unexpected end of input at byte 13"},
      {"items of end", bytes({0x0A, 0, 0, 0x09, 0, 1, 'a', 0x00, 0, 0, 0, 2, 0}),
       "a list of end tags with 2 items at byte 8"},
      {"data after root", bytes({0x0A, 0, 0, 0x00, 0x00}),
       "unexpected data after the root compound at byte 4"},
      {"too deep", nested_lists(max_depth),
       "nesting deeper than 512 levels at byte " + std::to_string(7 + 5 * (max_depth - 1))},
  };
}

// ASSERT_FALSE ends the test at the first input that is wrongly accepted. A wrong message only
// marks a failure, and the loop goes on.
TEST(Nbt, MalformedInputFailsWithADescription) {
  for (const auto& c : malformed_files()) {
    auto root = read_root(c.input);
    ASSERT_FALSE(root) << c.what;
    EXPECT_EQ(root.error(), c.message) << c.what;
  }
}

TEST(Nbt, NestingUpToTheBoundIsRead) {
  // The root is one level, so 511 lists inside it make 512.
  auto root = read_root(nested_lists(max_depth - 1));
  ASSERT_TRUE(root) << root.error();
  // The writer must accept the same depth the reader does, so anything read at the bound can be
  // written back.
  EXPECT_TRUE(write_root(*root));
}

// n stops before whole.size(), so only proper prefixes are tried, from the empty one up to one
// byte short.
TEST(Nbt, EveryTruncationOfAValidFileFails) {
  const std::string whole = write_root(every_type()).value();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(read_root(std::string_view(whole).substr(0, n))) << "prefix of " << n << " bytes";
  }
}

// Random damage to a valid file: every result is either an error or a tree that survives a
// write and a read unchanged. Under the sanitizers this also shows that nothing reads out of
// bounds or allocates what the input cannot back.
TEST(Nbt, DamagedFilesNeverCrash) {
  const std::string whole = write_root(every_type()).value();
  // A fixed seed makes every round reproducible when one fails.
  std::mt19937 random(20261214);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = whole;
    // Between 1 and 4 bytes are overwritten, each at a random position that may repeat.
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
    }
    auto root = read_root(damaged);
    if (!root) continue;
    ++accepted;
    auto written = write_root(*root);
    ASSERT_TRUE(written) << written.error();  // whatever was read can be written
    auto again = read_root(*written);
    ASSERT_TRUE(again) << again.error();
    // Bytes are compared rather than trees because damage can produce NaN values, which never
    // compare equal.
    EXPECT_EQ(write_root(*again).value(), *written);
  }
  // At least one damaged file must be accepted, or the write-and-read branch above would never
  // run.
  EXPECT_GT(accepted, 0);
}

TEST(Nbt, WriterRefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    Compound root;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Compound root;
    root.emplace("long", std::string(65536, 'x'));
    cases.push_back(
        {"long string", std::move(root), "a string of 65536 bytes is longer than 65535"});
  }
  {
    Compound root;
    // Names go through the same length limit as string values, so the message is identical.
    root.emplace(std::string(70000, 'n'), std::int8_t{1});
    cases.push_back({"long name", std::move(root), "a string of 70000 bytes is longer than 65535"});
  }
  {
    Compound root;
    // The list declares string but holds a compound. The writer checks each item against the
    // declared element type.
    root.emplace("servers", List{TagType::string, {Tag(std::string("a")), Tag(Compound{})}});
    cases.push_back({"mixed list", std::move(root), "a list of string tags holds a compound tag"});
  }
  {
    Compound root;
    root.emplace("l", List{TagType::end, {Tag(std::int8_t{1})}});
    cases.push_back(
        {"items in a list of end", std::move(root), "a list of end tags holds a byte tag"});
  }
  {
    // The loop wraps max_depth compounds around an empty one, and the root adds one more level.
    // Unlike the reader's messages, the writer's error carries no byte offset.
    Tag deep = Compound{};
    for (int i = 0; i < max_depth; ++i) {
      Compound outer;
      outer.emplace("c", std::move(deep));
      deep = std::move(outer);
    }
    Compound root;
    root.emplace("c", std::move(deep));
    cases.push_back({"too deep", std::move(root), "nesting deeper than 512 levels"});
  }
  for (const auto& c : cases) {
    auto written = write_root(c.root);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.message) << c.what;
  }
  Compound longest;
  longest.emplace("s", std::string(65535, 'x'));
  EXPECT_TRUE(write_root(longest)) << "65535 bytes fit";
}

// What add_server must come to: the tree read whole, the entry looked for and appended.
struct Expected {
  ServerListEdit::Outcome outcome;
  Compound root;  // when added
};

Result<Expected> add_server_by_tree(std::string_view file, std::string_view ip) {
  auto root = read_root(file);
  if (!root) return fail(root.error());
  // If "servers" is missing, an empty List is inserted so that the append below has somewhere to
  // go.
  auto [it, inserted] = root->try_emplace("servers", List{});
  auto* servers = std::get_if<List>(&it->second.value);
  if (servers == nullptr) return Expected{ServerListEdit::Outcome::not_a_list, {}};
  for (const auto& item : servers->items) {
    const auto* server = std::get_if<Compound>(&item.value);
    // Items that are not compounds, or have no "ip", are skipped rather than rejected. The match
    // is exact bytes, so "H" does not match "h".
    if (server == nullptr || !server->contains("ip")) continue;
    const auto* text = std::get_if<std::string>(&server->at("ip").value);
    if (text != nullptr && *text == ip) return Expected{ServerListEdit::Outcome::present, {}};
  }
  // Only an empty list may change its element type, as in "empty list of ints". A non-empty list
  // of strings keeps its type, so the write below fails with "a list of string tags holds a
  // compound tag", and add_server must fail the same way.
  if (servers->items.empty()) servers->element_type = TagType::compound;
  Compound entry;
  entry.emplace("name", std::string("Talven"));
  entry.emplace("ip", std::string(ip));
  servers->items.emplace_back(std::move(entry));
  // The written bytes are discarded. The write only surfaces the writer's errors, such as a host
  // of 65536 bytes.
  auto written = write_root(*root);
  if (!written) return fail(written.error());
  return Expected{ServerListEdit::Outcome::added, std::move(*root)};
}

// add_server reads the file in place; whatever the file, it must come to what the tree gives.
void expect_same_as_tree(std::string_view file, std::string_view ip, const std::string& what) {
  auto expected = add_server_by_tree(file, ip);
  auto edit = add_server(file, "Talven", ip);
  // Both sides must agree on success. On a mismatch, the message prints whichever error exists.
  ASSERT_EQ(edit.has_value(), expected.has_value())
      << what << ": " << (edit ? "" : edit.error()) << (expected ? "" : expected.error());
  if (!edit) {
    EXPECT_EQ(edit.error(), expected.error()) << what;
    return;
  }
  ASSERT_EQ(edit->outcome, expected->outcome) << what;
  if (edit->outcome != ServerListEdit::Outcome::added) return;
  // The edit's bytes are parsed rather than compared with the writer's output, because add_server
  // keeps the file's member order while the writer sorts by name.
  auto written = read_root(edit->bytes);
  ASSERT_TRUE(written) << what << ": " << written.error();
  EXPECT_EQ(*written, expected->root) << what;
}

TEST(NbtAddServer, KeepsTheFilesBytesButTheRootsNameAndTheListsHead) {
  const std::string server = bytes({0x08, 0x00, 0x02, 'i', 'p', 0x00, 0x01, 'h', 0x00});
  const std::string ours =
      bytes({0x08, 0x00, 0x04, 'n',  'a', 'm', 'e',  0x00, 0x06, 'T', 'a', 'l', 'v', 'e',
             'n',  0x08, 0x00, 0x02, 'i', 'p', 0x00, 0x04, 'p',  'l', 'a', 'y', 0x00});
  const std::string tail = bytes({0x04, 0x00, 0x01, 'L', 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x00});
  // The member "z" comes before "servers", out of name order. The edit must keep it there and keep
  // the tail after the list unchanged.
  const std::string file = bytes({0x0A, 0x00, 0x03, 'r',  'o',  'o',  //
                                  0x01, 0x00, 0x01, 'z',  0x05,       // members out of order
                                  0x09, 0x00, 0x07, 's',  'e',  'r', 'v', 'e', 'r', 's',  //
                                  0x0A, 0x00, 0x00, 0x00, 0x01}) +
                           server + tail;

  auto edit = add_server(file, "Talven", "play");
  ASSERT_TRUE(edit) << edit.error();
  ASSERT_EQ(edit->outcome, ServerListEdit::Outcome::added);
  // Only the root's name (now length 0) and the list count (1 to 2) change. The new entry goes
  // after the existing server with "name" before "ip", which is not name order.
  EXPECT_EQ(edit->bytes, bytes({0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 'z', 0x05,  //
                                0x09, 0x00, 0x07, 's',  'e',  'r',  'v', 'e',
                                'r',  's',  0x0A, 0x00, 0x00, 0x00, 0x02}) +
                             server + ours + tail);

  // Running the edit again on its own result finds "play" and reports present.
  auto again = add_server(edit->bytes, "Talven", "play");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->outcome, ServerListEdit::Outcome::present);

  // No list: one is added at the end of the root.
  auto fresh = add_server(bytes({0x0A, 0x00, 0x01, 'x', 0x01, 0x00, 0x01, 'z', 0x05, 0x00}),
                          "Talven", "play");
  ASSERT_TRUE(fresh) << fresh.error();
  // Without a list, "servers" is appended just before the root's end byte, and the root's name "x"
  // is dropped.
  EXPECT_EQ(fresh->bytes, bytes({0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 'z', 0x05,  //
                                 0x09, 0x00, 0x07, 's',  'e',  'r',  'v', 'e',
                                 'r',  's',  0x0A, 0x00, 0x00, 0x00, 0x01}) +
                              ours + bytes({0x00}));
}

TEST(NbtAddServer, AgreesWithTheTree) {
  // Every malformed input must produce the same error text from add_server as from read_root.
  for (const auto& c : malformed_files()) expect_same_as_tree(c.input, "h", c.what);

  const auto root_with = [](std::string name, Tag tag) {
    Compound root;
    root.emplace(std::move(name), std::move(tag));
    return write_root(root).value();
  };
  const auto server = [](Tag ip) {
    Compound s;
    s.emplace("ip", std::move(ip));
    return s;
  };
  Compound empty_server;
  // The names describe each case: a "servers" that is not a list, empty lists of other types,
  // non-matching hosts, hosts inside non-compound items, a name differing only in case, and
  // repeated names where the later value counts.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty root", bytes({0x0A, 0, 0, 0})},
      {"servers an int", root_with("servers", std::int32_t{3})},
      {"servers a compound", root_with("servers", Compound{})},
      {"empty list of ints", root_with("servers", List{TagType::int_, {}})},
      {"empty list of end", root_with("servers", List{TagType::end, {}})},
      {"list of strings", root_with("servers", List{TagType::string, {Tag(std::string("h"))}})},
      {"host in other case",
       root_with("servers", List{TagType::compound, {server(std::string("H"))}})},
      {"host as an int", root_with("servers", List{TagType::compound, {server(std::int32_t{1})}})},
      {"host present",
       root_with("servers", List{TagType::compound, {empty_server, server(std::string("h"))}})},
      {"host in a nested list",
       root_with("servers",
                 List{TagType::list, {List{TagType::compound, {server(std::string("h"))}}}})},
      {"other name", root_with("Servers", List{TagType::compound, {server(std::string("h"))}})},
      // Repeated names: the last one counts, in the root and in a server.
      {"servers twice, a list last",
       bytes({0x0A, 0, 0, 0x01, 0,   7,   's', 'e', 'r', 'v', 'e',  'r', 's', 1,  //
              0x09, 0, 7, 's',  'e', 'r', 'v', 'e', 'r', 's', 0x0A, 0,   0,   0, 0, 0x00})},
      {"servers twice, a byte last",
       bytes({0x0A, 0, 0, 0x09, 0,   7,   's', 'e', 'r', 'v', 'e', 'r', 's', 0x0A, 0, 0, 0, 0,  //
              0x01, 0, 7, 's',  'e', 'r', 'v', 'e', 'r', 's', 1,   0x00})},
      {"ip twice, the host first", bytes({0x0A, 0,   0,   0x09, 0,    7, 's', 'e',  'r',
                                          'v',  'e', 'r', 's',  0x0A, 0, 0,   0,    1,  //
                                          0x08, 0,   2,   'i',  'p',  0, 1,   'h',  0x08,
                                          0,    2,   'i', 'p',  0,    1, 'x', 0x00, 0x00})},
      {"ip twice, the host last", bytes({0x0A, 0,   0,   0x09, 0,    7, 's', 'e',  'r',
                                         'v',  'e', 'r', 's',  0x0A, 0, 0,   0,    1,  //
                                         0x08, 0,   2,   'i',  'p',  0, 1,   'x',  0x08,
                                         0,    2,   'i', 'p',  0,    1, 'h', 0x00, 0x00})},
      {"every type", write_root(every_type()).value()},
  };
  for (const auto& [what, file] : files) expect_same_as_tree(file, "h", what);
  // every_type's servers include "host1.example", so the outcome must be present.
  expect_same_as_tree(write_root(every_type()).value(), "host1.example",
                      "every type, host present");
  // The host is 65536 bytes, so the tree path fails only when writing, and add_server must report
  // that same length error.
  expect_same_as_tree(bytes({0x0A, 0, 0, 0}), std::string(65536, 'h'), "host too long");

  // Random damage: the same errors, the same outcome, the same tree.
  const std::string whole = write_root(every_type()).value();
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = whole;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k)
      damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
    // Alternating hosts covers both branches: "host1.example" exists in the intact file, and "h"
    // does not.
    expect_same_as_tree(damaged, round % 2 ? "host1.example" : "h",
                        "round " + std::to_string(round));
    // ASSERTs inside expect_same_as_tree return only from the helper, so the round loop checks
    // HasFatalFailure to stop at the first fatal mismatch.
    if (HasFatalFailure()) return;
  }
  // Each proper prefix must fail the same way in both paths, with the same error text.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    expect_same_as_tree(std::string_view(whole).substr(0, n), "h",
                        "prefix of " + std::to_string(n));
  }
}

}  // namespace
}  // namespace talven::nbt
