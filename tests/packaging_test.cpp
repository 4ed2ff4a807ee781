// The files the Debian package installs for the desktop: the entry and the
// AppStream metainfo pass the validators desktops and software centres use.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/signing_key.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPackaging = fs::path(VETROLOG_SOURCE_DIR) / "packaging";

TEST(PackagingFiles, TheDesktopEntryAndTheMetainfoValidate) {
  const fs::path entry = kPackaging / "com.vetrolog.desktop.desktop";
  const fs::path metainfo = kPackaging / "com.vetrolog.desktop.metainfo.xml";
  const ChildResult desktop = runChild({"desktop-file-validate", entry.string()}, {});
  EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
  EXPECT_EQ(desktop.output, "") << "hints count too";  // it prints hints and warnings
  const ChildResult appstream =
      runChild({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()}, {});
  EXPECT_EQ(appstream.exitCode, 0) << appstream.output;
  EXPECT_NE(appstream.output.find("Validation was successful."), std::string::npos)
      << appstream.output;

  // They name each other, the program and the icon the package installs.
  const std::string text = readFile(metainfo);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">com.vetrolog.desktop.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(text.find("<binary>vetrolog</binary>"), std::string::npos);
  EXPECT_NE(text.find("<release version=\"2.4.0\""), std::string::npos);
  const std::string desktopText = readFile(entry);
  EXPECT_NE(desktopText.find("\nExec=vetrolog\n"), std::string::npos);
  EXPECT_NE(desktopText.find("\nIcon=com.vetrolog.desktop\n"), std::string::npos);
  for (const char* icon : {"vetrolog-48.png", "vetrolog-64.png", "vetrolog-128.png",
                           "vetrolog-256.png", "vetrolog.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(kPackaging / "icons" / icon)) << icon;
  }
}

}  // namespace
}  // namespace vetrolog::test
