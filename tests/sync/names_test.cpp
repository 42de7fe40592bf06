// Pack paths beyond ASCII through the check, the downloads and the stale removal: the files land
// under the names the pack gave (on Windows a path made from bytes would read them in the
// system's code page and garble them), and the next run finds them there.
#include <gtest/gtest.h>

#include <set>

#include "core/hash.hpp"
#include "http_server.hpp"
#include "loopback_client.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"
#include "sync/sync_files.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::sync {
namespace {

using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::TestServer;
using talven::testing::write_file;
namespace fs = std::filesystem;

const std::string apples = "config/\xc3\x84pfel.toml";            // "Äpfel.toml"
const std::string mod = "mods/\xe6\xa8\xa1\xe7\xbb\x84.jar";      // "模组.jar"
const std::string old_mod = "mods/\xd0\xb0\xd0\xbb\xd1\x82.jar";  // "алт.jar", left the pack

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

TEST(PackNames, BeyondAsciiThroughTheWholeStage) {
  TestServer server;
  server.serve("/apples", "apples");
  server.serve("/mod", "mod");
  auto client = talven::testing::loopback_client();
  const auto planned = [&](const std::string& path, const std::string& content) {
    return pack::PlannedFile{path,
                             path.substr(path.rfind('/') + 1),
                             *net::Url::parse(server.url(true, "/" + content)),
                             ExpectedHash{sha256_hex(content), HashFormat::sha256},
                             std::nullopt,
                             false};
  };
  const std::vector<pack::PlannedFile> plan = {planned(apples, "apples"), planned(mod, "mod")};

  TempDir game;
  write_file(game / platform::path_from_utf8(old_mod), "old");
  std::set<std::string> recorded = {old_mod};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "up to date");
    auto check = find_stale_files(plan, game.path(), recorded, {});
    ASSERT_TRUE(check.has_value()) << check.error();
    EXPECT_EQ(check->to_download.size(), run == 0 ? 2u : 0u);
    auto synced =
        runtime::block_on(sync_files(client, nullptr, game.path(), std::move(*check), recorded));
    ASSERT_TRUE(synced.has_value()) << synced.error();
    EXPECT_EQ(recorded, (std::set<std::string>{apples, mod}));
    EXPECT_EQ(names_in(game / "config"), std::set<std::string>{"\xc3\x84pfel.toml"});
    EXPECT_EQ(names_in(game / "mods"), std::set<std::string>{"\xe6\xa8\xa1\xe7\xbb\x84.jar"});
    EXPECT_EQ(read_file(game / platform::path_from_utf8(mod)), "mod");
  }
}

}  // namespace
}  // namespace talven::sync
