#pragma once
// Test helpers for the real vorka-service executable: start it on a free
// loopback port, talk raw HTTP/1.1 to it, stop it and read its log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soap/unicode.h"

extern char** environ;

namespace vorka_test {

inline const std::string kServicePath = "/VORKA_0602/VORKA_0602.asmx";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the executable, its stdout and stderr going to a file.
class ServiceProcess {
 public:
  ServiceProcess() = default;
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts vorka-service with args; returns once it listens (true) or has
  // exited (false, see ExitStatus()).
  bool Start(std::vector<std::string> args) {
    static std::atomic<int> counter{0};
    logPath_ = testing::TempDir() + "vorka-service-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++) + ".log";
    std::vector<std::string> argv{VORKA_BINARY_DIR "/service/vorka-service"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = 0;
      return false;
    }

    for (int i = 0; i < 3000; ++i) {  // a hang guard, not a speed check
      if (const int port = ListeningPort(Log())) {
        port_ = port;
        return true;
      }
      if (Reap(false)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "vorka-service did not start listening:\n" << Log();
    return false;
  }

  int Port() const { return port_; }
  std::string Log() const { return ReadFile(logPath_); }

  // Sends sig and waits for the exit; returns the exit status, or -1 when the
  // process was ended by a signal or did not end.
  int Stop(int sig = SIGTERM) {
    if (pid_ > 0) kill(pid_, sig);
    return WaitExit();
  }

  int WaitExit() {
    for (int i = 0; i < 3000 && pid_ > 0; ++i) {  // a hang guard, not a speed check
      if (Reap(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ADD_FAILURE() << "vorka-service did not exit:\n" << Log();
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    return exitStatus_;
  }

 private:
  // The port of "listening on http://HOST:PORT/...", or 0 before that line.
  static int ListeningPort(const std::string& log) {
    const std::string mark = "listening on http://";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return 0;
    const size_t path = log.find('/', at + mark.size());
    const size_t colon = log.rfind(':', path);
    if (path == std::string::npos || colon == std::string::npos || colon < at) return 0;
    return std::atoi(log.substr(colon + 1, path - colon - 1).c_str());
  }

  bool Reap(bool block) {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    pid_ = 0;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  pid_t pid_ = 0;
  int port_ = 0;
  int exitStatus_ = -1;
  std::string logPath_;
};

struct HttpResponse {
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// One TCP connection to 127.0.0.1, for exact requests and keep-alive checks.
class HttpConnection {
 public:
  explicit HttpConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};  // a hang guard
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~HttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool Connected() const { return connected_; }

  // The client-side port, as the service's log shows it.
  int LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  // Sends everything it can; a server that refuses early may cut the send.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads one response; Status stays 0 when the connection ends first.
  HttpResponse Read() {
    HttpResponse r;
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return r;
    std::istringstream head(buffer_.substr(0, headEnd));
    buffer_.erase(0, headEnd + 4);
    std::string line;
    std::getline(head, line);
    if (line.size() < 12) return r;
    r.Status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.Headers[soap::AsciiLower(line.substr(0, colon))] = value;
    }
    if (r.Headers.count("content-length")) {
      const size_t length = std::stoul(r.Headers["content-length"]);
      while (buffer_.size() < length)
        if (!Fill()) return HttpResponse{};
      r.Body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    } else {
      while (Fill()) {
      }
      r.Body.swap(buffer_);
    }
    return r;
  }

  HttpResponse Exchange(std::string_view request) {
    Send(request);
    return Read();
  }

  // True when the server has closed its side (nothing more to read).
  bool ClosedByServer() { return !Fill(); }

 private:
  bool Fill() {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// A SOAP POST as the client sends it; soapAction is written between quotes
// unless it is nullopt, in which case no SOAPAction header is sent.
inline std::string SoapPost(const std::string& body, const std::optional<std::string>& soapAction,
                            const std::string& host = "localhost") {
  std::string r = "POST " + kServicePath + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (soapAction) r += "SOAPAction: \"" + *soapAction + "\"\r\n";
  r += "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
       std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

}  // namespace vorka_test
