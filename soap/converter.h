#pragma once
// The converter: writes a call as a SOAP 1.1 request and reads the answer back.
#include <memory>
#include <string>

#include "soap/description_view.h"
#include "soap/intf.h"
#include "soap/options.h"
#include "soap/stream.h"

namespace soap {

class TOPToSoapDomConvert {
 public:
  using enum TSOAPConvertOption;

  std::string Name = "Converter1";
  TSOAPConvertOptions Options{soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody,
                              soCacheMimeResponse, soUTF8EncodeXML};
  std::string Encoding;  // empty: the XML declaration names no encoding
  std::string TempDir;
  IDescriptionView* WSDLView = nullptr;  // not owned

  // Writes the request of one call into a new stream (the caller owns it).
  std::unique_ptr<TMemoryStream> WriteRequest(const TIntfDesc& intf, int methodIndex,
                                              const TInvContext& context,
                                              const THeaderList& outHeaders);

  // Reads an answer from its first byte into context.Result, or throws.
  void ReadResponse(TStream& response, const TIntfDesc& intf, const TMethodDesc& method,
                    TInvContext& context, THeaderList& inHeaders);

  void ClearAttachments() { attachmentCount_ = 0; }

 private:
  int attachmentCount_ = 0;  // attachments are never sent by this runtime
};

}  // namespace soap
