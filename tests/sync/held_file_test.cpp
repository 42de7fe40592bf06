// A file that another program holds open while the pack updates it: the game still running, or a
// virus scanner reading a file that just arrived. Only Windows refuses to replace such a file;
// elsewhere there is nothing to test.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "http_server.hpp"
#include "loopback_client.hpp"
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

class HeldFile : public ::testing::Test {
 protected:
  TestServer server;
  TempDir game;
  std::shared_ptr<net::HttpClient> client = talven::testing::loopback_client();

  // The pack's new version of "mods/held.jar", recorded as installed in its old version.
  Status update(std::set<std::string>& recorded) {
    server.serve("/held.jar", "new");
    auto address = net::Url::parse(server.url(true, "/held.jar"));
    pack::PlannedFile file{"mods/held.jar", "Held Mod",
                           *address,        ExpectedHash{sha256_hex("new"), HashFormat::sha256},
                           std::nullopt,    false};
    auto check = find_stale_files({file}, game.path(), recorded, {});
    if (!check) return fail(check.error());
    return runtime::block_on(sync_files(client, nullptr, game.path(), std::move(*check), recorded));
  }

  // Opened the way a program opens a file it does not let anyone delete or replace.
  HANDLE hold() {
    return ::CreateFileW((game / "mods/held.jar").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(HeldFile, HeldForGoodGivesTheMessageAndKeepsTheOldFile) {
  write_file(game / "mods/held.jar", "old");
  std::set<std::string> recorded = {"mods/held.jar", "mods/other.jar"};
  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status synced = update(recorded);
  ::CloseHandle(held);
  ASSERT_FALSE(synced.has_value());
  EXPECT_TRUE(synced.error().starts_with("Held Mod: konnte nicht gespeichert werden ("))
      << synced.error();
  EXPECT_TRUE(synced.error().ends_with("). Läuft Minecraft noch?")) << synced.error();
  // The system's own words inside the parentheses, not a bare number.
  EXPECT_EQ(synced.error().find("Windows error"), std::string::npos) << synced.error();
  EXPECT_EQ(read_file(game / "mods/held.jar"), "old");
  // The verified file waits in the downloads' own folder, which Explorer does not show.
  const DWORD folder = ::GetFileAttributesW((game / ".talven-download").c_str());
  ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(folder & FILE_ATTRIBUTE_HIDDEN, 0u);
  // The record is not changed by a failed stage: nothing stale is dropped, nothing new claimed.
  EXPECT_EQ(recorded, (std::set<std::string>{"mods/held.jar", "mods/other.jar"}));
}

TEST_F(HeldFile, LetGoSoonAfterIsReplaced) {
  write_file(game / "mods/held.jar", "old");
  std::set<std::string> recorded = {"mods/held.jar"};
  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A scanner that reads the old file a moment longer; the replacement waits about two seconds
  // for it, and the check and download before it take part of that moment too.
  std::thread scanner([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::CloseHandle(held);
  });
  const Status synced = update(recorded);
  scanner.join();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(read_file(game / "mods/held.jar"), "new");
  EXPECT_EQ(recorded, std::set<std::string>{"mods/held.jar"});
}

}  // namespace
}  // namespace talven::sync
#endif
