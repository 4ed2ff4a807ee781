#include "ui/day_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <vector>

#include "collect/event_search.h"
#include "collect/event_store.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "store/settings.h"
#include "ui/day_page_markup.h"
#include "ui/day_route.h"
#include "ui/locked_secrets.h"
#include "ui/notices.h"
#include "ui/search_markup.h"
#include "ui/standup_markup.h"
#include "ui/ticket_view.h"
#include "ui/view.h"

namespace vetrolog::ui {
namespace {

constexpr const char* kHighlightFailed = "Could not save the highlight, please retry.";
// Up to this many rows, a day's later rows go with its page rather than
// after its first paint.
constexpr std::size_t kRowsSentAtOnce = 300;
// How long the Copy button tells how the copy went.
constexpr std::chrono::milliseconds kCopyFeedback{1500};

// "12,13,14"; none when any piece is not a row id.
std::optional<std::vector<std::int64_t>> readIds(std::string_view text) {
  std::vector<std::int64_t> ids;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    if (error != std::errc() || end != piece.data() + piece.size() || id <= 0) return std::nullopt;
    ids.push_back(id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

// The fields of the page where an arrow key moves the caret, not the day.
bool isFieldId(std::string_view id) {
  static const std::set<std::string_view> fields{
      "day-picker", "from", "to",    "collect-range", "kind-call", "kind-note",
      "title",      "date", "start", "end",           "text"};
  return fields.contains(id) || id.starts_with("hl-");
}

// "/" or Ctrl+F: to the search field.
bool isSearchKey(const KeyEvent& key) {
  if (key.alt || key.meta) return false;
  return (key.key == "/" && !key.ctrl) || (key.ctrl && (key.key == "f" || key.key == "F"));
}

}  // namespace

DayPage::DayPage(AppContext& context)
    : context_(context),
      collect_(context),
      manual_(context),
      self_(std::make_shared<DayPage*>(this)) {}

DayPage::~DayPage() {
  // Writes still waiting finish first; their completions find no page.
  self_.reset();
  writes_.clear();
  cancelCopyReset();
  stopWatchingJobs();
}

void DayPage::load(const DayRoute& route, LoadDone done) {
  if (route.ticket && !core::trim(*route.ticket).empty()) {
    loadTicket(core::trim(*route.ticket), std::move(done));
    return;
  }
  std::shared_ptr<const DayPageModel> model;
  bool configured = false;
  try {
    model = std::make_shared<const DayPageModel>(
        buildDayPageModel(context_.db, context_.settings, route, history_, helper_));
    configured = store::isAnySourceConfigured(context_.settings);
  } catch (...) {
    done(PageLoad::failed(std::current_exception()));
    return;
  }
  done(PageLoad::ready([this, model, configured](View& view, const std::string& root) {
    show(model, view, root, configured);
  }));
}

void DayPage::retryKeyring() {
  if (unlock_) return;
  // The desktop's prompt may take long, or never show (no prompter): say what
  // the button waits for. The page is drawn again when the wait ends.
  context_.view.apply(command::attr("keyring-retry", "disabled", ""));
  context_.view.apply(command::html("keyring-retry", kWaitingForUnlockText));
  unlock_ = unlockSecrets(context_, [this] {
    unlock_.reset();
    if (context_.refresh) context_.refresh({});
  });
}

void DayPage::loadTicket(const std::string& key, LoadDone done) {
  std::string markup;
  try {
    markup = ticketViewMarkup(buildTicketView(context_.db, context_.settings, key)).str();
  } catch (...) {
    done(PageLoad::failed(std::current_exception()));
    return;
  }
  done(PageLoad::ready([this, markup = std::move(markup)](View& view, const std::string& root) {
    leave();
    view.apply(command::html(root, markup));
    ticketShown_ = true;
  }));
}

// Down from the search field goes to the first hit, Up and Down move between
// the hits, and Up from the first one goes back to the field.
bool DayPage::moveInHits(const KeyEvent& key) {
  if (key.key != "ArrowDown" && key.key != "ArrowUp") return false;
  if (key.ctrl || key.alt || key.meta || key.shift) return false;
  std::optional<std::size_t> at;
  if (key.target != kSearchField) {
    if (!key.target.starts_with(kSearchHitPrefix)) return false;
    const std::string_view number = std::string_view(key.target).substr(kSearchHitPrefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size()) return false;
    at = index;
  }
  if (key.key == "ArrowDown") {
    const std::size_t next = at ? *at + 1 : 0;
    if (next < searchHits_) context_.view.apply(command::focus(searchHitId(next)));
  } else if (at) {
    context_.view.apply(
        command::focus(*at == 0 ? std::string(kSearchField) : searchHitId(*at - 1)));
  }
  return true;
}

void DayPage::search(const std::string& text) {
  View& view = context_.view;
  if (!collect::searchQuery(text)) {
    searchHits_ = 0;
    // An emptied field hides the results; a text of signs alone says why
    // nothing is found.
    if (core::trim(text).empty()) {
      view.apply(command::booleanAttr(kSearchResults, "hidden", true));
      return;
    }
    view.apply(command::html(kSearchResults, searchNeedsAWordMarkup().str()));
    view.apply(command::booleanAttr(kSearchResults, "hidden", false));
    return;
  }
  const std::vector<collect::SearchHit> hits = collect::searchEvents(context_.db, text);
  searchHits_ = hits.size();
  view.apply(command::html(kSearchResults,
                           searchResultsMarkup(text, hits, dayClockOf(context_.settings)).str()));
  view.apply(command::booleanAttr(kSearchResults, "hidden", false));
}

void DayPage::show(std::shared_ptr<const DayPageModel> model, View& view, const std::string& root,
                   bool configured) {
  ticketShown_ = false;
  // A screenful of the window the page is in.
  StandupMarkup standup =
      standupMarkup(*model, summaryCollapsed(), firstFrameLinesFor(view.height()));
  const DayPageExtras extras{.anySourceConfigured = configured,
                             .keyringLocked = !context_.lockedSecrets.empty(),
                             .jobStatus = jobStatus(),
                             .standup = std::move(standup.markup),
                             .firstFrameRows = standup.firstFrameLinesLeft};
  view.apply(command::html(root, dayPageMarkup(*model, extras).str()));
  shown_ = std::move(model);
  ++render_;
  cancelCopyReset();
  copyAskedOf_.reset();
  watchJobs();
  // A long day's other rows follow in a command of their own once the page
  // has painted: building and sending megabytes of them before would hold up
  // the shell showing that frame, and the page drawing it. A few go at once,
  // which costs less than the wait.
  if (shown_->rows.size() <= kRowsSentAtOnce) {
    sendLaterRows(render_);
    return;
  }
  view.afterPaint([self = std::weak_ptr<DayPage*>(self_), render = render_] {
    if (const auto alive = self.lock()) (*alive)->sendLaterRows(render);
  });
}

void DayPage::sendLaterRows(std::uint64_t render) {
  if (!shown_ || render != render_) return;
  if (const std::optional<SafeHtml> later = laterRowsMarkup(*shown_, helper_)) {
    context_.view.apply(command::html("later-rows", later->str()));
  }
}

void DayPage::leave() {
  shown_.reset();
  ticketShown_ = false;
  cancelCopyReset();
  copyAskedOf_.reset();
}

bool DayPage::dialogOpen() const {
  return collect_.isOpen() || manual_.isOpen();
}

std::string DayPage::jobStatus() const {
  return jobStatusText(context_.jobs.current(), context_.autoCollectDescribe);
}

void DayPage::watchJobs() {
  stopWatchingJobs();
  stopJobs_ = context_.jobs.onChange([this](const std::optional<std::string>&) {
    // The status line went with the page: stop listening.
    if (!shown_) {
      stopWatchingJobs();
      return;
    }
    context_.view.apply(command::html("job-status", escapeHtml(jobStatus())));
  });
}

void DayPage::stopWatchingJobs() {
  if (!stopJobs_) return;
  const std::function<void()> stop = std::move(stopJobs_);
  stopJobs_ = nullptr;
  stop();
}

bool DayPage::handle(const PageEvent& event) {
  if (collect_.handle(event) || manual_.handle(event)) return true;
  if (!shown_ && !ticketShown_) return false;
  if (const auto* input = std::get_if<InputEvent>(&event); input && input->id == kSearchField) {
    // Leaving the field commits it: searching again then would replace the
    // hit under the user's click.
    if (!input->committed) search(input->value);
    return true;
  }
  if (const auto* key = std::get_if<KeyEvent>(&event); key && isSearchKey(*key)) {
    if (!dialogOpen()) context_.view.apply(command::focus(kSearchField));
    return true;
  }
  if (const auto* key = std::get_if<KeyEvent>(&event); key && moveInHits(*key)) return true;
  if (!shown_) return false;
  if (const auto* action = std::get_if<ActionEvent>(&event)) return onAction(*action);
  if (const auto* input = std::get_if<InputEvent>(&event)) return onInput(*input);
  if (const auto* key = std::get_if<KeyEvent>(&event)) return onKey(*key);
  if (const auto* copied = std::get_if<ClipboardEvent>(&event)) {
    if (!copyAskedOf_ || *copyAskedOf_ != render_) return false;
    copyAskedOf_.reset();
    copyFinished(copied->ok);
    return true;
  }
  return false;
}

bool DayPage::onAction(const ActionEvent& action) {
  const std::string date = core::formatDay(shown_->date);
  if (action.action == "collect-open") {
    collect_.open(date);
    return true;
  }
  if (action.action == "keyring-retry") {
    retryKeyring();
    return true;
  }
  if (action.action == "manual-open") {
    manual_.open(std::nullopt, date);
    return true;
  }
  if (action.action == "toggle-summary") {
    toggleSummary();
    return true;
  }
  if (action.action == "copy-summary") {
    copySummary();
    return true;
  }
  if (action.action == "edit-manual") {
    // The button names the entry; its values come from the model, not the page.
    const auto entry = action.data.find("entry");
    if (entry == action.data.end()) return false;
    const core::Json parsed = core::Json::parse(entry->second, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer()) {
      return false;
    }
    const std::int64_t id = parsed["id"].get<std::int64_t>();
    for (const TimelineRow& row : shown_->rows) {
      if (row.manualEntry && row.manualEntry->id == id) {
        manual_.open(row.manualEntry, date);
        return true;
      }
    }
    return false;
  }
  return false;
}

bool DayPage::onInput(const InputEvent& input) {
  if (input.id == "day-picker") {
    if (!input.committed || input.value.empty()) return true;
    context_.view.apply(command::navigate(dayLink(*shown_, input.value)));
    return true;
  }
  if (input.data.contains("ids") && input.checked) {
    toggleHighlight(input);
    return true;
  }
  return false;
}

void DayPage::toggleHighlight(const InputEvent& input) {
  const std::optional<std::vector<std::int64_t>> ids = readIds(input.data.at("ids"));
  // Only rows of the page shown can be toggled.
  const bool known = ids && std::ranges::any_of(shown_->rows, [&](const TimelineRow& row) {
                       return row.ids == *ids;
                     });
  if (!known) {
    core::logError("A highlight toggle named rows that the page does not show; ignored.");
    return;
  }
  const bool on = *input.checked;
  context_.view.apply(command::attr(input.id, "disabled", ""));
  // Another connection may hold the write lock for seconds (a long collection
  // commits in one transaction): the write waits on a thread of its own, with
  // its own connection, and the window stays live meanwhile.
  const int key = nextWrite_++;
  const std::weak_ptr<DayPage*> self = self_;
  writes_.emplace(key, core::runInBackground(
                           context_.loop,
                           [file = context_.db.file(), rows = *ids, on](std::stop_token) {
                             store::Database db = store::Database::open(file);
                             collect::setHighlighted(db, rows, on);
                           },
                           [self, key, id = input.id, rows = *ids, on](std::exception_ptr error) {
                             if (const auto alive = self.lock())
                               (*alive)->highlightSaved(key, id, rows, on, error);
                           }));
}

void DayPage::highlightSaved(int key, const std::string& id, const std::vector<std::int64_t>& rows,
                             bool on, std::exception_ptr error) {
  writes_.erase(key);
  View& view = context_.view;
  // The box is on the page only while its day is still shown.
  const bool shown = shown_ && std::ranges::any_of(shown_->rows, [&](const TimelineRow& row) {
                       return row.ids == rows;
                     });
  if (error) {
    core::logError(fmt::format("Saving a highlight failed: {}", core::errorMessage(error)));
    if (shown) view.apply(command::booleanAttr(id, "checked", !on));
    showToast(view, kHighlightFailed);
  }
  if (shown) view.apply(command::removeAttr(id, "disabled"));
}

bool DayPage::summaryCollapsed() const {
  const auto stored = context_.storage.find(kSummaryCollapsedKey);
  return stored != context_.storage.end() && stored->second == "1";
}

void DayPage::toggleSummary() {
  const bool collapsed = !summaryCollapsed();
  View& view = context_.view;
  view.apply(command::setClass("standup", "collapsed", collapsed));
  view.apply(command::html("toggle-summary", escapeHtml(collapseLabel(collapsed))));
  view.apply(command::attr("toggle-summary", "aria-expanded", collapsed ? "false" : "true"));
  // The page keeps it across restarts; without storage it holds for this page.
  const std::string stored = collapsed ? "1" : "0";
  view.apply(command::storage(kSummaryCollapsedKey, stored));
  context_.storage[kSummaryCollapsedKey] = stored;
}

// The desktop clipboard first, which keeps the text for other programs; the
// page's own copy only when that fails.
void DayPage::copySummary() {
  const std::string& text = shown_->summaryText;
  if (context_.copyToClipboard) {
    try {
      context_.copyToClipboard(text);
      copyFinished(true);
      return;
    } catch (...) {
      core::logError(fmt::format("The desktop clipboard failed ({}); the page copies instead.",
                                 core::errorMessage(std::current_exception())));
    }
  }
  copyAskedOf_ = render_;
  context_.view.apply(command::clipboard(text));
}

void DayPage::copyFinished(bool ok) {
  cancelCopyReset();
  context_.view.apply(command::html("copy-summary", escapeHtml(ok ? "Copied" : "Copy failed")));
  const std::uint64_t render = render_;
  copyReset_ = context_.loop.startTimer(kCopyFeedback, [this, render] {
    copyReset_.reset();
    if (!shown_ || render != render_) return;
    context_.view.apply(command::html("copy-summary", escapeHtml("Copy")));
  });
}

void DayPage::cancelCopyReset() {
  if (!copyReset_) return;
  context_.loop.cancelTimer(*copyReset_);
  copyReset_.reset();
}

bool DayPage::onKey(const KeyEvent& key) {
  if (key.key != "ArrowLeft" && key.key != "ArrowRight") return false;
  if (key.ctrl || key.alt || key.meta || dialogOpen() || isFieldId(key.target)) return true;
  if (key.key == "ArrowLeft") {
    if (!hasPreviousDay(*shown_)) return true;
    context_.view.apply(command::navigate(dayLink(*shown_, core::formatDay(shown_->prev))));
  } else if (shown_->next) {
    context_.view.apply(command::navigate(dayLink(*shown_, core::formatDay(*shown_->next))));
  }
  return true;
}

}  // namespace vetrolog::ui
