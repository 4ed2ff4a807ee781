#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "collect/event.h"
#include "core/http_transport.h"
#include "core/time.h"

namespace vetrolog::collect {

// Receives the events of a collection one at a time, as they are found.
using EventSink = std::function<void(CollectedEvent)>;

// A source collector: blocking code that runs on a job's thread.
//
// `collect(from, to, sink, stop)` gathers the activity of the half-open
// window [from, to) and hands every event to `sink` as soon as it is read,
// while its requests are made; it returns when the window is done. Any
// failure is thrown and ends the collection: events already handed over
// belong to a failed window, and the consumer decides what to keep (the
// event store keeps none of them). `stop` is the job's abort signal; the
// collector passes it to every request and wait so that an abort ends the
// collection at once, by the request's "Request cancelled" error.
//
// An instance lives for one collection run or one backfill and may keep
// what it fetched across several calls with different windows. It is used
// from one thread at a time.
class Collector {
 public:
  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  virtual ~Collector() = default;

  // "github", "gitlab", "jira" or "teams".
  virtual std::string source() const = 0;

  // True when every setting the collector needs is filled in.
  virtual bool isConfigured() const = 0;

  // Told before the first window of a run that goes on from the sync state
  // rather than collecting a requested day or range. A source whose service
  // files activity late may reach back further in such a run.
  virtual void beginIncrementalRun() {}

  virtual void collect(core::Instant from, core::Instant to, const EventSink& sink,
                       std::stop_token stop) = 0;
};

// Between requests: ends a collection that was asked to stop the way a
// request does, with core::RequestCancelled.
inline void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw core::RequestCancelled();
}

}  // namespace vetrolog::collect
