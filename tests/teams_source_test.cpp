#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/teams/teams_graph_collector.h"
#include "collect/teams/teams_ics_collector.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

TEST(TeamsSource, GraphWhenAClientIdIsGivenOrNeitherSettingIsTheCalendarLinkOtherwise) {
  struct Case {
    const char* clientId;
    const char* icsUrl;
    bool graph;
    bool configured;
  };
  const std::vector<Case> cases = {
      {"", "", true, false},
      {"  ", " \t", true, false},
      {"", "webcal://outlook.example.com/calendar.ics", false, true},
      {" ", "https://outlook.example.com/calendar.ics", false, true},
      {"6731de76-14a6-49ae-97bc-6eba6914391e", "", true, true},
      {"6731de76-14a6-49ae-97bc-6eba6914391e", "https://outlook.example.com/calendar.ics", true,
       true},
  };
  const test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  for (const Case& c : cases) {
    store::Settings settings = store::defaultSettings();
    settings.set("teams.client_id", c.clientId);
    settings.set("teams.ics_url", c.icsUrl);
    const CollectorSet set =
        buildCollectors(settings, db, std::make_shared<test::MemorySecretStore>(), {});
    ASSERT_FALSE(set.empty());
    const Collector& teams = *set.back();
    EXPECT_EQ(teams.source(), "teams");
    EXPECT_EQ(dynamic_cast<const teams::TeamsGraphCollector*>(&teams) != nullptr, c.graph)
        << c.clientId << " | " << c.icsUrl;
    EXPECT_EQ(dynamic_cast<const teams::TeamsIcsCollector*>(&teams) != nullptr, !c.graph)
        << c.clientId << " | " << c.icsUrl;
    EXPECT_EQ(teams.isConfigured(), c.configured) << c.clientId << " | " << c.icsUrl;
  }
}

}  // namespace
}  // namespace vetrolog::collect
