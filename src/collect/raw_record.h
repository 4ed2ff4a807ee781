#pragma once

#include <string>
#include <utility>

#include "core/json.h"

namespace vetrolog::collect {

// A source's own record as the `raw` column keeps it: JSON text. A record a
// service sent is kept exactly as it came; only a record that the collector
// builds itself is written out.
class RawRecord {
 public:
  // No record: an empty object.
  RawRecord() = default;
  // A record the collector built. Text in it that is not UTF-8 (a calendar
  // file in another encoding) is kept with replacement characters.
  explicit RawRecord(const core::Json& built);
  // A record's text exactly as the service sent it. It must be JSON: an
  // element of an answer that has been read as JSON.
  static RawRecord asSent(std::string text);

  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }
  // The record as its readers see it once stored.
  core::Json json() const;

 private:
  std::string text_ = "{}";
};

}  // namespace vetrolog::collect
