// Reads a generated index.toml of 5,000 entries into records and prints the time beside toml++
// parsing (and freeing) the same bytes, measured in the same run. Target: read_toml <= 15 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/records.hpp"
#include "pack/tomlpp.hpp"
#include "rounds.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Entries as a pack tool writes them: plain files, metadata entries for mods, now and then an
// entry with its own hash format or with preserve.
std::string generate_index(int entries) {
  std::string doc = "hash-format = \"sha256\"\n";
  char hash[65];
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < entries; ++i) {
    for (int k = 0; k < 64; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      hash[k] = "0123456789abcdef"[(state >> 59) & 15];
    }
    hash[64] = '\0';
    doc += "\n[[files]]\n";
    if (i % 3 == 0) {
      doc += "file = \"config/mod-" + std::to_string(i) + "/settings-client.toml\"\nhash = \"" +
             hash + "\"\n";
      if (i % 30 == 0) doc += "preserve = true\n";
    } else {
      doc += "file = \"mods/some-useful-mod-" + std::to_string(i) + ".pw.toml\"\nhash = \"" + hash +
             "\"\nmetafile = true\n";
    }
    if (i % 50 == 7) doc += "hash-format = \"sha1\"\n";
  }
  return doc;
}

template <class F>
std::vector<double> time_runs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace

int main() {
  constexpr int entries = 5000;
  constexpr int runs = 41;
  const std::string doc = generate_index(entries);

  // Warm-up, and a check that the document reads as meant.
  const auto check = talven::pack::read_toml<talven::pack::IndexToml>(doc, "index.toml");
  if (!check || check->files.size() != entries) {
    std::fprintf(stderr, "generated index did not read: %s\n",
                 check ? "wrong count" : check.error().c_str());
    return 1;
  }

  std::size_t sink = 0;
  // Alternate the two so that a busy moment of the machine hits both alike.
  std::vector<double> read_ms;
  std::vector<double> parse_ms;
  for (int round = 0; round < runs; ++round) {
    read_ms.push_back(time_runs(1, [&] {
      auto r = talven::pack::read_toml<talven::pack::IndexToml>(doc, "index.toml");
      sink += r->files.size();
    })[0]);
    parse_ms.push_back(time_runs(1, [&] {
      toml::table t = toml::parse(doc);
      sink += t.size();
    })[0]);
  }
  std::printf("  document: %d entries, %zu bytes; %d rounds, the two in turn (ms)\n", entries,
              doc.size(), runs);
  std::printf("  read_toml<IndexToml>:   %s\n", talven::bench::figures(read_ms).c_str());
  std::printf("  toml::parse (bare):     %s\n", talven::bench::figures(parse_ms).c_str());
  std::printf("  read_toml / toml::parse: %s\n",
              talven::bench::ratio_figures(read_ms, parse_ms).c_str());
  std::printf("  target read_toml <= 15 ms: %s\n",
              talven::bench::median(read_ms) <= 15.0 ? "met" : "missed");
  return sink == 0 ? 1 : 0;
}
