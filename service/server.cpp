#include "service/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <libxml/parser.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "service/weighing.h"
#include "soap/unicode.h"

namespace vorka::service {

namespace {

// Each open connection holds a worker for its whole life, so there are enough
// for a good number of keep-alive clients at once.
constexpr size_t kWorkers = 64;
// A client may post thousands of requests over one connection and wait a
// while between them; httplib's defaults (5 requests, 5 s) would cut it off.
constexpr size_t kKeepAliveMaxCount = 100000;
constexpr time_t kKeepAliveSeconds = 120;

void Log(const std::string& text) {
  std::string line = "vorka-service: " + text + "\n";
  // One write per line, so that lines of concurrent requests do not mix.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

// What reaches the log of a request target: printable ASCII only, bounded.
std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s.substr(0, 512)) {
    if (c > 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (s.size() > 512) out += "...";
  return out;
}

std::string RegexEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// host[:port] or [v6]:port, nothing that could break out of a URL.
bool ValidAuthority(std::string_view a) {
  size_t i = 0;
  if (!a.empty() && a[0] == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : a.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    i = close + 1;
  } else {
    while (i < a.size() && IsHostChar(a[i])) ++i;
    if (i == 0) return false;
  }
  if (i == a.size()) return true;
  if (a[i] != ':') return false;
  const std::string_view port = a.substr(i + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return std::stoi(std::string(port)) <= 65535;
}

// The address the client used to reach us: its Host header, or for HTTP/1.0
// without one the local address of the connection.
std::optional<std::string> ClientAuthority(const httplib::Request& req) {
  const size_t count = req.get_header_value_count("Host");
  if (count == 0 && req.version == "HTTP/1.0") return Authority(req.local_addr, req.local_port);
  if (count != 1) return std::nullopt;
  std::string host = req.get_header_value("Host");
  if (!ValidAuthority(host)) return std::nullopt;
  return host;
}

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// httplib only notices an idle keep-alive connection closing when its client
// sends something or its timeout runs out, and it waits for every connection
// before the server stops. Shutting down the reading side of our connections
// ends their wait at once, while answers being written still go out whole.
void EndIdleConnections(int port) {
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
  if (!dir) return;
  const int self = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == self) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (PortOf(local) == port) shutdown(static_cast<int>(fd), SHUT_RD);
  }
}

thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    a.Host = std::string(text.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    a.Host = std::string(text.substr(0, colon));
    if (a.Host.find(':') != std::string::npos) return std::nullopt;
  }
  const std::string_view port = text.substr(colon + 1);
  if (a.Host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  a.Port = std::stoi(std::string(port));
  if (a.Port > 65535) return std::nullopt;
  return a;
}

std::string Authority(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

struct HttpService::Impl {
  explicit Impl(SoapEndpoint e) : endpoint(std::move(e)) {}

  SoapEndpoint endpoint;
  httplib::Server server;
  int port = 0;
  std::mutex runMutex;
  bool started = false;
  bool stopping = false;
  std::atomic<bool> finished{false};

  void Describe(const httplib::Request& req, httplib::Response& res) const {
    const size_t q = req.target.find('?');
    if (q == std::string::npos || !soap::EqualsIgnoreAsciiCase(req.target.substr(q + 1), "wsdl")) {
      res.status = 404;
      return;
    }
    auto authority = ClientAuthority(req);
    if (!authority) {
      res.status = 400;
      res.set_content("The Host header is missing or not a valid host[:port]\n", "text/plain");
      return;
    }
    try {
      Reply r = endpoint.Description(*authority);
      res.status = r.Status;
      res.set_content(r.Body, r.ContentType.c_str());
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    }
  }

  void Post(const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) const {
    // The body is read here rather than by httplib, so that the limit holds
    // for chunked and compressed bodies as well as for a declared length.
    std::string body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, size_t length) {
      if (length > kMaxRequestBody - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (tooLarge || res.status == 413) {
      res.status = 413;
      res.set_header("Connection", "close");
      return;
    }
    if (!complete) {
      res.status = 400;
      res.set_header("Connection", "close");
      return;
    }
    std::optional<std::string> action;
    if (req.has_header("SOAPAction")) action = req.get_header_value("SOAPAction");
    Reply r = endpoint.Call(body, action);
    res.status = r.Status;
    res.set_content(r.Body, r.ContentType.c_str());
  }
};

HttpService::HttpService(SoapEndpoint endpoint)
    : impl_(std::make_unique<Impl>(std::move(endpoint))) {
  // libxml2 wants its global set-up done once before threads use it.
  xmlInitParser();
  auto& svr = impl_->server;
  // httplib's default socket options include SO_REUSEPORT, which would let a
  // second instance bind the same port and silently share its traffic.
  // SO_REUSEADDR alone still allows a restart while old connections linger.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(kKeepAliveMaxCount);
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  svr.set_payload_max_length(kMaxRequestBody);
  // httplib takes ownership of the queue it is given and deletes it.
  svr.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kWorkers).release(); };

  svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string took = "-";
    if (requestStart) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - *requestStart)
                          .count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(us) / 1000.0);
      took = buf;
    }
    requestStart.reset();
    Log(Authority(req.remote_addr, req.remote_port) + " " + Printable(req.method) + " " +
        Printable(req.target) + " " + std::to_string(res.status) + " " + took);
  });

  Impl* impl = impl_.get();
  const std::string path = RegexEscape(impl->endpoint.Path());
  svr.Get(path, [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Describe(req, res);
  });
  svr.Post(path, [impl](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { impl->Post(req, res, reader); });
}

