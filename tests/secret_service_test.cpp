#include "shell/secret_service.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "store/migrations.h"
#include "store/settings.h"
#include "support/child_process.h"
#include "support/failure.h"
#include "support/secret_scope.h"
#include "support/temp_dir.h"

// These tests talk to the Secret Service of the test session (see
// scripts/with-test-session).
namespace vetrolog::shell {
namespace {

// A store whose entries belong to this test alone, so that tests can run side
// by side in the session's one keyring. Its entries are removed at the end.
class OwnStore {
 public:
  OwnStore() : id_(uniqueId()), store_(id_) {}
  ~OwnStore() {
    for (const char* key :
         {"github.token", "gitlab.token", "jira.token", "teams.ics_url", "teams.oauth_token"}) {
      try {
        store_.remove(key);
      } catch (const std::exception&) {
      }
    }
  }
  SecretServiceStore& operator*() { return store_; }
  SecretServiceStore* operator->() { return &store_; }

 private:
  static std::string uniqueId() {
    static std::atomic<int> counter{0};
    return "com.vetrolog.desktop.test-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
  }
  std::string id_;
  SecretServiceStore store_;
};

bool fileContains(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

// Whether the text is anywhere in the database file or its write-ahead log.
bool databaseContains(const store::Database& db, const std::string& text) {
  auto wal = db.file();
  wal += "-wal";
  return fileContains(db.file(), text) || fileContains(wal, text);
}

using test::failureOf;

struct Entry {
  std::string label;
  std::string schema;
  std::string collectionPath;
};

// The entries that the Secret Service holds for the attributes, seen without
// this program's own store. The collections are not loaded: their items
// belong to tests that run beside this one and may go at any moment.
std::vector<Entry> entriesFor(const std::string& application, const std::string& key) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) throw std::runtime_error(error->message);
  g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>(application.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  g_autolist(SecretItem) items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) throw std::runtime_error(error->message);
  std::vector<Entry> entries;
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    g_autofree gchar* label = secret_item_get_label(item);
    g_autofree gchar* schema = secret_item_get_schema_name(item);
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    entries.push_back({label, schema ? schema : "", path.substr(0, path.rfind('/'))});
  }
  return entries;
}

void storeIn(const std::string& collectionPath, const std::string& application,
             const std::string& key, const std::string& value) {
  static const SecretSchema schema = [] {
    SecretSchema result{};
    result.name = "com.vetrolog.desktop.Secret";
    result.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    result.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return result;
  }();
  g_autoptr(GError) error = nullptr;
  if (!secret_password_store_sync(&schema, collectionPath.c_str(), "stale entry", value.c_str(),
                                  nullptr, &error, "application", application.c_str(), "key",
                                  key.c_str(), nullptr)) {
    throw std::runtime_error(error->message);
  }
}

std::string defaultCollectionPath() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) throw std::runtime_error("no default collection");
  return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
}

TEST(SecretServiceStore, KeepsOneNamedEntryPerKeyInTheDefaultCollection) {
  // The program's own application identifier, with a key no setting uses.
  const std::string key = "test.entry-" + std::to_string(::getpid());
  // An entry left in another collection, as when the default keyring changes.
  storeIn("/org/freedesktop/secrets/collection/session", "com.vetrolog.desktop", key, "stale");
  ASSERT_EQ(entriesFor("com.vetrolog.desktop", key).size(), 1U);

  SecretServiceStore store;
  store.write(key, "first");
  store.write(key, "second");
  EXPECT_EQ(store.read(key), "second");

  const std::vector<Entry> entries = entriesFor("com.vetrolog.desktop", key);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].label, "Vetrolog: " + key);
  EXPECT_EQ(entries[0].schema, "com.vetrolog.desktop.Secret");
  EXPECT_EQ(entries[0].collectionPath, defaultCollectionPath());

  store.remove(key);
  EXPECT_EQ(store.read(key), std::nullopt);
  EXPECT_TRUE(entriesFor("com.vetrolog.desktop", key).empty());
  EXPECT_NO_THROW(store.remove(key));
}

TEST(SecretServiceStore, KeysAndApplicationsDoNotShareEntries) {
  OwnStore one;
  OwnStore other;
  const std::string record = "{\"access_token\":\"\xC3\xA9t\xC3\xA9\\n\",\n\"expires_at\":1}";
  one->write("teams.oauth_token", record);
  one->write("github.token", "ghp_one");
  EXPECT_EQ(one->read("teams.oauth_token"), record);
  EXPECT_EQ(one->read("github.token"), "ghp_one");
  EXPECT_EQ(one->read("gitlab.token"), std::nullopt);
  EXPECT_EQ(other->read("github.token"), std::nullopt);
  other->write("gitlab.token", "glpat-other");
  // Several at once: only the asked keys of this program's own entries.
  EXPECT_EQ(one->readAll({"github.token", "gitlab.token", "teams.oauth_token"}).values,
            (std::map<std::string, std::string>{{"github.token", "ghp_one"},
                                                {"teams.oauth_token", record}}));
  EXPECT_EQ(one->readAll({"github.token"}).values,
            (std::map<std::string, std::string>{{"github.token", "ghp_one"}}));
  other->remove("github.token");
  EXPECT_EQ(one->read("github.token"), "ghp_one");
}

class SettingsInTheKeyring : public ::testing::Test {
 protected:
  SettingsInTheKeyring() : db(store::openAppDatabase(dir.path())) { store::runMigrations(db); }

