// The ping against a real implementation of the game protocol: a Node.js server started on
// loopback, with two players logged in over the protocol and 42 slots.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "status/status.hpp"

extern char** environ;

namespace talven::status {
namespace {

const std::filesystem::path peer_dir = TALVEN_STATUS_PEER_DIR;

// The peer process; standard input is its lifeline, so it ends with us whatever happens.
class Peer {
 public:
  Peer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string script = (peer_dir / "server.js").string();
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    spawned_ = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Peer() {
    if (stdin_ >= 0) close(stdin_);
    if (spawned_) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (stdout_ >= 0) close(stdout_);
  }

  bool spawned() const { return spawned_; }

  // The first line the peer prints, or empty if it ends or says nothing within `limit`.
  std::string first_line(std::chrono::milliseconds limit) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char c;
      if (read(stdout_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(RealPeer, ReportsTheServersPlayerCounts) {
  ASSERT_TRUE(std::filesystem::exists(peer_dir / "node_modules" / "minecraft-protocol" / "package.json"))
      << "The peer server's npm packages are missing in " << peer_dir
      << ": run scripts/install-deps.sh (it runs `npm ci` there).";
  Peer peer;
  ASSERT_TRUE(peer.spawned()) << "could not start `node`: is Node.js installed? (scripts/install-deps.sh)";
  auto line = peer.first_line(std::chrono::seconds(60));
  ASSERT_TRUE(line.starts_with("READY ")) << "the peer server did not come up (see its standard error above)";

  std::istringstream fields(line.substr(6));
  unsigned port = 0;
  std::uint64_t players = 0, max = 0;
  fields >> port >> players >> max;
  ASSERT_GT(port, 0u);
  ASSERT_EQ(players, 2u);
  ASSERT_EQ(max, 42u);

  // Room for a loaded machine; the four-second deadline has its own test.
  constexpr auto limit = std::chrono::seconds(60);
  auto status =
      runtime::block_on(server_status("127.0.0.1", static_cast<std::uint16_t>(port), limit));
  EXPECT_EQ(status, (ServerStatus{true, 2, 42}));
  EXPECT_EQ(status.to_json(), R"({"online":true,"players":2,"max":42})");

  // By name through the system's resolver too.
  EXPECT_EQ(runtime::block_on(server_status("localhost", static_cast<std::uint16_t>(port), limit)),
            (ServerStatus{true, 2, 42}));
}

}  // namespace
}  // namespace talven::status
