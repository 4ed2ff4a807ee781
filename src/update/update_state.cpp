#include "update/update_state.h"

#include <fmt/format.h>

namespace vetrolog::update {

std::string_view statusName(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::idle:
      return "idle";
    case UpdateStatus::checking:
      return "checking";
    case UpdateStatus::latest:
      return "latest";
    case UpdateStatus::available:
      return "available";
    case UpdateStatus::downloading:
      return "downloading";
    case UpdateStatus::installing:
      return "installing";
    case UpdateStatus::failed:
      return "failed";
  }
  return "idle";
}

StatusView statusView(const UpdateState& state) {
  const std::string version = state.update ? state.update->version : std::string();
  switch (state.status) {
    case UpdateStatus::idle:
      return {"", std::nullopt, false};
    case UpdateStatus::checking:
      return {"Checking for updates…", std::nullopt, false};
    case UpdateStatus::latest:
      return {"You have the latest version.", true, false};
    case UpdateStatus::available:
      return {fmt::format("Version {} is available.", version), std::nullopt, true};
    case UpdateStatus::downloading: {
      std::string text = fmt::format("Downloading version {}…", version);
      if (state.percent) text += fmt::format(" {}%", *state.percent);
      return {std::move(text), std::nullopt, false};
    }
    case UpdateStatus::installing:
      return {fmt::format("Installing version {}: Vetrolog restarts in a moment.", version),
              std::nullopt, false};
    case UpdateStatus::failed:
      return {state.message, false, state.update.has_value()};
  }
  return {};
}

}  // namespace vetrolog::update
