#include "core/job_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/text.h"

namespace vetrolog::core {
namespace {

std::string readName(int descriptor) {
  char buffer[64] = {};
  const ssize_t count = pread(descriptor, buffer, sizeof buffer - 1, 0);
  const std::string name = count > 0 ? trim(std::string_view(buffer, count)) : std::string();
  return name.empty() ? "job" : name;
}

}  // namespace

std::optional<JobFileLock> JobFileLock::tryTake(const std::filesystem::path& file,
                                                const std::string& job, std::string& holder) {
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::runtime_error("Could not open " + file.string() + ": " + std::strerror(errno));
  }
  JobFileLock lock(descriptor);
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    holder = readName(descriptor);
    return std::nullopt;
  }
  // The name is only a label for the other process's message: a failed write
  // leaves the lock itself intact.
  if (ftruncate(descriptor, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(descriptor, job.data(), job.size(), 0);
  }
  return lock;
}

JobFileLock::JobFileLock(JobFileLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

JobFileLock& JobFileLock::operator=(JobFileLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

JobFileLock::~JobFileLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace vetrolog::core
