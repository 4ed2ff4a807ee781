// The settings page's connection tests against fake GitHub, GitLab and Jira
// services on 127.0.0.1, through the real curl transport: what each answers,
// the refusal without a request, and the page staying live meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collect/service_addresses.h"
#include "core/http_client.h"
#include "shell/curl_transport.h"
#include "store/settings.h"
#include "support/day_fixture.h"
#include "support/failure.h"
#include "support/fake_github.h"
#include "support/fake_gitlab.h"
#include "support/fake_jira.h"
#include "support/memory_secret_store.h"
#include "support/shown_page.h"
#include "ui/settings/connection_test.h"
#include "ui/settings/settings_page.h"

namespace vetrolog::ui::settings {
namespace {

using namespace std::chrono_literals;
using test::failureOf;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(std::string(collect::kGitHubApiUrlVariable).c_str(), github.url().c_str(), 1);
    core::setTransport(shell::curlTransport());
  }
  void TearDown() override {
    core::setTransport({});
    unsetenv(std::string(collect::kGitHubApiUrlVariable).c_str());
  }

  std::string test(std::string_view source, const store::Settings& values) {
    return testConnection(source, values, {app.db, secrets});
  }

  test::FakeGitHub github{"octo"};
  test::DayContext app;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
};

store::Settings with(std::initializer_list<std::pair<const char*, std::string>> values) {
  store::Settings settings;
  for (const auto& [key, value] : values) settings.set(key, value);
  return settings;
}

