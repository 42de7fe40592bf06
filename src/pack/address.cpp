#include "pack/address.hpp"

#include <algorithm>
#include <cctype>

#include "build_settings.hpp"
#include "platform/platform.hpp"

namespace talven::pack {

Result<net::Url> pack_url() {
  auto from_env = platform::env_var("TALVEN_PACK_URL");
  std::string text = from_env ? std::move(*from_env) : std::string(build::pack_url_default);
  auto url = net::Url::parse(text);
  if (!url) return fail("Ungültige Modpack-Adresse " + text + ": " + url.error());
  return url;
}

Result<net::Url> join_pack_url(const net::Url& base, std::string_view reference) {
  auto url = base.resolve(reference);
  if (!url) {
    return fail("Ungültiger Pfad " + std::string(reference) + " im Modpack: " + url.error());
  }
  return url;
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The names Windows keeps for devices in every folder, whatever the case and extension:
// "nul.txt" and "Com1.tar.gz" open the device, not a file. Ports run from 0 to 9, and Windows
// also takes the superscript digits ¹, ² and ³ as port numbers. CONIN$ and CONOUT$ open the
// console's input and output.
bool is_device_name(std::string_view piece) {
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ignoring_ascii_case(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view port = stem.substr(0, 3);
  if (!equals_ignoring_ascii_case(port, "COM") && !equals_ignoring_ascii_case(port, "LPT"))
    return false;
  const std::string_view number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The form of a short (8.3) name that Windows or Wine makes for a longer one: at most eight
// characters, a "~" followed by a letter or digit among them ("LONGCO~1", "LONG~CSC"), and an
// extension of at most three. The file system takes such a name for the file it belongs to, so a
// pack path in this form could reach another file of the pack or one of the player's.
bool is_short_name_form(std::string_view piece) {
  const auto dot = piece.find('.');
  if (dot != piece.rfind('.')) return false;
  const std::string_view base = piece.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : piece.substr(dot + 1);
  // Characters, not bytes: a short name may keep letters beyond ASCII.
  const auto length = [](std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  if (base.empty() || length(base) > 8 || length(extension) > 3) return false;
  if (piece.find_first_of(" +,;=[]") != std::string_view::npos) return false;
  for (auto tilde = base.find('~'); tilde != std::string_view::npos;
       tilde = base.find('~', tilde + 1)) {
    if (tilde + 1 < base.size() && std::isalnum(static_cast<unsigned char>(base[tilde + 1]))) {
      return true;
    }
  }
  return false;
}

// A name that Windows cannot create as it stands: it drops trailing dots and blanks (".. "
// would become "..", "a." would land on "a"), refuses some characters, and opens devices.
bool is_windows_name(std::string_view piece) {
  if (piece.ends_with('.') || piece.ends_with(' ')) return false;
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("<>\"|?*").find(ch) != std::string_view::npos) return false;
  }
  return !is_device_name(piece) && !is_short_name_form(piece);
}

}  // namespace

Result<std::string> checked_rel_path(std::string_view path) {
  auto refuse = [&] {
    return fail("Das Modpack enthält einen unzulässigen Pfad: " + std::string(path));
  };
  if (path.find_first_of(":\\") != std::string_view::npos) return refuse();
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece.empty() || piece == "." || piece == ".." || !is_windows_name(piece)) return refuse();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(path);
}

}  // namespace talven::pack
