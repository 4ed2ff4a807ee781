// The headline figures of a benchmark. Printed together when the benchmark
// ends, and appended to the file that VETROLOG_BENCH_FIGURES names, so that
// `make bench` can show the figures of every benchmark side by side.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vetrolog::bench {

class BenchFigures {
 public:
  explicit BenchFigures(std::string name) : name_(std::move(name)) {}
  BenchFigures(const BenchFigures&) = delete;
  BenchFigures& operator=(const BenchFigures&) = delete;

  ~BenchFigures() {
    if (figures_.empty()) return;
    std::string text;
    for (const auto& [label, value] : figures_) text += fmt::format("  {:<62} {}\n", label, value);
    fmt::print("\n{} figures:\n{}", name_, text);
    const char* file = std::getenv("VETROLOG_BENCH_FIGURES");
    if (file == nullptr || *file == '\0') return;
    if (std::FILE* out = std::fopen(file, "a")) {
      std::fputs(text.c_str(), out);
      std::fclose(out);
    }
  }

  void add(std::string label, std::string value) {
    figures_.emplace_back(std::move(label), std::move(value));
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> figures_;
};

}  // namespace vetrolog::bench
