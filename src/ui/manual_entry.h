#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/app_context.h"

namespace vetrolog::ui {

// Calls and notes entered by hand: rows of the events table with the source
// "manual", a call stored as a `meeting` event and a note as a `note` event.

inline constexpr std::size_t kManualTitleMaxCharacters = 255;
inline constexpr std::size_t kManualTextMaxCharacters = 5000;

// The dialog's values.
struct ManualEntryInput {
  std::string kind{};  // "call" or "note"
  std::string title{};
  std::optional<std::string> text{};
  std::string date{};   // "yyyy-MM-dd"
  std::string start{};  // "HH:MM"
  std::optional<std::string> end{};
};

// The message of one failing field.
struct FieldError {
  std::string field;  // kind, title, text, date, start or end
  std::string message;

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Every failing field of an entry, in the order of the fields; its own
// message is theirs joined by line breaks.
class ManualEntryError : public std::runtime_error {
 public:
  explicit ManualEntryError(std::vector<FieldError> errors);
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::vector<FieldError> errors_;
};

// The column values of a valid entry.
struct ManualEntryRow {
  std::string type{};  // meeting or note
  std::string title{};
  std::optional<std::string> detail{};
  std::string occurredAt{};  // stored time
  std::optional<std::string> endedAt{};
  std::optional<std::string> ref{};

  friend bool operator==(const ManualEntryRow&, const ManualEntryRow&) = default;
};

// Checks every field against the settings' zone and day start and today;
// throws ManualEntryError with all failures.
ManualEntryRow validateManualEntry(const AppContext& context, const ManualEntryInput& input);

// Inserts a valid entry with a new random external id; returns the new row's id.
std::int64_t insertManualEntryRow(store::Database& db, const ManualEntryRow& row);
// Rewrites the row when it exists and is a manual one; its external id,
// creation time and highlight stay. Returns whether a row changed.
bool updateManualEntryRow(store::Database& db, std::int64_t id, const ManualEntryRow& row);
// Deletes the row when it is a manual one; returns whether it did.
bool deleteManualEntryRow(store::Database& db, std::int64_t id);

// The same on the context's connection, after validating the input.
std::int64_t insertManualEntry(AppContext& context, const ManualEntryInput& input);
bool updateManualEntry(AppContext& context, std::int64_t id, const ManualEntryInput& input);
bool deleteManualEntry(AppContext& context, std::int64_t id);

// A random version 4 UUID in its canonical text form.
std::string randomUuid();

}  // namespace vetrolog::ui
