#pragma once
// What the request writer needs of the service description: a place to record
// the operation being called, the configured names and two lookups.
#include <string>

#include "soap/intf.h"

namespace soap {

class IDescriptionView {
 public:
  virtual ~IDescriptionView() = default;
  // Recorded before the request is written; the HTTP node reads it in PrepareCall.
  virtual void SetOperation(const std::string& operation, const TGUID& intf) = 0;
  virtual std::string GetService() = 0;
  virtual std::string GetPort() = 0;
  // Both load the description when it is not loaded yet; both may throw.
  virtual std::string FindPortBinding(const std::string& service, const std::string& port) = 0;
  virtual std::string FindInputNamespace(const std::string& binding,
                                         const std::string& operation) = 0;
};

}  // namespace soap
