// The prepare run, the Java extraction and the profile update, each beside the job that the
// command-line tools do with the same files in the same run (curl, sha512sum, unzip), the two
// interleaved round by round. The packs are generated once into the data folder (deterministic
// content, kept for later runs) and served by the nginx that run.sh started on loopback.
//
// Usage: sync_bench <data folder> <port> [figure...] [rounds=N]
//   figures: check download small meta20k meta5k memory java play (default: all of them)
//
// The NeoForge step of every prepare run finds its version file in place, so a run measures the
// sync alone; its service addresses point at nginx paths that do not exist, so a run that went
// there anyway would fail instead of reaching out.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/prepare.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "game/archive.hpp"
#include "game/play.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talven;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;
const std::string neoforge_version = "21.1.77";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "sync_bench: %s\n", what.c_str());
  std::exit(1);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// --- Deterministic content ---------------------------------------------------------------

// xoshiro256**, seeded through splitmix64: fast enough to write gigabytes in seconds.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& x : s_) {
      seed += 0x9e3779b97f4a7c15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      x = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  void fill(char* p, std::size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
      const std::uint64_t v = next();
      std::memcpy(p, &v, 8);
    }
    if (n) {
      const std::uint64_t v = next();
      std::memcpy(p, &v, n);
    }
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

std::uint64_t seed_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Half fresh random bytes, half repeats of what came 3,000 bytes before: deflate halves it,
// roughly as it does a Java runtime's libraries.
void fill_compressible(Rng& rng, char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 256) {
    const std::size_t len = std::min<std::size_t>(256, n - i);
    const std::size_t fresh = std::min<std::size_t>(len, 128);
    rng.fill(p + i, fresh);
    if (i < 4096) {
      rng.fill(p + i + fresh, len - fresh);
    } else {
      std::memcpy(p + i + fresh, p + i + fresh - 3000, len - fresh);
    }
  }
}

std::string sha512_hex(std::string_view bytes) {
  Hasher hasher(HashFormat::sha512);
  hasher.update(bytes);
  return std::move(hasher).finish_hex();
}

struct FileSpec {
  std::string path;
  std::uint64_t size;
};

struct Entry {
  std::string path;
  std::string sha512;
};
using Manifest = std::vector<Entry>;

// `count` sizes spread log-uniformly over a factor of `spread`, adding up to `total`.
std::vector<std::uint64_t> spread_sizes(std::string_view seed, std::size_t count,
                                        std::uint64_t total, double spread) {
  Rng rng(seed_of(seed));
  std::vector<double> weights(count);
  double sum = 0;
  for (auto& w : weights) sum += w = std::exp(rng.unit() * std::log(spread));
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t given = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    given += sizes[i] = static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total));
  }
  sizes.back() = total - given;
  return sizes;
}

std::vector<std::uint64_t> uniform_sizes(std::string_view seed, std::size_t count,
                                         std::uint64_t low, std::uint64_t high) {
  Rng rng(seed_of(seed));
  std::vector<std::uint64_t> sizes(count);
  for (auto& s : sizes) s = low + rng.next() % (high - low + 1);
  return sizes;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) die("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) die("cannot read " + path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

// Writes `size` random bytes seeded by `seed` and returns their SHA-512.
std::string write_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) die("cannot create " + path.string());
  Rng rng(seed);
  Hasher hasher(HashFormat::sha512);
  std::vector<char> buffer(std::min<std::uint64_t>(size, MiB));
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    rng.fill(buffer.data(), n);
    hasher.update(std::string_view(buffer.data(), n));
    if (std::fwrite(buffer.data(), 1, n, file) != n) die("cannot write " + path.string());
    left -= n;
  }
  if (std::fclose(file) != 0) die("cannot write " + path.string());
  return std::move(hasher).finish_hex();
}

// The manifest is in sha512sum's format, so `sha512sum -c` checks the same files.
void write_manifest(const fs::path& file, const Manifest& manifest) {
  std::string text;
  for (const auto& e : manifest) text += e.sha512 + "  " + e.path + "\n";
  write_text(fs::path(file.string() + ".tmp"), text);
  fs::rename(file.string() + ".tmp", file);
}

Manifest read_manifest(const fs::path& file) {
  Manifest manifest;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 130) manifest.push_back({line.substr(130), line.substr(0, 128)});
  }
  return manifest;
}

