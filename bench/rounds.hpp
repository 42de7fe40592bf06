#pragma once
// Figures of a benchmark's rounds: best, median and how far the rounds spread, and the ratio of
// two sides measured round by round in turn.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace talven::bench {

inline double best(std::vector<double> v) {
  return *std::min_element(v.begin(), v.end());
}

inline double worst(std::vector<double> v) {
  return *std::max_element(v.begin(), v.end());
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "best median (lowest–highest, ±half the range as a share of the median)", in seconds.
inline std::string figures(const std::vector<double>& v) {
  char text[96];
  std::snprintf(text, sizeof text, "best %.3f median %.3f (%.3f–%.3f, ±%.0f%%)", best(v), median(v),
                best(v), worst(v), 50 * (worst(v) - best(v)) / median(v));
  return text;
}

// a[i] / b[i] for every round i.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

// "median M (rounds lo–hi)" of the ratios of each round.
inline std::string ratio_figures(const std::vector<double>& a, const std::vector<double>& b) {
  const auto r = ratios(a, b);
  char text[96];
  std::snprintf(text, sizeof text, "best %.2f median %.2f (rounds %.2f–%.2f)", best(a) / best(b),
                median(a) / median(b), best(r), worst(r));
  return text;
}

}  // namespace talven::bench
