#pragma once
// Reading a TOML document header by header, private to the pack layer.
#include <optional>
#include <string_view>

#include "pack/toml_text.hpp"
#include "pack/tomlpp.hpp"

namespace talven::pack::detail {

// The tree toml++ makes of `doc`, made header by header: each header with its key/value pairs
// parsed on its own and put into place with sets, in time that grows with the document. None
// where that is not known to give toml++'s own tree, a document toml++ refuses included.
// `scan` is scan_toml's of `doc`.
std::optional<toml::table> parse_toml_in_sections(std::string_view doc, const TomlScan& scan);

}  // namespace talven::pack::detail
