#pragma once
// One SOAP endpoint, free of any HTTP library: what to answer to a POST of a
// call and to a GET of the description.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soap/registry.h"
#include "soap/remotable.h"

namespace vorka::service {

inline constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

struct Reply {
  int Status = 200;
  std::string ContentType;
  std::string Body;
};

// Carries out one operation; args hold one record (or none) per parameter.
using OperationImpl = std::function<std::unique_ptr<soap::TRemotable>(
    const std::vector<std::unique_ptr<soap::TRemotable>>& args)>;

class SoapEndpoint {
 public:
  SoapEndpoint(soap::TIntfEntry intf, std::string serviceName);

  void Implement(const std::string& operation, OperationImpl impl);

  const std::string& ServiceName() const { return serviceName_; }
  // "/<service>/<service>.asmx", where both the calls and the description live.
  const std::string& Path() const { return path_; }

  // A result with 200, or a SOAP fault with 500.
  Reply Call(std::string_view body, const std::optional<std::string>& soapAction) const;
  // The description whose addresses point at http://<authority><Path()>.
  Reply Description(const std::string& authority) const;

 private:
  soap::TIntfEntry intf_;
  std::string serviceName_;
  std::string path_;
  std::map<std::string, OperationImpl> impls_;
};

}  // namespace vorka::service
