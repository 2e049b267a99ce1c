/*
 * Takes a call's XML body to a registered implementation and back. ReadCall picks the method, the
 * implementation stored under that method's Name builds the result record, and WriteResult
 * serializes it.
 */
#include "service/endpoint.h"

#include "service/description.h"
#include "service/message.h"

namespace vorka::service {

SoapEndpoint::SoapEndpoint(soap::TIntfEntry intf, std::string serviceName)
    : intf_(std::move(intf)),
      serviceName_(std::move(serviceName)),
      path_("/" + serviceName_ + "/" + serviceName_ + ".asmx") {}

// Keyed by the method's internal Name as ReadCall resolves it, not by its external name;
// registering the same name again replaces the earlier implementation.
void SoapEndpoint::Implement(const std::string& operation, OperationImpl impl) {
  impls_[operation] = std::move(impl);
}

Reply SoapEndpoint::Call(std::string_view body,
                         const std::optional<std::string>& soapAction) const {
  try {
    IncomingCall call = ReadCall(body, intf_, soapAction);
    auto impl = impls_.find(call.Method->Name);
    if (impl == impls_.end())
      throw SoapFault(kFaultServer, "The operation '" + call.Method->Name + "' is not implemented");
    auto result = impl->second(call.Args);
    return {200, kXmlContentType, WriteResult(intf_, *call.Method, result.get())};
  } catch (const SoapFault& f) {
    return {500, kXmlContentType, WriteFault(f.Code(), f.Text())};
  } catch (const std::exception& e) {
    return {500, kXmlContentType, WriteFault(kFaultServer, e.what())};
  }
}

Reply SoapEndpoint::Description(const std::string& authority) const {
  return {200, kXmlContentType,
          WriteDescription(intf_, serviceName_, "http://" + authority + path_)};
}

}  // namespace vorka::service
