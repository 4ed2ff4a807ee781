#include "support/fake_service.h"

#include <stdexcept>
#include <utility>

namespace vetrolog::test {
namespace {

std::vector<std::string> segmentsOf(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

FakeService::FakeService(FakeHttpServer::Connections connections)
    : unknownPath_(404, R"({"message":"404 Not Found"})"),
      server_(std::make_unique<FakeHttpServer>(connections)),
      http_(server_.get()) {
  http_->fallback([this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
}

FakeService::~FakeService() {
  stop();
}

void FakeService::stop() {
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_.reset();
}

void FakeService::route(std::string endpoint, std::string method, std::string pattern,
                        Handler normal) {
  std::scoped_lock lock(mutex_);
  Route added{std::move(endpoint), std::move(method), segmentsOf(pattern), std::move(normal)};
  for (Route& existing : routes_) {
    if (existing.endpoint == added.endpoint) {
      existing = std::move(added);
      return;
    }
  }
  routes_.push_back(std::move(added));
}

void FakeService::setUnknownPathAnswer(FakeAnswer answer) {
  std::scoped_lock lock(mutex_);
  unknownPath_ = std::move(answer);
}

void FakeService::setCredentialCheck(std::function<bool(const httplib::Request&)> check,
                                     FakeAnswer refusal) {
  std::scoped_lock lock(mutex_);
  credentials_ = std::move(check);
  refusal_ = std::move(refusal);
}

void FakeService::enqueue(const std::string& endpoint, FakeAnswer answer, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i)
    scripted_[endpoint].push_back({answer, answer.delay, answer.stall});
}

void FakeService::delayNext(const std::string& endpoint, std::chrono::milliseconds delay,
                            int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[endpoint].push_back({std::nullopt, delay, false});
}

void FakeService::stallNext(const std::string& endpoint, int times) {
  std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[endpoint].push_back({std::nullopt, {}, true});
}

void FakeService::setServiceDelay(std::chrono::milliseconds delay) {
  std::scoped_lock lock(mutex_);
  serviceDelay_ = delay;
}

std::chrono::nanoseconds FakeService::serviceTime() const {
  std::scoped_lock lock(mutex_);
  return serviceTime_;
}

int FakeService::requestCount(const std::string& endpoint) const {
  return static_cast<int>(requests(endpoint).size());
}

std::vector<RecordedRequest> FakeService::requests(const std::string& endpoint) const {
  std::vector<RecordedRequest> result;
  for (RecordedRequest& request : http_->requests()) {
    PathArgs args;
    const auto found = match(request.method, request.path, args);
    if (found && found->endpoint == endpoint) result.push_back(std::move(request));
  }
  return result;
}

void FakeService::sendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json;charset=utf-8");
}

void FakeService::reply(const FakeAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(answer.body, answer.contentType);
}

long FakeService::numberParam(const httplib::Request& request, const std::string& name,
                              long fallback, long least) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    return used == text.size() && value >= least ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

std::optional<FakeService::Route> FakeService::match(const std::string& method,
                                                     const std::string& path,
                                                     PathArgs& args) const {
  const std::vector<std::string> segments = segmentsOf(path);
  std::scoped_lock lock(mutex_);
  for (const Route& route : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    PathArgs found;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      if (route.segments[i] == "*" && !segments[i].empty()) {
        found.push_back(segments[i]);
      } else {
        same = route.segments[i] == segments[i];
      }
    }
    if (same) {
      args = std::move(found);
      return route;
    }
  }
  return std::nullopt;
}

bool FakeService::hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() > 0) stopping_.wait_for(lock, delay, [this] { return stopped_; });
  return !stopped_;
}

void FakeService::serve(const httplib::Request& request, httplib::Response& response) {
  const auto started = std::chrono::steady_clock::now();
  PathArgs args;
  const std::optional<Route> route = match(request.method, request.path, args);
  Scripted scripted;
  std::chrono::milliseconds serviceDelay;
  std::function<bool(const httplib::Request&)> credentials;
  FakeAnswer refusal;
  FakeAnswer unknownPath;
  {
    std::scoped_lock lock(mutex_);
    if (route) {
      if (auto& queue = scripted_[route->endpoint]; !queue.empty()) {
        scripted = std::move(queue.front());
        queue.pop_front();
      }
    }
    serviceDelay = serviceDelay_;
    credentials = credentials_;
    refusal = refusal_;
    unknownPath = unknownPath_;
  }
  const bool going =
      hold(serviceDelay) && hold(scripted.delay) && (!scripted.stall || http_->holdUntilReleased());
  if (going) {
    if (scripted.answer) {
      reply(*scripted.answer, response);
    } else if (credentials && !credentials(request)) {
      reply(refusal, response);
    } else if (route) {
      route->normal(request, response, args);
    } else {
      reply(unknownPath, response);
    }
  }
  const auto spent = std::chrono::steady_clock::now() - started;
  std::scoped_lock lock(mutex_);
  serviceTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
}

}  // namespace vetrolog::test