// The files of one folder of the web root, generated when its manifest is missing.
Manifest ensure_files(const fs::path& manifest_file, const fs::path& root,
                      const std::vector<FileSpec>& specs) {
  if (fs::exists(manifest_file)) {
    auto manifest = read_manifest(manifest_file);
    // Kept files are trusted by name and size; a missing or cut file regenerates them all.
    const bool complete = manifest.size() == specs.size() &&
                          std::all_of(specs.begin(), specs.end(), [&](const FileSpec& s) {
                            std::error_code ec;
                            return fs::file_size(root / s.path, ec) == s.size && !ec;
                          });
    if (complete) return manifest;
  }
  std::uint64_t total = 0;
  for (const auto& s : specs) total += s.size;
  std::fprintf(stderr, "generating %zu files, %.0f MB, in %s (once; kept for later runs)\n",
               specs.size(), static_cast<double>(total) / 1e6, root.c_str());
  Manifest manifest;
  for (const auto& s : specs) {
    manifest.push_back(
        {s.path, write_random_file(root / s.path, s.size,
                                   seed_of(root.filename().string() + "/" + s.path))});
  }
  write_manifest(manifest_file, manifest);
  return manifest;
}

std::vector<FileSpec> named(const char* pattern, const std::vector<std::uint64_t>& sizes,
                            std::size_t folder_size = 0) {
  std::vector<FileSpec> specs;
  char name[128];
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (folder_size) {
      std::snprintf(name, sizeof name, pattern, i / folder_size, i);
    } else {
      std::snprintf(name, sizeof name, pattern, i);
    }
    specs.push_back({name, sizes[i]});
  }
  return specs;
}

// --- Pack documents ----------------------------------------------------------------------

std::string pack_toml(const std::string& name, const std::string& index) {
  return "name = \"" + name +
         "\"\nversion = \"1\"\n\n[index]\nfile = \"index.toml\"\n"
         "hash-format = \"sha512\"\nhash = \"" +
         sha512_hex(index) +
         "\"\n\n[versions]\n"
         "minecraft = \"1.21.1\"\nneoforge = \"" +
         neoforge_version + "\"\n";
}

// A pack whose every file is a plain entry beside index.toml.
void write_plain_pack(const fs::path& root, const std::string& name, const Manifest& files) {
  std::string index = "hash-format = \"sha512\"\n";
  for (const auto& e : files)
    index += "\n[[files]]\nfile = \"" + e.path + "\"\nhash = \"" + e.sha512 + "\"\n";
  write_text(root / "index.toml", index);
  write_text(root / "pack.toml", pack_toml(name, index));
}

std::string stem(const std::string& file) {
  return file.substr(0, file.rfind('.'));
}

// A pack whose every entry is a metadata document naming one file of the cdn folder. The
// documents hold the port, so they are rewritten when it changes.
void write_meta_pack(const fs::path& root, const std::string& name, const Manifest& cdn,
                     std::size_t count, const std::string& base) {
  // The stamp names what the documents depend on: the address and the files' digests.
  std::string digests;
  for (std::size_t i = 0; i < count; ++i) digests += cdn[i].sha512;
  const std::string stamp_text = base + "\n" + sha512_hex(digests) + "\n";
  const fs::path stamp = root / "stamp.txt";
  if (fs::exists(stamp) && read_text(stamp) == stamp_text) return;
  std::string index = "hash-format = \"sha512\"\n";
  for (std::size_t i = 0; i < count; ++i) {
    const auto& e = cdn[i];
    const std::string doc = "name = \"Mod " + stem(e.path) + "\"\nfilename = \"" + e.path +
                            "\"\nside = \"both\"\n\n[download]\nurl = \"" + base + "/cdn/" +
                            e.path + "\"\nhash-format = \"sha512\"\nhash = \"" + e.sha512 + "\"\n";
    const std::string file = "mods/" + stem(e.path) + ".pw.toml";
    write_text(root / file, doc);
    index += "\n[[files]]\nfile = \"" + file + "\"\nhash = \"" + sha512_hex(doc) +
             "\"\nmetafile = true\n";
  }
  write_text(root / "index.toml", index);
  write_text(root / "pack.toml", pack_toml(name, index));
  write_text(stamp, stamp_text);
}

// --- Measuring ---------------------------------------------------------------------------

