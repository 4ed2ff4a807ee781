#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace vetrolog::update {

enum class UpdateStatus { idle, checking, latest, available, downloading, installing, failed };

// "idle", "checking", ... as the page and the tests name them.
std::string_view statusName(UpdateStatus status);

// Where the update process stands. Which fields are set follows the status:
// `update` for available, downloading, installing (and failed when an
// installation failed); `percent` only while downloading, and only when the
// size is known; `message` only when failed.
struct UpdateState {
  UpdateStatus status = UpdateStatus::idle;
  std::optional<Update> update{};
  std::optional<int> percent{};
  std::string message{};

  bool operator==(const UpdateState&) const = default;
};

// The state as the update bar and the updates settings page show it.
struct StatusView {
  std::string text;
  std::optional<bool> ok;  // yes: success, no: failure, none: neutral
  bool canInstall = false;

  bool operator==(const StatusView&) const = default;
};

StatusView statusView(const UpdateState& state);

}  // namespace vetrolog::update
