// Streams a file through Hasher and compares the time with `openssl dgst` and coreutils'
// sha*sum on the same file in the same run, round by round in turn. Usage: hash_bench FILE [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "rounds.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds as a double; the steady clock is not moved by changes to the system
// clock, so a round never comes out negative or jumps.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The timed span covers opening the file, every 1 MiB read (1 << 20 = 1,048,576 bytes) and
// finish_hex, so it matches what the external tools do from start to end; a file that cannot be
// opened ends the program with status 2.
double time_hasher(talven::HashFormat format, const char* path) {
  std::vector<char> buf(1 << 20);
  const auto start = Clock::now();
  const int fd = open(path, O_RDONLY);
  if (fd < 0) std::exit(2);
  talven::Hasher hasher(format);
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) {
    hasher.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  close(fd);
  const std::string hex = std::move(hasher).finish_hex();
  const double t = seconds_since(start);
  // The digest goes to stderr after the clock stops, so printing it is not timed and stdout keeps
  // only the figures.
  std::fprintf(stderr, "  Hasher %s\n", hex.c_str());
  return t;
}

// The tool's stdout goes to /dev/null; the time includes starting the shell and the tool, and a
// non-zero status ends the program with status 3.
double time_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system((command + " >/dev/null").c_str()) != 0) std::exit(3);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FILE [rounds]\n", argv[0]);
    return 1;
  }
  const char* file = argv[1];
  // Rounds default to 5 and never drop below 1; a non-numeric argument gives atoi 0, which becomes
  // 1.
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  struct Algo {
    talven::HashFormat format;
    const char* openssl;
    const char* coreutils;
  };
  const Algo algos[] = {{talven::HashFormat::sha1, "sha1", "sha1sum"},
                        {talven::HashFormat::sha256, "sha256", "sha256sum"},
                        {talven::HashFormat::sha512, "sha512", "sha512sum"}};
  std::printf(
      "%d rounds per digest: Hasher, openssl and coreutils in turn, the first changing from round "
      "to round; seconds, and ratios reference/Hasher (above 1: Hasher is faster)\n",
      rounds);
  for (const auto& a : algos) {
    std::vector<double> ours, openssl, coreutils;
    const std::string openssl_command =
        std::string("openssl dgst -") + a.openssl + " '" + file + "'";
    const std::string coreutils_command = std::string(a.coreutils) + " '" + file + "'";
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        // The order rotates with the round: round 0 runs Hasher, openssl, coreutils; round 1 runs
        // openssl, coreutils, Hasher; round 2 runs coreutils, Hasher, openssl. Each side goes
        // first once every three rounds.
        switch ((round + k) % 3) {
          case 0:
            ours.push_back(time_hasher(a.format, file));
            break;
          case 1:
            openssl.push_back(time_command(openssl_command));
            break;
          default:
            coreutils.push_back(time_command(coreutils_command));
        }
      }
    }
    using talven::bench::figures;
    using talven::bench::ratio_figures;
    std::printf("%s: Hasher %s | openssl %s | coreutils %s\n", a.openssl, figures(ours).c_str(),
                figures(openssl).c_str(), figures(coreutils).c_str());
    // Each ratio puts the reference time over Hasher's time.
    std::printf("  openssl/Hasher %s | coreutils/Hasher %s\n", ratio_figures(openssl, ours).c_str(),
                ratio_figures(coreutils, ours).c_str());
  }
  return 0;
}
