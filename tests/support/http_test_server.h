#pragma once
// Loopback servers for the transport tests: a raw-socket responder that does
// exactly what its script says (including what no well-behaved server does),
// and a cpp-httplib server that counts connections. Both bind 127.0.0.1 on a
// free port and stop when destroyed.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "soap/errors.h"

namespace vorka_test {

// One step of what the scripted server does on a connection.
struct ServerAction {
  enum class Kind { ReadRequest, Send, Trickle, Pause, Stall, Close, Reset, Repeat };
  Kind kind;
  std::string bytes;  // Send, Trickle
  size_t piece = 1;   // Trickle: bytes per piece
  int ms = 0;         // Trickle: pause between pieces; Pause: how long
};

// Reads one whole request (head, then a Content-Length or chunked body) and
// records it. Ends the connection quietly when the client closes first.
ServerAction ReadRequest();
ServerAction Send(std::string bytes);
// Sends the bytes in pieces with a pause before each piece after the first.
ServerAction Trickle(std::string bytes, size_t piece, int intervalMs);
ServerAction Pause(int ms);
// Holds the connection open, sending nothing, until the server stops.
ServerAction Stall();
ServerAction CloseConnection();  // orderly close
ServerAction ResetConnection();  // abortive close: the client sees a reset
// Starts the script over; for keep-alive loops (ends when the client closes).
ServerAction RepeatScript();

using ConnectionScript = std::vector<ServerAction>;

// A complete answer: status line, Content-Type (when not empty),
// Content-Length, the extra header lines, the body.
std::string HttpAnswer(int status, std::string_view reason, std::string_view contentType,
                       std::string_view body, const std::vector<std::string>& extraHeaders = {});

// A request as it crossed the wire.
struct CapturedRequest {
  int connection = 0;  // 1 for the first accepted connection, and so on
  std::string head;    // request line and header lines joined by CR LF
  std::string body;    // de-chunked when it came chunked
  std::string RequestLine() const;
  std::vector<std::string> HeaderLines() const;
  bool HasLine(std::string_view line) const;
  // The value of the first header of that name (any case), trimmed.
  std::optional<std::string> Header(std::string_view name) const;
};

class ScriptedServer {
 public:
  // scripts[i] runs on the (i+1)-th connection; later ones run the last script.
  explicit ScriptedServer(std::vector<ConnectionScript> scripts);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(std::string_view target = "/") const;
  int Connections() const;
  std::vector<CapturedRequest> Requests() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, int connection);
  bool ReadOne(int fd, std::string& pending, int connection);
  bool Wait(int ms);  // false when the server stops first

  std::vector<ConnectionScript> scripts_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::vector<CapturedRequest> requests_;
  int connections_ = 0;
  std::thread acceptor_;
};

// A cpp-httplib server (plain or TLS) on 127.0.0.1. Add handlers through
// Http() before Start(). Connections are told apart by the client's port.
class LibServer {
 public:
  LibServer();
  LibServer(const std::string& certFile, const std::string& keyFile);
  ~LibServer();
  httplib::Server& Http() { return *server_; }
  void Start();
  uint16_t Port() const { return port_; }
  std::string Url(std::string_view target = "/") const;
  int Connections() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::set<int> clientPorts_;
};

// A listening port whose accept queue is full: a further connection attempt
// gets no answer at all, so the client's connect time-out must end it.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

// A loopback port on which nothing listens (connections are refused).
uint16_t ClosedPort();

// The transport error the call raised; nullopt, with a test failure, when it
// raised none. Other exceptions pass through.
std::optional<soap::ESOAPHTTPException> HttpErrorOf(const std::function<void()>& call);

}  // namespace vorka_test
