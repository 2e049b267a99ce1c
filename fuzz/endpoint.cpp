// Any text as an endpoint URL: parsed into scheme, host, port and target, or
// refused with the scheme message.
#include <cstddef>
#include <cstdint>

#include "soap/errors.h"
#include "soap/http_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  soap::THTTPReqResp node;
  try {
    node.SetEndpoint(url);
    if (node.URL() != url) __builtin_trap();  // the text is kept unchanged
    if (!url.empty() && node.Scheme() == soap::TURLScheme::None) __builtin_trap();
    if (node.Scheme() != soap::TURLScheme::None && node.Host().empty()) __builtin_trap();
  } catch (const soap::ESOAPHTTPException& e) {
    if (e.HttpStatus != 0) __builtin_trap();
  }
  try {
    node.AssignEndpoint(url);
  } catch (const soap::ESOAPHTTPException&) {
  }
  return 0;
}
