// The release script makes the key pair and the signed feed that the
// program's updater accepts.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "shell/curl_transport.h"
#include "support/child_process.h"
#include "support/fake_update_server.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "update/feed_updater.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(VETROLOG_SOURCE_DIR) + "/scripts/release-update";

TEST(ReleaseScript, MakesAKeyAndAFeedTheUpdaterInstallsFrom) {
  TempDir dir;
  const fs::path secret = dir.path() / "release.key";
  const fs::path publicText = dir.path() / "update-public-key.txt";
  const ChildResult made =
      runChild({kScript, "new-key", "--no-password", secret.string(), publicText.string()}, {});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string publicKey = readFile(publicText);
  // One line of Base64 and a line break. Its length varies by a few
  // characters: the key id in the file's comment is written without leading
  // zeros (about one key in sixteen has one).
  EXPECT_TRUE(std::regex_match(publicKey, std::regex("[A-Za-z0-9+/]{140,160}={0,2}\n")))
      << publicKey;
  // A second key over the first is refused, and so is a secret key in the repository.
  EXPECT_NE(
      runChild({kScript, "new-key", "--no-password", secret.string(), publicText.string()}, {})
          .exitCode,
      0);
  const ChildResult inside =
      runChild({kScript, "new-key", "--no-password", std::string(VETROLOG_SOURCE_DIR) + "/k.key",
                publicText.string()},
               {});
  EXPECT_NE(inside.exitCode, 0);
  EXPECT_NE(inside.output.find("must not be kept in the repository"), std::string::npos)
      << inside.output;
  EXPECT_FALSE(fs::exists(fs::path(VETROLOG_SOURCE_DIR) / "k.key"));

  FakeUpdateServer server;
  const std::string package = "package bytes " + std::string(30'000, 'd');
  const fs::path packageFile = dir.path() / "vetrolog_2.5.0_amd64.deb";
  writeFile(packageFile, package);
  const fs::path notes = dir.path() / "notes.txt";
  writeFile(notes, "Faster start.\n\"Quoted\" & <b>bold</b>\n");
  const std::string url = server.servePackage("vetrolog_2.5.0_amd64.deb", package);
  const fs::path feedFile = dir.path() / "latest.json";
  const ChildResult signedFeed =
      runChild({"sh", "-c", "\"$0\" sign \"$1\" \"$2\" \"$3\" \"$4\" > \"$5\"", kScript,
                secret.string(), packageFile.string(), url, notes.string(), feedFile.string()},
               {{"VERSION", "2.5.0"}});
  ASSERT_EQ(signedFeed.exitCode, 0) << signedFeed.output;
  const core::Json feed = core::Json::parse(readFile(feedFile));
  EXPECT_EQ(feed["version"], "2.5.0");
  EXPECT_EQ(feed["notes"], "Faster start.\n\"Quoted\" & <b>bold</b>");
  server.publish(feed);

  TempDir downloads;
  std::string installed;
  update::FeedUpdater updater(update::FeedUpdaterConfig{.endpoint = server.feedUrl(),
                                                        .publicKey = publicKey,
                                                        .currentVersion = "2.4.0",
                                                        .packageKind = "deb",
                                                        .downloadDir = downloads.path()},
                              shell::curlTransport(),
                              [&](const fs::path& file) { installed = readFile(file); });
  const std::optional<update::Update> update = updater.checkForUpdate({});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "2.5.0");
  updater.downloadAndInstallUpdate(*update, [](const update::DownloadEvent&) {}, {});
  EXPECT_EQ(installed, package);
}

}  // namespace
}  // namespace vetrolog::test
