#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace vetrolog::test {

// A program run as a child in a process group of its own, with its standard
// output and error collected. Going out of scope ends the whole group (the
// program and whatever it started) and waits for the program.
class ChildProcess {
 public:
  // arguments[0] is the program file.
  ChildProcess(std::vector<std::string> arguments, const EnvironmentChanges& environment = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The exit status once the program has ended (128 + signal for a signal),
  // or none when it is still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // Waits until the collected standard output holds a line for which `match`
  // is true, and returns it; none after `timeout` or when the program ended.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);

  std::string standardOutput() const;
  std::string standardError() const;

  // Sends SIGTERM to the group, then SIGKILL when it has not ended in time.
  void stop();

 private:
  void drain(int fd, std::string& into);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  int openStreams_ = 0;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> readers_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLocalPort();

// Every living process below `pid` (children, their children...), read from /proc.
std::vector<pid_t> descendantsOf(pid_t pid);

// Every living process of the process group, read from /proc. A process whose
// parent ended leaves the parent's descendants but stays in its group.
std::vector<pid_t> processGroupMembers(pid_t group);

// The resident and proportional set sizes of a process in KiB, from /proc;
// zero for a process that is gone.
struct MemoryUse {
  long rssKiB = 0;
  long pssKiB = 0;
};
MemoryUse memoryOf(pid_t pid);

}  // namespace vetrolog::test
