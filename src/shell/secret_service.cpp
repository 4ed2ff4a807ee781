#include "shell/secret_service.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/log.h"

namespace vetrolog::shell {
namespace {

const SecretSchema* secretSchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "com.vetrolog.desktop.Secret";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

// The attributes that all entries of this program share; the table borrows
// the strings.
GHashTable* applicationAttributes(const std::string& applicationId) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>(applicationId.c_str()));
  return attributes;
}

// The attributes that name the entry of `key`; the table borrows the strings.
GHashTable* entryAttributes(const std::string& applicationId, const std::string& key) {
  GHashTable* attributes = applicationAttributes(applicationId);
  g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  return attributes;
}

std::string keyOf(SecretItem* item) {
  g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
  const auto* key = static_cast<const char*>(g_hash_table_lookup(attributes, "key"));
  return key ? key : "";
}

// The process-wide connection to the Secret Service; null with `error` set
// when no session bus or no service is reachable.
SecretService* connect(GError** error) {
  return secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
}

// Every entry of `key` in any collection, locked or not. Null with `error`
// set when the service cannot be asked.
GList* findEntries(SecretService* service, const std::string& applicationId, const std::string& key,
                   GError** error) {
  g_autoptr(GHashTable) attributes = entryAttributes(applicationId, key);
  return secret_service_search_sync(service, secretSchema(), attributes, SECRET_SEARCH_ALL, nullptr,
                                    error);
}

// True when the failure means that no Secret Service answers at all.
bool isUnreachable(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// The error's text without the D-Bus error name that GDBus puts before it.
std::string causeOf(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

std::string readFailure(const std::string& key, std::string_view cause) {
  return fmt::format("Could not read {} from the desktop's secret store: {}", key, cause);
}

std::string storeFailure(const std::string& key, std::string_view cause) {
  return fmt::format("Could not store {} in the desktop's secret store: {}", key, cause);
}

std::string removeFailure(const std::string& key, std::string_view cause) {
  return fmt::format("Could not remove {} from the desktop's secret store: {}", key, cause);
}

// Removes the key's unlocked entries in collections other than `collectionPath`
// (left there when the default keyring was changed), so that a read cannot find
// an older value. Best effort: the new value is stored already.
void removeOutside(SecretService* service, const std::string& applicationId,
                   const char* collectionPath, const std::string& key) {
  g_autoptr(GError) error = nullptr;
  g_autolist(SecretItem) items = findEntries(service, applicationId, key, &error);
  const std::string prefix = std::string(collectionPath) + "/";
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    if (path.starts_with(prefix) || secret_item_get_locked(item)) continue;
    g_autoptr(GError) failure = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &failure)) {
      core::logError(removeFailure(key, causeOf(failure)));
    }
  }
}

void onConnectedAhead(GObject*, GAsyncResult* result, gpointer) {
  // libsecret keeps the connection for the process; a failure is reported by
  // the first read.
  g_autoptr(SecretService) service = secret_service_get_finish(result, nullptr);
}

using namespace std::chrono_literals;

// How long a withdrawn prompt may take to be confirmed before the wait ends.
constexpr std::chrono::milliseconds kWithdrawGrace{500};

// The answer to an unlock prompt, filled in when it comes.
struct UnlockState {
  bool done = false;
  gint count = 0;
  std::optional<std::string> error;
};

void onUnlocked(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<UnlockState>> state(
      static_cast<std::shared_ptr<UnlockState>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autolist(GDBusProxy) unlocked = nullptr;
  (*state)->count = secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &error);
  if (error) (*state)->error = causeOf(error);
  (*state)->done = true;
}

}  // namespace

void connectSecretServiceAhead() {
  // With the session that reading values needs.
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, onConnectedAhead, nullptr);
}

std::string SecretServiceStore::secretScope() {
  const char* scope = std::getenv("VETROLOG_SECRET_SCOPE");
  return scope && *scope ? std::string(scope) : std::string("com.vetrolog.desktop");
}

SecretServiceStore::SecretServiceStore(std::string applicationId)
    : applicationId_(std::move(applicationId)) {}

std::optional<std::string> SecretServiceStore::read(const std::string& key) {
  std::map<std::string, std::string> values = readAll({key}).values;
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return std::move(found->second);
}

store::SecretReading SecretServiceStore::readAll(const std::vector<std::string>& keys) {
  std::map<std::string, std::string> values;
  const auto failed = [&](GError* error) {
    const std::string cause = causeOf(error);
    for (const std::string& key : keys) core::logError(readFailure(key, cause));
    store::SecretReading reading;
    reading.unreachable = cause;
    return reading;
  };
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = connect(&error);
  if (!service) return failed(error);
  // One search for every entry of this program, then one request for the
  // values of the wanted ones.
  g_autoptr(GHashTable) attributes = applicationAttributes(applicationId_);
  g_autolist(SecretItem) items = secret_service_search_sync(service, secretSchema(), attributes,
                                                            SECRET_SEARCH_ALL, nullptr, &error);
  if (error) return failed(error);

  // No unlocking: that would show a prompt and block this thread.
  std::set<std::string> locked;
  g_autoptr(GList) unlocked = nullptr;
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    const std::string key = keyOf(item);
    if (std::ranges::find(keys, key) == keys.end()) continue;
    if (secret_item_get_locked(item)) {
      locked.insert(key);
    } else {
      unlocked = g_list_append(unlocked, item);
    }
  }
  if (unlocked && !secret_item_load_secrets_sync(unlocked, nullptr, &error)) return failed(error);

  for (GList* entry = unlocked; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    std::string key = keyOf(item);
    if (values.contains(key)) continue;
    g_autoptr(SecretValue) secret = secret_item_get_secret(item);
    if (!secret) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    values.emplace(std::move(key), std::string(bytes, length));
  }
  // A key with an unlocked copy elsewhere was read all the same.
  std::erase_if(locked, [&](const std::string& key) { return values.contains(key); });
  for (const std::string& key : locked) core::logError(readFailure(key, "the keyring is locked"));
  return {std::move(values), std::move(locked)};
}

