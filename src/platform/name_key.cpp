// Names as a case-ignoring file system compares them, for systems without such a table of their
// own; Windows builds use the system's (windows_files.cpp).
#include "platform/files.hpp"
#include "text/utf.hpp"

namespace talven::platform {
namespace {

// The upper case of one UTF-16 unit for the letters that pack file names use in practice; every
// other unit stays as it is, as units without an upper case do in Windows' table.
std::uint32_t upper_unit(std::uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs of capital then small, with the pairing shifted by one in between.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c : c - 1;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  switch (c) {
    case 0x3C2:
      return 0x3A3;  // final sigma
    case 0x3AC:
      return 0x386;
    case 0x3AD:
      return 0x388;
    case 0x3AE:
      return 0x389;
    case 0x3AF:
      return 0x38A;
    case 0x3CC:
      return 0x38C;
    case 0x3CD:
      return 0x38E;
    case 0x3CE:
      return 0x38F;
    default:
      break;
  }
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
  return c;
}

}  // namespace

std::string name_key(std::string_view utf8, NameCase rule) {
  if (rule == NameCase::exact) return std::string(utf8);
  std::string key;
  key.reserve(utf8.size());
  while (!utf8.empty()) {
    const text::Utf8Sequence sequence = text::decode_utf8(utf8);
    if (!sequence.valid) {
      // A stray byte names nothing Windows could hold; it stands for itself.
      key += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    const std::uint32_t cp = sequence.code_point;
    // Above the BMP a character is two units that have no upper case.
    text::append_utf8(key, cp < 0x10000 ? upper_unit(cp) : cp);
    utf8.remove_prefix(sequence.length);
  }
  return key;
}

}  // namespace talven::platform
