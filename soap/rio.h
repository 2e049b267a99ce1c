#pragma once
// The service client: owns the converter, the HTTP node and the service
// description, binds one invokable interface and runs each call through the
// pipeline (write, prepare, post, read).
#include <functional>
#include <memory>
#include <string>

#include "soap/converter.h"
#include "soap/http_node.h"
#include "soap/invokable.h"
#include "soap/wsdl.h"

namespace soap {

class THTTPRIO {
 public:
  explicit THTTPRIO(std::string name = "HTTPRIO1");
  ~THTTPRIO();
  THTTPRIO(const THTTPRIO&) = delete;
  THTTPRIO& operator=(const THTTPRIO&) = delete;

  std::string Name;
  std::string GetNamePath() const { return Name; }
  static std::string ClassName() { return "THTTPRIO"; }

  TOPToSoapDomConvert& Converter() { return *converter_; }
  THTTPReqResp& HTTPWebNode() { return *node_; }

  // Order matters: setting the location drops the description and empties the names.
  void SetWSDLLocation(const std::string& location);
  const std::string& WSDLLocation() const { return wsdlLocation_; }
  void SetService(const std::string& name);
  std::string Service();
  void SetPort(const std::string& name);
  std::string Port();
  // An explicit endpoint; drops the description.
  void SetURL(const std::string& url);
  std::string URL() const { return node_->URL(); }

  TWSDLView* WSDLView() { return view_.get(); }
  TWSDLItems* WSDLItems() { return wsdl_.get(); }
  // Makes the description loader; tests may replace it before setting the location.
  std::function<std::unique_ptr<IStreamLoader>()> LoaderFactory;

  THeaderList SOAPHeadersOut;
  THeaderList SOAPHeadersIn;
  std::function<void(const std::string& method, const std::string& request)> OnBeforeExecute;
  std::function<void(const std::string& method, TStream& response)> OnAfterExecute;

  // The cast: binds the interface on first use, for life. Throws EIntfCastError.
  IInvokable* BindInterface(const TGUID& iid);
  template <class I>
  IntfRef<I> As() {
    return IntfRef<I>(static_cast<I*>(BindInterface(I::IID())));
  }
  bool Bound() const { return bound_; }

  // The call pipeline; the caller owns the result (may be empty).
  std::unique_ptr<TRemotable> InvokeOperation(int methodIndex,
                                              const std::vector<const TRemotable*>& args);

 private:
  std::unique_ptr<TOPToSoapDomConvert> converter_;
  std::unique_ptr<THTTPReqResp> node_;
  std::unique_ptr<TWSDLItems> wsdl_;
  std::unique_ptr<TWSDLView> view_;
  std::string wsdlLocation_;
  bool bound_ = false;
  TGUID boundIid_;
  TIntfDesc boundIntf_;
  std::unique_ptr<IInvokable> proxy_;
  TInvContext context_;
};

// Makes the typed proxy of a registered interface over a client.
using TProxyFactory = std::function<std::unique_ptr<IInvokable>(THTTPRIO&)>;
void RegisterProxyFactory(const TGUID& iid, TProxyFactory factory);

}  // namespace soap