bool SecretServiceStore::unlock(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = connect(&error);
  if (!service) {
    core::logError(fmt::format("Could not unlock the desktop's keyring: {}", causeOf(error)));
    return false;
  }
  // The prompt runs on a context of this thread's own, so that a stop ends the
  // wait at once even when the service is slow to take the prompt back.
  g_autoptr(GMainContext) context = g_main_context_new();
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  const std::stop_callback cancel(stop, [cancellable, context] {
    g_cancellable_cancel(cancellable);
    g_main_context_wakeup(context);
  });

  // The default keyring, where new values go, and whatever else holds a
  // locked entry of this program.
  g_autolist(GDBusProxy) objects = nullptr;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  g_clear_error(&error);
  if (collection && secret_collection_get_locked(collection)) {
    objects = g_list_append(objects, g_object_ref(collection));
  }
  g_autoptr(GHashTable) attributes = applicationAttributes(applicationId_);
  g_autolist(SecretItem) items = secret_service_search_sync(service, secretSchema(), attributes,
                                                            SECRET_SEARCH_ALL, cancellable, &error);
  g_clear_error(&error);
  for (GList* entry = items; entry; entry = entry->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) {
      objects = g_list_append(objects, g_object_ref(entry->data));
    }
  }
  if (stop.stop_requested()) return false;
  if (!objects) return true;

  // Shows the desktop's prompt and waits for the user's answer. The answer
  // may come after this call gave up; the state outlives it for that.
  const auto state = std::make_shared<UnlockState>();
  g_main_context_push_thread_default(context);
  secret_service_unlock(service, objects, cancellable, onUnlocked,
                        std::make_unique<std::shared_ptr<UnlockState>>(state).release());
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  while (!state->done) {
    if (!stop.stop_requested()) {
      g_main_context_iteration(context, TRUE);
      continue;
    }
    // Withdrawn: a moment for the service to confirm, then no more waiting.
    const auto now = std::chrono::steady_clock::now();
    if (!giveUpAt) giveUpAt = now + kWithdrawGrace;
    if (now >= *giveUpAt) break;
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(10ms);
  }
  g_main_context_pop_thread_default(context);
  if (!state->done || stop.stop_requested()) return false;
  if (state->error) {
    core::logError(fmt::format("Could not unlock the desktop's keyring: {}", state->error.value()));
    return false;
  }
  return state->count == static_cast<gint>(g_list_length(objects));
}

void SecretServiceStore::write(const std::string& key, const std::string& value) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = connect(&error);
  if (!service) throw std::runtime_error(storeFailure(key, causeOf(error)));

  // Store into the default collection by its own path: going through the alias
  // would let libsecret create or unlock the collection, both with a prompt.
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) throw std::runtime_error(storeFailure(key, causeOf(error)));
  if (!collection) throw std::runtime_error(storeFailure(key, "there is no default keyring"));
  if (secret_collection_get_locked(collection)) {
    throw std::runtime_error(storeFailure(key, "the default keyring is locked; unlock it first"));
  }

  g_autoptr(GHashTable) attributes = entryAttributes(applicationId_, key);
  g_autoptr(SecretValue) secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = fmt::format("Vetrolog: {}", key);
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  if (!secret_service_store_sync(service, secretSchema(), attributes, path, label.c_str(), secret,
                                 nullptr, &error)) {
    throw std::runtime_error(storeFailure(key, causeOf(error)));
  }
  removeOutside(service, applicationId_, path, key);
}

void SecretServiceStore::remove(const std::string& key) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = connect(&error);
  // A store that cannot be reached holds nothing this program could remove.
  if (!service) return;
  g_autolist(SecretItem) items = findEntries(service, applicationId_, key, &error);
  if (error) {
    if (isUnreachable(error)) return;
    throw std::runtime_error(removeFailure(key, causeOf(error)));
  }

  for (GList* entry = items; entry; entry = entry->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) {
      throw std::runtime_error(removeFailure(key, "the keyring is locked; unlock it first"));
    }
  }
  for (GList* entry = items; entry; entry = entry->next) {
    if (!secret_item_delete_sync(static_cast<SecretItem*>(entry->data), nullptr, &error)) {
      throw std::runtime_error(removeFailure(key, causeOf(error)));
    }
  }
}

}  // namespace vetrolog::shell
