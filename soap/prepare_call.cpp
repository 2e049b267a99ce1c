// What the HTTP node settles before every call: the SOAP action and the
// endpoint, both taken from the service description unless the endpoint was
// given explicitly.
#include "soap/errors.h"
#include "soap/http_node.h"
#include "soap/registry.h"
#include "soap/wsdl.h"

namespace soap {

void ResolveEndpoint(TWSDLView* view, THTTPReqResp& node) {
  if (!view || !view->WSDL)
    throw ESOAPHTTPException(
        "No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or URL "
        "property before invoking the Web Service");
  view->LoadDescription();
  std::string service = view->GetService();
  std::string port = view->GetPort();
  std::string address = view->FindPortAddress(service, port);
  if (address.empty()) {
    // No stale endpoint of an earlier call may survive a failed resolution.
    node.AssignEndpoint({});
    throw ESOAPHTTPException("Unable to retrieve the URL endpoint for Service/Port '" + service +
                             "'/'" + port + "' from WSDL '" + view->WSDL->FileName() + "'");
  }
  // The same address on every call: an open connection stays open. A refused
  // address stays as the endpoint text, with no parts, so the report shows it.
  node.AssignEndpoint(address);
}

void THTTPReqResp::PrepareCall(const TIntfDesc& intf, const TMethodDesc& method, int methodIndex) {
  (void)methodIndex;
  auto entry = InvRegistry().Lookup(intf.Guid);
  if (ExplicitEndpoint()) {
    if (entry) SoapAction = entry->DefaultSOAPAction;
    return;
  }

  std::string action;
  if (WSDLView && WSDLView->WSDL) {
    WSDLView->LoadDescription();
    std::string binding = WSDLView->FindPortBinding(WSDLView->GetService(), WSDLView->GetPort());
    if (!binding.empty()) {
      std::string operation =
          entry ? TInvokableRegistry::MethodExternalName(*entry, method.Name) : method.Name;
      action = WSDLView->FindOperationSoapAction(binding, operation);
    }
  }
  if (action.empty() && entry) action = entry->DefaultSOAPAction;
  if (!action.empty()) SoapAction = action;

  ResolveEndpoint(WSDLView, *this);
  // Calls never carry attachments here, so the message is always plain SOAP.
}

}  // namespace soap
