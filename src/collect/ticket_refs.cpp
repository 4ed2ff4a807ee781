#include "collect/ticket_refs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <stdexcept>
#include <vector>

#include "core/text.h"

namespace vetrolog::collect {
namespace {

std::vector<std::string> splitKeys(std::string_view setting) {
  std::vector<std::string> keys;
  while (true) {
    const auto comma = setting.find(',');
    std::string key = core::trim(setting.substr(0, comma));
    if (!key.empty()) keys.push_back(std::move(key));
    if (comma == std::string_view::npos) return keys;
    setting.remove_prefix(comma + 1);
  }
}

// The key as a literal with its ASCII letters in either case. A case-blind
// pattern would also fold letters like the Kelvin sign into K.
std::string keyPattern(std::string_view key) {
  std::string out;
  for (const char c : core::escapeRegex(key)) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (upper != lower) {
      out.append({'[', upper, lower, ']'});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

TicketRefFinder::TicketRefFinder(std::string_view projectKeys) {
  const std::vector<std::string> keys = splitKeys(projectKeys);
  if (keys.empty()) return;
  std::string alternatives;
  for (const std::string& key : keys) {
    if (!alternatives.empty()) alternatives.push_back('|');
    alternatives.append(keyPattern(key));
  }
  // RE2's \b is the ASCII word boundary: letters, digits and underscore.
  auto pattern = std::make_shared<const re2::RE2>(
      fmt::format("\\b((?:{})-[0-9]+)\\b", alternatives), re2::RE2::Quiet);
  if (!pattern->ok()) {
    throw std::runtime_error(
        fmt::format("The project keys \"{}\" cannot be used: {}", projectKeys, pattern->error()));
  }
  pattern_ = std::move(pattern);
}

std::optional<std::string> TicketRefFinder::findIn(
    std::span<const std::optional<std::string_view>> texts) const {
  if (!pattern_) return std::nullopt;
  for (const auto& text : texts) {
    if (!text) continue;
    re2::StringPiece match;
    if (re2::RE2::PartialMatch(*text, *pattern_, &match)) {
      return core::toUpperCase(std::string_view(match.data(), match.size()));
    }
  }
  return std::nullopt;
}

}  // namespace vetrolog::collect