long status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// Returns freed memory to the system and restarts the peak resident size from the current one,
// so the next peak belongs to what runs next. The result is the idle resident size in KiB.
long reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long idle = status_kib("VmRSS:");
  if (status_kib("VmHWM:") > idle + 1024)
    die("the peak resident size cannot be reset (/proc/self/clear_refs)");
  return idle;
}

// Flushes what earlier rounds wrote, so their write-back does not land in the next timing.
void settle_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

double time_command(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = since(start);
  if (status != 0) die("failed (" + std::to_string(status) + "): " + command);
  return seconds;
}

double best(std::vector<double> v) {
  return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string secs(double s) {
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.3g s" : "%.1f s", s);
  return text;
}

// CPU time, user and system, of this process or of its waited-for children so far.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Time and CPU (user + system) of the timed span of one of our rounds, without what the round
// does before and after it (clearing the folder, flushing the disk).
struct Timed {
  double seconds;
  double cpu;
};

template <class F>
Timed timed(F&& f) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto start = Clock::now();
  f();
  return {since(start), cpu_seconds(RUSAGE_SELF) - cpu};
}

struct Samples {
  std::vector<double> ours, ref;
  // CPU per round: ours in this process, the reference's in its processes. Less moved by other
  // load on the machine than the time.
  std::vector<double> ours_cpu, ref_cpu;
  // The machine's limit for the same work, where there is one: the same transfers with no
  // hashing and no writes. Empty when not measured.
  std::vector<double> floor;
  std::string floor_name;
};

// Ours, the reference and the floor in turn, the one that goes first changing from round to round.
Samples interleave(int rounds, const std::function<Timed()>& ours,
                   const std::function<double()>& ref, const std::function<double()>& floor = {},
                   std::string floor_name = {}) {
  Samples s;
  s.floor_name = std::move(floor_name);
  auto run_ours = [&] {
    const Timed t = ours();
    s.ours.push_back(t.seconds);
    s.ours_cpu.push_back(t.cpu);
  };
  auto run_ref = [&] {
    const double cpu = cpu_seconds(RUSAGE_CHILDREN);
    s.ref.push_back(ref());
    s.ref_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
  };
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      run_ours();
      run_ref();
    } else {
      run_ref();
      run_ours();
    }
    if (floor) s.floor.push_back(floor());
  }
  return s;
}

double worst(std::vector<double> v) {
  return *std::max_element(v.begin(), v.end());
}

// How far the rounds of one side spread: lowest to highest, as a share of the median.
std::string spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%s–%s (±%.0f%%)", secs(best(v)).c_str(), secs(worst(v)).c_str(),
                50 * (worst(v) - best(v)) / median(v));
  return text;
}

void print_ratio(const std::string& figure, const std::string& ref_name, const Samples& s,
                 std::optional<double> target) {
  const double ratio_best = best(s.ours) / best(s.ref);
  const double ratio_median = median(s.ours) / median(s.ref);
  std::string verdict;
  if (target) {
    char text[48];
    std::snprintf(text, sizeof text, " (target ≤ %.1f: %s)", *target,
                  ratio_median <= *target ? "met" : "not met");
    verdict = text;
  }
  std::printf("%s: ours best %s median %s | %s best %s median %s | ratio best %.2f median %.2f%s\n",
              figure.c_str(), secs(best(s.ours)).c_str(), secs(median(s.ours)).c_str(),
              ref_name.c_str(), secs(best(s.ref)).c_str(), secs(median(s.ref)).c_str(), ratio_best,
              ratio_median, verdict.c_str());
  // The two sides ran in turn, so each round's pair met the same load: its ratio shows how much
  // the figure itself moves.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < s.ours.size(); ++i) ratios.push_back(s.ours[i] / s.ref[i]);
  std::printf(
      "  %zu rounds, interleaved: ours %s | %s %s | ratio of each round %.2f–%.2f (median %.2f)\n",
      s.ours.size(), spread(s.ours).c_str(), ref_name.c_str(), spread(s.ref).c_str(), best(ratios),
      worst(ratios), median(ratios));
  std::printf("  CPU per run (user + system): ours median %s | %s median %s\n",
              secs(median(s.ours_cpu)).c_str(), ref_name.c_str(), secs(median(s.ref_cpu)).c_str());
  if (!s.floor.empty()) {
    std::printf(
        "  floor (%s): best %s median %s | ours/floor best %.2f median %.2f | tools/floor "
        "best %.2f median %.2f\n",
        s.floor_name.c_str(), secs(best(s.floor)).c_str(), secs(median(s.floor)).c_str(),
        best(s.ours) / best(s.floor), median(s.ours) / median(s.floor), best(s.ref) / best(s.floor),
        median(s.ref) / median(s.floor));
  }
  std::fflush(stdout);
}

