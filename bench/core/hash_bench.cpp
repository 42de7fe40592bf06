// Streams a file through Hasher and compares the time with `openssl dgst` and coreutils'
// sha*sum on the same file in the same run. Usage: hash_bench FILE
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  std::fprintf(stderr, "  Hasher %s\n", hex.c_str());
  return t;
}

double time_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system((command + " >/dev/null").c_str()) != 0) std::exit(3);
  return seconds_since(start);
}

// The best of a few runs, so one hiccup of the machine does not decide the figure.
template <class F>
double best_of(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 1;
  }
  const char* file = argv[1];
  struct Algo {
    talven::HashFormat format;
    const char* openssl;
    const char* coreutils;
  };
  const Algo algos[] = {{talven::HashFormat::sha1, "sha1", "sha1sum"},
                        {talven::HashFormat::sha256, "sha256", "sha256sum"},
                        {talven::HashFormat::sha512, "sha512", "sha512sum"}};
  std::printf("%-8s %10s %10s %10s %14s %14s\n", "digest", "Hasher s", "openssl s", "coreutils s",
              "openssl/Hasher", "coreutils/Hasher");
  for (const auto& a : algos) {
    const double ours = best_of(3, [&] { return time_hasher(a.format, file); });
    const double openssl = best_of(3, [&] {
      return time_command(std::string("openssl dgst -") + a.openssl + " '" + file + "'");
    });
    const double coreutils =
        best_of(3, [&] { return time_command(std::string(a.coreutils) + " '" + file + "'"); });
    // A ratio above 1 means Hasher is faster than the reference.
    std::printf("%-8s %10.3f %10.3f %10.3f %13.2fx %15.2fx\n", a.openssl, ours, openssl, coreutils,
                openssl / ours, coreutils / ours);
  }
  return 0;
}
