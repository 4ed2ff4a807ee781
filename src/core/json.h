#pragma once

#include <nlohmann/json.hpp>

namespace vetrolog::core {

using Json = nlohmann::json;

}  // namespace vetrolog::core
