#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vetrolog::store {

// The settings record: setting key -> text value (possibly empty). A value
// type: a job takes a copy when it starts, a save replaces the whole record.
class Settings {
 public:
  // The value of `key`, empty text when the record has none.
  const std::string& get(std::string_view key) const {
    static const std::string empty;
    const auto found = values_.find(key);
    return found == values_.end() ? empty : found->second;
  }
  void set(std::string_view key, std::string value) {
    values_.insert_or_assign(std::string(key), std::move(value));
  }
  bool has(std::string_view key) const { return values_.find(key) != values_.end(); }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  bool operator==(const Settings&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace vetrolog::store
