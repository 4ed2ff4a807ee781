#include "support/app_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vetrolog::test {
namespace {

struct Pipe {
  std::array<int, 2> ends{-1, -1};
  Pipe() {
    if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) close(end);
    }
  }
  int release(int which) { return std::exchange(ends[which], -1); }
};

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments,
                           const EnvironmentChanges& environment) {
  if (arguments.empty()) throw std::invalid_argument("ChildProcess needs a program");
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> variables = childEnvironment(environment);
  auto argv = execPointers(arguments);
  auto envp = execPointers(variables);
  const int failed =
      posix_spawn(&pid_, arguments[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
  }
  close(out.release(1));
  close(err.release(1));
  openStreams_ = 2;
  readers_.emplace_back([this, fd = out.release(0)] { drain(fd, stdout_); });
  readers_.emplace_back([this, fd = err.release(0)] { drain(fd, stderr_); });
}

ChildProcess::~ChildProcess() {
  stop();
  stopping_.store(true);
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
}

void ChildProcess::drain(int fd, std::string& into) {
  std::array<char, 4096> buffer;
  for (;;) {
    // A grandchild that left the group may keep the pipe open: stop reading
    // once the child is gone and nothing more arrives.
    pollfd ready{fd, POLLIN, 0};
    const int events = poll(&ready, 1, 100);
    if (events < 0 && errno == EINTR) continue;
    if (events == 0) {
      if (stopping_.load()) break;
      continue;
    }
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::scoped_lock lock(mutex_);
    into.append(buffer.data(), static_cast<std::size_t>(got));
    changed_.notify_all();
  }
  close(fd);
  std::scoped_lock lock(mutex_);
  --openStreams_;
  changed_.notify_all();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = decodeStatus(status);
      // What the program wrote last may still be in the pipes: let the
      // readers take it, unless something it started holds them open.
      std::unique_lock lock(mutex_);
      changed_.wait_until(
          lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
          [this] { return openStreams_ == 0; });
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t scanned = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (std::size_t end = stdout_.find('\n', scanned); end != std::string::npos;
         end = stdout_.find('\n', scanned)) {
      std::string line = stdout_.substr(scanned, end - scanned);
      scanned = end + 1;
      if (match(line)) return line;
    }
    if (openStreams_ == 0) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::string ChildProcess::standardOutput() const {
  std::scoped_lock lock(mutex_);
  return stdout_;
}

std::string ChildProcess::standardError() const {
  std::scoped_lock lock(mutex_);
  return stderr_;
}

void ChildProcess::stop() {
  if (!status_) {
    kill(-pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
      kill(-pid_, SIGKILL);
      waitForExit(std::chrono::seconds(5));
    }
  }
  // Whatever the program started in its group goes too.
  kill(-pid_, SIGKILL);
}

int freeLocalPort() {
  const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool ok = bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(socketFd);
  if (!ok) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

namespace {

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  pid_t group;
};

// The living processes, read from /proc.
std::vector<ProcessEntry> livingProcesses() {
  std::vector<ProcessEntry> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses: read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    ProcessEntry process{static_cast<pid_t>(std::stol(name)), 0, 0};
    fields >> state >> process.parent >> process.group;
    if (state != 'Z' && state != 'X') processes.push_back(process);
  }
  return processes;
}

}  // namespace

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const ProcessEntry& process : livingProcesses()) {
    children.emplace(process.parent, process.pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    const auto [begin, end] = children.equal_range(next);
    for (auto it = begin; it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

std::vector<pid_t> processGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const ProcessEntry& process : livingProcesses()) {
    if (process.group == group) members.push_back(process.pid);
  }
  return members;
}

MemoryUse memoryOf(pid_t pid) {
  MemoryUse use;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "Rss:") use.rssKiB = kib;
    if (key == "Pss:") use.pssKiB = kib;
  }
  return use;
}

}  // namespace vetrolog::test
