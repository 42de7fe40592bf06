#pragma once
// UTF-8 and UTF-16 for every layer: one UTF-8 sequence decoded, text checked, code points
// appended, and the two forms converted with the caller's choice for lone surrogates.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talven::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

constexpr bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
constexpr bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
// The code point that a high and a low surrogate stand for together.
constexpr char32_t combine_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// What is done with a lone surrogate: a UTF-16 unit without its partner, or in UTF-8 the
// three-byte form (ED A0..BF xx) such a unit would have, which well-formed UTF-8 never holds.
// Windows names and environment blocks may hold them; JSON escapes may spell them.
enum class LoneSurrogates {
  keep,     // carried over as that unit or that three-byte form, so that it round-trips
  replace,  // becomes U+FFFD
  reject,   // fails the conversion
};

struct Utf8Sequence {
  char32_t code_point = replacement_character;  // U+FFFD when not valid
  // The sequence's bytes; when it is ill-formed, the longest start of one that the text holds
  // (its "maximal subpart", at least one byte unless the text is empty).
  std::size_t length = 0;
  bool valid = false;
};

// The UTF-8 sequence at the start of `text`. Overlong forms and values beyond U+10FFFF are never
// valid; a surrogate's three-byte form is valid only with LoneSurrogates::keep.
Utf8Sequence decode_utf8(std::string_view text, LoneSurrogates surrogates = LoneSurrogates::reject);

// Well-formed UTF-8 as Unicode defines it.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF; a surrogate gets the three-byte form
// it would have if it were allowed (callers that must refuse it check first).
void append_utf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16 (Unit: char16_t, or wchar_t on Windows). Each byte that starts no valid
// sequence becomes U+FFFD; a surrogate's three-byte form is handled as `surrogates` says.
// Empty only with reject.
template <class Unit>
std::optional<std::basic_string<Unit>> utf8_to_utf16(std::string_view text,
                                                     LoneSurrogates surrogates);

// UTF-16 to UTF-8; an unpaired surrogate is handled as `surrogates` says. Empty only with
// reject.
template <class Unit>
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> text,
                                         LoneSurrogates surrogates);

}  // namespace talven::text
