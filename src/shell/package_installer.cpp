#include "shell/package_installer.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/text.h"
#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string output;
};

// Runs the program (an absolute path) with the arguments, no shell between,
// and waits for it.
Finished runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  ErrorSlot error;
  const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                        nullptr, &out, &err, &status, error.out());
  const GCharPtr outText(out);
  const GCharPtr errText(err);
  if (!started) {
    throw std::runtime_error(
        fmt::format("Could not run {}: {}", arguments.front(), error.message()));
  }
  Finished finished;
  finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.output = std::string(outText ? outText.get() : "") + (errText ? errText.get() : "");
  return finished;
}

std::string lastLine(const std::string& output) {
  std::string last;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = core::trim(std::string_view(output).substr(start, end - start));
    if (!line.empty()) last = line;
    start = end + 1;
  }
  return last;
}

std::string failureOf(const std::string& tool, const Finished& finished) {
  const std::string detail = lastLine(finished.output);
  return fmt::format("{} failed (exit status {}){}", tool, finished.exitCode,
                     detail.empty() ? std::string(".") : ": " + detail);
}

void installDebian(const fs::path& package) {
  GCharPtr found(g_find_program_in_path("pkexec"));
  if (!found) {
    throw std::runtime_error("Installing the update needs pkexec, which is not installed.");
  }
  const Finished finished =
      runProgram({found.get(), "/usr/bin/apt-get", "install", "--yes", package.string()});
  // pkexec's own statuses: the prompt was dismissed, or the user may not do it.
  if (finished.exitCode == 126) {
    throw std::runtime_error(
        "The administrator password was not given, so the update was not installed.");
  }
  if (finished.exitCode == 127) {
    throw std::runtime_error("Installing the update was not authorised.");
  }
  if (finished.exitCode != 0) throw std::runtime_error(failureOf("The package tool", finished));
}

void replaceAppImage(const fs::path& package, const fs::path& appImage) {
  if (appImage.empty()) throw std::runtime_error("The AppImage file to replace is not known.");
  // The new file goes beside the old one, then takes its name in one step.
  const fs::path incoming = appImage.string() + ".new";
  std::error_code error;
  fs::copy_file(package, incoming, fs::copy_options::overwrite_existing, error);
  if (!error) {
    fs::permissions(incoming,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  if (!error) fs::rename(incoming, appImage, error);
  if (error) {
    fs::remove(incoming, error);
    throw std::runtime_error(
        fmt::format("Could not replace {}: {}", appImage.string(), error.message()));
  }
}

}  // namespace

update::Installer packageInstaller(const std::string& kind,
                                   const std::optional<fs::path>& testInstaller,
                                   const fs::path& appImage) {
  if (testInstaller) {
    return [program = *testInstaller](const fs::path& package) {
      const Finished finished = runProgram({program.string(), package.string()});
      if (finished.exitCode != 0) {
        throw std::runtime_error(failureOf("The test installer", finished));
      }
    };
  }
  if (kind == "deb") return installDebian;
  if (kind == "appimage") {
    return [appImage](const fs::path& package) { replaceAppImage(package, appImage); };
  }
  return [](const fs::path&) {
    throw std::runtime_error(
        "This copy of Vetrolog was not installed from a package, so it cannot install updates "
        "itself.");
  };
}

}  // namespace vetrolog::shell