HttpService::~HttpService() = default;

bool HttpService::Bind(const ListenAddress& address, std::string& error) {
  auto& svr = impl_->server;
  errno = 0;
  int port = address.Port;
  bool ok;
  if (port == 0) {
    port = svr.bind_to_any_port(address.Host);
    ok = port > 0;
  } else {
    ok = svr.bind_to_port(address.Host, port);
  }
  const int err = errno;
  if (!ok) {
    error = "cannot listen on " + Authority(address.Host, address.Port);
    if (err != 0) error += std::string(": ") + std::strerror(err);
    return false;
  }
  impl_->port = port;
  return true;
}

int HttpService::Port() const {
  return impl_->port;
}

bool HttpService::Run() {
  {
    std::lock_guard lock(impl_->runMutex);
    if (impl_->stopping) return true;
    impl_->started = true;
  }
  const bool ok = impl_->server.listen_after_bind();
  impl_->finished = true;
  return ok;
}

void HttpService::Stop() {
  bool started;
  {
    std::lock_guard lock(impl_->runMutex);
    impl_->stopping = true;
    started = impl_->started;
  }
  if (!started) return;
  // stop() only reaches an accept loop that is already running.
  while (!impl_->server.is_running() && !impl_->finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  EndIdleConnections(impl_->port);
}

namespace {

constexpr const char* kUsage =
    "Usage: vorka-service [--listen HOST:PORT]\n"
    "\n"
    "The reference VORKA_0602 weighing-document service (SOAP 1.1, RPC/encoded).\n"
    "\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8602; port 0\n"
    "                      picks a free port)\n"
    "  --help              show this text\n"
    "\n"
    "Description: GET http://HOST:PORT/VORKA_0602/VORKA_0602.asmx?wsdl\n"
    "Calls:       POST http://HOST:PORT/VORKA_0602/VORKA_0602.asmx\n"
    "Stops cleanly on SIGINT or SIGTERM.\n";

int UsageError(const std::string& message) {
  Log(message);
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kUsage, std::strlen(kUsage));
  return 2;
}

}  // namespace

int ServiceMain(int argc, char** argv) {
  ListenAddress address;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string_view value;
    if (arg == "--listen") {
      if (i + 1 >= argc) return UsageError("--listen needs HOST:PORT");
      value = argv[++i];
    } else if (arg.starts_with("--listen=")) {
      value = arg.substr(9);
    } else {
      return UsageError("unknown argument '" + std::string(arg) + "'");
    }
    auto parsed = ParseListenAddress(value);
    if (!parsed)
      return UsageError("invalid listen address '" + std::string(value) + "' (expected HOST:PORT)");
    address = *parsed;
  }

  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // The stop signals are taken by a waiting thread; block them before any
  // thread exists so that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<HttpService> service;
  std::string path;
  try {
    SoapEndpoint endpoint = WeighingEndpoint();
    path = endpoint.Path();
    service = std::make_unique<HttpService>(std::move(endpoint));
  } catch (const std::exception& e) {
    Log(e.what());
    return 1;
  }
  std::string error;
  if (!service->Bind(address, error)) {
    Log(error);
    return 1;
  }
  const std::string url = "http://" + Authority(address.Host, service->Port()) + path;
  Log("listening on " + url + " (description: " + url + "?wsdl)");

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    const timespec tick{0, 200 * 1000 * 1000};
    while (!done) {
      const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
        service->Stop();
        return;
      }
    }
  });
  const bool ok = service->Run();
  done = true;
  waiter.join();
  Log(ok ? "stopped" : "stopped: the server could not go on");
  return ok ? 0 : 1;
}

}  // namespace vorka::service
