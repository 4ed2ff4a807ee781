/*
 * Joins the caller's stop and a patience timer into one token for the unlock.
 */
#include "store/secret_store.h"

#include "core/stop_timer.h"

namespace vetrolog::store {

bool unlockWithin(SecretStore& secrets, std::stop_token stop, std::chrono::milliseconds patience) {
  std::stop_source wait;
  // A stop already requested is forwarded right here, before unlock starts.
  const std::stop_callback forwardStop(stop, [wait]() mutable { wait.request_stop(); });
  const core::StopTimer timer(patience, wait);
  return secrets.unlock(wait.get_token());
}

}  // namespace vetrolog::store
