// Compares the URL parser with Node's parser over the generated corpus (see url_oracle.mjs).
// Where Node's parser is known to be wrong, url_node_known.tsv holds the right answer and why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/url.hpp"

namespace {

using talven::net::Url;

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Printable form of a test input: escapes for controls and non-ASCII bytes.
std::string shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

struct Known {
  std::string expected;  // "fail" or the hex of href
  std::string reason;
};

std::map<std::string, Known> load_known() {
  std::map<std::string, Known> known;
  std::ifstream file(TALVEN_URL_KNOWN);
  std::string line;
  while (std::getline(file, line)) {
    const auto f = split_tabs(line);
    if (f.size() != 4) continue;
    known[f[0] + '\t' + f[1]] = Known{f[3], f[2].substr(0, f[2].find(':'))};
  }
  return known;
}

TEST(UrlOracle, AgreesWithNodeOnTheGeneratedCorpus) {
  const auto known = load_known();
  ASSERT_FALSE(known.empty()) << "cannot read " << TALVEN_URL_KNOWN;
  std::map<std::string, std::size_t> known_used;
  // TALVEN_URL_CORPUS in the environment names another corpus, e.g. one computed by another
  // implementation (url_oracle.mjs --implementation=...).
  const char* override_path = std::getenv("TALVEN_URL_CORPUS");
  const std::string path = override_path != nullptr ? override_path : TALVEN_URL_CORPUS;
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "no corpus at " << path << " (Node not found at build time)";

  std::size_t cases = 0, failures = 0, with_base = 0;
  std::map<std::string, std::size_t> tagged;
  std::vector<std::string> disagreements;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    const auto f = split_tabs(line);
    ASSERT_GE(f.size(), 4u) << line;
    ++cases;
    const std::string input = unhex(f[0]);
    const bool has_base = f[1] != "-";
    const std::string base_text = has_base ? unhex(f[1]) : "";
    if (has_base) ++with_base;
    if (f[2] != "-") {
      std::stringstream tags(f[2]);
      for (std::string tag; std::getline(tags, tag, ',');) ++tagged[tag];
    }
    const std::string what = shown(input) + (has_base ? " against " + shown(base_text) : "");
    const auto known_case = known.find(f[0] + '\t' + f[1]);

    std::optional<Url> base;
    if (has_base) {
      auto parsed = Url::parse(base_text);
      if (!parsed) {
        disagreements.push_back(what + ": base fails: " + parsed.error());
        continue;
      }
      base = std::move(*parsed);
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    if (known_case != known.end()) {
      ++known_used[known_case->second.reason];
      const std::string& expected = known_case->second.expected;
      const std::string got = url ? url->href() : "fail";
      const std::string want = expected == "fail" ? expected : unhex(expected);
      if (got != want) {
        disagreements.push_back(what + ": expected " + shown(want) + " (Node known wrong: " +
                                known_case->second.reason + "), got " + shown(got));
      }
      continue;
    }
    if (f[3] == "fail") {
      ++failures;
      if (url) disagreements.push_back(what + ": expected failure, got " + shown(url->href()));
      continue;
    }
    ASSERT_EQ(f.size(), 13u) << line;
    if (!url) {
      disagreements.push_back(what + ": expected " + shown(unhex(f[4])) + ", got failure \"" +
                              url.error() + "\"");
      continue;
    }
    const std::string expected_href = unhex(f[4]);
    if (url->href() != expected_href) {
      disagreements.push_back(what + ": expected " + shown(expected_href) + ", got " +
                              shown(url->href()));
      continue;
    }
    // The components must be the matching slices of href.
    const std::string search = url->query().empty() ? "" : "?" + std::string(url->query());
    const std::string hash = url->fragment().empty() ? "" : "#" + std::string(url->fragment());
    const std::vector<std::pair<std::string, std::string>> parts = {
        {std::string(url->scheme()) + ":", unhex(f[5])},
        {std::string(url->username()), unhex(f[6])},
        {std::string(url->password()), unhex(f[7])},
        {std::string(url->host()), unhex(f[8])},
        {port_text(*url), unhex(f[9])},
        {std::string(url->path()), unhex(f[10])},
        {search, unhex(f[11])},
        {hash, unhex(f[12])},
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].first != parts[i].second) {
        disagreements.push_back(what + ": component " + std::to_string(i) + " is " +
                                shown(parts[i].first) + ", expected " + shown(parts[i].second));
        break;
      }
    }
  }

  std::cout << "URL corpus: " << cases << " cases (" << with_base << " with a base, " << failures
            << " expected failures)";
  for (const auto& [tag, count] : tagged) std::cout << ", " << count << " tagged " << tag;
  for (const auto& [reason, count] : known_used) {
    std::cout << ", " << count << " where Node is known wrong (" << reason << ")";
  }
  std::cout << ", " << disagreements.size() << " disagreements\n";
  EXPECT_GT(cases, 10000u);
  for (std::size_t i = 0; i < disagreements.size() && i < 200; ++i) {
    ADD_FAILURE() << disagreements[i];
  }
}

}  // namespace
