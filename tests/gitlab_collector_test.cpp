#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "collect/gitlab/gitlab_client.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "shell/curl_transport.h"
#include "support/failure.h"
#include "support/fake_gitlab.h"

namespace vetrolog::collect {
namespace {

using core::Json;
using test::failureOf;
using test::FakeAnswer;
using test::FakeGitLab;

// Real HTTP to the fake GitLab through the curl transport; retry pauses are
// recorded instead of slept.
class GitLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::setTransport(shell::curlTransport());
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
    });
    gitlab.requireToken("glpat-1");
  }
  void TearDown() override {
    core::setSleeper({});
    core::setTransport({});
  }

  std::vector<std::int64_t> sleeps() const {
    std::scoped_lock lock(mutex_);
    return sleeps_;
  }

  FakeGitLab gitlab;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

TEST_F(GitLabTest, ClientAddressesTheApiOfTheInstanceAsTyped) {
  for (const std::string& typed :
       {gitlab.url(), "  " + gitlab.url() + "//  ", gitlab.url() + "/"}) {
    const core::HttpClient client = gitlabClient({typed, "glpat-1"});
    EXPECT_EQ(client.url("/user"), gitlab.url() + "/api/v4/user") << typed;
    EXPECT_EQ(client.get("/user").json().value_or(Json())["username"], "mona") << typed;
  }
  const auto requests = gitlab.requests(FakeGitLab::kUser);
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].header("PRIVATE-TOKEN"), "glpat-1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(GitLabTest, ClientTriesTwiceOnServerErrorsAndNeverWaitsOnRateLimits) {
  gitlab.enqueue(FakeGitLab::kUser, FakeAnswer(502, "<html>Bad gateway</html>", "text/html"));
  EXPECT_EQ(gitlabClient({gitlab.url(), "glpat-1"}).get("/user").status, 200);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 2);
  EXPECT_EQ(sleeps(), std::vector<std::int64_t>{500});

  gitlab.enqueue(FakeGitLab::kUser, FakeGitLab::rateLimited(30));
  EXPECT_EQ(failureOf([&] {
              gitlabClient({gitlab.url(), "glpat-1"}).get("/user");
            }),
            "HTTP 429 from " + gitlab.host() + ": Retry later");
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 3);

  EXPECT_EQ(failureOf([&] {
              gitlabClient({gitlab.url(), "wrong"}).get("/user");
            }),
            "HTTP 401 from " + gitlab.host() + ": {\"message\":\"401 Unauthorized\"}");
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 4);
}

}  // namespace
}  // namespace vetrolog::collect
