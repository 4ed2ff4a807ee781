/*
 * Guards look-ups against a fixed list of element ids and holds the wording of the missing-element
 * error for both directions: one function builds the message, another takes the id back out. Both
 * use the same suffix constant, so a change of the wording reaches writer and reader together.
 */
#include "ui/elements.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vetrolog::ui {
namespace {

constexpr std::string_view kMissingSuffix = " is missing from the page";

constexpr std::array<std::string_view, 25> kSkeletonIds{
    "update-bar",
    "app",
    "collect-dialog",
    "collect-form",
    "collect-title",
    "from",
    "to",
    "collect-range",
    "collect-output",
    "collect-cancel",
    "collect-run",
    "manual-dialog",
    "manual-form",
    "manual-title",
    "title",
    "date",
    "start",
    "end",
    "text",
    "manual-ticket-hint",
    "manual-error",
    "manual-delete",
    "manual-cancel",
    "manual-save",
    "toast",
};

}  // namespace

std::span<const std::string_view> skeletonIds() {
  return kSkeletonIds;
}

std::string missingElementMessage(std::string_view id) {
  return fmt::format("#{}{}", id, kMissingSuffix);
}

std::string requireElement(std::string_view id) {
  if (std::find(kSkeletonIds.begin(), kSkeletonIds.end(), id) == kSkeletonIds.end()) {
    throw std::runtime_error(missingElementMessage(id));
  }
  return std::string(id);
}

std::optional<std::string> missingElementId(std::string_view message) {
  // The size is tested first, which keeps front() valid on an empty message and demands at least
  // one character of id. "#toast is missing from the page" has 31 characters; less the "#" and the
  // suffix of 25, the 5 of "toast" remain.
  if (message.size() <= 1 + kMissingSuffix.size() || message.front() != '#' ||
      !message.ends_with(kMissingSuffix)) {
    return std::nullopt;
  }
  return std::string(message.substr(1, message.size() - 1 - kMissingSuffix.size()));
}

}  // namespace vetrolog::ui
