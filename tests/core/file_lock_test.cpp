// The lock against a second handle in this process and against real other processes, using the
// system's flock(1) tool as the other lock holder.
#include "core/file_lock.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace talven {
namespace {

using testing::TempDir;

#ifdef _WIN32
// The other lock holder: tests/support/lock_holder.cpp, LockFileEx over the whole file.
using testing::ChildProcess;

std::unique_ptr<ChildProcess> hold_in_other_process(const std::filesystem::path& file) {
  auto child =
      std::make_unique<ChildProcess>(TALVEN_LOCK_HOLDER, std::vector<std::wstring>{file.wstring()});
  EXPECT_TRUE(child->started());
  EXPECT_EQ(child->read_line(), "locked");
  return child;
}

int try_in_other_process(const std::filesystem::path& file) {
  ChildProcess child(TALVEN_LOCK_HOLDER, {L"-n", file.wstring()});
  child.read_line();  // "locked", or nothing when it ends at once
  return child.wait();
}
#else

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  static Child spawn(const std::vector<std::string>& argv) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
  }

  std::string read_line() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  int wait() {
    if (in >= 0) ::close(std::exchange(in, -1));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(std::exchange(out, -1));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// flock(1) takes the lock, says so, and holds it until its standard input ends. With -o the
// command runs without the lock's descriptor, so the lock lives exactly as long as flock itself.
Child hold_in_other_process(const std::filesystem::path& file) {
  Child child = Child::spawn({"/usr/bin/flock", "-o", "-x", file.string(), "/bin/sh", "-c",
                              "echo locked; exec cat >/dev/null"});
  EXPECT_EQ(child.read_line(), "locked");
  return child;
}

#endif

TEST(FileLock, TwoHandlesInOneProcessExcludeEachOther) {
  TempDir dir;
  const auto file = dir / "prepare.lock";
  auto first = FileLock::open(file);
  auto second = FileLock::open(file);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(first->try_lock(), true) << "taking it again is no conflict";
  EXPECT_EQ(second->try_lock(), false);
  first->unlock();
  EXPECT_EQ(second->try_lock(), true);
  EXPECT_EQ(first->try_lock(), false);
  // Dropping the holder lets go, also when the handle was moved on before.
  {
    FileLock moved = std::move(*second);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(first->try_lock(), false);
  }
  EXPECT_EQ(first->try_lock(), true);
}

#ifdef _WIN32
TEST(FileLock, AnotherProcessHoldsItUntilItEndsOrDies) {
  TempDir dir;
  const auto file = dir / "prepare.lock";
  auto lock = FileLock::open(file);
  ASSERT_TRUE(lock);

  auto orderly = hold_in_other_process(file);
  EXPECT_EQ(lock->try_lock(), false);
  EXPECT_EQ(orderly->wait(), 0);
  EXPECT_EQ(lock->try_lock(), true);

  // While we hold it, the other process cannot take it.
  EXPECT_EQ(try_in_other_process(file), 1);
  lock->unlock();

  // A launcher that is killed leaves no lock behind.
  auto killed = hold_in_other_process(file);
  EXPECT_EQ(lock->try_lock(), false);
  killed->kill();
  EXPECT_EQ(killed->wait(), 137);
  EXPECT_EQ(lock->try_lock(), true);
}

TEST(FileLock, ChildProcessesDoNotInheritTheLock) {
  TempDir dir;
  const auto file = dir / "prepare.lock";
  auto lock = FileLock::open(file);
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->try_lock(), true);
  // A child started while we hold the lock (a game launcher that keeps running), with handle
  // inheritance on, outlives it.
  auto child = hold_in_other_process(dir / "other.lock");
  *lock = FileLock::open(file).value();  // drops our handle; the child runs on
  EXPECT_EQ(try_in_other_process(file), 0) << "the child kept the lock's handle";
  EXPECT_EQ(child->wait(), 0);
}
#else
TEST(FileLock, AnotherProcessHoldsItUntilItEndsOrDies) {
  TempDir dir;
  const auto file = dir / "prepare.lock";
  auto lock = FileLock::open(file);
  ASSERT_TRUE(lock);

  Child orderly = hold_in_other_process(file);
  EXPECT_EQ(lock->try_lock(), false);
  EXPECT_EQ(orderly.wait(), 0);
  EXPECT_EQ(lock->try_lock(), true);

  // While we hold it, the other process cannot take it.
  Child refused = Child::spawn({"/usr/bin/flock", "-n", file.string(), "/bin/true"});
  EXPECT_EQ(refused.wait(), 1);
  lock->unlock();

  // A launcher that is killed leaves no lock behind.
  Child killed = hold_in_other_process(file);
  EXPECT_EQ(lock->try_lock(), false);
  ::kill(killed.pid, SIGKILL);
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  EXPECT_EQ(lock->try_lock(), true);
}

TEST(FileLock, ChildProcessesDoNotInheritTheLock) {
  TempDir dir;
  const auto file = dir / "prepare.lock";
  auto lock = FileLock::open(file);
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->try_lock(), true);
  // A child started while we hold the lock (a game launcher that keeps running) outlives it.
  Child child = Child::spawn({"/bin/sh", "-c", "echo started; exec cat >/dev/null"});
  EXPECT_EQ(child.read_line(), "started");
  *lock = FileLock::open(file).value();  // drops our handle; the child runs on
  Child other = Child::spawn({"/usr/bin/flock", "-n", file.string(), "/bin/true"});
  EXPECT_EQ(other.wait(), 0) << "the child kept the lock's descriptor";
  EXPECT_EQ(child.wait(), 0);
}
#endif

TEST(FileLock, OpenFailsWithTheSystemsError) {
  TempDir dir;
  auto missing = FileLock::open(dir / "no/such/folder/prepare.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace talven
