// The published calendar link and the Microsoft tokens are keys to the
// user's calendar: an error page that repeats them must leave them out of
// the sync state, the run's log and the message a connection test shows.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/teams/microsoft_addresses.h"
#include "collect/teams/teams_graph_auth.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/settings_record.h"
#include "support/failure.h"
#include "support/fake_http.h"
#include "support/hostile_answers.h"
#include "support/secret_scope.h"
#include "support/temp_dir.h"
#include "ui/settings/connection_test.h"

namespace vetrolog::collect {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The parts of an Outlook publishing link: the mailbox, the calendar's key,
// and a key in the query as other publishers write it.
constexpr const char* kMailbox = "3f2a9c0e7b5d4e1fa0b1@contoso.example";
constexpr const char* kKey = "9b8e7d6c5b4a39281706f5e4d3c2b1a0";
constexpr const char* kQueryKey = "Zk9vQmFyQmF6UXV4MTIzNDU2";

class TeamsSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::runMigrations(db);
    core::setTransport(shell::curlTransport());
    core::setSleeper([](std::int64_t, std::stop_token) {});
    ::setenv(std::string(teams::kMicrosoftAuthorityUrlVariable).c_str(), server.url().c_str(), 1);
    ::setenv(std::string(teams::kGraphUrlVariable).c_str(), server.url().c_str(), 1);
    settings.set("timezone", "Europe/Paris");
    settings.set("day_start", "00:00");
  }
  void TearDown() override {
    ::unsetenv(std::string(teams::kMicrosoftAuthorityUrlVariable).c_str());
    ::unsetenv(std::string(teams::kGraphUrlVariable).c_str());
    core::setSleeper({});
    core::setTransport({});
  }

  std::optional<std::string> lastError() {
    const auto rows = db.select("SELECT last_error FROM sync_states WHERE source = 'teams'");
    return rows.empty() ? std::nullopt : rows[0].optionalText("last_error");
  }

  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::Settings settings;
  test::SecretScope scope;
  std::shared_ptr<store::SecretStore> secrets =
      std::make_shared<shell::SecretServiceStore>(scope.store());
  test::FakeHttpServer server;
};

TEST_F(TeamsSecretsTest, AnErrorPageRepeatingThemShowsThemNowhere) {
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::vector<std::string> secrets;
  };
  const std::string link = server.url(fmt::format("/owa/calendar/{}/{}/calendar.ics?sk={}",
                                                  core::percentEncode(kMailbox), kKey, kQueryKey));
  const std::vector<Case> cases = {
      {"calendar link",
       [&] {
         settings.set("teams.ics_url", link);
         // A publishing server's page for a link it no longer serves: the
         // address as sent, the path as it read it, and the key on its own.
         server.fallback([](const httplib::Request& request, httplib::Response& response) {
           response.status = 404;
           response.set_content(fmt::format("<p>The calendar {} of {} is not published.</p>"
                                            "<p>GET {} ({})</p>",
                                            kKey, kMailbox, request.target, request.path),
                                "text/html");
         });
       },
       {link.substr(link.find("/owa")), kMailbox, core::percentEncode(kMailbox), kKey, kQueryKey}},
      {"renewal of the Microsoft sign-in",
       [&] {
         settings.set("teams.client_id", "6731de76-14a6-49ae-97bc-6eba6914391e");
         store::setSetting(db, *secrets, teams::TeamsGraphAuth::kTokenKey,
                           core::Json{{"access_token", "eyJ0eXAiOi.0ld-access"},
                                      {"refresh_token", "0.AX-r3fresh-t0ken"},
                                      {"expires_at", 1}}
                               .dump());
         // A proxy's refusal that repeats the form and the headers it was sent.
         server.fallback(test::echoingHandler(400));
       },
       {"0.AX-r3fresh-t0ken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = store::Settings();
    settings.set("timezone", "Europe/Paris");
    settings.set("day_start", "00:00");
    db.execute("DELETE FROM sync_states");
    c.setUp();

    core::CollectLog log;
    EXPECT_FALSE(runCollection(RunContext{settings, db, {}, buildCollectors, secrets}, {}, log));
    const std::optional<std::string> stored = lastError();
    ASSERT_TRUE(stored);
    EXPECT_THAT(*stored, StartsWith("HTTP 4"));
    EXPECT_THAT(*stored, HasSubstr("…"));
    const std::string shown = test::failureOf([&] {
      ui::settings::testConnection("teams", settings, {db, secrets});
    });
    EXPECT_THAT(shown, HasSubstr("…"));
    for (const std::string& secret : c.secrets) {
      EXPECT_THAT(*stored, Not(HasSubstr(secret))) << *stored;
      EXPECT_THAT(log.text(), Not(HasSubstr(secret))) << log.text();
      EXPECT_THAT(shown, Not(HasSubstr(secret))) << shown;
    }
  }
}

}  // namespace
}  // namespace vetrolog::collect
