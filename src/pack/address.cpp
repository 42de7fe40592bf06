#include "pack/address.hpp"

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

Result<std::string> checked_rel_path(std::string_view path) {
  auto refuse = [&] {
    return fail("Das Modpack enthält einen unzulässigen Pfad: " + std::string(path));
  };
  if (path.find_first_of(":\\") != std::string_view::npos) return refuse();
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece.empty() || piece == "." || piece == "..") return refuse();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(path);
}

}  // namespace talven::pack
