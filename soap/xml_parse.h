#pragma once
// One parser set-up for everything the runtime reads from outside (answers
// and service descriptions): libxml2, nothing outside the document loaded.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace soap {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Parses bytes from the first one: encoding from a byte-order mark or the
// declaration, entities of the internal subset expanded within libxml2's
// amplification limits, white-space-only text nodes dropped, no validation, no
// external DTD or entity, no network. An external entity's reference stays in
// the tree as an entity reference node. Text nodes are not limited to 10 MB.
// Throws EDOMParseError for input that is not well-formed or not
// namespace-well-formed: reason, CR LF, "Line: n", CR LF, first 40 characters
// of the line in error.
XmlDocPtr ParseXml(std::string_view bytes);

// The markup of a node as libxml2 serialises it (UTF-8, characters as they are).
std::string NodeMarkup(xmlNode* node);

}  // namespace soap
