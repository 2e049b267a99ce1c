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
    ++loads;
    out.Write(bytes_.data(), bytes_.size());
  }
  int loads = 0;
  void SetUserName(const std::string&) override {}
  void SetPassword(const std::string&) override {}
  void SetProxy(const std::string&) override {}

 private:
  std::string bytes_;
};

// One lookup may load the description and at most 64 imported documents.
template <class F>
void Bounded(InputLoader& loader, F&& lookup) {
  loader.loads = 0;
  try {
    lookup();
  } catch (const soap::Exception&) {
  }
  if (loader.loads > 65) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto owned = std::make_unique<InputLoader>(std::move(bytes));
  InputLoader& loader = *owned;
  // An http location: imports resolve against it, as for a downloaded description.
  soap::TWSDLItems items("http://127.0.0.1:9/VORKA_0602/VORKA_0602.asmx?wsdl", std::move(owned));
  soap::TWSDLView view;
  view.WSDL = &items;
  view.Service = "VORKA_0602";
  view.Port = "VORKA_0602Soap";
  std::string binding;
  Bounded(loader, [&] { binding = view.FindPortBinding(view.Service, view.Port); });
  Bounded(loader, [&] { view.FindInputNamespace(binding, "SubmitDocument_0602"); });
  Bounded(loader, [&] { view.FindOperationSoapAction(binding, "SubmitDocument_0602"); });
  Bounded(loader, [&] { view.FindPortAddress(view.Service, view.Port); });
  soap::THTTPReqResp node;
  Bounded(loader, [&] { soap::ResolveEndpoint(&view, node); });
  // Empty names are filled from the description when it has one candidate.
  soap::TWSDLView unnamed;
  unnamed.WSDL = &items;
  Bounded(loader, [&] { unnamed.GetService(); });
  Bounded(loader, [&] { unnamed.GetPort(); });
  return 0;
}
