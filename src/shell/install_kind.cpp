#include "shell/install_kind.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vetrolog::shell {
namespace {

namespace fs = std::filesystem;

bool listsFile(const fs::path& list, const fs::path& program) {
  std::ifstream in(list);
  std::string line;
  std::error_code error;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (fs::path(line) == program) return true;
    // The package may list it through a folder that is a link (/bin, /usr/bin).
    const fs::path resolved = fs::weakly_canonical(line, error);
    if (!error && resolved == program) return true;
  }
  return false;
}

}  // namespace

std::string installKindOf(const fs::path& program, const fs::path& dpkgInfo) {
  const char* appImage = std::getenv("APPIMAGE");
  if (appImage != nullptr && *appImage != '\0') return "appimage";
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(program, error);
  const fs::path file = error ? program : resolved;
  for (const char* list : {"vetrolog.list", "vetrolog:amd64.list", "vetrolog:arm64.list"}) {
    if (listsFile(dpkgInfo / list, file)) return "deb";
  }
  return "";
}

}  // namespace vetrolog::shell
