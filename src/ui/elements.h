#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vetrolog::ui {

// The fixed elements of the page skeleton, which every command may address.
std::span<const std::string_view> skeletonIds();

// "#{id} is missing from the page": the error for an element that is not
// there, raised here for skeleton look-ups and reported by the page runtime
// for any command that names a missing id.
std::string missingElementMessage(std::string_view id);

// The id when it names an element of the skeleton; otherwise throws
// std::runtime_error with missingElementMessage(id).
std::string requireElement(std::string_view id);

// The id named by a missing-element message, none for any other text.
std::optional<std::string> missingElementId(std::string_view message);

}  // namespace vetrolog::ui
