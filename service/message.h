#pragma once
// The service side of an RPC/encoded SOAP 1.1 exchange: reading a call of a
// registered interface into its records, and writing the result or a fault.
// Generic over whatever the registries hold.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soap/intf.h"
#include "soap/registry.h"
#include "soap/remotable.h"

namespace vorka::service {

inline constexpr const char* kFaultClient = "SOAP-ENV:Client";
inline constexpr const char* kFaultServer = "SOAP-ENV:Server";
inline constexpr const char* kFaultVersionMismatch = "SOAP-ENV:VersionMismatch";
inline constexpr const char* kFaultMustUnderstand = "SOAP-ENV:MustUnderstand";

// Answered as a SOAP fault instead of a result.
class SoapFault : public std::exception {
 public:
  SoapFault(std::string code, std::string text) : code_(std::move(code)), text_(std::move(text)) {}
  const std::string& Code() const noexcept { return code_; }
  const std::string& Text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  std::string text_;
};

struct IncomingCall {
  const soap::TMethodDesc* Method = nullptr;  // points into the interface description
  // One entry per parameter in declaration order; empty when absent or nil.
  std::vector<std::unique_ptr<soap::TRemotable>> Args;
};

// Reads a request for one of intf's operations. Records may be multi-reference
// elements (href/id) or inline, with or without xsi:type. soapAction is the
// HTTP header as received (nullopt when absent). Throws SoapFault.
IncomingCall ReadCall(std::string_view body, const soap::TIntfEntry& intf,
                      const std::optional<std::string>& soapAction);

// The answer: Body -> <operation>Response -> return, which refers to the
// result record written as a separate multi-reference element.
std::string WriteResult(const soap::TIntfEntry& intf, const soap::TMethodDesc& method,
                        const soap::TRemotable* result);

std::string WriteFault(const std::string& code, const std::string& text);

}  // namespace vorka::service
