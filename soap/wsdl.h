#pragma once
// The service description: a WSDL 1.1 document loaded once on first need, and
// the view through which the converter and the HTTP node ask it questions.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "soap/description_view.h"
#include "soap/http_node.h"
#include "soap/intf.h"

namespace soap {

class TWSDLItems {
 public:
  // Imports are followed depth first; these bound what one lookup may load,
  // whatever the servers answer.
  static constexpr int MaxImportDepth = 16;
  static constexpr int MaxImportDocuments = 64;

  // The loader is made with the document; tests may give their own.
  explicit TWSDLItems(std::string fileName, std::unique_ptr<IStreamLoader> loader = nullptr);
  ~TWSDLItems();
  TWSDLItems(const TWSDLItems&) = delete;
  TWSDLItems& operator=(const TWSDLItems&) = delete;

  const std::string& FileName() const { return fileName_; }
  bool Active() const;
  IStreamLoader& Loader() { return *loader_; }

  // Loads and parses the description unless active. Every failure is raised
  // as a plain Exception "Unable to load WSDL File/Location: ...", and the
  // document stays inactive. The credentials are kept for imports.
  void LoadDescription(const std::string& userName, const std::string& password,
                       const std::string& proxy);

  // Lookups (each loads first). Empty when nothing is found; EIntfCastError
  // "Interface not supported" when the root is not wsdl:definitions.
  std::string FindPortBinding(const std::string& service, const std::string& port);
  std::string FindPortAddress(const std::string& service, const std::string& port);
  std::string FindOperationSoapAction(const std::string& binding, const std::string& operation);
  std::string FindInputNamespace(const std::string& binding, const std::string& operation);
  // Names of all services / of a service's non-HTTP-binding ports, imports included.
  std::vector<std::string> ServiceNames();
  std::vector<std::string> PortNames(const std::string& service);

  struct Impl;

 private:
  std::string fileName_;
  std::unique_ptr<IStreamLoader> loader_;
  std::unique_ptr<Impl> impl_;
  std::string userName_, password_, proxy_;
};

class TWSDLView : public IDescriptionView {
 public:
  TWSDLItems* WSDL = nullptr;  // not owned

  std::string Service;  // as set; may be empty
  std::string Port;
  std::string Operation;
  TGUID IntfInfo;
  std::string UserName, Password, Proxy;

  void LoadDescription();
  void SetOperation(const std::string& operation, const TGUID& intf) override;
  // Fill an empty name from the description when it has exactly one candidate.
  std::string GetService() override;
  std::string GetPort() override;
  std::string FindPortBinding(const std::string& service, const std::string& port) override;
  std::string FindInputNamespace(const std::string& binding, const std::string& operation) override;
  std::string FindOperationSoapAction(const std::string& binding, const std::string& operation);
  std::string FindPortAddress(const std::string& service, const std::string& port);
};

// Sets the node's endpoint from the description for the view's service and port.
void ResolveEndpoint(TWSDLView* view, THTTPReqResp& node);

// Where an import's location points, seen from the description that holds it.
// From a description that came over http(s) the location is resolved as a URI
// reference against that URL, and anything but an http(s) result is refused
// (nullopt): a remote description never opens a local file. From a local file,
// a relative path is taken from that file's folder and URLs stay as written.
std::optional<std::string> ResolveImportLocation(const std::string& base,
                                                 const std::string& location);

}  // namespace soap
