#include "ui/digest_inputs_cache.h"

namespace vetrolog::ui {

const DigestInputs& DigestInputsCache::inputs(store::Database& db) {
  // Taken before reading: a commit that comes in between makes the next call
  // read again rather than keep what it missed.
  const store::Database::ChangeStamp stamp = db.changeStamp();
  if (db_ != &db || file_ != db.file() || stamp_ != stamp) {
    stamp_.reset();
    inputs_ = loadDigestInputs(db);
    db_ = &db;
    file_ = db.file();
    stamp_ = stamp;
  }
  return inputs_;
}

}  // namespace vetrolog::ui
