#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure.h"
#include "update/feed.h"
#include "update/version.h"

namespace vetrolog::update {
namespace {

using test::failureOf;

TEST(Version, OrdersBySemanticVersionPrecedence) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending = {
      "1.9.9",      "2.4.0-alpha",  "2.4.0-alpha.1", "2.4.0-alpha.beta",
      "2.4.0-beta", "2.4.0-beta.2", "2.4.0-beta.11", "2.4.0-rc.1",
      "2.4.0",      "2.4.1",        "2.10.0",        "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parseVersion(ascending[i]);
    const auto higher = parseVersion(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
  }
  // Leading "v"s and build metadata do not count.
  EXPECT_EQ(*parseVersion("vv2.5.0"), *parseVersion("2.5.0"));
  EXPECT_EQ(*parseVersion("2.5.0+build.7"), *parseVersion("2.5.0"));
  EXPECT_EQ(parseVersion("v2.5.0-rc.1+x")->text(), "2.5.0-rc.1+x");
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"", "2.5", "2.5.0.1", "02.5.0", "2.5.0-", "2.5.0-01", "2.5.x",
                           "2.5.0-a..b", "2.5.0+", " 2.5.0", "V2.5.0", "2.5.0-ä"}) {
    EXPECT_FALSE(parseVersion(text).has_value()) << text;
  }
}

TEST(Feed, TellsRfc3339DateTimes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2026-12-01T10:00:00Z", true},
      {"2026-12-01t10:00:00z", true},
      {"2026-12-01T10:00:00.123456+01:00", true},
      {"2024-02-29T23:59:60-23:59", true},
      {"2026-02-29T10:00:00Z", false},  // not a leap year
      {"2026-13-01T10:00:00Z", false},
      {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T10:00:00", false},  // no offset
      {"2026-12-01 10:00:00Z", false},
      {"2026-12-01", false},
      {"2026-12-01T10:00:00+0100", false},
      {"2026-12-01T10:00:00+24:00", false},
      {"yesterday", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isRfc3339DateTime(text), valid) << text;
}

TEST(Feed, LooksForThePackageKindFirstThenThePlainTarget) {
  EXPECT_EQ(targetNames("linux", "x86_64", "deb"),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(targetNames("linux", "x86_64", ""), (std::vector<std::string>{"linux-x86_64"}));

  const std::vector<std::string> deb = targetNames("linux", "x86_64", "deb");
  const std::string both = R"({"version": "2.5.0", "platforms": {
      "linux-x86_64": {"url": "https://x/plain", "signature": "c2ln"},
      "linux-x86_64-deb": {"url": "https://x/deb", "signature": "c2ln"}}})";
  EXPECT_EQ(readFeed(both, deb).url, "https://x/deb");
  EXPECT_EQ(readFeed(both, targetNames("linux", "x86_64", "appimage")).url, "https://x/plain");

  // Without platforms, the top-level package serves every target.
  const FeedRelease top =
      readFeed(R"({"name": "v3.0.0", "url": "https://x/all", "signature": "c2ln"})", deb);
  EXPECT_EQ(top.versionText, "3.0.0");
  EXPECT_EQ(top.url, "https://x/all");
  EXPECT_EQ(top.signature, "c2ln");
  EXPECT_FALSE(top.notes.has_value());
  EXPECT_FALSE(top.pubDate.has_value());
}

TEST(Feed, MalformedDocumentsSayWhatIsWrong) {
  const std::vector<std::string> deb = targetNames("linux", "x86_64", "deb");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "The update feed is not a JSON object."},
      {"[1]", "The update feed is not a JSON object."},
      {R"({"url": "u", "signature": "s"})", "The update feed gives no version."},
      {R"({"version": 2, "url": "u", "signature": "s"})", "The update feed gives no version."},
      {R"({"version": "2.5", "url": "u", "signature": "s"})",
       "The update feed's version \"2.5\" is not a semantic version."},
      {R"({"version": "2.5.0", "pub_date": "soon", "url": "u", "signature": "s"})",
       "The update feed's pub_date \"soon\" is not an RFC 3339 date-time."},
      {R"({"version": "2.5.0", "pub_date": 20261201, "url": "u", "signature": "s"})",
       "The update feed's pub_date 20261201 is not an RFC 3339 date-time."},
      {R"({"version": "2.5.0", "url": "u"})",
       "The update feed names no platforms, and no url and signature for all of them."},
      {R"({"version": "2.5.0", "platforms": []})",
       "The update feed has a platforms entry that is not an object."},
      {R"({"version": "2.5.0", "platforms": {"linux-x86_64-deb": {"url": "u"}}})",
       "The update feed gives no url or no signature for linux-x86_64-deb."},
      {R"({"version": "2.5.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
       "The update feed has no package for linux-x86_64-deb."},
  };
  for (const auto& [document, message] : cases) {
    EXPECT_EQ(failureOf([&] { readFeed(document, deb); }), message) << document;
  }
}

}  // namespace
}  // namespace vetrolog::update
