#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/collector.h"
#include "collect/event.h"
#include "core/time.h"

namespace vetrolog::test {

// A source whose collector answers from the test's script instead of a
// service. The run makes collectors afresh; they all report to this one
// record, so the test can read what was asked of the source.
class ScriptedSource {
 public:
  // Given the window and the number of the call (from 0); may throw to fail
  // the window, or block to hold the run.
  using Script = std::function<std::vector<collect::CollectedEvent>(
      const collect::CollectWindow& window, int call)>;

  ScriptedSource(std::string source, Script script, bool configured = true);

  const std::string& source() const { return source_; }
  bool configured() const { return configured_; }
  std::vector<collect::CollectedEvent> collect(const collect::CollectWindow& window);

  // The windows asked for so far, in order.
  std::vector<collect::CollectWindow> calls() const;

 private:
  const std::string source_;
  const Script script_;
  const bool configured_;
  mutable std::mutex mutex_;
  std::vector<collect::CollectWindow> calls_;
};

// A collector factory over the scripted sources, in the order given.
collect::CollectorFactory scriptedCollectors(std::vector<std::shared_ptr<ScriptedSource>> sources);

// A script that yields `perWindow` distinct events of the source, one a
// minute from the start of each window.
ScriptedSource::Script eventsPerWindow(const std::string& source, int perWindow);

// One event of the source at that instant.
collect::CollectedEvent testEvent(const std::string& source, const std::string& externalId,
                                  const core::Instant& at, const std::string& type = "commit");

}  // namespace vetrolog::test
