// Start-up benchmark: from exec of the real program to its first painted page,
// beside a bare WebKitGTK window that loads an empty local page, and the
// resident memory of each (the program plus its WebKit processes).
//
// "First painted" is reported by the programs themselves on standard output
// (VETROLOG_STARTUP_REPORT): for Vetrolog, when a second animation frame has
// begun after the first command that filled the main element, so the frame
// holding the rendered start page has been drawn; for the bare window the same
// after its empty page finished loading. Both use the steady clock
// (CLOCK_MONOTONIC), like this program, so the times compare directly.
//
// Each run starts with fresh configuration, data and cache directories, so the
// program also creates and migrates its database; only compiled shaders are
// kept, as on a user's machine. Both rendering modes are measured, and the
// one each program takes by itself. Run it inside the test
// session: ./scripts/with-test-session build/startup_bench [runs]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/app_process.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog::test;
using Clock = std::chrono::steady_clock;

struct Sample {
  double readyMs = 0;
  double paintedMs = 0;
  long rssKiB = 0;
  long pssKiB = 0;
  int processes = 0;
};

std::optional<long long> markOf(ChildProcess& process, const std::string& event) {
  const std::string prefix = "vetrolog-startup " + event + " ";
  const auto line =
      process.waitForLine([&](const std::string& text) { return text.rfind(prefix, 0) == 0; },
                          std::chrono::seconds(60));
  if (!line) return std::nullopt;
  return std::stoll(line->substr(prefix.size()));
}

double millisecondsSince(Clock::time_point start, long long markNs) {
  return static_cast<double>(markNs - std::chrono::nanoseconds(start.time_since_epoch()).count()) /
         1e6;
}

// The rendering modes, as WEBKIT_DISABLE_COMPOSITING_MODE sets them for both
// programs: with compositing, without it, and with the variable unset, where
// Vetrolog chooses its own mode (what users get) and the bare window keeps
// WebKit's default.
struct Mode {
  const char* name;
  const char* disableCompositing;
};
constexpr Mode kModes[] = {
    {"compositing", "0"}, {"no compositing", "1"}, {"unset (as shipped)", nullptr}};

// Compiled shaders are kept between runs, as a user's machine keeps them;
// everything else starts fresh.
std::optional<Sample> measure(const std::string& program, const Mode& mode,
                              const std::filesystem::path& shaderCache) {
  TempDir home;
  EnvironmentChanges environment = userDirsUnder(home.path());
  environment.emplace("VETROLOG_STARTUP_REPORT", "1");
  environment["WEBKIT_DISABLE_COMPOSITING_MODE"] =
      mode.disableCompositing ? std::optional<std::string>(mode.disableCompositing) : std::nullopt;
  environment["MESA_SHADER_CACHE_DIR"] = shaderCache.string();
  const Clock::time_point start = Clock::now();
  ChildProcess process({program}, environment);
  const auto ready = markOf(process, "ready");
  const auto painted = markOf(process, "painted");
  if (!ready || !painted) {
    std::fprintf(stderr, "%s reported no first paint:\n%s\n", program.c_str(),
                 process.standardError().c_str());
    return std::nullopt;
  }
  Sample sample;
  sample.readyMs = millisecondsSince(start, *ready);
  sample.paintedMs = millisecondsSince(start, *painted);
  // Memory once the start has settled.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<pid_t> pids = descendantsOf(process.pid());
  pids.push_back(process.pid());
  for (const pid_t pid : pids) {
    const MemoryUse use = memoryOf(pid);
    sample.rssKiB += use.rssKiB;
    sample.pssKiB += use.pssKiB;
  }
  sample.processes = static_cast<int>(pids.size());
  process.stop();
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* name, const std::vector<Sample>& samples) {
  std::vector<double> ready, painted, rss, pss;
  for (const Sample& s : samples) {
    ready.push_back(s.readyMs);
    painted.push_back(s.paintedMs);
    rss.push_back(static_cast<double>(s.rssKiB) / 1024);
    pss.push_back(static_cast<double>(s.pssKiB) / 1024);
  }
  std::printf(
      "%-10s first run: painted %6.0f ms | median of %zu: ready %6.0f ms, painted %6.0f ms,"
      " min painted %6.0f ms | RSS %6.1f MiB, PSS %6.1f MiB (%d processes)\n",
      name, samples.front().paintedMs, samples.size(), median(ready), median(painted),
      *std::min_element(painted.begin(), painted.end()), median(rss), median(pss),
      samples.back().processes);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const TempDir shaderCache;
  vetrolog::bench::BenchFigures figures("start-up");
  for (const Mode& mode : kModes) {
    std::vector<Sample> app, bare;
    // A first run of each fills the shader cache; it is not counted.
    for (const std::string program : {VETROLOG_BINARY, BARE_WEBKIT_WINDOW}) {
      if (!measure(program, mode, shaderCache.path())) return 1;
    }
    // Alternate the two so that both see the same machine state.
    for (int run = 0; run < runs; ++run) {
      for (auto& [program, samples] :
           {std::pair<std::string, std::vector<Sample>*>{VETROLOG_BINARY, &app},
            std::pair<std::string, std::vector<Sample>*>{BARE_WEBKIT_WINDOW, &bare}}) {
        const auto sample = measure(program, mode, shaderCache.path());
        if (!sample) return 1;
        samples->push_back(*sample);
        std::printf(
            "%s run %d %-9s ready %6.0f ms  painted %6.0f ms  RSS %6.1f MiB  PSS %6.1f MiB\n",
            mode.name, run + 1, program == VETROLOG_BINARY ? "vetrolog" : "bare", sample->readyMs,
            sample->paintedMs, static_cast<double>(sample->rssKiB) / 1024,
            static_cast<double>(sample->pssKiB) / 1024);
      }
    }
    std::printf(
        "\nrendering mode %s: exec to first painted page, and resident memory of the process "
        "and its WebKit processes:\n",
        mode.name);
    report("vetrolog", app);
    report("bare", bare);
    std::printf("\n");
    const auto painted = [](const std::vector<Sample>& samples) {
      std::vector<double> values;
      for (const Sample& s : samples) values.push_back(s.paintedMs);
      return median(values);
    };
    figures.add(fmt::format("start-up / bare window, rendering mode {}", mode.name),
                fmt::format("{:.2f} ({:.0f} ms / {:.0f} ms)", painted(app) / painted(bare),
                            painted(app), painted(bare)));
  }
  return 0;
}
