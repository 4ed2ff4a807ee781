#include "collect/collection_job.h"

#include <stdexcept>
#include <utility>

#include "store/database.h"
#include "store/settings.h"

namespace vetrolog::collect {

std::unique_ptr<core::BackgroundTask> startCollection(
    core::EventLoop& loop, CollectionJob job,
    std::function<void(const core::CollectLog::Entry& line)> onLine,
    std::function<void(CollectionOutcome outcome)> onDone) {
  // Shared by the thread and the completion: the log and the result.
  struct Shared {
    std::unique_ptr<core::CollectLog> log;
    bool ok = false;
    std::optional<store::Settings> rereadSettings;
    std::set<std::string> stillLocked;
  };
  auto shared = std::make_shared<Shared>();
  shared->log = std::make_unique<core::CollectLog>(
      [&loop, onLine = std::move(onLine)](const core::CollectLog::Entry& entry) {
        if (onLine) loop.post([onLine, entry] { onLine(entry); });
      });

  auto work = [shared, job = std::move(job)](std::stop_token stop) mutable {
    if (job.secrets && !job.lockedSecrets.empty()) {
      if (job.unlockFirst) {
        shared->log->line(kWaitingForKeyring);
        std::stop_source wait;
        const std::stop_callback byRun(stop, [wait]() mutable { wait.request_stop(); });
        const std::stop_callback byUser(job.stopWaiting, [wait]() mutable { wait.request_stop(); });
        store::unlockWithin(*job.secrets, wait.get_token(), job.unlockPatience);
        // Stopped while the prompt was up: the secrets stay as they were.
        if (wait.stop_requested() && (stop.stop_requested() || job.stopWaiting.stop_requested())) {
          shared->log->error(kCollectionStopped);
          return;
        }
      }
      shared->stillLocked = store::rereadSecrets(*job.secrets, job.settings, job.lockedSecrets);
      shared->rereadSettings = job.settings;
      // The user's run does not go on with blanks for the tokens, which would
      // read as sources that are not set up.
      if (job.unlockFirst && !shared->stillLocked.empty()) {
        throw std::runtime_error(kKeyringStillLocked);
      }
    }
    store::Database db = store::Database::open(job.databaseFile);
    const RunContext run{job.settings, db, stop, job.makeCollectors, job.secrets};
    shared->ok =
        job.work ? job.work(run, *shared->log) : runCollection(run, job.request, *shared->log);
  };
  auto done = [shared, onDone = std::move(onDone)](std::exception_ptr error) {
    CollectionOutcome outcome{!error && shared->ok, error, shared->log->lines(),
                              std::move(shared->rereadSettings), std::move(shared->stillLocked)};
    if (onDone) onDone(std::move(outcome));
  };
  return core::runInBackground(loop, std::move(work), std::move(done));
}

}  // namespace vetrolog::collect