TEST_F(ConnectionTest, GitHubNamesTheTokensUserAndWarnsWhenTheUsernameIsSomeoneElse) {
  github.requireToken("ghp_octo");
  struct Case {
    std::string username, expected;
  };
  const std::vector<Case> cases{
      {"octo", "Connected as octo."},
      {" Octo ", "Connected as octo."},
      {"mona", "Connected as octo \u2014 but the username above is \"mona\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username);
    EXPECT_EQ(
        test("github", with({{"github.username", c.username}, {"github.token", " ghp_octo "}})),
        c.expected);
  }
  EXPECT_EQ(failureOf([&] {
              test("github", with({{"github.username", "octo"}, {"github.token", "wrong"}}));
            }).substr(0, 8),
            "HTTP 401");
}

TEST_F(ConnectionTest, GitLabAndJiraNameTheSignedInAccount) {
  test::FakeGitLab gitlab;
  gitlab.requireToken("glpat-1");
  test::FakeJira jira;
  jira.requireCredentials("mona@example.com", "jira-token");

  gitlab.setUser({{"username", "mona"}, {"name", "Mona Lisa"}});
  EXPECT_EQ(test("gitlab", with({{"gitlab.url", gitlab.url()}, {"gitlab.token", "glpat-1"}})),
            "Connected as mona (Mona Lisa).");
  gitlab.setUser({{"username", "mona"}});
  EXPECT_EQ(test("gitlab", with({{"gitlab.url", gitlab.url()}, {"gitlab.token", "glpat-1"}})),
            "Connected as mona.");
  EXPECT_EQ(test("jira", with({{"jira.url", jira.url() + "/"},
                               {"jira.email", "mona@example.com"},
                               {"jira.token", "jira-token"}})),
            "Connected as Mona Lisa.");

  // A failing Jira test is tried once, even for an answer worth a retry.
  jira.enqueue(test::FakeJira::kMyself, test::FakeAnswer(503, "{}"));
  const std::string failed = failureOf([&] {
    test("jira", with({{"jira.url", jira.url()},
                       {"jira.email", "mona@example.com"},
                       {"jira.token", "jira-token"}}));
  });
  EXPECT_EQ(failed.substr(0, 8), "HTTP 503");
  EXPECT_EQ(jira.requestCount(test::FakeJira::kMyself), 2);
  EXPECT_EQ(failureOf([&] {
              test("jira", with({{"jira.url", jira.url()},
                                 {"jira.email", "mona@example.com"},
                                 {"jira.token", "stale"}}));
            }).substr(0, 8),
            "HTTP 401");
}

TEST_F(ConnectionTest, AnAnswerThatNamesNoAccountIsNoConnection) {
  test::FakeGitLab gitlab;
  gitlab.requireToken("glpat-1");
  test::FakeJira jira;
  jira.requireCredentials("mona@example.com", "jira-token");
  const store::Settings githubValues = with({{"github.username", "octo"}, {"github.token", "t"}});
  const store::Settings gitlabValues =
      with({{"gitlab.url", gitlab.url()}, {"gitlab.token", "glpat-1"}});
  const store::Settings jiraValues = with(
      {{"jira.url", jira.url()}, {"jira.email", "mona@example.com"}, {"jira.token", "jira-token"}});
  // A sign-in page where the service should be, and an answer without the account.
  const test::FakeAnswer page(200, "<html><body>Sign in</body></html>", "text/html");
  const test::FakeAnswer nobody(200, R"({"login": "", "username": null})");
  struct Case {
    std::string source;
    std::function<void(const test::FakeAnswer&)> answer;
    const store::Settings& values;
    std::string service;
  };
  const std::vector<Case> cases{
      {"github",
       [&](const test::FakeAnswer& a) { github.enqueue(test::FakeGitHub::Endpoint::user, a); },
       githubValues, "GitHub"},
      {"gitlab", [&](const test::FakeAnswer& a) { gitlab.enqueue(test::FakeGitLab::kUser, a); },
       gitlabValues, "GitLab"},
      {"jira", [&](const test::FakeAnswer& a) { jira.enqueue(test::FakeJira::kMyself, a); },
       jiraValues, "Jira"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    c.answer(page);
    EXPECT_EQ(failureOf([&] { test(c.source, c.values); }),
              c.service + " sent an answer that is not valid JSON");
    c.answer(nobody);
    EXPECT_EQ(failureOf([&] { test(c.source, c.values); }),
              c.service + " answered without naming an account: check the address and the token.");
  }
}

TEST_F(ConnectionTest, ASourceWithoutItsFieldsIsRefusedWithoutAnyRequest) {
  const std::vector<std::pair<std::string, store::Settings>> cases{
      {"github", with({{"github.username", "octo"}, {"github.token", "  "}})},
      {"gitlab", with({{"gitlab.url", github.url()}})},
      {"jira", with({{"jira.url", github.url()}, {"jira.email", "a@b.c"}})},
      {"teams", with({{"teams.tenant", "common"}})},
  };
  for (const auto& [source, values] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(failureOf([&, &values = values, &source = source] { test(source, values); }),
              "Fill in the fields of this source first.");
  }
  EXPECT_TRUE(github.requests().empty());
}

// Through the page: the test runs on its own thread, the result comes back
// marked, and a stalled service leaves the page free to render another route.
TEST_F(ConnectionTest, ATokenBehindALockedKeyringIsUnlockedForTheTestOrSaidToBeLocked) {
  auto store = std::make_shared<test::MemorySecretStore>();
  store->write("github.token", "ghp_behind_the_lock");
  store->setLocked(true);
  github.requireToken("ghp_behind_the_lock");
  app.context.secrets = store;
  app.context.settings.set("github.username", "octo");
  app.context.lockedSecrets = {"github.token"};
  SettingsPage page(app.context);
  test::ShownPage shown(app.view);
  page.load("github", [&](PageLoad loaded) { loaded.render(app.view, "app"); });
  const auto testNow = [&] {
    page.handle(ActionEvent{.action = "test-connection", .data = {{"source", "github"}}});
    EXPECT_EQ(shown.text("test-result-github"), "Waiting for the keyring\u2026");
    EXPECT_TRUE(app.loop.runUntil(
        [&] { return !shown.attribute("test-github", "disabled").has_value(); }, 10s));
    return shown.text("test-result-github").value_or("");
  };

  // The prompt turned down: no request, and the line says why.
  store->answerUnlock(false);
  EXPECT_EQ(testNow(),
            "The desktop's keyring is locked, so the stored token cannot be read: unlock it, then "
            "test again.");
  EXPECT_TRUE(github.requests().empty());
  EXPECT_EQ(app.context.lockedSecrets, std::set<std::string>{"github.token"});

  store->answerUnlock(true);
  EXPECT_EQ(testNow(), "Connected as octo.");
  EXPECT_EQ(store->unlockCalls(), 2);
  EXPECT_TRUE(app.context.lockedSecrets.empty());
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_behind_the_lock");
}

TEST_F(ConnectionTest, ThePageTestsOnItsOwnThreadAndStaysLiveWhileTheServiceStalls) {
  auto store = std::make_shared<test::MemorySecretStore>();
  app.context.secrets = store;
  app.context.settings.set("github.username", "octo");
  app.context.settings.set("github.token", "ghp_octo");
  SettingsPage page(app.context);
  test::ShownPage shown(app.view);
  const auto render = [&](const std::string& id) {
    page.load(id, [&](PageLoad loaded) { loaded.render(app.view, "app"); });
  };

  render("github");
  // The typed text is what is tested, not the saved one.
  page.handle(InputEvent{.name = "github.username", .value = "Mona", .form = "settings-form"});
  page.handle(ActionEvent{.action = "test-connection", .data = {{"source", "github"}}});
  EXPECT_EQ(shown.text("test-result-github"), "Testing\u2026");
  EXPECT_EQ(shown.attribute("test-github", "disabled"), "");
  ASSERT_TRUE(
      app.loop.runUntil([&] { return shown.text("test-result-github") != "Testing\u2026"; }, 10s));
  EXPECT_EQ(shown.text("test-result-github"),
            "Connected as octo \u2014 but the username above is \"Mona\".");
  EXPECT_TRUE(shown.hasClass("test-result-github", "ok"));
  EXPECT_EQ(shown.attribute("test-github", "disabled"), std::nullopt);

  github.stallNext(test::FakeGitHub::Endpoint::user);
  page.handle(ActionEvent{.action = "test-connection", .data = {{"source", "github"}}});
  ASSERT_TRUE(github.waitForRequests(2));
  const auto before = std::chrono::steady_clock::now();
  render("jira");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_EQ(shown.attribute("settings-panel", "data-page"), "jira");
  github.releaseStalls();
  app.loop.runUntil([] { return false; }, 300ms);
  // The late answer has nowhere to go.
  EXPECT_EQ(shown.text("test-result-github"), std::nullopt);
}

}  // namespace
}  // namespace vetrolog::ui::settings
