#include "support/fake_github.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/json_helpers.h"
#include "core/service_time.h"
#include "core/text.h"

namespace vetrolog::test {
namespace {

using Json = nlohmann::json;

// The most results GitHub's search serves, however many match.
constexpr std::size_t kSearchResultCap = 1000;

std::optional<core::TimePoint> readTime(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return core::parseServiceTime(*text).point();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::size_t positiveParam(const std::string& text, std::size_t fallback) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    return used == text.size() && value > 0 ? static_cast<std::size_t>(value) : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

// The items of the requested page (GitHub's defaults: 30 per page, page 1).
Json pageOf(const std::vector<Json>& items, const httplib::Request& request) {
  const std::size_t perPage =
      positiveParam(request.has_param("per_page") ? request.get_param_value("per_page") : "", 30);
  const std::size_t page =
      positiveParam(request.has_param("page") ? request.get_param_value("page") : "", 1);
  Json result = Json::array();
  const std::size_t begin = std::min(items.size(), (page - 1) * perPage);
  const std::size_t end = std::min(items.size(), begin + perPage);
  for (std::size_t i = begin; i < end; ++i) result.push_back(items[i]);
  return result;
}

void sendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

// The qualifiers "name:value" of a search query.
std::map<std::string, std::string> qualifiers(const std::string& query) {
  std::map<std::string, std::string> result;
  std::istringstream in(query);
  std::string word;
  while (in >> word) {
    const auto colon = word.find(':');
    if (colon != std::string::npos) result[word.substr(0, colon)] = word.substr(colon + 1);
  }
  return result;
}

void reply(const FakeAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(answer.body, answer.contentType);
}

}  // namespace

FakeAnswer FakeGitHub::secondaryRateLimit() {
  return FakeAnswer(403, Json{{"message",
                               "You have exceeded a secondary rate limit. Please wait a few "
                               "minutes before you try again."},
                              {"documentation_url", "https://docs.example/rate-limits"}}
                             .dump());
}

FakeAnswer FakeGitHub::primaryRateLimit(std::int64_t resetEpochSeconds) {
  return FakeAnswer(403, Json{{"message", "API rate limit exceeded for user ID 1."}}.dump())
      .withHeader("X-RateLimit-Limit", "5000")
      .withHeader("X-RateLimit-Remaining", "0")
      .withHeader("X-RateLimit-Reset", std::to_string(resetEpochSeconds));
}

FakeAnswer FakeGitHub::retryAfter(std::string value, int status) {
  return FakeAnswer(status, Json{{"message", "Too many requests"}}.dump())
      .withHeader("Retry-After", std::move(value));
}

FakeAnswer FakeGitHub::malformedJson() {
  return FakeAnswer(200, R"({"items": [ not json)");
}

FakeAnswer FakeGitHub::incompleteSearch() {
  return FakeAnswer(
      200, Json{{"total_count", 1}, {"incomplete_results", true}, {"items", Json::array()}}.dump());
}

FakeGitHub::FakeGitHub(std::string username, FakeHttpServer::Connections connections)
    : username_(std::move(username)), server_(connections) {
  for (const Endpoint endpoint : {Endpoint::commitSearch, Endpoint::events, Endpoint::user})
    route(endpoint);
}

FakeGitHub::~FakeGitHub() {
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
}

std::string FakeGitHub::path(Endpoint endpoint) const {
  switch (endpoint) {
    case Endpoint::commitSearch:
      return "/search/commits";
    case Endpoint::events:
      return "/users/" + username_ + "/events";
    case Endpoint::user:
      return "/user";
  }
  return {};
}

void FakeGitHub::route(Endpoint endpoint) {
  server_.handle("GET", path(endpoint),
                 [this, endpoint](const httplib::Request& request, httplib::Response& response) {
                   serve(endpoint, request, response);
                 });
}

void FakeGitHub::requireToken(std::string token) {
  std::scoped_lock lock(mutex_);
  token_ = std::move(token);
}

void FakeGitHub::setCommits(std::vector<Json> items) {
  std::scoped_lock lock(mutex_);
  commits_ = std::move(items);
}

void FakeGitHub::setEvents(std::vector<Json> records) {
  std::scoped_lock lock(mutex_);
  events_ = std::move(records);
}

void FakeGitHub::enqueue(Endpoint endpoint, FakeAnswer answer, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i)
    scripted_[endpoint].push_back({answer, answer.delay, answer.stall});
}

void FakeGitHub::delayNext(Endpoint endpoint, std::chrono::milliseconds delay, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[endpoint].push_back({std::nullopt, delay, false});
}

void FakeGitHub::stallNext(Endpoint endpoint, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[endpoint].push_back({std::nullopt, {}, true});
}

void FakeGitHub::setServiceDelay(std::chrono::milliseconds delay) {
  std::scoped_lock lock(mutex_);
  serviceDelay_ = delay;
}

std::chrono::nanoseconds FakeGitHub::serviceTime() const {
  std::scoped_lock lock(mutex_);
  return serviceTime_;
}

int FakeGitHub::requestCount(Endpoint endpoint) const {
  return static_cast<int>(server_.requestCount(path(endpoint)));
}

std::vector<RecordedRequest> FakeGitHub::requests(Endpoint endpoint) const {
  std::vector<RecordedRequest> result;
  const std::string wanted = path(endpoint);
  for (RecordedRequest& request : server_.requests()) {
    if (request.path == wanted) result.push_back(std::move(request));
  }
  return result;
}

bool FakeGitHub::hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() > 0) stopping_.wait_for(lock, delay, [this] { return stopped_; });
  return !stopped_;
}

