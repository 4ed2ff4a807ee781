/*
 * Builds the day page's model from the database, the settings and the route, and writes the links
 * between its states. The shorter buildDayPageModel calls the longer one with a history and a
 * helper of its own. That one settles the clock, today and the stand-up day first, since the date
 * shown, its label, the event window and the plan follow from them. Once the events are read, the
 * stand-up is handed off while the calling thread fills in rows, sync states and month; both write
 * to separate fields of one model, so the handoff must end before the model is returned.
 */
#include "ui/day_page_model.h"

#include <re2/re2.h>

#include "collect/event_store.h"
#include "collect/jira/jira_client.h"
#include "collect/work_items.h"
#include "core/helper_thread.h"
#include "core/text.h"
#include "ui/day_route.h"

namespace vetrolog::ui {

using core::HelperThread;

std::optional<std::string> jiraUrlOf(const store::Settings& settings) {
  std::string url = collect::jiraBaseUrl(settings.get("jira.url"));
  if (url.empty()) return std::nullopt;
  return url;
}

namespace {

std::vector<SyncStateEntry> loadSyncStates(store::Database& db) {
  std::vector<SyncStateEntry> states;
  for (const store::Row& row : db.select("SELECT source, synced_until, last_run_at, last_error "
                                         "FROM sync_states ORDER BY source")) {
    states.push_back({row.text("source"), core::fromStoredTime(row.text("synced_until")),
                      core::fromStoredTime(row.text("last_run_at")),
                      row.optionalText("last_error")});
  }
  return states;
}

// Off gives no value rather than "0", so dayRoute leaves the key out.
std::optional<std::string> highlightKey(bool on) {
  return on ? std::optional<std::string>("1") : std::nullopt;
}

}  // namespace

DayClock dayClockOf(const store::Settings& settings) {
  // Trimmed first, so a day start of only spaces also falls back on midnight.
  const std::string dayStart = core::trim(settings.get("day_start"));
  return DayClock{core::settingZone(settings.get("timezone")),
                  dayStart.empty() ? "00:00" : dayStart};
}

core::Instant standupDay(store::Database& db, const DayClock& clock) {
  const core::Instant today = core::activityToday(clock.zone, clock.dayStart);
  const store::Rows rows =
      db.select("SELECT MAX(occurred_at) AS last FROM events WHERE occurred_at < ?",
                {core::toStoredTime(core::dayStartOf(today, clock.dayStart))});
  // MAX over no events still yields one row, holding NULL, so the value has to be tested and not
  // just the number of rows.
  const std::optional<std::string> last =
      rows.empty() ? std::nullopt : rows[0].optionalText("last");
  if (!last) return today.minusDays(1);
  return core::activityDayOf(core::fromStoredTime(*last), clock.zone, clock.dayStart);
}

std::string dayLabelOf(const core::Instant& date, const core::Instant& today) {
  // Compared as formatted days, so a time of day in either value makes no difference.
  const std::string day = core::formatDay(date);
  if (day == core::formatDay(today)) return "Today";
  if (day == core::formatDay(today.minusDays(1))) return "Yesterday";
  return date.format("EEEE d MMMM");
}

std::optional<core::Instant> acceptedMonth(const std::optional<std::string>& key,
                                           const core::Instant& today) {
  static const RE2 pattern(R"(^(\d{4})-(0[1-9]|1[0-2])$)");
  int year = 0;
  int month = 0;
  if (!key || !RE2::FullMatch(*key, pattern, &year, &month)) return std::nullopt;
  // The pattern has already limited the month to 01 to 12: "2025-13" and "2025-1" never get here.
  // With today in October 2025, "2025-10" passes the check below and "2025-11" does not.
  const core::Instant first = core::Instant::fromLocal({year, month, 1}, today.zone());
  if (first > today.startOfMonth()) return std::nullopt;
  return first;
}

DayPageModel buildDayPageModel(store::Database& db, const store::Settings& settings,
                               const DayRoute& route) {
  DigestInputsCache history;
  HelperThread oneThread(false);
  return buildDayPageModel(db, settings, route, history, oneThread);
}

DayPageModel buildDayPageModel(store::Database& db, const store::Settings& settings,
                               const DayRoute& route, DigestInputsCache& history,
                               core::HelperThread& helper) {
  const DayClock clock = dayClockOf(settings);
  DayPageModel model;
  model.tz = clock.zone;
  model.unknownZone = core::unknownSettingZone(settings.get("timezone"));
  model.dayStart = clock.dayStart;
  model.jiraUrl = jiraUrlOf(settings);
  model.today = core::activityToday(clock.zone, clock.dayStart);
  model.standupDay = standupDay(db, clock);

  const core::UserDay asked =
      route.date ? core::readUserDay(*route.date, clock.zone) : core::UserDay{};
  model.askedTooEarly = asked.tooEarly;
  // Without a date in the route, or with one that yields no day, the stand-up day is shown.
  model.date = asked.day ? *asked.day : model.standupDay;
  model.prev = model.date.minusDays(1);
  if (model.date < model.today) model.next = model.date.plusDays(1);
  model.dayLabel = dayLabelOf(model.date, model.today);

  model.onlyHighlighted = route.highlighted;
  const core::DayWindow window = core::dayWindow(model.date, clock.dayStart);
  model.events =
      collect::dayEventsBetween(db, window.start, window.end, model.onlyHighlighted, helper);
  for (const collect::StoredEvent& event : model.events) {
    if (event.highlighted) ++model.highlightedCount;
  }
  // The digest reads every known summary; the rows look theirs up there too.
  const DigestInputs& digestInputs = history.inputs(db);
  // Loaded before the handoff because the job must not use the database. It stays unset before the
  // stand-up day, and the plan then stays empty too.
  std::optional<std::vector<collect::WorkItem>> openWork;
  if (model.planDue()) openWork = collect::loadWorkItems(db);

  // The stand-up and the rows share nothing but what is read by now, which
  // stays as it is: the helper builds the stand-up while this thread, the
  // only one that uses the database, builds the rows and reads the rest.
  const core::Instant now = core::Instant::now();
  // Takes the job on days with fewer than kEventsWorthAHelper events.
  HelperThread oneThread(false);
  HelperThread& standupHelper =
      model.events.size() >= collect::kEventsWorthAHelper ? helper : oneThread;
  // The job holds references to the model, the inputs and the open work, so these must outlive it.
  // Until wait returns, summary, plan and summaryText belong to the job, and this thread may only
  // read the events. The text comes last as it is made from the other two.
  HelperThread::Handoff standup = standupHelper.start([&model, &digestInputs, &openWork, now] {
    model.summary = buildDigest(model.events, digestInputs);
    if (openWork) model.plan = buildStandupPlan(model.events, *openWork, now);
    model.summaryText = standupText(model.dayLabel, model.summary, model.plan);
  });
  model.rows = buildTimeline(model.events, clock, digestInputs.titles);
  model.syncStates = loadSyncStates(db);

  const std::optional<core::Instant> picked = acceptedMonth(route.month, model.today);
  // Set only for an accepted key; otherwise links carry no month and the strip follows the date
  // shown.
  if (picked) model.pickedMonth = picked->format("yyyy-MM");
  const core::Instant shown = picked ? *picked : model.date.startOfMonth();
  try {
    model.month = loadMonthStats(db, shown, clock.dayStart);
  } catch (...) {
    // Built one after the other, the stand-up came first: its error wins.
    standup.wait();
    throw;
  }
  model.prevMonth = shown.minusMonths(1).format("yyyy-MM");
  if (shown < model.today.startOfMonth()) model.nextMonth = shown.plusMonths(1).format("yyyy-MM");
  standup.wait();
  return model;
}

// With the filter on and no month picked, "2025-10-03" gives "#/?date=2025-10-03&highlighted=1".
std::string dayLink(const DayPageModel& model, std::string_view date) {
  return dayRoute({{"date", std::string(date)},
                   {"highlighted", highlightKey(model.onlyHighlighted)},
                   {"month", model.pickedMonth}});
}

// Keeps the date shown, so paging through months leaves the table on its day.
std::string monthLink(const DayPageModel& model, std::string_view month) {
  return dayRoute({{"date", core::formatDay(model.date)},
                   {"month", std::string(month)},
                   {"highlighted", highlightKey(model.onlyHighlighted)}});
}

std::string highlightSwitchLink(const DayPageModel& model) {
  // Passes the opposite of the current filter: while it is on, the key drops out and the link
  // leads to all events of the day.
  return dayRoute({{"date", core::formatDay(model.date)},
                   {"highlighted", highlightKey(!model.onlyHighlighted)},
                   {"month", model.pickedMonth}});
}

bool hasPreviousDay(const DayPageModel& model) {
  return core::formatDay(model.prev) >= core::EARLIEST_DAY;
}

}  // namespace vetrolog::ui
