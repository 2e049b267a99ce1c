#pragma once
// The HTTP node: posts a request stream to the endpoint and hands back the
// answer body; fetches documents with a GET. Runs over libcurl, synchronously.
#include <cstdint>
#include <memory>
#include <string>

#include "soap/intf.h"
#include "soap/options.h"
#include "soap/stream.h"

namespace soap {

class TWSDLView;

enum class TURLScheme { None, HTTP, HTTPS };

class THTTPReqResp {
 public:
  using enum TSOAPInvokeOption;

  THTTPReqResp();
  ~THTTPReqResp();
  THTTPReqResp(const THTTPReqResp&) = delete;
  THTTPReqResp& operator=(const THTTPReqResp&) = delete;

  // Published settings.
  std::string Name = "HTTPWebNode1";
  std::string Agent = "VORKA SOAP Client 1.2";
  std::string UserName;
  std::string Password;
  std::string Proxy;        // empty: libcurl's usual environment proxy settings
  std::string ProxyByPass;  // ";" or space separated, wildcards allowed
  bool UseUTF8InHeader = false;
  // soIgnoreInvalidCerts is deliberately not in a new node's options.
  TSOAPInvokeOptions InvokeOptions{soAutoCheckAccessPointViaUDDI};
  std::u16string UDDIBindingKey;
  std::string UDDIOperator;
  TWSDLView* WSDLView = nullptr;  // not owned
  // Milliseconds; 0 means the client defaults (30 s connect, 60 s without progress).
  int ConnectTimeout = 0;
  int SendTimeout = 0;
  int ReceiveTimeout = 0;
  uint32_t MaxSinglePostSize = 32768;
  // A PEM file of authorities trusted besides the system's; empty: the system's only.
  std::string TrustedCAFile;

  // The SOAP action of the current call.
  std::string SoapAction;

  // Explicit assignment: parses (may throw message 4), sets or clears the
  // explicit flag, closes the connection.
  void SetEndpoint(const std::string& url);
  // Assignment from the service description: parses, keeps an open connection.
  void AssignEndpoint(const std::string& url);
  const std::string& URL() const { return url_; }
  bool ExplicitEndpoint() const { return explicit_; }
  TURLScheme Scheme() const { return scheme_; }
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  const std::string& RequestTarget() const { return target_; }

  // Settles the SOAP action and the endpoint before a call (needs WSDLView
  // unless the endpoint is explicit).
  void PrepareCall(const TIntfDesc& intf, const TMethodDesc& method, int methodIndex);
  void PostRequest(TStream& request, TStream& response);
  void FetchDocument(TStream& out);

  const std::string& ContentType() const { return contentType_; }
  const std::string& MimeBoundary() const { return mimeBoundary_; }
  bool Connected() const;
  void Disconnect();

  // Observes every exchange of every node (the probe's trace); the head is the
  // request or status line with the header lines, as sent or received, joined
  // by CR LF without the closing empty line. Authorization values show as ***.
  // Called once the exchange is over, also when it failed.
  struct TraceSink {
    virtual ~TraceSink() = default;
    virtual void OnRequest(const std::string& head, const std::string& body) = 0;
    virtual void OnResponse(const std::string& head, const std::string& body) = 0;
  };
  static inline TraceSink* Trace = nullptr;  // not owned; main thread only

 private:
  void ParseEndpoint(const std::string& url);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string url_;
  bool explicit_ = false;
  TURLScheme scheme_ = TURLScheme::None;
  std::string host_;
  uint16_t port_ = 0;
  std::string target_;
  std::string contentType_;
  std::string mimeBoundary_;
};

// Loads a document from an http(s) URL or a file.
class IStreamLoader {
 public:
  virtual ~IStreamLoader() = default;
  virtual void LoadDocument(const std::string& location, TStream& out) = 0;
  virtual void SetUserName(const std::string& v) = 0;
  virtual void SetPassword(const std::string& v) = 0;
  virtual void SetProxy(const std::string& v) = 0;
};

class TStreamLoader : public IStreamLoader {
 public:
  TStreamLoader();
  void LoadDocument(const std::string& location, TStream& out) override;
  void SetUserName(const std::string& v) override { userName_ = v; }
  void SetPassword(const std::string& v) override { password_ = v; }
  void SetProxy(const std::string& v) override { proxy_ = v; }
  THTTPReqResp& Node() { return *node_; }
  int Timeout = 0;  // when not 0, given to the node as its connect, send and receive time-out

 private:
  std::unique_ptr<THTTPReqResp> node_;
  std::string userName_, password_, proxy_;
};

}  // namespace soap
