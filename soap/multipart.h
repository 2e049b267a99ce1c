#pragma once
// Splitting a multipart/related answer into its root part.
#include <string>
#include <string_view>

namespace soap {

// Returns the body of the root part: the one the start parameter of the
// content type names, else the first. Throws ESOAPDomConvertError when the
// answer is not a well-formed multipart message.
std::string MultipartRootPart(std::string_view body, std::string_view boundary,
                              std::string_view contentType);

}  // namespace soap
