#include "collect/ticket_summaries.h"

#include <chrono>
#include <set>
#include <utility>

#include "core/http_client.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "core/time.h"

namespace vetrolog::collect {
namespace {

constexpr std::chrono::hours kDay{24};

// What Jira answers for a key it will not show: the ticket is then stored
// without a summary and tried again a day later.
bool isMissingAnswer(int status) {
  return status == 400 || status == 403 || status == 404;
}

}  // namespace

TicketSummaryMap ticketSummaryMap(store::Database& db,
                                  const std::optional<std::vector<std::string>>& keys) {
  const std::optional<std::set<std::string>> wanted =
      keys ? std::optional<std::set<std::string>>(std::in_place, keys->begin(), keys->end())
           : std::nullopt;
  TicketSummaryMap summaries;
  for (const store::Row& row :
       db.select("SELECT key, summary FROM tickets WHERE summary IS NOT NULL")) {
    std::string key = row.text("key");
    if (wanted && !wanted->contains(key)) continue;
    summaries.emplace(std::move(key), row.text("summary"));
  }
  return summaries;
}

TicketSummaries::TicketSummaries(JiraConfig config, store::Database& db, std::stop_token stop)
    : config_(std::move(config)), db_(db), stop_(std::move(stop)) {}

bool TicketSummaries::isConfigured() const {
  return core::isFilled(config_.url) && core::isFilled(config_.email) &&
         core::isFilled(config_.token);
}

int TicketSummaries::refresh() {
  struct Known {
    bool found = false;
    std::string fetchedAt;
  };
  std::map<std::string, Known> known;
  for (const store::Row& row : db_.select("SELECT key, summary, fetched_at FROM tickets")) {
    known[row.text("key")] = {!row.isNull("summary"), row.text("fetched_at")};
  }
  const core::Instant now = core::Instant::now();
  // Stored times order as text, so the limits compare as text too.
  const std::string foundLimit = core::toStoredTime(now - kDay * SUMMARY_MAX_AGE_DAYS);
  const std::string missingLimit = core::toStoredTime(now - kDay * MISSING_MAX_AGE_DAYS);

  std::vector<std::string> due;
  // SQLite compares text byte by byte, which is the order the keys go in.
  for (const store::Row& row :
       db_.select("SELECT DISTINCT ref FROM events WHERE ref IS NOT NULL ORDER BY ref")) {
    std::string key = row.text("ref");
    const auto found = known.find(key);
    if (found == known.end() ||
        found->second.fetchedAt < (found->second.found ? foundLimit : missingLimit)) {
      due.push_back(std::move(key));
    }
  }

  for (const std::string& key : due) {
    const std::optional<std::string> text = summary(key);
    db_.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?) ON CONFLICT (key) DO "
        "UPDATE SET summary = excluded.summary, fetched_at = excluded.fetched_at",
        {key, text ? store::Value(*text) : store::kNull, core::toStoredTime(core::Instant::now())});
  }
  return static_cast<int>(due.size());
}

std::optional<std::string> TicketSummaries::summary(const std::string& key) const {
  // A lookup is cheap to try again at the next refresh: only a request that
  // got no answer is retried now, never an answer.
  const core::HttpClient client = jiraClient(
      config_, {.tries = std::nullopt,
                .throwOnError = false,
                .retryWhen = [](const core::HttpFailure& failure) { return failure.isError(); }});
  core::HttpResponse response =
      client.get("/rest/api/3/issue/" + core::percentEncode(key), {{"fields", "summary"}}, stop_);
  if (isMissingAnswer(response.status)) return std::nullopt;
  if (!response.ok()) {
    response.body = client.redact(response.body);  // an error page may repeat the credentials
    throw core::HttpError(std::move(response));
  }
  const std::optional<core::Json> body = response.json();
  if (!body) return std::nullopt;
  return core::textAt(*body, {"fields", "summary"});
}

}  // namespace vetrolog::collect
