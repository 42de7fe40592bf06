#pragma once
// Unpacking a downloaded Java runtime archive (ZIP, or tar with gzip) from memory.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace talven::game {

// Unpacks every entry below `folder`, creating it and its subfolders as needed. An entry whose
// name is absolute, names a drive or has a ".." step, a link that would lead outside, or a device
// or pipe fails the whole extraction. On any failure the folder is removed with everything in it
// and the message is "Java konnte nicht entpackt werden: <the reader's fault>".
// Blocking: run it on the blocking pool.
Status extract_java_zip(std::string_view archive, const std::filesystem::path& folder);

}  // namespace talven::game
