// Every start-up failure ends the real launcher with exit status 101 and its line on standard
// error. The first three are switched on by the test builds' failure switch; the shell's comes
// from a real missing display.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "temp_dir.hpp"
#include "window_harness.hpp"

namespace talven::testing {
namespace {

struct Case {
  const char* failure;  // value of TALVEN_TEST_STARTUP_FAILURE, or none
  std::string line;     // the start of what standard error must say
};

TEST(Startup, EachFailureExitsWith101AndSaysWhichStepFailed) {
  const Case cases[] = {
      {"client", "HTTP client needs a working TLS backend: no TLS backend in this test\n"},
      {"thread", "unable to create thread with 8MiB stack: "},
      {"context", "failed to create the generated application context: context construction failed in this test\n"},
      {nullptr, "Talven launcher failed to start: cannot open the display\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    // No display at all: only the shell step can fail on its own.
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")), "HOME=" + home.path().string()};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back("ASAN_OPTIONS=" + std::string(asan));
    if (c.failure) env.push_back(std::string("TALVEN_TEST_STARTUP_FAILURE=") + c.failure);
    Launcher launcher(TALVEN_LAUNCHER, env);
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.finish(), 101) << (c.failure ? c.failure : "shell") << ": " << launcher.errors();
    const auto errors = launcher.errors();
    EXPECT_EQ(errors.substr(0, c.line.size()), c.line) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

TEST(Startup, TheThreadFailureCarriesTheSystemsWords) {
  TempDir home;
  Launcher launcher(TALVEN_LAUNCHER, {"PATH=" + std::string(std::getenv("PATH")), "HOME=" + home.path().string(),
                                      "TALVEN_TEST_STARTUP_FAILURE=thread"});
  EXPECT_EQ(launcher.finish(), 101);
  const std::string prefix = "unable to create thread with 8MiB stack: ";
  const auto errors = launcher.errors();
  // pthread_create reports a stack it cannot map as EAGAIN or ENOMEM, depending on the C library.
  EXPECT_TRUE(errors == prefix + std::strerror(EAGAIN) + "\n" || errors == prefix + std::strerror(ENOMEM) + "\n" ||
              errors == prefix + std::strerror(EINVAL) + "\n")
      << errors;
}

}  // namespace
}  // namespace talven::testing
