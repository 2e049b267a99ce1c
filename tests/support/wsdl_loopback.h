#pragma once
// Loopback helpers for the description tests: a small HTTP server that serves
// descriptions by path and counts what it was asked, and a description loader
// that fetches http URLs with cpp-httplib and reads anything else as a file.
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soap/errors.h"
#include "soap/http_node.h"

namespace vorka_test {

class DescriptionServer {
 public:
  // Answers a path (query included) with a body, or nullopt for 404.
  using Handler = std::function<std::optional<std::string>(const std::string& target)>;

  explicit DescriptionServer(Handler handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& target = req.target;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req.method + " " + target);
      }
      if (auto body = handler_(target)) {
        res.set_content(*body, "text/xml; charset=utf-8");
      } else {
        res.status = 404;
      }
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and join() would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DescriptionServer() {
    server_.stop();
    thread_.join();
  }
  DescriptionServer(const DescriptionServer&) = delete;
  DescriptionServer& operator=(const DescriptionServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Count(const std::string& request) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : requests_) n += r == request;
    return n;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

// Stands in for the runtime's loader where a test needs loopback imports
// without the HTTP node: GETs http URLs, reads other locations as files.
class LoopbackLoader : public soap::IStreamLoader {
 public:
  void LoadDocument(const std::string& location, soap::TStream& out) override {
    std::string body;
    if (location.rfind("http://", 0) == 0) {
      std::string rest = location.substr(7);
      size_t slash = rest.find('/');
      std::string hostPort = rest.substr(0, slash);
      std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
      size_t colon = hostPort.rfind(':');
      httplib::Client client(hostPort.substr(0, colon), std::stoi(hostPort.substr(colon + 1)));
      auto res = client.Get(target.c_str());
      if (!res) throw soap::ESOAPHTTPException("connection failed - URL:" + location);
      if (res->status >= 300)
        throw soap::ESOAPHTTPException(
            "Not Found (" + std::to_string(res->status) + ") - '" + location + "'", res->status);
      body = res->body;
    } else {
      std::ifstream in(location, std::ios::binary);
      if (!in) throw soap::Exception("Cannot open file \"" + location + "\"");
      std::ostringstream ss;
      ss << in.rdbuf();
      body = ss.str();
    }
    out.Write(body.data(), body.size());
  }
  void SetUserName(const std::string&) override {}
  void SetPassword(const std::string&) override {}
  void SetProxy(const std::string&) override {}
};

}  // namespace vorka_test
