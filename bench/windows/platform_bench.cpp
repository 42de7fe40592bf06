// One timed job per process, the same source built for Linux and for Windows, so that run.sh can
// run the two builds on the same files round by round. Prints the seconds the job took.
//
// Usage: platform_bench hash FILE sha1|sha256|sha512
//        platform_bench check FOLDER FILES   (writes the folder's files on first use, then times
//                                              the up-to-date check of a folder that is current)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "pack/entries.hpp"
#include "runtime/runtime.hpp"
#include "sync/disk_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talven;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "platform_bench: %s\n", what.c_str());
  std::exit(1);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int hash_file(const char* path, const std::string& name) {
  HashFormat format;
  if (name == "sha1") {
    format = HashFormat::sha1;
  } else if (name == "sha256") {
    format = HashFormat::sha256;
  } else if (name == "sha512") {
    format = HashFormat::sha512;
  } else {
    die("unknown digest " + name);
  }
  std::vector<char> buf(1 << 20);
  const auto start = Clock::now();
  std::FILE* file = std::fopen(path, "rb");
  if (!file) die(std::string("cannot open ") + path);
  Hasher hasher(format);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), file)) > 0) {
    hasher.update(std::string_view(buf.data(), n));
  }
  std::fclose(file);
  const std::string hex = std::move(hasher).finish_hex();
  const double t = since(start);
  std::fprintf(stderr, "%s %s\n", name.c_str(), hex.c_str());
  std::printf("%.6f\n", t);
  return 0;
}

// Deterministic bytes (splitmix64 of the file's number), so both builds make the same folder.
std::string content_of(std::size_t i) {
  const std::size_t size = 1024 + (i * 7919 % 128) * 1024;  // 1 to 128 KiB, 64 KiB on average
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull * (i + 1);
  for (std::size_t at = 0; at < size; at += 8) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    std::memcpy(bytes.data() + at, &z, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

// Mods at the top, configuration files in nested folders, as a pack lays them out.
std::string path_of(std::size_t i) {
  if (i % 4 != 0) return "mods/mod-" + std::to_string(i) + ".jar";
  return "config/group-" + std::to_string(i % 37) + "/settings-" + std::to_string(i) + ".toml";
}

int check_folder(const fs::path& folder, std::size_t count) {
  const auto url = net::Url::parse("http://127.0.0.1/pack/file");
  if (!url) die("address");
  std::vector<pack::PlannedFile> plan;
  plan.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string bytes = content_of(i);
    const HashFormat format = i % 4 == 0 ? HashFormat::sha256 : HashFormat::sha512;
    Hasher hasher(format);
    hasher.update(bytes);
    const std::string path = path_of(i);
    const fs::path target = folder / fs::path(path);
    std::error_code ec;
    if (fs::file_size(target, ec) != bytes.size() || ec) {
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    plan.push_back(
        {path, path, *url, ExpectedHash{std::move(hasher).finish_hex(), format}, {}, false});
  }
  // Starts the pool's threads first: the launcher has them long before it checks the folder.
  runtime::block_on([]() -> runtime::Task<int> {
    co_return co_await runtime::spawn_blocking([] { return 0; });
  }());
  const auto start = Clock::now();
  auto check = runtime::block_on(sync::check_game_folder(std::move(plan), folder, {}, {}));
  const double t = since(start);
  if (!check) die(check.error());
  if (!check->to_download.empty()) {
    die(std::to_string(check->to_download.size()) + " files not up to date, first " +
        check->to_download.front().path);
  }
  std::printf("%.6f\n", t);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string job = argc > 1 ? argv[1] : "";
  if (job == "hash" && argc == 4) return hash_file(argv[2], argv[3]);
  if (job == "check" && argc == 4) return check_folder(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr,
               "usage: %s hash FILE sha1|sha256|sha512\n"
               "       %s check FOLDER FILES\n",
               argv[0], argv[0]);
  return 1;
}
