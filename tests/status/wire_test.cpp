// The list ping's byte rules, checked on buffers: VarInts, the request, the reply reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "status/wire.hpp"

namespace talven::status {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A reply body: packet id, JSON length, JSON text, then `rest`.
Bytes body_of(std::string_view json, std::uint32_t packet_id = 0, std::string_view rest = {}) {
  Bytes body;
  write_varint(body, packet_id);
  write_varint(body, static_cast<std::uint32_t>(json.size()));
  body.insert(body.end(), json.begin(), json.end());
  body.insert(body.end(), rest.begin(), rest.end());
  return body;
}

Bytes packet_of(const Bytes& body) {
  Bytes out;
  write_varint(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(VarInt, WritesSevenBitGroupsLowFirst) {
  struct Case {
    std::uint32_t value;
    Bytes expected;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {1'048'576, {0x80, 0x80, 0x40}},
      {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},  // -1 as two's complement
  };
  for (const auto& c : cases) {
    Bytes out{0xAA};  // appends, keeps what is there
    write_varint(out, c.value);
    Bytes expected{0xAA};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.value;

    std::size_t pos = 1;
    auto back = decode_varint(out, pos);
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(VarInt, DecodeRules) {
  struct Case {
    Bytes in;
    std::optional<std::uint32_t> value;  // nullopt: fails
    std::size_t consumed;
  };
  const Case cases[] = {
      {{}, std::nullopt, 0},
      {{0x80}, std::nullopt, 0},                          // ends inside
      {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt, 0},        // ends inside
      {{0x80, 0x80, 0x80, 0x80, 0x80}, std::nullopt, 0},  // fifth byte still continues
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, std::nullopt, 0},
      {{0x05, 0x99}, 5, 1},                                       // stops at the first byte
      {{0x80, 0x00}, 0, 2},                                       // padded zero is fine
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5},            // bits above 31 dropped
      {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 5},                     // only bit 32 set: dropped
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto v = decode_varint(c.in, pos);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << ::testing::PrintToString(c.in);
    if (c.value) {
      EXPECT_EQ(*v, *c.value);
      EXPECT_EQ(pos, c.consumed);
    }
  }
}

TEST(Request, HandshakeAndStatusRequestInOneBuffer) {
  Bytes want = {
      0x19,                          // handshake length: the 25 bytes up to the next state
      0x00,                          // handshake packet id
      0xFF, 0xFF, 0xFF, 0xFF, 0x0F,  // protocol version -1
      0x0F,                          // host length, then the host without terminator
  };
  for (char c : std::string_view("play.talven.net")) want.push_back(static_cast<std::uint8_t>(c));
  want.insert(want.end(), {0x63, 0xDD,    // port 25565, high byte first
                           0x01,          // next state: status
                           0x01, 0x00});  // status request: length 1, packet id 0
  EXPECT_EQ(build_status_request("play.talven.net", 25565), want);

  // A host longer than 127 bytes takes a two-byte length, and so may the handshake.
  std::string long_host(200, 'h');
  auto big = build_status_request(long_host, 1);
  std::size_t pos = 0;
  auto handshake_length = decode_varint(big, pos);
  ASSERT_TRUE(handshake_length);
  EXPECT_EQ(*handshake_length, 1u + 5 + 2 + 200 + 2 + 1);
  EXPECT_EQ(big.size(), pos + *handshake_length + 2);
  EXPECT_EQ(big[pos + 6], 0xC8);  // 200 as VarInt: C8 01
  EXPECT_EQ(big[pos + 7], 0x01);
  EXPECT_EQ(big[big.size() - 5], 0x00);  // port 1, high byte first
  EXPECT_EQ(big[big.size() - 4], 0x01);
}

TEST(Reply, JsonRules) {
  struct Case {
    std::string json;
    std::optional<PlayerCounts> expected;  // nullopt: offline
  };
  const Case cases[] = {
      {R"({"players":{"online":3,"max":20}})", PlayerCounts{3, 20}},
      {R"({"players":{"online":0,"max":0}})", PlayerCounts{0, 0}},
      {R"({"version":{"name":"1.21","protocol":767},"players":{"max":100,"online":5,)"
       R"("sample":[{"name":"a","id":"x"}]},"description":{"text":"hi"},"favicon":"data:"})",
       PlayerCounts{5, 100}},
      {R"({"players":{"online":18446744073709551615,"max":1}})", PlayerCounts{UINT64_MAX, 1}},
      {R"({"players":{"online":18446744073709551616,"max":1}})", std::nullopt},  // too big
      {R"({"players":{"online":3.0,"max":20}})", std::nullopt},
      {R"({"players":{"online":-1,"max":20}})", std::nullopt},
      {R"({"players":{"online":-0,"max":20}})", std::nullopt},
      {R"({"players":{"online":1e1,"max":20}})", std::nullopt},
      {R"({"players":{"online":1E+1,"max":20}})", std::nullopt},
      {R"({"players":{"online":"3","max":20}})", std::nullopt},
      {R"({"players":{"online":null,"max":20}})", std::nullopt},
      {R"({"players":{"online":3}})", std::nullopt},             // missing max
      {R"({"players":{"max":3}})", std::nullopt},                // missing online
      {R"({"players":[3,20]})", std::nullopt},                   // players not an object
      {R"({"players":null})", std::nullopt},
      {R"({"online":3,"max":20})", std::nullopt},                // not inside players
      {R"({"x":{"players":{"online":3,"max":20}}})", std::nullopt},  // players not at the top
      {R"({"players":{"x":{"online":3,"max":20}}})", std::nullopt},  // counts one level too deep
      {R"([{"players":{"online":3,"max":20}}])", std::nullopt},
      {R"("players")", std::nullopt},
      // Members are matched after unescaping; repeated keys: the last one counts.
      {R"({"pl\u0061yers":{"\u006fnline":4,"m\u0061x":8}})", PlayerCounts{4, 8}},
      {R"({"players":{"online":1,"max":2},"players":{"online":7,"max":9}})", PlayerCounts{7, 9}},
      {R"({"players":{"online":1,"max":2},"players":5})", std::nullopt},
      {R"({"players":{"online":"x","online":6,"max":2}})", PlayerCounts{6, 2}},
      {R"({"players":{"online":6,"online":1.5,"max":2}})", std::nullopt},
      {R"({"players":{"online":6,"max":2},"version":{"online":9}})", PlayerCounts{6, 2}},
      {R"({"players ":{"online":6,"max":2}})", std::nullopt},
      {R"({"playerss":{"online":6,"max":2}})", std::nullopt},
      // White space around the value is allowed, anything else after it is not.
      {" \t\r\n{\"players\":{\"online\":1,\"max\":2}} \t\r\n", PlayerCounts{1, 2}},
      {R"({"players":{"online":1,"max":2}}x)", std::nullopt},
      {R"({"players":{"online":1,"max":2}}})", std::nullopt},
      {std::string(R"({"players":{"online":1,"max":2}})") + '\0', std::nullopt},
      {"{\"players\":{\"online\":1,\"max\":2}}\f", std::nullopt},
      {"\xEF\xBB\xBF{\"players\":{\"online\":1,\"max\":2}}", std::nullopt},  // byte-order mark
      // Invalid JSON anywhere fails, even where nothing is read.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"players":{"online":1,"max":2},})", std::nullopt},
      {R"({"players":{"online":01,"max":2}})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":"\x"})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":"\ud800"})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":"\udc00\ud800"})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":"\ud83d\ude00 ok"})", PlayerCounts{1, 2}},
      {"{\"players\":{\"online\":1,\"max\":2},\"d\":\"\xC3\xA4\xF0\x9F\x98\x80\"}", PlayerCounts{1, 2}},
      {"{\"players\":{\"online\":1,\"max\":2},\"d\":\"\xC0\xAF\"}", std::nullopt},  // overlong
      {"{\"players\":{\"online\":1,\"max\":2},\"d\":\"\xED\xA0\x80\"}", std::nullopt},  // surrogate
      {"{\"players\":{\"online\":1,\"max\":2},\"d\":\"\xF4\x90\x80\x80\"}", std::nullopt},
      {"{\"players\":{\"online\":1,\"max\":2},\"d\":\"a\tb\"}", std::nullopt},  // raw tab
      {R"({"players":{"online":1,"max":2},"d":[1,[true,false,null],{}],"e":{}})", PlayerCounts{1, 2}},
      {R"({"players":{"online":1,"max":2},"d":[1,]})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":tru})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":1.})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":-})", std::nullopt},
      {R"({"players":{"online":1,"max":2},"d":[})", std::nullopt},
      {R"({"players":{"online":1,"max":2})", std::nullopt},
      {R"({"players":{"online":1 "max":2}})", std::nullopt},
      {R"({"players":{"online":1,"max":2},'d':1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = bytes(c.json);
    auto got = parse_status_json(text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.json << " -> " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(got) << c.json;
    }
    // The same verdict from a general JSON library, where it reads JSON the same way: it skips
    // a byte-order mark and takes a NUL byte for the end of the text.
    bool library_differs = c.json.starts_with("\xEF\xBB\xBF") || c.json.find('\0') != std::string::npos;
    if (!library_differs) {
      auto tree = nlohmann::json::parse(c.json, nullptr, false);
      bool library_ok = !tree.is_discarded() && tree.is_object() && tree.contains("players") &&
                        tree["players"].is_object() && tree["players"].contains("online") &&
                        tree["players"]["online"].is_number_unsigned() &&
                        tree["players"].contains("max") && tree["players"]["max"].is_number_unsigned();
      EXPECT_EQ(library_ok, c.expected.has_value()) << c.json;
    }
  }
}

