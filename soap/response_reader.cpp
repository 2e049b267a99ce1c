// The answer half of the converter: the bytes of an RPC/encoded SOAP 1.1 answer
// become a new record of the operation's result class, no record, or the error
// the answer stands for (a fault, a header that must be understood, bad XML).
#include <libxml/tree.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/registry.h"
#include "soap/unicode.h"
#include "soap/xml_parse.h"

namespace soap {

namespace {

std::string_view View(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool IsElement(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE;
}

// libxml2 keeps the prefix apart, and the parser rejects names whose prefix
// is not declared, so the name is the local name.
std::string_view LocalName(const xmlNode* el) {
  return View(el->name);
}

std::string_view NamespaceUri(const xmlNode* el) {
  return el->ns ? View(el->ns->href) : "";
}

std::string AttrValue(const xmlAttr* a) {
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string out(View(v));
  xmlFree(v);
  return out;
}

// An attribute written without a prefix, by its exact name.
const xmlAttr* UnprefixedAttr(const xmlNode* el, std::string_view name) {
  for (const xmlAttr* a = el->properties; a; a = a->next)
    if (!a->ns && View(a->name) == name) return a;
  return nullptr;
}

const xmlAttr* NsAttr(const xmlNode* el, std::string_view ns, std::string_view name) {
  for (const xmlAttr* a = el->properties; a; a = a->next)
    if (a->ns && View(a->ns->href) == ns && View(a->name) == name) return a;
  return nullptr;
}

bool IsTrue(std::string_view v) {
  return v == "1" || EqualsIgnoreAsciiCase(v, "true");
}

std::string Format(std::string pattern, std::initializer_list<std::string_view> args) {
  size_t from = 0;
  for (std::string_view arg : args) {
    size_t pos = pattern.find("%s", from);
    if (pos == std::string::npos) break;
    pattern.replace(pos, 2, arg);
    from = pos + arg.size();
  }
  return pattern;
}

// An element with an href stands for the element with the matching id, looked
// for among the children of the anchor and then of each of its ancestors.
xmlNode* Resolve(xmlNode* el, xmlNode* anchor) {
  const xmlAttr* href = UnprefixedAttr(el, "href");
  if (!href) return el;
  const std::string target = AttrValue(href);
  if (target.empty()) return el;
  for (xmlNode* scope = anchor; scope; scope = scope->parent) {
    for (xmlNode* c = scope->children; c; c = c->next) {
      if (!IsElement(c)) continue;
      const xmlAttr* id = UnprefixedAttr(c, "id");
      if (id && target[0] == '#' && std::string_view(target).substr(1) == AttrValue(id)) return c;
    }
    if (scope->type == XML_DOCUMENT_NODE) break;
  }
  return el;
}

bool IsNil(const xmlNode* el) {
  const xmlAttr* marker = NsAttr(el, ns::Xsi2001, "NULL");
  if (!marker) marker = NsAttr(el, ns::Xsi2001, "nil");
  if (marker && IsTrue(AttrValue(marker))) return true;
  return !el->children && !UnprefixedAttr(el, "href");
}

// Text of a fault element: nothing, or a single text or CDATA child.
std::string FaultText(const xmlNode* el) {
  const xmlNode* c = el->children;
  if (!c) return {};
  if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
    return std::string(View(c->content));
  throw EXMLDocError("Element does not contain a single text node");
}

// Text of a field: a lone text child as it is, else the markup of all children.
std::u16string FieldText(xmlNode* el) {
  xmlNode* c = el->children;
  if (c && !c->next && c->type == XML_TEXT_NODE) return ToUtf16(View(c->content));
  std::string markup;
  for (; c; c = c->next) markup += NodeMarkup(c);
  return ToUtf16(markup);
}

[[noreturn]] void RaiseFault(xmlNode* fault) {
  xmlNode *code = nullptr, *message = nullptr, *detail = nullptr, *actor = nullptr;
  for (xmlNode* c = fault->children; c; c = c->next) {
    if (!IsElement(c)) continue;
    std::string_view name = LocalName(c);
    if (EqualsIgnoreAsciiCase(name, "faultcode"))
      code = c;
    else if (EqualsIgnoreAsciiCase(name, "faultstring"))
      message = c;
    else if (EqualsIgnoreAsciiCase(name, "detail"))
      detail = c;
    else if (EqualsIgnoreAsciiCase(name, "faultactor"))
      actor = c;
  }
  ERemotableException e(message ? FaultText(message) : std::string());
  if (actor) e.FaultActor = FaultText(actor);
  if (code) e.FaultCode = FaultText(code);
  if (detail) e.FaultDetail = NodeMarkup(detail);
  throw e;
}

class ResponseReader {
 public:
  explicit ResponseReader(const TMethodDesc& method) : method_(method) {}

  // The record the answer carries, or null.
  std::unique_ptr<TRemotable> Read(xmlDoc* doc);

 private:
  void ReadHeaderEntry(xmlNode* entry, xmlNode* envelope);
  std::unique_ptr<TRemotable> ReadBody(xmlNode* body);
  std::unique_ptr<TRemotable> ReadResult(xmlNode* wrapper);
  std::unique_ptr<TRemotable> ReadRecord(xmlNode* resultElement, xmlNode* wrapper);

  const TMethodDesc& method_;
};

std::unique_ptr<TRemotable> ResponseReader::Read(xmlDoc* doc) {
  xmlNode* envelope = xmlDocGetRootElement(doc);
  if (!envelope) throw ESOAPDomConvertError("Invalid SOAP Response");
  if (LocalName(envelope) != "Envelope" || NamespaceUri(envelope) != ns::SoapEnvelope)
    throw ESOAPDomConvertError(
        Format("DocumentElement %s:%s expected, %s:%s found",
               {ns::SoapEnvelope, "Envelope", NamespaceUri(envelope), LocalName(envelope)}));
  if (!envelope->children) throw ESOAPDomConvertError("Invalid SOAP request");

  bool headerSeen = false, bodySeen = false;
  // Held here until the whole Envelope has been visited: a later error discards it.
  std::unique_ptr<TRemotable> record;
  for (xmlNode* c = envelope->children; c; c = c->next) {
    if (!IsElement(c)) continue;
    std::string_view name = LocalName(c);
    if (name == "Header") {
      if (headerSeen) throw ESOAPDomConvertError("Invalid SOAP response");
      headerSeen = true;
      for (xmlNode* entry = c->children; entry; entry = entry->next)
        if (IsElement(entry)) ReadHeaderEntry(entry, envelope);
    } else if (name == "Body") {
      if (bodySeen) throw ESOAPDomConvertError("Invalid SOAP response");
      bodySeen = true;
      record = ReadBody(c);
    }
  }
  return record;
}

// No header types or handlers are registered: an entry either demands to be
// understood, and the call fails, or it is ignored.
void ResponseReader::ReadHeaderEntry(xmlNode* entry, xmlNode* envelope) {
  xmlNode* data = Resolve(entry, envelope);
  const xmlAttr* must = UnprefixedAttr(data, "mustUnderstand");
  if (must && IsTrue(AttrValue(must)))
    throw ERemotableException(
        Format("Soap header %s with attribute 'mustUnderstand' set to true was not handled",
               {LocalName(data)}),
        "MustUnderstand");
}

std::unique_ptr<TRemotable> ResponseReader::ReadBody(xmlNode* body) {
  xmlNode* first = body->children;
  while (first && !IsElement(first)) first = first->next;
  if (!first) return nullptr;
  if (LocalName(first) == "Fault") RaiseFault(first);
  return ReadResult(first);
}

std::unique_ptr<TRemotable> ResponseReader::ReadResult(xmlNode* wrapper) {
  xmlNode* only = nullptr;
  int count = 0;
  for (xmlNode* c = wrapper->children; c; c = c->next)
    if (IsElement(c) && ++count == 1) only = c;
  xmlNode* result = count == 1 ? only : nullptr;
  for (xmlNode* c = wrapper->children; !result && c; c = c->next) {
    if (!IsElement(c)) continue;
    for (const std::string& name : method_.ReturnNames)
      if (EqualsIgnoreAsciiCase(LocalName(c), name)) result = c;
  }
  return result ? ReadRecord(result, wrapper) : nullptr;
}

std::unique_ptr<TRemotable> ResponseReader::ReadRecord(xmlNode* resultElement, xmlNode* wrapper) {
  xmlNode* data = Resolve(resultElement, wrapper);
  if (IsNil(data)) return nullptr;

  // The declared result class; a type attribute in the answer does not change it.
  auto cls = RemClassRegistry().LookupClass(method_.ResultTypeName);
  if (!cls || !cls->Factory)
    throw ESOAPDomConvertError(
        Format("Remotable Type %s not registered", {method_.ResultTypeName}));
  std::unique_ptr<TRemotable> record = cls->Factory();

  data = Resolve(data, wrapper);
  std::vector<const xmlNode*> taken;
  for (const TPropInfo& prop : record->ClassInfo().Props) {
    // Answers of this runtime carry text fields only; other kinds stay unset.
    if (prop.Kind != TPropKind::WideString) continue;
    const std::string name = TRemotableClassRegistry::PropExternalName(*cls, prop.Name);
    xmlNode* field = nullptr;
    for (xmlNode* c = data->children; c && !field; c = c->next)
      if (IsElement(c) && LocalName(c) == name &&
          std::find(taken.begin(), taken.end(), c) == taken.end())
        field = c;
    if (!field) continue;
    taken.push_back(field);
    prop.SetString(*record, FieldText(Resolve(field, wrapper)));
  }
  return record;
}

}  // namespace

void TOPToSoapDomConvert::ReadResponse(TStream& response, const TIntfDesc&,
                                       const TMethodDesc& method, TInvContext& context,
                                       THeaderList&) {
  context.Result.reset();
  XmlDocPtr doc;
  // A memory stream is parsed in place, without a copy of the whole answer.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&response)) {
    mem->SetPosition(mem->Size());
    doc = ParseXml(mem->Bytes());
  } else {
    doc = ParseXml(ReadAll(response));
  }
  context.Result = ResponseReader(method).Read(doc.get());
}

}  // namespace soap
