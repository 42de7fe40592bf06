// Linked into every test program of the Windows build, which CTest runs as GoogleTest shards
// (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX). Once this program has picked its shard, the two are
// taken out of its environment: the tests that start this program again as a child (probes,
// death tests) must have that child run the one test they name, whatever shard it falls into.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

namespace {

class ForgetShard : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const wchar_t* name : {L"GTEST_TOTAL_SHARDS", L"GTEST_SHARD_INDEX"}) {
      _wputenv_s(name, L"");
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

// Environments are set up after the shard's tests were chosen.
[[maybe_unused]] ::testing::Environment* const forget_shard =
    ::testing::AddGlobalTestEnvironment(new ForgetShard);

}  // namespace
