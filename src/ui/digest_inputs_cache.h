#pragma once

#include <filesystem>
#include <optional>

#include "store/database.h"
#include "ui/day_digest.h"

namespace vetrolog::ui {

// What the digest reads besides the day's events (the history of titles and
// the ticket summaries), kept between renders while the database stays as it
// was. It is the same whichever day is shown, and a user moves from one day
// to another far more often than anything is written.
class DigestInputsCache {
 public:
  // The inputs of `db`, read again when it is another database or anything
  // in it may have changed since the last call.
  const DigestInputs& inputs(store::Database& db);

 private:
  const store::Database* db_ = nullptr;
  std::filesystem::path file_;
  std::optional<store::Database::ChangeStamp> stamp_;
  DigestInputs inputs_;
};

}  // namespace vetrolog::ui
