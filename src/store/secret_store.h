#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vetrolog::store {

// The desktop's secret store: one entry per key. The real one talks to the
// Secret Service; tests may use an in-memory one.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or none when there is no entry or no store is reachable.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // The stored values of those of `keys` that have one. A store that can ask
  // for several entries at once does so; by default each key is read alone.
  virtual std::map<std::string, std::string> readAll(const std::vector<std::string>& keys) {
    std::map<std::string, std::string> values;
    for (const std::string& key : keys) {
      if (auto value = read(key)) values.emplace(key, std::move(*value));
    }
    return values;
  }
  // Throws std::runtime_error naming the key and the cause when it cannot store.
  virtual void write(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace vetrolog::store
