#include "shell/install_kind.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/signing_key.h"
#include "support/temp_dir.h"

namespace vetrolog::shell {
namespace {

namespace fs = std::filesystem;

TEST(InstallKind, TheDebianPackageOwningTheProgramMakesItADebianInstallation) {
  unsetenv("APPIMAGE");
  test::TempDir dir;
  const fs::path program = dir.path() / "usr" / "bin" / "vetrolog";
  test::writeFile(program, "binary");
  const fs::path info = dir.path() / "info";
  struct Case {
    const char* what;
    std::string list;  // the file name, then its lines
    std::string lines;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"listed", "vetrolog.list", "/.\n/usr\n" + program.string() + "\n", "deb"},
      {"listed under its architecture", "vetrolog:amd64.list", program.string() + "\n", "deb"},
      {"listed through a linked folder", "vetrolog.list",
       (dir.path() / "bin-link" / "vetrolog").string() + "\n", "deb"},
      {"another package's file", "vetrolog.list", "/usr/bin/other\n", ""},
      {"another package", "vetrolog-tools.list", program.string() + "\n", ""},
      {"no package database", "", "", ""},
  };
  fs::create_directory_symlink(dir.path() / "usr" / "bin", dir.path() / "bin-link");
  for (const Case& c : cases) {
    fs::remove_all(info);
    fs::create_directories(info);
    if (!c.list.empty()) test::writeFile(info / c.list, c.lines);
    EXPECT_EQ(installKindOf(program, info), c.kind) << c.what;
  }
  // An AppImage says so in its environment, whatever dpkg knows.
  setenv("APPIMAGE", "/home/u/Vetrolog.AppImage", 1);
  EXPECT_EQ(installKindOf(program, info), "appimage");
  unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace vetrolog::shell
