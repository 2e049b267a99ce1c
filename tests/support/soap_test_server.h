#pragma once
// An in-process SOAP test server on a free loopback port: serves a service
// description and answers posts with whatever the test scripts, and records
// every request it saw (with the client port, so connections can be counted).
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorka_test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string contentType = "text/xml; charset=utf-8";
  std::string body;
};

class SoapTestServer {
 public:
  // Binds a free port, or the given one (for a port that must come back to life).
  explicit SoapTestServer(int port = 0);
  ~SoapTestServer();

  int Port() const { return port_; }
  std::string BaseUrl() const;         // http://127.0.0.1:PORT
  std::string DescriptionUrl() const;  // BaseUrl + /VORKA_0602/VORKA_0602.asmx?wsdl
  std::string EndpointUrl() const;     // BaseUrl + /VORKA_0602/VORKA_0602.asmx

  // The description served at DescriptionUrl; "{ADDRESS}" is replaced by EndpointUrl.
  void SetDescription(std::string wsdl, int status = 200);
  // Another document, served at its own request target (path and query).
  void SetDocument(const std::string& target, std::string text);
  void SetAnswer(ScriptedAnswer answer);
  // Overrides SetAnswer: computes the answer from the request.
  void SetAnswerFunction(std::function<ScriptedAnswer(const SeenRequest&)> f);

  std::vector<SeenRequest> Requests() const;
  int CountRequests(const std::string& method) const;
  int DistinctConnections(const std::string& method) const;
  void ClearRequests();

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Replaces every "{ADDRESS}" in a description.
std::string WithAddress(std::string wsdl, const std::string& address);

// A description like the bundled service publishes: RPC/encoded SOAP 1.1 port
// "VORKA_0602Soap" at {ADDRESS} and a SOAP 1.2 port, with the given soapAction
// and input namespace.
std::string StandardDescription(const std::string& soapAction, const std::string& inputNamespace);

// An RPC/encoded answer carrying the two fields (multi-reference result).
std::string RecordAnswer(const std::string& code, const std::string& status);

// A SOAP 1.1 fault.
std::string FaultAnswer(const std::string& code, const std::string& text);

}  // namespace vorka_test
