// Any bytes as an answer: a record, no record, or one of the reader's errors.
#include <cstddef>
#include <cstdint>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  soap::TOPToSoapDomConvert conv;
  const auto& intf = vorka::VORKA_0602SoapDesc();
  soap::TInvContext ctx;
  ctx.Method = &intf.Methods[0];
  soap::THeaderList headers;
  soap::TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  try {
    conv.ReadResponse(stream, intf, intf.Methods[0], ctx, headers);
    if (ctx.Result && !dynamic_cast<vorka::VORKA_0602_Resp*>(ctx.Result.get())) __builtin_trap();
  } catch (const soap::Exception&) {
  }
  return 0;
}
