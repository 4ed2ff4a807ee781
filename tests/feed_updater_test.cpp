#include "update/feed_updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/curl_transport.h"
#include "support/failure.h"
#include "support/fake_update_server.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

namespace vetrolog::update {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::FakeAnswer;
using test::feedDocument;
using test::FeedPackage;

// The updater of an installation of version 2.4.0 against the fake server,
// over the program's own transport. The installer records what it is given.
struct Installation {
  test::FakeUpdateServer server;
  test::SigningKey key;
  test::TempDir downloads;
  std::vector<fs::path> installed;
  std::vector<std::string> installedBytes;

  FeedUpdater updater(const std::string& kind = "deb", std::string endpoint = {}) {
    FeedUpdaterConfig config{
        .endpoint = endpoint.empty() ? server.feedUrl() : endpoint,
        .publicKey = key.publicKeyBase64(),
        .currentVersion = "2.4.0",
        .packageKind = kind,
        .userAgent = "Vetrolog-Updater/2.4.0",
        .downloadDir = downloads.path(),
    };
    return FeedUpdater(std::move(config), shell::curlTransport(), [this](const fs::path& file) {
      installed.push_back(file);
      installedBytes.push_back(test::readFile(file));
    });
  }
};

struct CheckCase {
  const char* what;
  FakeAnswer answer;
  std::string kind;
  // The version found, "none" for no update, or the failure.
  std::string expected;
};

TEST(FeedUpdater, ChecksTheFeedWithOneRequest) {
  const auto feed = [](const std::string& version, std::vector<std::string> targets,
                       std::optional<std::string> date = "2026-12-01T10:00:00Z") {
    std::vector<FeedPackage> packages;
    for (const std::string& target : targets) {
      packages.push_back({target, "http://127.0.0.1:1/p", "c2ln"});
    }
    return feedDocument(version, packages, "Notes", date).dump();
  };
  const std::vector<CheckCase> cases = {
      {"newer, with a v", FakeAnswer(200, feed("v2.5.0", {"linux-x86_64"})), "deb", "2.5.0"},
      {"the same", FakeAnswer(200, feed("2.4.0", {"linux-x86_64"})), "deb", "none"},
      {"older", FakeAnswer(200, feed("2.3.9", {"linux-x86_64"})), "deb", "none"},
      {"pre-release of this one", FakeAnswer(200, feed("2.4.0-rc.1", {"linux-x86_64"})), "deb",
       "none"},
      {"no content", FakeAnswer(204), "deb", "none"},
      {"bad pub_date", FakeAnswer(200, feed("2.5.0", {"linux-x86_64"}, "2026-12-01")), "deb",
       "The update feed's pub_date \"2026-12-01\" is not an RFC 3339 date-time."},
      {"only deb, installed from deb", FakeAnswer(200, feed("2.5.0", {"linux-x86_64-deb"})), "deb",
       "2.5.0"},
      {"only deb, installed as AppImage", FakeAnswer(200, feed("2.5.0", {"linux-x86_64-deb"})),
       "appimage", "The update feed has no package for linux-x86_64-appimage."},
      {"only deb, built from source", FakeAnswer(200, feed("2.5.0", {"linux-x86_64-deb"})), "",
       "The update feed has no package for linux-x86_64."},
      {"server error", FakeAnswer(503, "maintenance", "text/plain"), "deb", "HTTP 503 from "},
      {"not found", FakeAnswer(404, "<h1>Not Found</h1>", "text/html"), "deb", "HTTP 404 from "},
      {"not JSON", FakeAnswer(200, "<html>", "text/html"), "deb",
       "The update feed is not a JSON object."},
  };
  for (const CheckCase& c : cases) {
    Installation here;
    here.server.answerFeed(c.answer);
    FeedUpdater updater = here.updater(c.kind);
    std::string outcome;
    try {
      const std::optional<Update> update = updater.checkForUpdate({});
      outcome = update ? update->version : "none";
      if (update) {
        EXPECT_EQ(update->currentVersion, "2.4.0") << c.what;
        EXPECT_EQ(update->body, "Notes") << c.what;
        EXPECT_EQ(update->date, "2026-12-01T10:00:00Z") << c.what;
        EXPECT_EQ(update->rawJson, c.answer.body) << c.what;
      }
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << c.what << ": " << outcome;
    ASSERT_EQ(here.server.feedRequests(), 1U) << c.what;
    const test::RecordedRequest request = here.server.http().lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("User-Agent"), "Vetrolog-Updater/2.4.0");
  }
}

TEST(FeedUpdater, FillsThePlaceholdersOfTheEndpoint) {
  Installation here;
  here.server.http().answer("GET", "/feed/linux-x86_64-deb/x86_64/deb/2.4.0", FakeAnswer(204));
  FeedUpdater updater = here.updater(
      "deb",
      here.server.http().url("/feed/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}"));
  EXPECT_EQ(updater.checkForUpdate({}), std::nullopt);
  EXPECT_EQ(here.server.http().requestCount("/feed/linux-x86_64-deb/x86_64/deb/2.4.0"), 1U);
}

TEST(FeedUpdater, InstallsAVerifiedPackageAndReportsTheDownload) {
  for (const bool legacy : {false, true}) {
    Installation here;
    const std::string package(100'000, 'p');
    Update update{.version = "2.5.0",
                  .currentVersion = "2.4.0",
                  .packageUrl = here.server.servePackage("vetrolog_2.5.0.deb", package),
                  .signature = here.key.sign(package, legacy)};
    std::vector<DownloadEvent> events;
    here.updater().downloadAndInstallUpdate(
        update, [&](const DownloadEvent& event) { events.push_back(event); }, {});

    ASSERT_EQ(here.installed.size(), 1U);
    EXPECT_EQ(here.installedBytes[0], package);
    EXPECT_EQ(here.installed[0].filename(), "vetrolog_2.5.0.deb");
    // The private folder goes with the installation.
    EXPECT_FALSE(fs::exists(here.installed[0].parent_path()));
    EXPECT_TRUE(fs::is_empty(here.downloads.path()));

    ASSERT_GE(events.size(), 3U);
    ASSERT_TRUE(std::holds_alternative<DownloadStarted>(events.front()));
    EXPECT_EQ(std::get<DownloadStarted>(events.front()).contentLength, package.size());
    EXPECT_TRUE(std::holds_alternative<DownloadFinished>(events.back()));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_TRUE(std::holds_alternative<DownloadProgress>(events[i])) << i;
      received += std::get<DownloadProgress>(events[i]).chunkLength;
    }
    EXPECT_EQ(received, package.size());
  }
}

TEST(FeedUpdater, NothingIsInstalledUnlessTheSignatureHolds) {
  const std::string package(50'000, 'p');
  struct Case {
    const char* what;
    // Serves a package on the server and gives the update that names it.
    std::function<Update(Installation&)> publish;
    std::string message;
  };
  const auto updateFor = [](std::string url, std::string signature) {
    return Update{.version = "2.5.0",
                  .currentVersion = "2.4.0",
                  .packageUrl = std::move(url),
                  .signature = std::move(signature)};
  };
  const std::vector<Case> cases = {
      {"signed by another key",
       [&](Installation& here) {
         const test::SigningKey other;
         return updateFor(here.server.servePackage("p.deb", package), other.sign(package));
       },
       "The package was signed with another key"},
      {"tampered package",
       [&](Installation& here) {
         std::string tampered = package;
         tampered[25'000] = 'q';
         return updateFor(here.server.servePackage("p.deb", tampered), here.key.sign(package));
       },
       "The package does not match its signature."},
      {"tampered trusted comment",
       [&](Installation& here) {
         std::string file = test::fromBase64(here.key.sign(package));
         const std::size_t at = file.find("vetrolog test package");
         file.replace(at, 8, "VETROLOG");
         return updateFor(here.server.servePackage("p.deb", package), test::toBase64(file));
       },
       "The signature's trusted comment does not match its signature."},
      {"truncated download",
       [&](Installation& here) {
         return updateFor(here.server.serveCutPackage("p.deb", package), here.key.sign(package));
       },
       "The answer from 127.0.0.1:"},
      {"missing package",
       [&](Installation& here) {
         return updateFor(here.server.http().url("/packages/gone.deb"), here.key.sign(package));
       },
       "HTTP 404 from "},
      {"unreadable signature",
       [&](Installation& here) {
         return updateFor(here.server.servePackage("p.deb", package), "bm90IGEgc2lnbmF0dXJl");
       },
       "The package's signature is not a minisign signature."},
  };
  for (const Case& c : cases) {
    Installation here;
    const Update update = c.publish(here);
    const std::string failure =
        failureOf([&] { here.updater().downloadAndInstallUpdate(update, [](auto&) {}, {}); });
    EXPECT_NE(failure, "no failure") << c.what;
    EXPECT_EQ(failure.substr(0, c.message.size()), c.message) << c.what << ": " << failure;
    EXPECT_TRUE(here.installed.empty()) << c.what;
    EXPECT_TRUE(fs::is_empty(here.downloads.path())) << c.what;
  }
}

}  // namespace
}  // namespace vetrolog::update