TEST(Reply, DeepNestingNeedsNoRecursion) {
  std::string deep = R"({"players":{"online":1,"max":2},"d":)";
  deep += std::string(500'000, '[') + std::string(500'000, ']') + "}";
  auto got = parse_status_json(bytes(deep));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (PlayerCounts{1, 2}));
  deep.pop_back();
  EXPECT_FALSE(parse_status_json(bytes(deep)));
}

TEST(Reply, BodyRules) {
  const std::string ok = R"({"players":{"online":3,"max":20}})";
  struct Case {
    const char* name;
    Bytes body;
    bool online;
  };
  Bytes too_long_id = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  Bytes too_long_length = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x00};
  Bytes length_beyond = body_of(ok);
  length_beyond.resize(length_beyond.size() - 1);
  Bytes length_over_by_varint = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, '{', '}'};
  const Case cases[] = {
      {"plain", body_of(ok), true},
      {"empty body", {}, false},
      {"packet id only", {0x00}, false},
      {"packet id ends inside", {0x80}, false},
      {"packet id five bytes still continuing", too_long_id, false},
      {"JSON length five bytes still continuing", too_long_length, false},
      {"JSON length one beyond the body", length_beyond, false},
      {"huge JSON length", length_over_by_varint, false},
      {"packet id not zero", body_of(ok, 0x7F), true},
      {"five-byte packet id", body_of(ok, 0xFFFFFFFF), true},
      {"bytes after the JSON text ignored", body_of(ok, 0, "garbage\xFF\x00"), true},
      {"blanks inside the JSON length", body_of(ok + " \n\r\t"), true},
      {"other character inside the JSON length", body_of(ok + " x"), false},
      {"zero JSON length", body_of(""), false},
  };
  for (const auto& c : cases) {
    auto got = parse_status_body(c.body);
    EXPECT_EQ(got.has_value(), c.online) << c.name << (got ? "" : ": " + got.error());
    if (got) {
      EXPECT_EQ(*got, (PlayerCounts{3, 20})) << c.name;
    }

    // The stream form: packet length in front, and nothing after the body is looked at.
    auto stream = packet_of(c.body);
    stream.push_back(0xFF);
    EXPECT_EQ(parse_status_reply(stream).has_value(), c.online) << c.name;
  }
}

TEST(Reply, PacketLengthBound) {
  EXPECT_TRUE(check_packet_length(0));
  EXPECT_TRUE(check_packet_length(1'048'576));
  EXPECT_FALSE(check_packet_length(1'048'577));
  EXPECT_FALSE(check_packet_length(0xFFFFFFFF));

  // Exactly the bound is read whole; the JSON sits at the front, padding fills the rest.
  Bytes body = body_of(R"({"players":{"online":2,"max":9}})");
  body.resize(1'048'576, 'z');
  auto at_bound = parse_status_reply(packet_of(body));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(*at_bound, (PlayerCounts{2, 9}));

  // One more fails on the length alone, whatever follows.
  body.push_back('z');
  EXPECT_FALSE(parse_status_reply(packet_of(body)));

  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case cases[] = {
      {"empty stream", {}},
      {"ends inside the length", {0x80, 0x80}},
      {"length zero", {0x00}},
      {"length five bytes still continuing", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"body shorter than announced", {0x05, 0x00, 0x01}},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_status_reply(c.stream)) << c.name;
}

}  // namespace
}  // namespace talven::status
