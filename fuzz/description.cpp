// Any bytes as a service description: loading, the four lookups and the
// endpoint resolution end in a result or one of the runtime's errors. Imports
// are answered from the same input, so that import chains are exercised.
#include <cstddef>
#include <cstdint>

#include "soap/errors.h"
#include "soap/http_node.h"
#include "soap/wsdl.h"

namespace {

class InputLoader : public soap::IStreamLoader {
 public:
  explicit InputLoader(std::string bytes) : bytes_(std::move(bytes)) {}
  void LoadDocument(const std::string&, soap::TStream& out) override {
    if (++loads_ > 200) __builtin_trap();  // imports must be cut off long before this
    out.Write(bytes_.data(), bytes_.size());
  }
  void SetUserName(const std::string&) override {}
  void SetPassword(const std::string&) override {}
  void SetProxy(const std::string&) override {}

 private:
  std::string bytes_;
  int loads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  soap::TWSDLItems items("file:///fuzz/description.wsdl",
                         std::make_unique<InputLoader>(std::move(bytes)));
  soap::TWSDLView view;
  view.WSDL = &items;
  view.Service = "VORKA_0602";
  view.Port = "VORKA_0602Soap";
  try {
    std::string binding = view.FindPortBinding(view.Service, view.Port);
    view.FindInputNamespace(binding, "SubmitDocument_0602");
    view.FindOperationSoapAction(binding, "SubmitDocument_0602");
    view.FindPortAddress(view.Service, view.Port);
    soap::THTTPReqResp node;
    soap::ResolveEndpoint(&view, node);
  } catch (const soap::Exception&) {
  }
  // Empty names are filled from the description when it has one candidate.
  soap::TWSDLView unnamed;
  unnamed.WSDL = &items;
  try {
    unnamed.GetService();
    unnamed.GetPort();
  } catch (const soap::Exception&) {
  }
  return 0;
}
