#include "support/fake_http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vetrolog::test {

bool RecordedRequest::hasHeader(std::string_view name) const {
  return headers.find(std::string(name)) != headers.end();
}

std::string RecordedRequest::header(std::string_view name) const {
  const auto found = headers.find(std::string(name));
  return found == headers.end() ? std::string() : found->second;
}

std::string RecordedRequest::param(std::string_view name) const {
  const auto found = params.find(std::string(name));
  return found == params.end() ? std::string() : found->second;
}

namespace {

// cpp-httplib waits out a kept connection's idle time before it stops, and
// gives no handle on the sockets it accepted: they are found among the
// process's own descriptors, by their local port, and shut so that the wait
// ends at once. Connected sockets only, so the listening one is left alone.
void shutAcceptedSockets(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

FakeHttpServer::FakeHttpServer(Connections connections) : connections_(connections) {
  // Handlers per method rather than a pre-routing one: only these see the body.
  const auto everyPath = ".*";
  const auto serveIt = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  server_.Get(everyPath, serveIt);
  server_.Post(everyPath, serveIt);
  server_.Put(everyPath, serveIt);
  server_.Patch(everyPath, serveIt);
  server_.Delete(everyPath, serveIt);
  server_.Options(everyPath, serveIt);
  // As real servers do: without it an answer written in two parts waits for
  // the client's delayed acknowledgement on a kept connection (about 40 ms).
  server_.set_tcp_nodelay(true);
  if (connections == Connections::kept) {
    // As long as the services' front servers keep an idle connection (nginx
    // as GitLab ships it: 65 s); the destructor closes them so as not to wait.
    server_.set_keep_alive_timeout(65);
    // As the services' front servers do (cpp-httplib alone closes after 5).
    server_.set_keep_alive_max_count(1000);
  } else {
    server_.set_keep_alive_max_count(1);
  }
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("The fake HTTP server found no free port.");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing before the accept loop runs, so a server stopped right
  // away would never end.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
  if (connections_ == Connections::kept) shutAcceptedSockets(port_);
  thread_.join();
}

std::string FakeHttpServer::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://" + host() + std::string(path);
}

void FakeHttpServer::answer(std::string method, std::string path, FakeAnswer answer) {
  handle(std::move(method), std::move(path),
         [this, answer = std::move(answer)](const httplib::Request&, httplib::Response& response) {
           reply(answer, response);
         });
}

void FakeHttpServer::script(std::string method, std::string path, std::vector<FakeAnswer> answers) {
  if (answers.empty()) throw std::invalid_argument("A script needs at least one answer.");
  auto next = std::make_shared<std::size_t>(0);
  handle(std::move(method), std::move(path),
         [this, answers = std::move(answers), next](const httplib::Request&,
                                                    httplib::Response& response) {
           std::size_t index = 0;
           {
             std::scoped_lock lock(mutex_);
             index = std::min(*next, answers.size() - 1);
             ++*next;
           }
           reply(answers[index], response);
         });
}

void FakeHttpServer::handle(std::string method, std::string path, Handler handler) {
  std::scoped_lock lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::fallback(Handler handler) {
  std::scoped_lock lock(mutex_);
  fallback_ = std::move(handler);
}

void FakeHttpServer::releaseStalls() {
  {
    std::scoped_lock lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

bool FakeHttpServer::holdUntilReleased() const {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = releases_;
  changed_.wait(lock, [&] { return stopping_ || releases_ != seen; });
  return !stopping_;
}

bool FakeHttpServer::pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [&] { return stopping_; });
  return !stopping_;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::requestCount() const {
  std::scoped_lock lock(mutex_);
  return requests_.size();
}

std::size_t FakeHttpServer::requestCount(std::string_view path) const {
  std::scoped_lock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const auto& request) { return request.path == path; }));
}

RecordedRequest FakeHttpServer::lastRequest() const {
  std::scoped_lock lock(mutex_);
  if (requests_.empty()) throw std::logic_error("The fake HTTP server has had no request.");
  return requests_.back();
}

bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded{request.method,  request.path,   request.target,     request.body,
                           request.headers, request.params, request.remote_port};
  // cpp-httplib passes the peer's addresses as headers; they were never sent.
  for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    recorded.headers.erase(added);
  }
  Handler handler;
  {
    std::scoped_lock lock(mutex_);
    requests_.push_back(std::move(recorded));
    const auto route = routes_.find({request.method, request.path});
    handler = route != routes_.end() ? route->second : fallback_;
  }
  changed_.notify_all();
  if (!handler) {
    response.status = 404;
    response.set_content("no route for " + request.method + " " + request.path, "text/plain");
    return;
  }
  handler(request, response);
}

void FakeHttpServer::reply(const FakeAnswer& answer, httplib::Response& response) {
  if (answer.delay.count() > 0 && !pause(answer.delay)) return;
  if (answer.stall && !holdUntilReleased()) return;
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.body.empty() || !answer.contentType.empty()) {
    response.set_content(answer.body, answer.contentType);
  }
}

}  // namespace vetrolog::test
