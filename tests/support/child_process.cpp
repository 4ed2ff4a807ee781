#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace vetrolog::test {
namespace {

constexpr const char* kRerunVariable = "VETROLOG_RERUN_TEST";

// Closes the descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

EnvironmentChanges userDirsUnder(const std::filesystem::path& home) {
  return {{"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_STATE_HOME", (home / "state").string()}};
}

std::vector<char*> execPointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

ChildResult runChild(const std::vector<std::string>& argv, const EnvironmentChanges& changes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = childEnvironment(changes);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, arguments.front().c_str(), &actions, nullptr,
                   execPointers(arguments).data(), execPointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("Could not start " + argv.front() + ": " + std::strerror(spawned));
  }
  writeEnd.reset();

  ChildResult result;
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
    if (count > 0) {
      result.output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ChildResult rerunCurrentTest(const EnvironmentChanges& changes,
                             const std::vector<std::string>& wrapper) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::vector<std::string> argv = wrapper;
  argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + name);
  EnvironmentChanges all = changes;
  all[kRerunVariable] = name;
  return runChild(argv, all);
}

bool isRerunChild() {
  const char* value = std::getenv(kRerunVariable);
  if (!value) return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test && std::string(test->test_suite_name()) + "." + test->name() == value;
}

}  // namespace vetrolog::test
