#pragma once
// Addresses and paths that the pack's description names: where "pack.toml" lies, how a
// reference in a pack document resolves against the document's own address, and which
// pack-relative paths may be used inside the game folder.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/url.hpp"

namespace talven::pack {

// TALVEN_PACK_URL when it is set and valid Unicode (used unchanged, even empty), else the
// built-in default; parsed as an absolute URL. The scheme is left for the fetch to judge.
Result<net::Url> pack_url();

// `reference` resolved against `base` the way a browser resolves a link.
Result<net::Url> join_pack_url(const net::Url& base, std::string_view reference);

// The path unchanged when every "/"-separated piece is a plain name: no ":" or "\" anywhere,
// no empty, "." or ".." piece, and every piece a name that Windows keeps as written (no trailing
// dot or blank, none of <>"|?* or control characters, no device name such as CON or nul.txt, no
// name in the form of a short 8.3 name such as LONGCO~1.TOM). Anything else could leave the game
// folder, or land elsewhere on the players' systems.
Result<std::string> checked_rel_path(std::string_view path);

}  // namespace talven::pack
