#pragma once

#include <optional>
#include <string>

namespace vetrolog::store {

// The desktop's secret store: one entry per key. The real one talks to the
// Secret Service; tests may use an in-memory one.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or none when there is no entry or no store is reachable.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // Throws std::runtime_error naming the key and the cause when it cannot store.
  virtual void write(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace vetrolog::store
