#include "support/fake_github.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "core/service_time.h"
#include "core/text.h"

namespace vetrolog::test {
namespace {

using Millis = core::TimePoint;

// ISO 8601 as GitHub writes it; none when unreadable.
std::optional<Millis> parseIso(const std::string& text) {
  try {
    return core::parseServiceTime(text).point();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

int numberParam(const std::string& text, int fallback) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    return used == text.size() && value > 0 ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

// The slice of `items` on page `page` of `perPage`.
std::vector<nlohmann::json> pageOf(const std::vector<nlohmann::json>& items,
                                   const FakeGitHub::Request& request) {
  const auto perPage = static_cast<std::size_t>(numberParam(request.param("per_page"), 30));
  const auto page = static_cast<std::size_t>(numberParam(request.param("page"), 1));
  const std::size_t begin = std::min(items.size(), (page - 1) * perPage);
  const std::size_t end = std::min(items.size(), begin + perPage);
  return {items.begin() + static_cast<std::ptrdiff_t>(begin),
          items.begin() + static_cast<std::ptrdiff_t>(end)};
}

FakeGitHub::Endpoint endpointOf(const std::string& method, const std::string& path) {
  if (method != "GET") return FakeGitHub::Endpoint::other;
  if (path == "/search/commits") return FakeGitHub::Endpoint::commitSearch;
  if (path == "/user") return FakeGitHub::Endpoint::user;
  if (path.starts_with("/users/") && path.ends_with("/events") &&
      path.size() > std::string("/users//events").size())
    return FakeGitHub::Endpoint::events;
  return FakeGitHub::Endpoint::other;
}

void sendJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

std::string authorDate(const nlohmann::json& item) {
  const nlohmann::json::json_pointer pointer("/commit/author/date");
  if (!item.is_object() || !item.contains(pointer)) return {};
  const auto& date = item.at(pointer);
  return date.is_string() ? date.get<std::string>() : std::string();
}

// The search qualifiers "name:value" of a commit-search query.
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

}  // namespace

FakeGitHub::Reply FakeGitHub::Reply::secondaryRateLimit() {
  return {403,
          {},
          nlohmann::json{{"message",
                          "You have exceeded a secondary rate limit. Please wait a few minutes "
                          "before you try again."},
                         {"documentation_url", "https://docs.example/rate-limits"}}
              .dump(),
          {}};
}

FakeGitHub::Reply FakeGitHub::Reply::primaryRateLimit(std::int64_t resetEpochSeconds) {
  return {403,
          {{"X-RateLimit-Limit", "5000"},
           {"X-RateLimit-Remaining", "0"},
           {"X-RateLimit-Reset", std::to_string(resetEpochSeconds)}},
          nlohmann::json{{"message", "API rate limit exceeded for user ID 1."}}.dump(),
          {}};
}

FakeGitHub::Reply FakeGitHub::Reply::retryAfter(std::string value, int status) {
  return {status,
          {{"Retry-After", std::move(value)}},
          nlohmann::json{{"message", "Too many requests"}}.dump(),
          {}};
}

FakeGitHub::Reply FakeGitHub::Reply::serverError(int status, std::string body) {
  return {status, {}, std::move(body), {}};
}

FakeGitHub::Reply FakeGitHub::Reply::malformedJson() {
  return {200, {}, "{\"items\": [ not json", {}};
}

FakeGitHub::Reply FakeGitHub::Reply::stall(std::chrono::milliseconds delay) {
  return {std::nullopt, {}, {}, delay};
}

std::string FakeGitHub::Request::param(const std::string& name) const {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

std::string FakeGitHub::Request::header(const std::string& name) const {
  const auto found = headers.find(core::toLowerCase(name));
  return found == headers.end() ? std::string() : found->second;
}

FakeGitHub::FakeGitHub() {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  });
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("The fake GitHub could not bind a port");
  // The socket listens from here on; connections wait in its backlog until
  // the thread accepts them.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeGitHub::~FakeGitHub() {
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_.stop();
  thread_.join();
}

std::string FakeGitHub::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGitHub::setUser(std::string username, std::optional<std::string> token) {
  std::scoped_lock lock(mutex_);
  username_ = std::move(username);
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

void FakeGitHub::enqueue(Endpoint endpoint, Reply reply, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[endpoint].push_back(reply);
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
  std::scoped_lock lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const Request& r) { return r.endpoint == endpoint; }));
}

std::vector<FakeGitHub::Request> FakeGitHub::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

