#pragma once
// The HTTP side of the reference service: cpp-httplib set up for one SOAP
// endpoint, a log line per request, a clean stop, and the command line.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/endpoint.h"

namespace vorka::service {

inline constexpr size_t kMaxRequestBody = 1 << 20;

struct ListenAddress {
  std::string Host = "127.0.0.1";
  int Port = 8602;
};

// "HOST:PORT" or "[IPV6]:PORT"; port 0 picks a free one.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The host[:port] a client would write for this address.
std::string Authority(const std::string& host, int port);

class HttpService {
 public:
  explicit HttpService(SoapEndpoint endpoint);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Takes the port for itself alone; on failure error says why.
  bool Bind(const ListenAddress& address, std::string& error);
  int Port() const;
  // Serves until Stop(); false when serving could not go on.
  bool Run();
  // From any thread: stops accepting, lets requests under way finish and
  // closes idle keep-alive connections, so that Run() returns promptly.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// vorka-service [--listen HOST:PORT]; returns the exit status.
int ServiceMain(int argc, char** argv);

}  // namespace vorka::service
