// The text module: one UTF-8 sequence, whole texts checked, code points appended, and UTF-16 both
// ways with each choice for lone surrogates.
#include "text/utf.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

namespace talven::text {
namespace {

using namespace std::string_literals;

// Bytes as hex, for messages about texts that are not printable.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

TEST(DecodeUtf8, TakesOneSequenceOrItsLongestStart) {
  struct Case {
    std::string bytes;
    LoneSurrogates surrogates;
    char32_t code_point;  // U+FFFD when ill-formed
    std::size_t length;
    bool valid;
  };
  constexpr auto reject = LoneSurrogates::reject;
  constexpr auto keep = LoneSurrogates::keep;
  const Case cases[] = {
      {"", reject, U'\uFFFD', 0, false},
      {"A", reject, U'A', 1, true},
      {"\0"s, reject, 0, 1, true},
      {"\xC2\x80", reject, 0x80, 2, true},
      {"\xC3\xA4rest", reject, 0xE4, 2, true},  // only the first sequence
      {"\xDF\xBF", reject, 0x7FF, 2, true},
      {"\xE0\xA0\x80", reject, 0x800, 3, true},
      {"\xE2\x82\xAC", reject, 0x20AC, 3, true},
      {"\xEF\xBF\xBF", reject, 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", reject, 0x10000, 4, true},
      {"\xF0\x9F\x98\x80", reject, 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", reject, 0x10FFFF, 4, true},
      // Surrogates' three-byte forms: valid only when kept.
      {"\xED\x9F\xBF", reject, 0xD7FF, 3, true},
      {"\xED\xA0\x80", reject, U'\uFFFD', 1, false},
      {"\xED\xA0\x80", keep, 0xD800, 3, true},
      {"\xED\xBF\xBF", keep, 0xDFFF, 3, true},
      // Never a lead byte, overlong, beyond U+10FFFF: one byte, whatever follows.
      {"\x80", reject, U'\uFFFD', 1, false},
      {"\xBF\x80", keep, U'\uFFFD', 1, false},
      {"\xC0\xAF", keep, U'\uFFFD', 1, false},
      {"\xC1\xBF", keep, U'\uFFFD', 1, false},
      {"\xE0\x9F\xBF", keep, U'\uFFFD', 1, false},
      {"\xF0\x8F\xBF\xBF", keep, U'\uFFFD', 1, false},
      {"\xF4\x90\x80\x80", keep, U'\uFFFD', 1, false},
      {"\xF5\x80\x80\x80", keep, U'\uFFFD', 1, false},
      {"\xFF", keep, U'\uFFFD', 1, false},
      // Cut short, by the end or by a byte that cannot continue: the start that was there.
      {"\xC3", reject, U'\uFFFD', 1, false},
      {"\xE2\x82", reject, U'\uFFFD', 2, false},
      {"\xE2\x82"
       "A",
       reject, U'\uFFFD', 2, false},
      {"\xF0\x9F\x98", reject, U'\uFFFD', 3, false},
      {"\xF0\x9F\x98\xC3\xA4", reject, U'\uFFFD', 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const Utf8Sequence sequence = decode_utf8(c.bytes, c.surrogates);
    EXPECT_EQ(sequence.code_point, c.code_point);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.valid, c.valid);
  }
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"ä€😀", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
      {"\xF0\x9F\x98\x80", true},
      {"ok\0then \xC3\xA4"s, true},
      {"fine until the end \xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << hex(c.text);
}

TEST(AppendUtf8, WritesTheShortestFormAtEveryBoundary) {
  const std::pair<char32_t, std::string> cases[] = {
      {0, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},  // a lone surrogate in the form it would have
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    append_utf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(AppendUtf8, EveryCodePointDecodesBack) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string bytes;
    append_utf8(bytes, cp);
    const Utf8Sequence kept = decode_utf8(bytes, LoneSurrogates::keep);
    ASSERT_TRUE(kept.valid && kept.code_point == cp && kept.length == bytes.size())
        << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(is_valid_utf8(bytes), !is_surrogate(cp))
        << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8ToUtf16, ReplacesBadBytesOneEachAndSurrogatesAsAsked) {
  struct Case {
    std::string utf8;
    std::optional<std::u16string> keep, replace, reject;
  };
  const std::u16string plain = u"a\u00E4\u20AC\U0001F600";
  const Case cases[] = {
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", plain, plain, plain},
      {"", u"", u"", u""},
      // Bytes that start no sequence are U+FFFD each, whatever the choice.
      {"a\xFF"
       "b",
       u"a\uFFFDb", u"a\uFFFDb", u"a\uFFFDb"},
      {"\xE2\x82", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
      // A surrogate's three-byte form.
      {"a\xED\xA0\x80z", u"a\xD800z", u"a\uFFFDz", std::nullopt},
      {"\xED\xBF\xBF", u"\xDFFF", u"\uFFFD", std::nullopt},
      // Two such forms that make a pair stay two units; Windows reads them as the pair.
      {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00", u"\uFFFD\uFFFD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.utf8));
    EXPECT_EQ(utf8_to_utf16<char16_t>(c.utf8, LoneSurrogates::keep), c.keep);
    EXPECT_EQ(utf8_to_utf16<char16_t>(c.utf8, LoneSurrogates::replace), c.replace);
    EXPECT_EQ(utf8_to_utf16<char16_t>(c.utf8, LoneSurrogates::reject), c.reject);
  }
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesGoAsAsked) {
  struct Case {
    std::u16string utf16;
    std::optional<std::string> keep, replace, reject;
  };
  const std::string plain = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  const Case cases[] = {
      {u"a\u00E4\u20AC\U0001F600", plain, plain, plain},
      {u"", "", "", ""},
      {u"\0x"s, "\0x"s, "\0x"s, "\0x"s},
      {u"a\xD800", "a\xED\xA0\x80", "a\xEF\xBF\xBD", std::nullopt},  // high at the end
      {u"\xD800z", "\xED\xA0\x80z", "\xEF\xBF\xBDz", std::nullopt},  // high, then no low
      {u"\xDC00x", "\xED\xB0\x80x", "\xEF\xBF\xBDx", std::nullopt},  // low alone
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", std::nullopt},
      {u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf16.size());
    EXPECT_EQ(utf16_to_utf8<char16_t>(c.utf16, LoneSurrogates::keep), c.keep);
    EXPECT_EQ(utf16_to_utf8<char16_t>(c.utf16, LoneSurrogates::replace), c.replace);
    EXPECT_EQ(utf16_to_utf8<char16_t>(c.utf16, LoneSurrogates::reject), c.reject);
  }
}

// What the system hands over (a name, an environment block) must go back to it unchanged.
TEST(Utf16ToUtf8, KeepingSurrogatesRoundTripsAnyUnits) {
  const std::u16string texts[] = {
      u"plain",       u"\xD800", u"\xDFFF\xD800", u"a\xDBFF\xDFFF\xDC00", u"\xD83D\xDE00\xD83D",
      u"\uFFFD\xFFFF"};
  for (const auto& units : texts) {
    const auto utf8 = utf16_to_utf8<char16_t>(units, LoneSurrogates::keep);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8_to_utf16<char16_t>(*utf8, LoneSurrogates::keep), units) << hex(*utf8);
  }
}

#if WCHAR_MAX == 0xFFFF
TEST(Utf16ToUtf8, WideTextsAsTheSystemHasThem) {
  EXPECT_EQ(utf8_to_utf16<wchar_t>("\xC3\xA4\xED\xA0\x80", LoneSurrogates::keep),
            std::wstring(L"\u00E4\xD800"));
  EXPECT_EQ(utf16_to_utf8(std::wstring_view(L"\xD83D\xDE00\xDC00"), LoneSurrogates::replace),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}
#endif

}  // namespace
}  // namespace talven::text
