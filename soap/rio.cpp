/*
 * Runs SOAP calls for a client that owns a converter, an HTTP node and, optionally, a service
 * description and its view. Setting a description location wires the view into converter and node,
 * and a non-empty endpoint URL removes both. BindInterface checks the registry, makes the proxy
 * from a process-wide factory list and must succeed before InvokeOperation. Each call writes the
 * request, prepares and posts it, cuts out a multipart root part when there is one, and reads the
 * answer into the shared call context.
 */
#include "soap/rio.h"

#include <map>
#include <mutex>

#include "soap/errors.h"
#include "soap/multipart.h"
#include "soap/registry.h"
#include "soap/unicode.h"

namespace soap {

namespace {

// A process-wide, mutex-guarded list of factories keyed by interface GUID, created on first use.
struct ProxyFactories {
  std::mutex mu;
  std::vector<std::pair<TGUID, TProxyFactory>> items;
};

ProxyFactories& Factories() {
  static ProxyFactories factories;
  return factories;
}

// Copies the factory out under the lock, so BindInterface runs it unlocked; an unknown GUID yields
// an empty function.
TProxyFactory FindProxyFactory(const TGUID& iid) {
  auto& f = Factories();
  std::lock_guard lock(f.mu);
  for (const auto& [guid, factory] : f.items)
    if (guid == iid) return factory;
  return nullptr;
}

// Each search starts after the text just inserted, so an argument containing "%s" is not filled
// again; extra arguments are ignored.
std::string Fill(std::string pattern, std::initializer_list<std::string> args) {
  size_t from = 0;
  for (const auto& a : args) {
    size_t pos = pattern.find("%s", from);
    if (pos == std::string::npos) break;
    pattern.replace(pos, 2, a);
    from = pos + a.size();
  }
  return pattern;
}

// Runs on every exit of the pipeline, success or failure.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

// Registering a GUID again replaces its factory in place.
void RegisterProxyFactory(const TGUID& iid, TProxyFactory factory) {
  auto& f = Factories();
  std::lock_guard lock(f.mu);
  for (auto& item : f.items) {
    if (item.first == iid) {
      item.second = std::move(factory);
      return;
    }
  }
  f.items.emplace_back(iid, std::move(factory));
}

THTTPRIO::THTTPRIO(std::string name)
    : Name(std::move(name)),
      converter_(std::make_unique<TOPToSoapDomConvert>()),
      node_(std::make_unique<THTTPReqResp>()) {}

THTTPRIO::~THTTPRIO() = default;

// Converter, node and view drop their pointers before wsdl_ is destroyed, so none is left
// dangling. The view is reused, and Service and Port must be set afterwards.
void THTTPRIO::SetWSDLLocation(const std::string& location) {
  if (!location.empty() && node_->ExplicitEndpoint()) node_->SetEndpoint("");
  converter_->WSDLView = nullptr;
  node_->WSDLView = nullptr;
  if (view_) view_->WSDL = nullptr;
  wsdl_.reset();
  wsdl_ = std::make_unique<TWSDLItems>(location, LoaderFactory ? LoaderFactory() : nullptr);
  if (!view_) view_ = std::make_unique<TWSDLView>();
  view_->WSDL = wsdl_.get();
  converter_->WSDLView = view_.get();
  node_->WSDLView = view_.get();
  wsdlLocation_ = location;
  view_->Service.clear();
  view_->Port.clear();
}

// Ignored without a view, that is, before any location is set or after SetURL.
void THTTPRIO::SetService(const std::string& name) {
  if (view_) view_->Service = name;
}

std::string THTTPRIO::Service() {
  return view_ ? view_->GetService() : std::string();
}

void THTTPRIO::SetPort(const std::string& name) {
  if (view_) view_->Port = name;
}

std::string THTTPRIO::Port() {
  return view_ ? view_->GetPort() : std::string();
}

// An empty URL clears only the endpoint and keeps the description.
void THTTPRIO::SetURL(const std::string& url) {
  node_->SetEndpoint(url);
  if (url.empty()) return;
  // An explicit endpoint replaces the description altogether.
  converter_->WSDLView = nullptr;
  node_->WSDLView = nullptr;
  view_.reset();
  wsdl_.reset();
  wsdlLocation_.clear();
}

// The first success fixes the GUID for the client's life. Each success adds a proxy reference and
// reapplies the entry's style options and SOAPAction; UDDI values are copied only when both are
// set.
IInvokable* THTTPRIO::BindInterface(const TGUID& iid) {
  const auto entry = InvRegistry().Lookup(iid);
  if (!bound_) {
    if (!entry) throw EIntfCastError("Interface not supported");
    for (const auto& m : entry->Desc.Methods)
      if (m.CC == TCallConv::ccRegister) throw EIntfCastError("Interface not supported");
    TProxyFactory factory = FindProxyFactory(iid);
    if (!factory) throw EIntfCastError("Interface not supported");
    proxy_ = factory(*this);
    boundIid_ = iid;
    boundIntf_ = entry->Desc;
    bound_ = true;
  } else if (!(iid == boundIid_) || !entry) {
    throw EIntfCastError("Interface not supported");
  }
  proxy_->AddRef();
  converter_->Options.Set(TSOAPConvertOption::soDocument, entry->DocumentStyle);
  converter_->Options.Set(TSOAPConvertOption::soLiteralParams, entry->LiteralParams);
  node_->SoapAction = entry->DefaultSOAPAction;
  if (!entry->UDDIOperator.empty() && !entry->UDDIBindingKey.empty()) {
    node_->UDDIOperator = entry->UDDIOperator;
    node_->UDDIBindingKey = ToUtf16(entry->UDDIBindingKey);
  }
  return proxy_.get();
}

std::unique_ptr<TRemotable> THTTPRIO::InvokeOperation(int methodIndex,
                                                      const std::vector<const TRemotable*>& args) {
  if (!converter_) throw Exception("No Native to Message converter set");
  if (!node_) throw Exception("No Message processing node set");
  const auto entry = InvRegistry().Lookup(boundIid_);
  if (!bound_ || !entry)
    throw Exception(Fill("Interface not registered, UUID = %s", {boundIid_.ToString()}));
  const TIntfDesc& intf = entry->Desc;
  if (intf.Methods.empty())
    throw Exception(Fill("Interface has no RTTI, UUID = %s", {boundIid_.ToString()}));
  // A single ccRegister method anywhere rejects every call on the interface.
  for (const auto& m : intf.Methods) {
    if (m.CC == TCallConv::ccRegister)
      throw Exception(Fill(
          "Remote Method Call: unsupported calling convention %s for method %s on interface %s",
          {CallConvName(m.CC), m.Name, intf.Name}));
  }
  if (methodIndex < 0 || static_cast<size_t>(methodIndex) >= intf.Methods.size() ||
      !intf.Methods[static_cast<size_t>(methodIndex)].HasRtti)
    throw Exception("Method has no RTTI");
  const TMethodDesc& method = intf.Methods[static_cast<size_t>(methodIndex)];

  context_.Method = &method;
  context_.Args = args;
  context_.Result.reset();
  SOAPHeadersIn.clear();

  std::unique_ptr<TMemoryStream> request;
  std::unique_ptr<TMemoryStream> response;
  std::unique_ptr<TMemoryStream> rootPart;
  // Runs on every exit: streams and attachments are released first, then Method and Args, which
  // hold pointers for this call only, are emptied.
  Finally cleanup{[&] {
    rootPart.reset();
    response.reset();
    converter_->ClearAttachments();
    request.reset();
    context_.Method = nullptr;
    context_.Args.clear();
  }};

  request = converter_->WriteRequest(intf, methodIndex, context_, SOAPHeadersOut);
  node_->PrepareCall(intf, method, methodIndex);
  if (OnBeforeExecute) OnBeforeExecute(method.Name, request->Bytes());
  response = std::make_unique<TMemoryStream>();
  // Outgoing headers are cleared after the post whether it succeeds or throws.
  try {
    node_->PostRequest(*request, *response);
  } catch (...) {
    SOAPHeadersOut.clear();
    throw;
  }
  SOAPHeadersOut.clear();
  if (OnAfterExecute) OnAfterExecute(method.Name, *response);

  TStream* answer = response.get();
  // A multipart answer is read from its root part, cut out using the node's boundary and content
  // type.
  if (!node_->MimeBoundary().empty()) {
    rootPart = std::make_unique<TMemoryStream>(
        MultipartRootPart(response->Bytes(), node_->MimeBoundary(), node_->ContentType()));
    answer = rootPart.get();
  }
  converter_->ReadResponse(*answer, intf, method, context_, SOAPHeadersIn);
  // Leaves context_.Result empty for the next call.
  return std::move(context_.Result);
}

}  // namespace soap
