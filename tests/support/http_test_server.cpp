/*
 * Supplies loopback servers for the transport tests. ScriptedServer accepts connections on a
 * background thread and gives each its own worker, which runs a script of actions (reading
 * requests, sending or trickling bytes, pausing, stalling, closing, resetting) and records parsed
 * requests under a shared mutex. Stop wakes waiting workers through the condition variable and
 * shuts the sockets down. LibServer wraps an httplib server, plain or TLS, and counts connections
 * by client port. UnansweredPort and ClosedPort provide ports that do not answer, and HttpErrorOf
 * catches the transport error a call must raise.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vorka_test {

namespace {

// Strips spaces and tabs from both ends, plus CR from the end only.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// A socket bound to 127.0.0.1 on a free port, listening.
int ListenLoopback(int backlog, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname then reads back the one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may change it.
    int err = errno;
    ::close(fd);
    throw std::runtime_error("listen: " + std::string(std::strerror(err)));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a peer that has closed produce an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends what the socket has to pending; false at end of stream or error.
bool Receive(int fd, std::string& pending) {
  // Each call returns after the first recv that yields data, even if more is waiting.
  char buffer[16384];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

// Ensures pending holds at least count bytes.
bool Fill(int fd, std::string& pending, size_t count) {
  while (pending.size() < count)
    if (!Receive(fd, pending)) return false;
  return true;
}

// Ensures pending holds a line ending in CR LF; returns its end (after CR LF).
std::optional<size_t> FillLine(int fd, std::string& pending, size_t from) {
  while (true) {
    size_t at = pending.find("\r\n", from);
    if (at != std::string::npos) return at + 2;
    if (!Receive(fd, pending)) return std::nullopt;
  }
}

}  // namespace

ServerAction ReadRequest() {
  return {ServerAction::Kind::ReadRequest, {}, 1, 0};
}
ServerAction Send(std::string bytes) {
  return {ServerAction::Kind::Send, std::move(bytes), 1, 0};
}
ServerAction Trickle(std::string bytes, size_t piece, int intervalMs) {
  // A piece of 0 is raised to 1, so the Trickle loop in Serve always moves forward.
  return {ServerAction::Kind::Trickle, std::move(bytes), piece == 0 ? 1 : piece, intervalMs};
}
ServerAction Pause(int ms) {
  return {ServerAction::Kind::Pause, {}, 1, ms};
}
ServerAction Stall() {
  return {ServerAction::Kind::Stall, {}, 1, 0};
}
ServerAction CloseConnection() {
  return {ServerAction::Kind::Close, {}, 1, 0};
}
ServerAction ResetConnection() {
  return {ServerAction::Kind::Reset, {}, 1, 0};
}
ServerAction RepeatScript() {
  return {ServerAction::Kind::Repeat, {}, 1, 0};
}

// Content-Length is written even for an empty body, and an empty reason drops the space. For
// example, (200, "OK", "text/xml", "abc", {}) gives "HTTP/1.1 200 OK\r\nContent-Type:
// text/xml\r\nContent-Length: 3\r\n\r\nabc".
std::string HttpAnswer(int status, std::string_view reason, std::string_view contentType,
                       std::string_view body, const std::vector<std::string>& extraHeaders) {
  std::string out = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) out += " " + std::string(reason);
  out += "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& h : extraHeaders) out += h + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string CapturedRequest::RequestLine() const {
  return head.substr(0, head.find("\r\n"));
}

std::vector<std::string> CapturedRequest::HeaderLines() const {
  std::vector<std::string> lines;
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    size_t start = at + 2;
    at = head.find("\r\n", start);
    // head ends before the blank line, so its last line has no CR LF, and the npos case takes the
    // rest of the string.
    lines.push_back(head.substr(start, at == std::string::npos ? at : at - start));
  }
  return lines;
}

bool CapturedRequest::HasLine(std::string_view line) const {
  for (const auto& l : HeaderLines())
    if (l == line) return true;
  return false;
}

std::optional<std::string> CapturedRequest::Header(std::string_view name) const {
  for (const auto& l : HeaderLines()) {
    size_t colon = l.find(':');
    // Matches only when the colon comes right after the name, compared without regard to case, so
    // "Content-Length-X:" does not match "Content-Length".
    if (colon == name.size() && strncasecmp(l.data(), name.data(), name.size()) == 0)
      return Trim(std::string_view(l).substr(colon + 1));
  }
  return std::nullopt;
}

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts)
    : scripts_(std::move(scripts)) {
  // An empty list gets one empty script, so Serve always has something to index, and an empty
  // script ends each connection at once.
  if (scripts_.empty()) scripts_.push_back({});
  listenFd_ = ListenLoopback(64, port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
}

std::string ScriptedServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

int ScriptedServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<CapturedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // exchange lets only the first call go on, so the destructor's Stop after an explicit one
    // returns here. Shutting the listening socket makes accept4 fail so AcceptLoop returns. open_
    // is walked under the lock so no worker changes it meanwhile.
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes workers in Pause, Trickle and Stall, which wait on stopped_.
  stopped_.notify_all();
  // The acceptor is joined before the workers, so no worker can be added to workers_ while it is
  // being iterated.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listenFd_);
}

// True when the whole time passed; false as soon as stopping begins.
bool ScriptedServer::Wait(int ms) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return stopping_.load(); });
}

void ScriptedServer::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Any other error, as after shutdown of the listening socket, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked under the lock that Stop takes. A connection accepted after Stop has shut the open
    // sockets is closed here rather than served by a worker that nothing would shut down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

bool ScriptedServer::ReadOne(int fd, std::string& pending, int connection) {
  size_t headEnd;
  // Bytes after the head, possibly from a following request, stay in pending for the next
  // ReadRequest.
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos)
    if (!Receive(fd, pending)) return false;
  CapturedRequest req;
  req.connection = connection;
  req.head = pending.substr(0, headEnd);
  pending.erase(0, headEnd + 4);
  if (auto te = req.Header("Transfer-Encoding"); te && strcasecmp(te->c_str(), "chunked") == 0) {
    while (true) {
      auto lineEnd = FillLine(fd, pending, 0);
      if (!lineEnd) return false;
      // The size line is read as hex, and stoul stops at the first non-hex character. For example,
      // "1a;ext" gives 26.
      size_t size = std::stoul(pending.substr(0, *lineEnd - 2), nullptr, 16);
      pending.erase(0, *lineEnd);
      if (size == 0) {
        // Trailer lines up to the empty one.
        while (true) {
          auto end = FillLine(fd, pending, 0);
          if (!end) return false;
          bool empty = *end == 2;
          pending.erase(0, *end);
          if (empty) break;
        }
        break;
      }
      // The chunk's data is followed by its own CR LF, hence size + 2.
      if (!Fill(fd, pending, size + 2)) return false;
      req.body += pending.substr(0, size);
      pending.erase(0, size + 2);
    }
  } else if (auto length = req.Header("Content-Length")) {
    size_t size = std::stoul(*length);
    if (!Fill(fd, pending, size)) return false;
    req.body = pending.substr(0, size);
    pending.erase(0, size);
  }
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(req));
  return true;
}

void ScriptedServer::Serve(int fd, int connection) {
  // Connection n runs script n-1, and later connections reuse the last script. With two scripts,
  // the third connection runs the second.
  const ConnectionScript& script =
      scripts_[std::min(static_cast<size_t>(connection - 1), scripts_.size() - 1)];
  std::string pending;
  bool reset = false;
  bool alive = true;
  for (size_t i = 0; alive && i < script.size() && !stopping_; ++i) {
    const ServerAction& a = script[i];
    switch (a.kind) {
      case ServerAction::Kind::ReadRequest:
        alive = ReadOne(fd, pending, connection);
        break;
      case ServerAction::Kind::Send:
        alive = SendAll(fd, a.bytes);
        break;
      case ServerAction::Kind::Trickle:
        for (size_t at = 0; alive && at < a.bytes.size(); at += a.piece) {
          // The wait comes between pieces, not before the first one.
          if (at > 0) alive = Wait(a.ms);
          if (alive) alive = SendAll(fd, std::string_view(a.bytes).substr(at, a.piece));
        }
        break;
      case ServerAction::Kind::Pause:
        alive = Wait(a.ms);
        break;
      case ServerAction::Kind::Stall: {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_.load(); });
        alive = false;
        break;
      }
      case ServerAction::Kind::Close:
        alive = false;
        break;
      case ServerAction::Kind::Reset:
        reset = true;
        alive = false;
        break;
      case ServerAction::Kind::Repeat:
        // Wraps i to its maximum so the ++i gives 0.
        i = static_cast<size_t>(-1);  // the loop's ++i starts over
        break;
    }
  }
  if (reset) {
    // Lingering on with a zero timeout makes close send a reset instead of a normal close.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  std::lock_guard lock(mutex_);
  // The descriptor leaves open_ under the lock before close, so Stop cannot shut down a number the
  // system has reused.
  open_.erase(fd);
  ::close(fd);
}

LibServer::LibServer() : server_(std::make_unique<httplib::Server>()) {}

LibServer::LibServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("TLS server set-up failed");
}

LibServer::~LibServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LibServer::Start() {
  // Records the client port of every request and returns Unhandled so normal routing still runs.
  // Requests over one kept-alive connection share a port and count once.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    clientPorts_.insert(req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding here makes the port known before Start returns, so Url works at once.
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("bind failed");
  port_ = static_cast<uint16_t>(port);
  // The socket listens from here on; connections queue until the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

std::string LibServer::Url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

int LibServer::Connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(clientPorts_.size());
}

UnansweredPort::UnansweredPort() {
  // Backlog 0 keeps the accept queue as short as possible, so two fillers are enough.
  listenFd_ = ListenLoopback(0, port_);
  // Fill the accept queue; Linux then drops further connection attempts.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  // Give the handshakes of the fillers time to land in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UnansweredPort::~UnansweredPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

uint16_t ClosedPort() {
  uint16_t port = 0;
  // Binding and then closing yields a port with no listener at the moment of return.
  int fd = ListenLoopback(1, port);
  ::close(fd);
  return port;
}

// Only ESOAPHTTPException is caught, so other exceptions pass on to the caller. A call that does
// not throw records a test failure and gives nullopt.
std::optional<soap::ESOAPHTTPException> HttpErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const soap::ESOAPHTTPException& e) {
    return e;
  }
  ADD_FAILURE() << "the call raised no transport error";
  return std::nullopt;
}

}  // namespace vorka_test
