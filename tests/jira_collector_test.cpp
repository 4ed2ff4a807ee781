#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "collect/jira/jira_client.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "shell/curl_transport.h"
#include "support/failure.h"
#include "support/fake_jira.h"

namespace vetrolog::collect {
namespace {

using core::Json;
using test::failureOf;
using test::FakeAnswer;
using test::FakeJira;

TEST(JiraBaseUrl, TrimsTheSiteAndDropsTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://acme.atlassian.net", "https://acme.atlassian.net"},
      {"  https://acme.atlassian.net/// \n", "https://acme.atlassian.net"},
      {"https://acme.example/jira/", "https://acme.example/jira"},
      {"", ""},
  };
  for (const auto& [typed, base] : cases) EXPECT_EQ(jiraBaseUrl(typed), base) << typed;
}

// Real HTTP to the fake Jira through the curl transport; retry pauses are
// recorded instead of slept.
class JiraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::setTransport(shell::curlTransport());
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
    });
    jira.requireCredentials("mona@example.com", "jira-token");
  }
  void TearDown() override {
    core::setSleeper({});
    core::setTransport({});
  }

  JiraConfig config() const { return {jira.url() + "/", " mona@example.com ", "jira-token\n"}; }
  std::vector<std::int64_t> sleeps() const {
    std::scoped_lock lock(mutex_);
    return sleeps_;
  }

  FakeJira jira;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

TEST_F(JiraTest, ClientSignsInWithTheTrimmedAddressAndToken) {
  const core::HttpResponse me = jiraClient(config()).get("/rest/api/3/myself");
  EXPECT_EQ(me.json().value_or(Json())["accountId"], "acc-me");
  const auto requests = jira.requests(FakeJira::kMyself);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Authorization"),
            core::basicAuthorization("mona@example.com", "jira-token"));
  EXPECT_EQ(requests[0].header("X-Atlassian-Token"), "no-check");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");

  JiraConfig wrong = config();
  wrong.token = "old-token";
  EXPECT_EQ(
      failureOf([&] { jiraClient(wrong).get("/rest/api/3/myself"); }),
      "HTTP 401 from " + jira.host() + ": Client must be authenticated to access this resource.");
}

TEST_F(JiraTest, ClientOptionsOfEachCaller) {
  struct Case {
    const char* caller;
    JiraClientOptions options;
    int requests;     // for two 503s in a row, then success
    int finalStatus;  // 0: HttpError thrown
  };
  JiraClientOptions summaries;
  summaries.throwOnError = false;
  summaries.retryWhen = [](const core::HttpFailure& failure) { return failure.isError(); };
  JiraClientOptions connectionTest;
  connectionTest.tries = 1;
  JiraClientOptions threeTries;
  threeTries.tries = 3;
  const std::vector<Case> cases = {
      {"collector and open work", {}, 2, 0},
      {"ticket summaries", summaries, 1, 503},
      {"connection test", connectionTest, 1, 0},
      {"three tries", threeTries, 3, 200},
  };
  for (const Case& c : cases) {
    FakeJira site;
    site.enqueue(FakeJira::kMyself, FakeAnswer(503, R"({"errorMessages":["busy"]})"), 2);
    JiraConfig at = config();
    at.url = site.url();
    const core::HttpClient client = jiraClient(at, c.options);
    int status = 0;
    try {
      status = client.get("/rest/api/3/myself").status;
    } catch (const core::HttpError& error) {
      EXPECT_EQ(error.response().status, 503) << c.caller;
    }
    EXPECT_EQ(status, c.finalStatus) << c.caller;
    EXPECT_EQ(site.requestCount(FakeJira::kMyself), c.requests) << c.caller;
  }
}

}  // namespace
}  // namespace vetrolog::collect
