#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <random>

namespace talven {
namespace {

TEST(Hasher, KnownDigests) {
  struct Case {
    HashFormat format;
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {HashFormat::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashFormat::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashFormat::sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
       "63b931bd47417a81a538327af927da3e"},
      {HashFormat::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashFormat::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashFormat::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    Hasher h(c.format);
    h.update(c.input);
    EXPECT_EQ(std::move(h).finish_hex(), c.hex) << c.input;
  }
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hasher, PiecesOfAnySizeGiveTheSameDigest) {
  std::mt19937 rng(42);
  std::string data(300000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (HashFormat f : {HashFormat::sha1, HashFormat::sha256, HashFormat::sha512}) {
    Hasher whole(f);
    whole.update(data);
    const std::string expected = std::move(whole).finish_hex();

    Hasher pieces(f);
    std::size_t at = 0;
    std::uniform_int_distribution<std::size_t> size(0, 200);
    while (at < data.size()) {
      const std::size_t n = std::min(size(rng), data.size() - at);
      pieces.update(std::string_view(data).substr(at, n));
      at += n;
    }
    EXPECT_EQ(std::move(pieces).finish_hex(), expected);
  }
}

TEST(ParseHash, FormatsAreMatchedExactly) {
  struct Case {
    const char* format;
    std::optional<HashFormat> expected;
  };
  const Case cases[] = {{"sha1", HashFormat::sha1},   {"sha256", HashFormat::sha256},
                        {"sha512", HashFormat::sha512}, {"SHA256", std::nullopt},
                        {"md5", std::nullopt},         {"sha256 ", std::nullopt},
                        {"", std::nullopt},            {"sha2", std::nullopt}};
  for (const auto& c : cases) {
    auto parsed = parse_hash(c.format, "ABCdef");
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.format;
      EXPECT_EQ(parsed->format, *c.expected);
      EXPECT_EQ(parsed->hash, "abcdef");
    } else {
      ASSERT_FALSE(parsed) << c.format;
      EXPECT_EQ(parsed.error(), std::string("Das Modpack nutzt das Hash-Format ") + c.format +
                                    ", unterstützt sind sha1, sha256 und sha512.");
    }
  }
}

TEST(VerifyHash, ComparesTheLowerCaseTextExactly) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_TRUE(verify_hash("abc", *parse_hash("sha256", upper), "pack.toml"));

  const std::string mismatch = "index.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.";
  // A SHA-1 digest given as sha256 never matches.
  auto wrong_format = verify_hash("abc", *parse_hash("sha256", "a9993e364706816aba3e25717850c26c9cd0d89d"),
                                  "index.toml");
  ASSERT_FALSE(wrong_format);
  EXPECT_EQ(wrong_format.error(), mismatch);
  // Blanks or a prefix are not normalised away.
  EXPECT_FALSE(verify_hash("abc", *parse_hash("sha256", " " + upper), "index.toml"));
  EXPECT_FALSE(verify_hash("abc", *parse_hash("sha256", "0x" + upper), "index.toml"));
}

}  // namespace
}  // namespace talven