std::vector<FakeGitHub::Request> FakeGitHub::requests(Endpoint endpoint) const {
  std::vector<Request> result;
  for (Request& request : requests()) {
    if (request.endpoint == endpoint) result.push_back(std::move(request));
  }
  return result;
}

void FakeGitHub::hold(std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return;
  std::unique_lock lock(mutex_);
  stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

void FakeGitHub::handle(const httplib::Request& raw, httplib::Response& response) {
  const auto started = std::chrono::steady_clock::now();
  Request request;
  request.endpoint = endpointOf(raw.method, raw.path);
  request.method = raw.method;
  request.path = raw.path;
  request.target = raw.target;
  for (const auto& [name, value] : raw.params) request.params[name] = value;
  for (const auto& [name, value] : raw.headers) request.headers[core::toLowerCase(name)] = value;

  std::optional<Reply> scripted;
  std::chrono::milliseconds serviceDelay;
  {
    std::scoped_lock lock(mutex_);
    requests_.push_back(request);
    auto& queue = scripted_[request.endpoint];
    if (!queue.empty()) {
      scripted = std::move(queue.front());
      queue.pop_front();
    }
    serviceDelay = serviceDelay_;
  }

  hold(serviceDelay);
  if (scripted) hold(scripted->delay);
  if (scripted && scripted->status) {
    response.status = *scripted->status;
    for (const auto& [name, value] : scripted->headers) response.set_header(name, value);
    response.set_content(scripted->body, "application/json; charset=utf-8");
  } else {
    answer(request, response);
  }

  const auto spent = std::chrono::steady_clock::now() - started;
  std::scoped_lock lock(mutex_);
  serviceTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
}

void FakeGitHub::answer(const Request& request, httplib::Response& response) {
  std::optional<std::string> token;
  {
    std::scoped_lock lock(mutex_);
    token = token_;
  }
  if (token && request.header("Authorization") != "Bearer " + *token) {
    sendJson(response, 401, {{"message", "Bad credentials"}});
    return;
  }
  switch (request.endpoint) {
    case Endpoint::commitSearch:
      answerCommitSearch(request, response);
      return;
    case Endpoint::events:
      answerEvents(request, response);
      return;
    case Endpoint::user:
      answerUser(response);
      return;
    case Endpoint::other:
      sendJson(response, 404, {{"message", "Not Found"}});
      return;
  }
}

void FakeGitHub::answerCommitSearch(const Request& request, httplib::Response& response) {
  const auto query = qualifiers(request.param("q"));
  std::optional<Millis> from;
  std::optional<Millis> to;
  if (const auto range = query.find("author-date"); range != query.end()) {
    const auto dots = range->second.find("..");
    if (dots == std::string::npos) {
      sendJson(response, 422, {{"message", "Validation Failed"}});
      return;
    }
    from = parseIso(range->second.substr(0, dots));
    to = parseIso(range->second.substr(dots + 2));
    if (!from || !to) {
      sendJson(response, 422, {{"message", "Validation Failed"}});
      return;
    }
  }
  const auto author = query.find("author");

  std::vector<Json> matching;
  {
    std::scoped_lock lock(mutex_);
    const bool otherAuthor =
        username_ && (author == query.end() ||
                      core::toLowerCase(author->second) != core::toLowerCase(*username_));
    for (const Json& item : otherAuthor ? std::vector<Json>() : commits_) {
      if (from) {
        const auto when = parseIso(authorDate(item));
        if (!when || *when < *from || *when > *to) continue;
      }
      matching.push_back(item);
    }
  }
  sendJson(response, 200,
           {{"total_count", matching.size()},
            {"incomplete_results", false},
            {"items", pageOf(matching, request)}});
}

void FakeGitHub::answerEvents(const Request& request, httplib::Response& response) {
  const std::string user = request.path.substr(
      std::string("/users/").size(),
      request.path.size() - std::string("/users/").size() - std::string("/events").size());
  std::vector<Json> page;
  {
    std::scoped_lock lock(mutex_);
    if (username_ && core::toLowerCase(user) != core::toLowerCase(*username_)) {
      sendJson(response, 404, {{"message", "Not Found"}});
      return;
    }
    page = pageOf(events_, request);
  }
  sendJson(response, 200, page);
}

void FakeGitHub::answerUser(httplib::Response& response) {
  std::scoped_lock lock(mutex_);
  sendJson(response, 200, {{"login", username_.value_or("octo")}, {"id", 1}});
}

}  // namespace vetrolog::test
