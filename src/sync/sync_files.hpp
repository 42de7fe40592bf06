#pragma once
// The download stage of a prepare run: every file that is missing or wrong is downloaded, four
// at a time; then files that left the pack are deleted and the record follows what arrived.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "sync/disk_check.hpp"
#include "sync/download.hpp"

namespace talven::sync {

inline constexpr std::size_t download_permits = 4;

// The downloads' own folder inside the game folder, for their temporary files.
inline constexpr std::string_view temp_folder_name = ".talven-download";

// temp_folder_name, or with "-2", "-3", … appended when a path the pack wants or the record
// names begins with that folder (compared as the game folder's file system compares names), or
// when `claim` (given the folder's path) refuses it.
std::filesystem::path temp_folder(
    const std::filesystem::path& game_dir, const DiskCheck& check,
    const std::function<bool(const std::filesystem::path&)>& claim = {});

// Blocking. Whether a run may use `folder` for its temporary files: yes when nothing is there, or
// when it is a folder (no link) holding only temporary files of ours ("<number>.part"), which a
// stopped run left and which are deleted now. Anything else there is the player's: no, and
// nothing is touched.
bool claim_temp_folder(const std::filesystem::path& folder);

// Runs every download to its end and fails with the first error among them (later ones are
// dropped); without one, deletes the stale files and sets `recorded` to the wanted set. Paths that
// arrived are added to `recorded` either way, as the downloads finish.
// Files planned at one path are downloaded one after the other in plan order, so the last one
// that arrives is the last in the plan. What an interrupted earlier stage left in the temporary
// folder is removed first (see claim_temp_folder).
runtime::Task<Status> sync_files(std::shared_ptr<net::HttpClient> client, ProgressSink progress,
                                 std::filesystem::path game_dir, DiskCheck check,
                                 std::set<std::string>& recorded);

}  // namespace talven::sync