  test::TempDir dir;
  store::Database db;
  OwnStore secrets;
};

TEST_F(SettingsInTheKeyring, ASavedTokenIsNeverInTheDatabaseFile) {
  const std::string token = "ghp_4f7c1d9e0b2a6385d1c7e9f0a2b4c6d8e0f1";
  store::Settings settings = store::defaultSettings();
  settings.set("github.username", "octo");
  settings.set("github.token", token);
  store::saveSettings(db, *secrets, settings);

  EXPECT_FALSE(databaseContains(db, token));
  EXPECT_TRUE(databaseContains(db, "octo"));  // the check does see what is stored
  EXPECT_EQ(secrets->read("github.token"), token);
  EXPECT_EQ(store::loadSettings(db, *secrets).get("github.token"), token);
}

TEST_F(SettingsInTheKeyring, ALegacyClearTextRowIsUsedUntilTheNextSaveClearsIt) {
  const std::string legacy = "glpat-legacy-2b9d4e71c0a3";
  // As an older release left it: the value in the file itself, not in the log.
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"gitlab.token", legacy});
  db.select("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(databaseContains(db, legacy));
  const store::Settings loaded = store::loadSettings(db, *secrets);
  EXPECT_EQ(loaded.get("gitlab.token"), legacy);

  store::saveSettings(db, *secrets, loaded);
  EXPECT_TRUE(
      db.select("SELECT value FROM settings WHERE key = ?", {"gitlab.token"})[0].isNull("value"));
  EXPECT_FALSE(databaseContains(db, legacy));
  EXPECT_EQ(secrets->read("gitlab.token"), legacy);
  EXPECT_EQ(store::loadSettings(db, *secrets).get("gitlab.token"), legacy);
}

TEST(SecretServiceStore, WithoutAReachableServiceNothingIsStored) {
  if (!test::isRerunChild()) {
    test::TempDir dir;
    const auto result = test::rerunCurrentTest(
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
         {"DISPLAY", std::nullopt}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return;
  }
  SecretServiceStore store;
  EXPECT_EQ(store.read("github.token"), std::nullopt);
  EXPECT_TRUE(store.readAll({"github.token", "jira.token"}).values.empty());
  EXPECT_NO_THROW(store.remove("github.token"));
  EXPECT_EQ(failureOf([&] { store.write("github.token", "ghp_unreachable"); }),
            "Could not store github.token in the desktop's secret store: "
            "Could not connect: No such file or directory");

  // Settings: a legacy row still reads; a new token is refused and kept nowhere.
  test::TempDir dir;
  store::Database db = store::openAppDatabase(dir.path());
  store::runMigrations(db);
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"jira.token", "legacy-jira"});
  store::Settings settings = store::loadSettings(db, store);
  EXPECT_EQ(settings.get("jira.token"), "legacy-jira");
  settings.set("github.token", "ghp_unreachable");
  EXPECT_EQ(failureOf([&] { store::saveSettings(db, store, settings); }),
            "Could not store github.token in the desktop's secret store: "
            "Could not connect: No such file or directory");
  EXPECT_FALSE(databaseContains(db, "ghp_unreachable"));
  EXPECT_EQ(store::getSetting(db, store, "github.token"), std::nullopt);
  // An empty secret needs no store.
  EXPECT_NO_THROW(store::setSetting(db, store, "teams.oauth_token", std::nullopt));
}

TEST(SecretServiceStore, ALockedKeyringIsReportedWithoutAPrompt) {
  // A keyring of its own: this test locks it, and nothing can unlock it again.
  if (!test::inKeyringOfItsOwn()) return;
  SecretServiceStore store;
  store.write("github.token", "ghp_locked");

  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList objects{collection, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error), 1);

  EXPECT_EQ(store.read("github.token"), std::nullopt);
  const store::SecretReading reading = store.readAll({"github.token", "gitlab.token"});
  EXPECT_TRUE(reading.values.empty());
  EXPECT_EQ(reading.locked, std::set<std::string>{"github.token"});
  EXPECT_EQ(failureOf([&] { store.write("github.token", "ghp_new"); }),
            "Could not store github.token in the desktop's secret store: "
            "the default keyring is locked; unlock it first");
  EXPECT_EQ(failureOf([&] { store.remove("github.token"); }),
            "Could not remove github.token from the desktop's secret store: "
            "the keyring is locked; unlock it first");
  EXPECT_NO_THROW(store.remove("gitlab.token"));

  // The settings know the token is there but locked, and a save with a new
  // token writes no row at all.
  test::TempDir dir;
  store::Database db = store::openAppDatabase(dir.path());
  store::runMigrations(db);
  store::LoadedSettings loaded = store::readSettings(db, store);
  EXPECT_EQ(loaded.lockedSecrets, std::set<std::string>{"github.token"});
  loaded.settings.set("github.username", "octo");
  loaded.settings.set("github.token", "ghp_new");
  EXPECT_EQ(failureOf([&] { store::saveSettings(db, store, loaded.settings); }),
            "Could not store github.token in the desktop's secret store: "
            "the default keyring is locked; unlock it first");
  EXPECT_TRUE(db.select("SELECT key FROM settings").empty());

  // Nobody answers the desktop's prompt here (when it shows at all): the
  // wait for it ends with the patience, and the keyring counts as locked.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(store::unlockWithin(store, {}, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vetrolog::shell
