/*
 * Turns the typed values of a call or note into a checked row and writes, changes or deletes such
 * rows in the events table. Validation gathers the failures of all fields before it throws; an
 * entry that passes has its times turned into stored instants and its ticket reference looked up.
 * The functions that take a database do no checking of the values, so a caller can validate in one
 * place and write in another, on a connection of its own.
 */
#include "ui/manual_entry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <sodium.h>

#include <array>
#include <ranges>
#include <stdexcept>

#include "collect/ticket_refs.h"
#include "core/text.h"
#include "core/time.h"
#include "ui/day_page_model.h"

namespace vetrolog::ui {
namespace {

// The pattern is compiled once, on the first call, and must match the whole text.
bool isTimeOfDay(std::string_view text) {
  static const RE2 pattern(std::string(core::TIME_OF_DAY_PATTERN));
  return RE2::FullMatch(text, pattern);
}

// Times before the day start belong to the next calendar day, so they come
// after every time from the day start on.
bool isNextDay(const std::string& time, const std::string& dayStart) {
  // Comparing as text gives the order of time because both values have the fixed width of HH:MM.
  return time < dayStart;
}

// With a day start of 04:00, 23:30 is before 01:15: only the second lies on the next day, so bNext
// decides. Equal times are not before each other, so an end equal to the start is refused.
bool isBefore(const std::string& a, const std::string& b, const std::string& dayStart) {
  const bool aNext = isNextDay(a, dayStart);
  const bool bNext = isNextDay(b, dayStart);
  if (aNext != bNext) return bNext;
  return a < b;
}

// The instant at which the entry's time `hhmm` lies, as stored time.
std::string storedInstant(const core::Instant& day, const std::string& hhmm,
                          const std::string& dayStart) {
  // With a day start of 04:00, an entry for the 6th at 01:30 lies on the 7th. The fixed positions
  // below rely on a time that isTimeOfDay has accepted.
  const core::Instant onDay = isNextDay(hhmm, dayStart) ? day.plusDays(1) : day;
  const int hour = std::stoi(hhmm.substr(0, 2));
  const int minute = std::stoi(hhmm.substr(3, 2));
  return core::toStoredTime(onDay.withTimeOfDay(hour, minute));
}

// An absent text is stored as NULL, not as an empty string.
store::Value valueOf(const std::optional<std::string>& text) {
  return text ? store::Value(*text) : store::kNull;
}

}  // namespace

// The base class is built before errors_, so the messages are joined while `errors` still holds
// them and moved into the member afterwards.
ManualEntryError::ManualEntryError(std::vector<FieldError> errors)
    : std::runtime_error(
          fmt::to_string(fmt::join(errors | std::views::transform(&FieldError::message), "\n"))),
      errors_(std::move(errors)) {}

ManualEntryRow validateManualEntry(const AppContext& context, const ManualEntryInput& input) {
  const DayClock clock = dayClockOf(context.settings);
  const std::string today = core::formatDay(core::activityToday(clock.zone, clock.dayStart));
  std::vector<FieldError> errors;

  const bool call = input.kind == "call";
  if (!call && input.kind != "note") errors.push_back({"kind", "Pick a call or a note."});

  // The checks see the trimmed title, so one made of blanks counts as missing, and it is the
  // trimmed form that is stored.
  const std::string title = core::trim(input.title);
  if (title.empty()) {
    errors.push_back({"title", "The name is required."});
  } else if (core::characterCount(title) > kManualTitleMaxCharacters) {
    errors.push_back({"title", "The name must not be longer than 255 characters."});
  }

  const std::string text = core::trim(input.text.value_or(""));
  if (core::characterCount(text) > kManualTextMaxCharacters) {
    errors.push_back({"text", "The text must not be longer than 5000 characters."});
  }

  const core::UserDay read = core::readUserDay(input.date, clock.zone);
  const std::optional<core::Instant>& day = read.day;
  // One chain, so that a date gets at most one message; the last test formats the day and so needs
  // one to be there. Days as year, month and day compare as text in calendar order.
  if (read.tooEarly) {
    errors.push_back({"date", core::tooEarlyMessage("day")});
  } else if (!day) {
    errors.push_back({"date", "Pick a valid day."});
  } else if (core::formatDay(*day) > today) {
    errors.push_back({"date", "The day cannot be in the future."});
  }

  const bool startValid = isTimeOfDay(input.start);
  if (!startValid) errors.push_back({"start", "The start must be a time (HH:MM)."});

  // An empty end means the same as none: the entry has no end time.
  const std::optional<std::string> end =
      input.end && !input.end->empty() ? input.end : std::nullopt;
  if (end) {
    // The order is checked only against a valid start; otherwise one bad start would also bring up
    // an error for the end.
    if (!isTimeOfDay(*end)) {
      errors.push_back({"end", "The end must be a time (HH:MM)."});
    } else if (startValid && !isBefore(input.start, *end, clock.dayStart)) {
      errors.push_back({"end", "The end must be after the start."});
    }
  }

  // Past this line `day` has a value and the times have the right form, which the dereferences and
  // storedInstant below depend on.
  if (!errors.empty()) throw ManualEntryError(std::move(errors));

  const std::optional<std::string> detail = text.empty() ? std::nullopt : std::optional(text);
  const collect::TicketRefFinder refs(context.settings.get("jira.project_keys"));
  return ManualEntryRow{
      .type = call ? "meeting" : "note",
      .title = title,
      .detail = detail,
      .occurredAt = storedInstant(*day, input.start, clock.dayStart),
      .endedAt = end ? std::optional(storedInstant(*day, *end, clock.dayStart)) : std::nullopt,
      .ref = refs.find(std::optional<std::string_view>(title),
                       detail ? std::optional<std::string_view>(*detail) : std::nullopt),
  };
}

std::int64_t insertManualEntryRow(store::Database& db, const ManualEntryRow& row) {
  // Taken once, so that created_at and updated_at are equal in a new row.
  const std::string now = core::toStoredTime(core::Instant::now());
  const store::ExecuteResult result = db.execute(
      "INSERT INTO events (source, external_id, type, title, detail, occurred_at, ended_at, ref, "
      "raw, highlighted, created_at, updated_at) "
      "VALUES ('manual', ?, ?, ?, ?, ?, ?, ?, NULL, 0, ?, ?)",
      {randomUuid(), row.type, row.title, valueOf(row.detail), row.occurredAt, valueOf(row.endedAt),
       valueOf(row.ref), now, now});
  if (!result.lastInsertId) throw std::runtime_error("The entry was not saved.");
  return *result.lastInsertId;
}

// The source condition makes the id of an event from another source match no row, so the result is
// false and that event stays as it was.
bool updateManualEntryRow(store::Database& db, std::int64_t id, const ManualEntryRow& row) {
  return db.execute(
               "UPDATE events SET type = ?, title = ?, detail = ?, occurred_at = ?, "
               "ended_at = ?, ref = ?, updated_at = ? WHERE id = ? AND source = 'manual'",
               {row.type, row.title, valueOf(row.detail), row.occurredAt, valueOf(row.endedAt),
                valueOf(row.ref), core::toStoredTime(core::Instant::now()), id})
             .rowsAffected > 0;
}

bool deleteManualEntryRow(store::Database& db, std::int64_t id) {
  return db.execute("DELETE FROM events WHERE id = ? AND source = 'manual'", {id}).rowsAffected > 0;
}

std::int64_t insertManualEntry(AppContext& context, const ManualEntryInput& input) {
  return insertManualEntryRow(context.db, validateManualEntry(context, input));
}

bool updateManualEntry(AppContext& context, std::int64_t id, const ManualEntryInput& input) {
  return updateManualEntryRow(context.db, id, validateManualEntry(context, input));
}

bool deleteManualEntry(AppContext& context, std::int64_t id) {
  return deleteManualEntryRow(context.db, id);
}

std::string randomUuid() {
  // sodium_init gives 1 when the library is already set up, so only a negative result is a failure
  // and calling it each time does no harm.
  if (sodium_init() < 0) throw std::runtime_error("The random number source is not available.");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in the next line.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 hex digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace vetrolog::ui
