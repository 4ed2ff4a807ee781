#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vetrolog::core {

// The job rule across processes: the window and a terminal command each take
// this lock on one file in the configuration folder before a long job, so
// that a collection in one never races a backfill in the other. The lock is
// the system's advisory file lock, so a process that dies lets it go.
class JobFileLock {
 public:
  // Takes the lock and writes the job's name into the file. When another
  // process holds it, gives none and sets `holder` to the name that process
  // wrote ("job" when it cannot be read). Throws std::runtime_error when the
  // file cannot be opened.
  static std::optional<JobFileLock> tryTake(const std::filesystem::path& file,
                                            const std::string& job, std::string& holder);

  JobFileLock(JobFileLock&& other) noexcept;
  JobFileLock& operator=(JobFileLock&& other) noexcept;
  JobFileLock(const JobFileLock&) = delete;
  JobFileLock& operator=(const JobFileLock&) = delete;
  ~JobFileLock();

 private:
  explicit JobFileLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace vetrolog::core
