#pragma once
// Compares the pack plan with the game folder and with what "installed.json" records, and turns
// the plan's optional files into the switches the page shows.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/state.hpp"
#include "pack/entries.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"

namespace talven::sync {

struct DiskCheck {
  std::vector<pack::PlannedFile> to_download;  // complete copies, in plan order
  std::vector<std::string> stale;              // recorded, no longer wanted; ascending bytes
  std::set<std::string> wanted;                // every path not switched off
  // How the game folder's file system compares names: paths whose keys are equal are one file.
  platform::NameCase names = platform::native_name_case;
};

// The page's switch for a planned file with an option part; the player's stored choice wins
// over the pack's default.
std::optional<OptionalMod> optional_mod_of(const pack::PlannedFile& file, const Settings& settings);

// Option id -> enabled; of several mods with one id the last one decides.
std::map<std::string, bool> option_switches(const std::vector<OptionalMod>& options);

// Blocking: reads and hashes every wanted file that is not `preserve`, streamed through a fixed
// buffer per thread and on up to one thread per core (the caller's and the blocking pool's).
// Fails with "<path> konnte nicht gelesen werden: <system's text>" for the first file in plan
// order that exists but cannot be read. Every option id of the plan must be a key of `switches`.
// Paths are compared as `names` says the file system does: of planned paths that name one file
// only the last in plan order is wanted and checked, and a recorded path is stale only when it
// names no wanted file (deleting it would delete that file).
Result<DiskCheck> find_stale_files(std::vector<pack::PlannedFile> plan,
                                   const std::filesystem::path& game_dir,
                                   std::set<std::string> recorded,
                                   std::map<std::string, bool> switches,
                                   platform::NameCase names = platform::native_name_case);

// find_stale_files on the blocking pool; an exception there becomes the message.
runtime::Task<Result<DiskCheck>> check_game_folder(
    std::vector<pack::PlannedFile> plan, std::filesystem::path game_dir,
    std::set<std::string> recorded, std::map<std::string, bool> switches,
    platform::NameCase names = platform::native_name_case);

}  // namespace talven::sync