void FakeGitHub::serve(Endpoint endpoint, const httplib::Request& request,
                       httplib::Response& response) {
  const auto started = std::chrono::steady_clock::now();
  Scripted scripted;
  std::chrono::milliseconds serviceDelay;
  {
    std::scoped_lock lock(mutex_);
    if (auto& queue = scripted_[endpoint]; !queue.empty()) {
      scripted = std::move(queue.front());
      queue.pop_front();
    }
    serviceDelay = serviceDelay_;
  }
  const bool going = hold(serviceDelay) && hold(scripted.delay) &&
                     (!scripted.stall || server_.holdUntilReleased());
  if (going) {
    if (scripted.answer) {
      reply(*scripted.answer, response);
    } else {
      answerNormally(endpoint, request, response);
    }
  }
  const auto spent = std::chrono::steady_clock::now() - started;
  std::scoped_lock lock(mutex_);
  serviceTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
}

void FakeGitHub::answerNormally(Endpoint endpoint, const httplib::Request& request,
                                httplib::Response& response) {
  std::optional<std::string> token;
  {
    std::scoped_lock lock(mutex_);
    token = token_;
  }
  if (token && request.get_header_value("Authorization") != "Bearer " + *token) {
    sendJson(response, 401, {{"message", "Bad credentials"}});
    return;
  }
  switch (endpoint) {
    case Endpoint::commitSearch:
      answerCommitSearch(request, response);
      return;
    case Endpoint::events:
      answerEvents(request, response);
      return;
    case Endpoint::user:
      sendJson(response, 200, {{"login", username_}, {"id", 1}});
      return;
  }
}

void FakeGitHub::answerCommitSearch(const httplib::Request& request, httplib::Response& response) {
  const auto query = qualifiers(request.has_param("q") ? request.get_param_value("q") : "");
  std::optional<core::TimePoint> from;
  std::optional<core::TimePoint> to;
  if (const auto range = query.find("author-date"); range != query.end()) {
    const auto dots = range->second.find("..");
    if (dots != std::string::npos) {
      from = readTime(range->second.substr(0, dots));
      to = readTime(range->second.substr(dots + 2));
    }
    if (!from || !to) {
      sendJson(response, 422, {{"message", "Validation Failed"}});
      return;
    }
  }
  const auto author = query.find("author");
  const bool sameAuthor =
      author != query.end() && core::toLowerCase(author->second) == core::toLowerCase(username_);

  std::vector<Json> matching;
  {
    std::scoped_lock lock(mutex_);
    for (const Json& item : commits_) {
      if (!sameAuthor) break;
      if (from) {
        const auto when = readTime(core::textAt(item, {"commit", "author", "date"}));
        if (!when || *when < *from || *when > *to) continue;
      }
      matching.push_back(item);
    }
  }
  const std::size_t total = matching.size();
  if (matching.size() > kSearchResultCap) matching.resize(kSearchResultCap);
  const Json items = pageOf(matching, request);
  const std::size_t perPage =
      positiveParam(request.has_param("per_page") ? request.get_param_value("per_page") : "", 30);
  const std::size_t page =
      positiveParam(request.has_param("page") ? request.get_param_value("page") : "", 1);
  if ((page - 1) * perPage >= kSearchResultCap) {
    sendJson(response, 422,
             {{"message", "Only the first 1000 search results are available"},
              {"documentation_url", "https://docs.example/search"}});
    return;
  }
  sendJson(response, 200,
           {{"total_count", total}, {"incomplete_results", false}, {"items", items}});
}

void FakeGitHub::answerEvents(const httplib::Request& request, httplib::Response& response) {
  Json page;
  {
    std::scoped_lock lock(mutex_);
    page = pageOf(events_, request);
  }
  sendJson(response, 200, page);
}

}  // namespace vetrolog::test
