#include "support/scripted_collector.h"

#include <utility>

namespace vetrolog::test {
namespace {

class ScriptedCollector final : public collect::Collector {
 public:
  explicit ScriptedCollector(std::shared_ptr<ScriptedSource> script) : script_(std::move(script)) {}

  std::string source() const override { return script_->source(); }
  bool isConfigured() const override { return script_->configured(); }
  void collect(core::Instant from, core::Instant to, const collect::EventSink& sink,
               std::stop_token /*stop*/) override {
    for (collect::CollectedEvent& event : script_->collect({from, to})) sink(std::move(event));
  }

 private:
  std::shared_ptr<ScriptedSource> script_;
};

}  // namespace

ScriptedSource::ScriptedSource(std::string source, Script script, bool configured)
    : source_(std::move(source)), script_(std::move(script)), configured_(configured) {}

std::vector<collect::CollectedEvent> ScriptedSource::collect(const collect::CollectWindow& window) {
  int call = 0;
  {
    const std::lock_guard lock(mutex_);
    call = static_cast<int>(calls_.size());
    calls_.push_back(window);
  }
  return script_ ? script_(window, call) : std::vector<collect::CollectedEvent>{};
}

std::vector<collect::CollectWindow> ScriptedSource::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

collect::CollectorFactory scriptedCollectors(std::vector<std::shared_ptr<ScriptedSource>> sources) {
  return
      [sources = std::move(sources)](const store::Settings&, store::Database&,
                                     std::shared_ptr<store::SecretStore>, collect::SourceNotice) {
        collect::CollectorSet set;
        for (const auto& source : sources)
          set.push_back(std::make_unique<ScriptedCollector>(source));
        return set;
      };
}

ScriptedSource::Script eventsPerWindow(const std::string& source, int perWindow) {
  return [source, perWindow](const collect::CollectWindow& window, int call) {
    std::vector<collect::CollectedEvent> events;
    for (int i = 0; i < perWindow; ++i) {
      events.push_back(testEvent(source, std::to_string(call) + "-" + std::to_string(i),
                                 window.start + std::chrono::minutes(i)));
    }
    return events;
  };
}

collect::CollectedEvent testEvent(const std::string& source, const std::string& externalId,
                                  const core::Instant& at, const std::string& type) {
  collect::CollectedEvent event;
  event.source = source;
  event.externalId = externalId;
  event.type = type;
  event.occurredAt = at;
  event.title = source + " " + type + " " + externalId;
  return event;
}

}  // namespace vetrolog::test
