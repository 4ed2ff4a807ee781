#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vetrolog::collect {

// Finds ticket keys of the configured Jira projects (such as KOMB-12) in free
// text: titles, branch names, comments, meeting subjects. Copies share one
// compiled pattern; finding is safe from several threads at once.
class TicketRefFinder {
 public:
  // From the text of the project keys setting: keys separated by commas.
  // Throws std::runtime_error when the keys cannot form a pattern.
  explicit TicketRefFinder(std::string_view projectKeys);

  // The leftmost key in the first text that holds one, upper case; texts that
  // are none are skipped. None when no text holds a key or no key is configured.
  template <typename... Texts>
  std::optional<std::string> find(const Texts&... texts) const {
    const std::array<std::optional<std::string_view>, sizeof...(Texts)> list{
        std::optional<std::string_view>(texts)...};
    return findIn(list);
  }

  std::optional<std::string> findIn(std::span<const std::optional<std::string_view>> texts) const;

 private:
  // Null when no key is configured.
  std::shared_ptr<const re2::RE2> pattern_;
};

}  // namespace vetrolog::collect
