#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collect/event.h"
#include "core/json.h"

namespace vetrolog::test {

// The fields of a stored event for a test, with defaults that keep fixtures
// short. Times are "HH:mm" on 2025-10-03 (UTC) or whole stored times.
struct EventFields {
  std::int64_t id = 0;  // 0: the next id of the fixture
  std::string source = "gitlab";
  std::string type = "comment";
  std::string at = "09:00";
  std::optional<std::string> end = std::nullopt;
  std::string title = "Some work";
  std::optional<std::string> project = std::nullopt;
  std::optional<std::string> ref = std::nullopt;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> detail = std::nullopt;
  core::Json raw = core::Json::object();
  bool highlighted = false;
};

// Builds stored events with increasing ids.
class EventFixture {
 public:
  collect::StoredEvent event(EventFields fields);

  // A GitLab push event as the collector stores it.
  collect::StoredEvent gitlabPush(std::string_view at, std::string_view branch,
                                  std::int64_t commits, std::string_view project = "grp/app",
                                  std::optional<std::string> ref = std::nullopt);
  // A GitHub push: no push data, the branch in payload.ref, the size in payload.size.
  collect::StoredEvent githubPush(std::string_view at, std::string_view branch, std::int64_t size,
                                  std::string_view repo = "octo/app",
                                  std::optional<std::string> ref = std::nullopt);

 private:
  std::int64_t nextId_ = 1;
};

}  // namespace vetrolog::test