// Starts the run time's workers and blocking threads, so that the idle process before the first
// prepare run already has them, as the launcher has by then.
runtime::Task<int> warm_up() {
  auto job = [] { return 0; };
  co_return co_await runtime::spawn_blocking(job);
}

// --- The benchmark -----------------------------------------------------------------------

class SyncBench {
 public:
  SyncBench(fs::path data, int port, int rounds)
      : data_(std::move(data)),
        www_(data_ / "www"),
        work_(data_ / "work"),
        manifests_(data_ / "manifests"),
        base_("http://127.0.0.1:" + std::to_string(port)),
        rounds_(rounds) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::create_directories(manifests_);
  }

  // Up to date: every file of 300 (1 GiB in all) is in place; sha512sum checks the same files.
  void check() {
    const auto files = ensure_files(manifests_ / "check.sha512", www_ / "check",
                                    named("mods/c%03zu.jar", spread_sizes("check", 300, GiB, 64)));
    write_plain_pack(www_ / "check", "Bench check", files);
    const auto paths = up_to_date_home("check", "check", files, www_ / "check", "");
    const auto s = interleave(
        rounds(5), [&] { return prepare_once("check", paths, "check", 0).timed; },
        [&] {
          return time_command("cd " + quote(www_ / "check") + " && sha512sum -c --quiet " +
                              quote(manifests_ / "check.sha512"));
        });
    print_ratio("up-to-date check, 300 files/1 GiB", "sha512sum", s, 0.5);
  }

  // One file of 1 GiB, downloaded and then checked: what the peak memory figure is about.
  void memory() {
    const auto files =
        ensure_files(manifests_ / "huge.sha512", www_ / "huge", {{"resourcepacks/huge.zip", GiB}});
    write_plain_pack(www_ / "huge", "Bench huge", files);
    const auto paths = home("huge");
    const double fresh = fresh_once("1 GiB file fresh", paths, "huge", 1).seconds;
    const double checked = prepare_once("1 GiB file up to date", paths, "huge", 0).timed.seconds;
    std::printf("one 1 GiB file: fresh sync %s, up-to-date run %s\n", secs(fresh).c_str(),
                secs(checked).c_str());
    std::fflush(stdout);
  }

  // Fresh sync of 1,000 files, 500 MB in all, against curl downloading them 4 at a time.
  void download() {
    const auto files =
        ensure_files(manifests_ / "download.sha512", www_ / "download",
                     named("mods/d%04zu.jar", spread_sizes("download", 1000, 500'000'000, 64)));
    write_plain_pack(www_ / "download", "Bench download", files);
    const auto paths = home("download");
    const fs::path out = work_ / "curl-download";
    const auto job = curl_job("download", downloads_of(files, "/download/", out), 4, false);
    const auto floor = curl_job("download-floor", downloads_of(files, "/download/", {}), 4, false);
    fresh_once("download", paths, "download", files.size());  // warms the cache
    const auto s = interleave(
        rounds(5), [&] { return fresh_once("download", paths, "download", files.size()); },
        [&] { return fresh_curl(job, out); }, [&] { return time_command(floor); },
        "the same transfers into /dev/null, 4 at a time");
    print_ratio("download stage (whole fresh run), 1,000 files/500 MB", "curl --parallel-max 4", s,
                1.1);
  }

  // Fresh sync of 5,000 small files against curl 4 at a time plus sha512sum of what arrived.
  // Here curl's own parallel mode fetches small files hardly faster than one at a time, so the
  // reference is four curls side by side, each with a quarter of the files.
  void small() {
    const auto files = ensure_files(
        manifests_ / "small.sha512", www_ / "small",
        named("config/s%02zu/s%04zu.cfg", uniform_sizes("small", 5000, 4 * KiB, 64 * KiB), 100));
    write_plain_pack(www_ / "small", "Bench small", files);
    const auto paths = home("small");
    const fs::path out = work_ / "curl-small";
    const auto job = curl_job("small", downloads_of(files, "/small/", out), 4, true);
    const auto floor = curl_job("small-floor", downloads_of(files, "/small/", {}), 4, true);
    fresh_once("small", paths, "small", files.size());
    const auto s = interleave(
        rounds(5), [&] { return fresh_once("small", paths, "small", files.size()); },
        [&] {
          return fresh_curl(job, out) +
                 time_command("cd " + quote(out) + " && sha512sum -c --quiet " +
                              quote(manifests_ / "small.sha512"));
        },
        [&] { return time_command(floor); }, "the same transfers into /dev/null, 4 curls");
    print_ratio("fresh sync, 5,000 files of 4-64 KiB", "4 curls side by side + sha512sum", s, 1.1);
  }

  // Up to date, every entry through a metadata document; curl fetches the documents 8 at a
  // time and sha512sum checks the files.
  void meta(std::size_t count, const std::string& name, std::optional<double> target) {
    const auto cdn =
        ensure_files(manifests_ / "cdn.sha512", www_ / "cdn",
                     named("m%05zu.jar", uniform_sizes("cdn", 20000, 4 * KiB, 16 * KiB)));
    const Manifest files(cdn.begin(), cdn.begin() + static_cast<std::ptrdiff_t>(count));
    const fs::path manifest = manifests_ / (name + ".sha512");
    write_manifest(manifest, files);
    write_meta_pack(www_ / name, "Bench " + name, cdn, count, base_);
    const auto paths = up_to_date_home(name, name, files, www_ / "cdn", "mods/");

    // pack.toml and index.toml first, then the documents; curl keeps none of them.
    Transfers transfers = {{base_ + "/" + name + "/pack.toml", "/dev/null"},
                           {base_ + "/" + name + "/index.toml", "/dev/null"}};
    for (const auto& e : files) {
      transfers.emplace_back(base_ + "/" + name + "/mods/" + stem(e.path) + ".pw.toml",
                             "/dev/null");
    }
    const auto job = curl_job(name, transfers, 8, true);

    const auto s = interleave(
        rounds(count > 10000 ? 3 : 5), [&] { return prepare_once(name, paths, name, 0).timed; },
        [&] {
          return time_command(job) + time_command("cd " + quote(www_ / "cdn") +
                                                  " && sha512sum -c --quiet " + quote(manifest));
        },
        [&] { return time_command(job); },
        "the documents' transfers alone, 8 curls; the files' hashing could overlap them");
    char figure[96];
    std::snprintf(figure, sizeof figure, "up to date, %zu,%03zu metadata entries", count / 1000,
                  count % 1000);
    print_ratio(figure, "8 curls side by side + sha512sum", s, target);
  }

  // The highest peak of every prepare run so far, above the idle process before that run.
  void print_peaks() const {
    if (peaks_.empty()) return;
    auto top = std::max_element(peaks_.begin(), peaks_.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string each;
    for (const auto& [label, mib] : peaks_) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.0f", each.empty() ? "" : ", ", label.c_str(), mib);
      each += part;
    }
    std::printf(
        "peak memory above the idle process, any prepare run: %.0f MiB (%s) | by run (MiB): %s "
        "(target ≤ 32 MiB: %s)\n",
        top->second, top->first.c_str(), each.c_str(), top->second <= 32 ? "met" : "not met");
    std::fflush(stdout);
  }

  // extract_java_zip on a JDK-like archive of 320 files against unzip.
  void java() {
    const fs::path zip = data_ / "java" / "jdk-like.zip";
    if (!fs::exists(zip)) write_jdk_zip(zip);
    const std::string archive = read_text(zip);
    const fs::path ours_dir = work_ / "java-ours" / "java";
    const fs::path unzip_dir = work_ / "java-unzip";
    auto ours = [&] {
      fs::remove_all(ours_dir);
      settle_disk(work_);
      Status done;
      const Timed t = timed([&] { done = game::extract_java_zip(archive, ours_dir); });
      if (!done) die(done.error());
      return t;
    };
    auto ref = [&] {
      fs::remove_all(unzip_dir);
      settle_disk(work_);
      return time_command("unzip -q -o " + quote(zip) + " -d " + quote(unzip_dir));
    };
    ours();
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(ours_dir)) files += e.is_regular_file();
    if (files != 320 || !fs::exists(ours_dir / "jdk-21.0.5+11/bin/java"))
      die("the archive came out wrong");
    const auto s = interleave(rounds(5), ours, ref);
    char figure[96];
    std::snprintf(figure, sizeof figure, "Java extraction, %.0f MB zip/320 files",
                  static_cast<double>(archive.size()) / 1e6);
    print_ratio(figure, "unzip", s, 1.0);
    fs::remove_all(ours_dir);
    fs::remove_all(unzip_dir);
  }

  // The play command's profile update on a launcher_profiles.json with 20,000 profiles.
  void play() {
    const fs::path source = data_ / "play" / "launcher_profiles.json";
    if (!fs::exists(source)) write_text(source, profiles_json(20000));
    const auto paths = home("play");
    const fs::path target = paths.minecraft_dir / "launcher_profiles.json";
    std::vector<double> times;
    for (int i = 0; i < rounds(7); ++i) {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing);
      const auto start = Clock::now();
      const auto done = game::write_launcher_profile(paths, neoforge_version, 4, utc_timestamp());
      times.push_back(since(start));
      if (!done) die(done.error());
    }
    std::printf(
        "play profile update, 20,000 profiles (%.1f MB): best %s median %s (target ≤ 0.3 s: %s)\n"
        "  %zu rounds: %s\n",
        static_cast<double>(fs::file_size(source)) / 1e6, secs(best(times)).c_str(),
        secs(median(times)).c_str(), median(times) <= 0.3 ? "met" : "not met", times.size(),
        spread(times).c_str());
    std::fflush(stdout);
  }

 private:
  int rounds(int wanted) const { return rounds_ > 0 ? rounds_ : wanted; }

  // A data folder of its own below work/, with the NeoForge version in place.
  DataPaths home(const std::string& name) const {
    auto paths = data_paths_under(work_ / name, std::nullopt);
    write_text(paths.minecraft_dir / "versions" / ("neoforge-" + neoforge_version) /
                   ("neoforge-" + neoforge_version + ".json"),
               "{}");
    return paths;
  }

  // Every file linked into the game folder (the same inodes as the served ones, so both sides
  // read the same cached pages), then one run to write installed.json.
  DataPaths up_to_date_home(const std::string& name, const std::string& pack, const Manifest& files,
                            const fs::path& source, const std::string& prefix) {
    const auto paths = home(name);
    fs::remove_all(paths.game_dir);
    for (const auto& e : files) {
      const fs::path target = paths.game_dir / (prefix + e.path);
      fs::create_directories(target.parent_path());
      fs::create_hard_link(source / e.path, target);
    }
    prepare_once(name, paths, pack, 0);
    return paths;
  }

  struct RunFigures {
    Timed timed;
    double peak_mib;
  };

  RunFigures prepare_once(const std::string& label, const DataPaths& paths, const std::string& pack,
                          std::size_t expected_downloads) {
    const std::string url = base_ + "/" + pack + "/pack.toml";
    ::setenv("TALVEN_PACK_URL", url.c_str(), 1);
    // A new client each run: the launcher's first run meets a cold connection pool, as curl does.
    auto client = net::HttpClient::create(net::launcher_user_agent());
    if (!client) die(client.error());
    auto downloads = std::make_shared<std::atomic<std::size_t>>(0);
    app::PrepareEvents events;
    events.status = [](std::string_view) {};
    events.progress = [downloads](const sync::ProgressPayload&) { downloads->fetch_add(1); };
    app::PrepareServices services;
    services.java.mojang_meta_base = base_ + "/absent/mojang";
    services.java.adoptium_api_base = base_ + "/absent/adoptium";
    services.neoforge.maven_base = base_ + "/absent/maven";

    const long idle = reset_peak();
    Result<PrepareResult> result = fail("not run");
    const Timed t = timed([&] {
      result = runtime::block_on(app::run_prepare(*client, std::move(events), paths, services));
    });
    const long peak = status_kib("VmHWM:");
    if (!result) die(label + ": " + result.error());
    if (*downloads != expected_downloads) {
      die(label + ": " + std::to_string(downloads->load()) + " downloads, expected " +
          std::to_string(expected_downloads));
    }
    const double mib = static_cast<double>(peak - idle) / 1024.0;
    peaks_[label] = std::max(peaks_[label], mib);
    return {t, mib};
  }

  Timed fresh_once(const std::string& label, const DataPaths& paths, const std::string& pack,
                   std::size_t expected_downloads) {
    fs::remove_all(paths.game_dir);
    fs::remove(paths.launcher_dir / "installed.json");
    settle_disk(work_);
    return prepare_once(label, paths, pack, expected_downloads).timed;
  }

  using Transfers = std::vector<std::pair<std::string, std::string>>;  // address, output file

  // The command of a curl job with `n` transfers at a time: one curl in its parallel mode, or
  // `n` curls side by side, each fetching its share one after another over one connection.
  std::string curl_job(const std::string& name, const Transfers& transfers, int n,
                       bool processes) const {
    // -q first: no curlrc of the user's.
    const std::string curl = "curl -q -sS --no-progress-meter --fail --create-dirs";
    std::vector<std::string> configs(processes ? n : 1);
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      configs[i % configs.size()] +=
          "url = \"" + transfers[i].first + "\"\noutput = \"" + transfers[i].second + "\"\n";
    }
    std::string list;
    for (std::size_t k = 0; k < configs.size(); ++k) {
      const fs::path file = work_ / (name + ".curl." + std::to_string(k));
      write_text(file, configs[k]);
      list += file.string() + "\n";
    }
    if (!processes) {
      return curl + " --parallel --parallel-max " + std::to_string(n) + " -K " +
             quote(work_ / (name + ".curl.0"));
    }
    const fs::path list_file = work_ / (name + ".curls");
    write_text(list_file, list);
    return "xargs -d '\\n' -P " + std::to_string(n) + " -n 1 " + curl + " -K < " + quote(list_file);
  }

  // With no `out`, every body goes to /dev/null.
  Transfers downloads_of(const Manifest& files, const std::string& folder,
                         const fs::path& out) const {
    Transfers transfers;
    for (const auto& e : files) {
      transfers.emplace_back(base_ + folder + e.path,
                             out.empty() ? std::string("/dev/null") : (out / e.path).string());
    }
    return transfers;
  }

  double fresh_curl(const std::string& command, const fs::path& out) {
    fs::remove_all(out);
    settle_disk(work_);
    return time_command(command);
  }

  static void write_jdk_zip(const fs::path& zip) {
    const std::string top = "jdk-21.0.5+11/";
    std::vector<FileSpec> specs;
    std::vector<std::string> names = {"bin/java"};
    for (int i = 1; i < 30; ++i) names.push_back("bin/tool" + std::to_string(i));
    for (int i = 0; i < 160; ++i) names.push_back("lib/libj" + std::to_string(i) + ".so");
    for (int i = 0; i < 80; ++i) names.push_back("legal/java.m" + std::to_string(i) + "/LICENSE");
    for (int i = 0; i < 40; ++i) names.push_back("include/h" + std::to_string(i) + ".h");
    for (int i = 0; i < 9; ++i) names.push_back("conf/c" + std::to_string(i) + ".properties");
    const auto sizes = spread_sizes("jdk", names.size(), 140'000'000, 4096);
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({top + names[i], sizes[i]});
    specs.push_back({top + "lib/modules", 128 * MiB});
    std::fprintf(stderr,
                 "generating a JDK-like zip of %zu files in %s (once; kept for later runs)\n",
                 specs.size(), zip.c_str());

    std::set<std::string> folders;
    for (const auto& s : specs) {
      for (auto slash = s.path.find('/'); slash != std::string::npos;
           slash = s.path.find('/', slash + 1)) {
        folders.insert(s.path.substr(0, slash + 1));
      }
    }
    fs::create_directories(zip.parent_path());
    const std::string part = zip.string() + ".part";
    archive* a = archive_write_new();
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(a) != ARCHIVE_OK ||
        archive_write_open_filename(a, part.c_str()) != ARCHIVE_OK) {
      die(std::string("zip: ") + archive_error_string(a));
    }
    archive_entry* entry = archive_entry_new();
    auto header = [&](const std::string& name, mode_t type, mode_t perm, std::uint64_t size) {
      archive_entry_clear(entry);
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_filetype(entry, type);
      archive_entry_set_perm(entry, perm);
      archive_entry_set_size(entry, static_cast<la_int64_t>(size));
      archive_entry_set_mtime(entry, 1'700'000'000, 0);
      if (archive_write_header(a, entry) != ARCHIVE_OK)
        die(std::string("zip: ") + archive_error_string(a));
    };
    for (const auto& f : folders) header(f, AE_IFDIR, 0755, 0);
    std::vector<char> buffer(MiB);
    for (const auto& s : specs) {
      header(s.path, AE_IFREG, s.path.find("/bin/") != std::string::npos ? 0755 : 0644, s.size);
      Rng rng(seed_of(s.path));
      for (std::uint64_t left = s.size; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        fill_compressible(rng, buffer.data(), n);
        if (archive_write_data(a, buffer.data(), n) != static_cast<la_ssize_t>(n)) {
          die(std::string("zip: ") + archive_error_string(a));
        }
        left -= n;
      }
    }
    archive_entry_free(entry);
    if (archive_write_close(a) != ARCHIVE_OK) die(std::string("zip: ") + archive_error_string(a));
    archive_write_free(a);
    fs::rename(part, zip);
  }

  // Profiles as the official launcher writes them; every twentieth has a picture of its own.
  static std::string profiles_json(std::size_t count) {
    Rng rng(seed_of("profiles"));
    std::string icon = "data:image/png;base64,";
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "{\n  \"profiles\" : {";
    char key[40];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(rng.next()),
                    static_cast<unsigned long long>(rng.next()));
      std::string picture = "Grass";
      if (i % 20 == 0) {
        picture = icon;
        for (int j = 0; j < 1200; ++j) picture += b64[rng.next() % 64];
      }
      const std::string n = std::to_string(i);
      text += std::string(i ? "," : "") + "\n    \"" + key + "\" : {\n" +
              "      \"created\" : \"2024-03-0" + std::to_string(1 + i % 9) +
              "T10:00:00.000Z\",\n" + "      \"gameDir\" : \"/home/player/games/pack" + n +
              "\",\n" + "      \"icon\" : \"" + picture + "\",\n" +
              "      \"javaArgs\" : \"-Xmx2G -XX:+UnlockExperimentalVMOptions -XX:+UseG1GC\",\n" +
              "      \"lastUsed\" : \"2024-05-1" + std::to_string(i % 10) + "T12:30:00.000Z\",\n" +
              "      \"lastVersionId\" : \"1.20." + std::to_string(i % 7) + "\",\n" +
              "      \"name\" : \"Profil " + n + "\",\n" + "      \"type\" : \"custom\"\n    }";
    }
    text +=
        "\n  },\n  \"settings\" : {\n    \"crashAssistance\" : true,\n    \"enableAdvanced\" : "
        "false,\n"
        "    \"keepLauncherOpen\" : false,\n    \"locale\" : \"de-DE\"\n  },\n  \"version\" : 3\n}";
    return text;
  }

  fs::path data_, www_, work_, manifests_;
  std::string base_;
  int rounds_;
  std::map<std::string, double> peaks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_bench <data folder> <port> [figure...] [rounds=N]\n");
    return 2;
  }
  // As the launcher does before its threads start: the prepare runs measured here are its own.
  platform::bound_allocator_heaps();
  const fs::path data = fs::absolute(argv[1]);
  const int port = std::atoi(argv[2]);
  std::set<std::string> wanted;
  int rounds = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("rounds=")) {
      rounds = std::atoi(arg.c_str() + 7);
    } else {
      wanted.insert(arg);
    }
  }
  auto want = [&](const char* name) { return wanted.empty() || wanted.contains(name); };
  // Nothing of the benchmark may read or write the real home (curl's rc file, the launcher's
  // folders).
  fs::create_directories(data / "work-home");
  ::setenv("HOME", (data / "work-home").c_str(), 1);

  runtime::block_on(warm_up());
  SyncBench bench(data, port, rounds);
  if (want("check")) bench.check();
  if (want("download")) bench.download();
  if (want("small")) bench.small();
  if (want("meta20k")) bench.meta(20000, "meta20k", 1.1);
  if (want("meta5k")) bench.meta(5000, "meta5k", std::nullopt);
  if (want("memory")) bench.memory();
  bench.print_peaks();
  if (want("java")) bench.java();
  if (want("play")) bench.play();
  // The game folders and curl's copies go; the generated packs stay for the next run.
  fs::remove_all(data / "work");
  return 0;
}
