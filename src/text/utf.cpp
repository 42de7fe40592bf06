/*
 * Decodes and encodes UTF-8 by hand and converts between UTF-8 and 16-bit units. decode_utf8 is
 * the one validator: is_valid_utf8 walks text by the lengths it reports, and utf8_to_utf16 calls
 * it with keep so that a surrogate's three-byte form decodes and the caller's own choice decides
 * afterwards. append_utf8 is the one encoder, which utf16_to_utf8 feeds after joining pairs. The
 * templates are built only for char16_t, and for wchar_t where it is 16 bits wide.
 */
#include "text/utf.hpp"

#include <cwchar>

namespace talven::text {

Utf8Sequence decode_utf8(std::string_view text, LoneSurrogates surrogates) {
  // Empty text gives the default sequence: U+FFFD, length 0, not valid.
  if (text.empty()) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = s[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  // The range of the first continuation byte, which rules out overlong forms, surrogates and
  // values beyond U+10FFFF; the later ones are 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, and F5 and up would go beyond U+10FFFF, so
  // those leads fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80..9F would spell values below U+0800, an overlong form.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED && surrogates != LoneSurrogates::keep) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 80..8F would be overlong below U+10000; F4 90 and up would go beyond U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {replacement_character, 1, false};
  }
  // The lead keeps its low 7 − length bits. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29
  // = U+00E9.
  char32_t cp = lead & (0x7Fu >> length);
  std::size_t k = 1;
  // Stopping at the end of the text makes a truncated sequence report only the bytes it has.
  for (; k < length && k < text.size(); ++k) {
    if (s[k] < lo || s[k] > hi) break;
    cp = (cp << 6) | (s[k] & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  // k is the maximal subpart. E2 82 41 gives length 2, and E0 80 gives length 1 because 80 is
  // below A0.
  if (k < length) return {replacement_character, k, false};
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // The default of reject makes a surrogate's three-byte form invalid here.
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <class Unit>
std::optional<std::basic_string<Unit>> utf8_to_utf16(std::string_view text,
                                                     LoneSurrogates surrogates) {
  static_assert(sizeof(Unit) == 2);
  std::basic_string<Unit> out;
  // Each UTF-8 sequence of n bytes yields at most n units, so the byte count is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<Unit>(c);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text.substr(i), LoneSurrogates::keep);
    char32_t cp = sequence.code_point;
    if (!sequence.valid) {
      // Only one byte is skipped, so E2 82 41 becomes U+FFFD, U+FFFD, 'A': the 82 then fails as a
      // lead.
      out += static_cast<Unit>(replacement_character);
      ++i;
      continue;
    }
    if (is_surrogate(cp) && surrogates != LoneSurrogates::keep) {
      if (surrogates == LoneSurrogates::reject) return std::nullopt;
      cp = replacement_character;
    }
    // U+1F600 gives 0xF600 after the subtraction, which becomes D83D and DE00.
    if (cp >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(cp);
    }
    i += sequence.length;
  }
  return out;
}

template <class Unit>
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> text,
                                         LoneSurrogates surrogates) {
  static_assert(sizeof(Unit) == 2);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast through char16_t keeps each unit in 0..FFFF whatever the width or sign of Unit.
    char32_t unit = static_cast<char16_t>(text[i]);
    // A high surrogate is paired only when a low one follows; a high surrogate at the end, or a
    // low one first, falls through as a lone unit.
    if (is_high_surrogate(unit) && i + 1 < text.size()) {
      const char32_t next = static_cast<char16_t>(text[i + 1]);
      if (is_low_surrogate(next)) {
        append_utf8(out, combine_surrogates(unit, next));
        ++i;
        continue;
      }
    }
    if (is_surrogate(unit) && surrogates != LoneSurrogates::keep) {
      if (surrogates == LoneSurrogates::reject) return std::nullopt;
      unit = replacement_character;
    }
    // With keep, a lone surrogate gets its three-byte form here.
    append_utf8(out, unit);
  }
  return out;
}

template std::optional<std::u16string> utf8_to_utf16<char16_t>(std::string_view, LoneSurrogates);
template std::optional<std::string> utf16_to_utf8(std::u16string_view, LoneSurrogates);
#if WCHAR_MAX == 0xFFFF
template std::optional<std::wstring> utf8_to_utf16<wchar_t>(std::string_view, LoneSurrogates);
template std::optional<std::string> utf16_to_utf8(std::wstring_view, LoneSurrogates);
#endif

}  // namespace talven::text
