/*
 * Reads and writes the service side of SOAP 1.1 RPC/encoded messages. ReadCall checks a request
 * step by step: well-formed XML, no DTD, the envelope version, header entries, a single Body, a
 * known operation and the SOAPAction. It then builds each input record with one CallReader, which
 * follows href references to elements with an id anywhere in the document. WriteResult places the
 * result record and every record it holds as separate elements in the Body, linked by href, and
 * WriteFault builds a bare fault. ReadCall reports request problems as a SoapFault whose code
 * tells whether the client or the service is to blame.
 */
#include "service/message.h"

#include <libxml/tree.h>

#include <map>
#include <set>

#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/unicode.h"
#include "soap/xml_parse.h"
#include "soap/xml_tree.h"

namespace vorka::service {

namespace {

// A request that makes us build more records than this is refused rather than
// letting shared references multiply the work.
constexpr size_t kMaxRecordsPerCall = 1000;

// libxml2 keeps an element's name without its prefix, so this is the local name.
std::string_view LocalName(const xmlNode* n) {
  return reinterpret_cast<const char*>(n->name);
}

std::string_view NamespaceOf(const xmlNode* n) {
  return n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
}

bool IsElement(const xmlNode* n, std::string_view ns, std::string_view local) {
  return n->type == XML_ELEMENT_NODE && LocalName(n) == local && NamespaceOf(n) == ns;
}

const xmlNode* FirstElementChild(const xmlNode* n) {
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// The first element child with this local name, in any namespace (RPC
// accessors are unqualified, but some stacks qualify them).
const xmlNode* ChildByLocalName(const xmlNode* n, std::string_view local) {
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && LocalName(c) == local) return c;
  return nullptr;
}

// A missing attribute gives nullopt, while one that is present but empty gives an empty string;
// with ns null, only attributes in no namespace match.
std::optional<std::string> AttributeValue(const xmlNode* n, const char* name, const char* ns) {
  xmlAttr* a =
      xmlHasNsProp(n, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns));
  if (!a) return std::nullopt;
  std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlNodeGetContent(a->children), xmlFree);
  return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

std::optional<std::string> PlainAttribute(const xmlNode* n, const char* name) {
  return AttributeValue(n, name, nullptr);
}

bool IsTrue(const std::optional<std::string>& v) {
  return v && (*v == "1" || *v == "true");
}

// nil and null both count, in any of the three schema-instance namespaces.
bool IsNil(const xmlNode* n) {
  for (const char* xsi : {soap::ns::Xsi2001, soap::ns::Xsi2000, soap::ns::Xsi1999})
    if (IsTrue(AttributeValue(n, "nil", xsi)) || IsTrue(AttributeValue(n, "null", xsi)))
      return true;
  return false;
}

[[noreturn]] void ClientFault(std::string text) {
  throw SoapFault(kFaultClient, std::move(text));
}

// One reader serves every parameter of a call: ids_ is filled once from the whole envelope,
// records_ counts the records built across all parameters, and path_ holds the elements of the
// records still being built.
class CallReader {
 public:
  explicit CallReader(const xmlNode* root) { CollectIds(root); }

  std::unique_ptr<soap::TRemotable> ReadRecord(const xmlNode* accessor,
                                               const soap::TClassEntry& cls) {
    const xmlNode* data = Resolve(accessor);
    if (IsNil(data)) return nullptr;
    // path_ holds only the chain still being built, so two fields that point at one element are
    // both read, each into its own record; only a record reached again from inside itself faults.
    if (path_.count(data))
      ClientFault("The element '" + std::string(LocalName(accessor)) +
                  "' refers back to a record that contains it");
    // The count is raised before the record is built, so the 1001st record of a call faults.
    if (++records_ > kMaxRecordsPerCall)
      ClientFault("The request holds more than " + std::to_string(kMaxRecordsPerCall) + " records");
    // A registry entry without a factory or property info is the service's fault, not the
    // client's.
    if (!cls.Factory || !cls.Info)
      throw SoapFault(kFaultServer, "Remotable Type " + cls.ClassName + " not registered");

    path_.insert(data);
    std::unique_ptr<soap::TRemotable> record = cls.Factory();
    for (const soap::TPropInfo& prop : cls.Info->Props) {
      const xmlNode* child =
          ChildByLocalName(data, soap::TRemotableClassRegistry::PropExternalName(cls, prop.Name));
      // A field with no element keeps whatever value the factory gave it; the element is matched
      // by local name, and the first one found wins.
      if (!child) continue;
      switch (prop.Kind) {
        case soap::TPropKind::WideString:
          // A nil value leaves the field untouched, while an empty element sets it to an empty
          // string.
          if (auto text = ReadText(child)) prop.SetString(*record, soap::ToUtf16(*text));
          break;
        case soap::TPropKind::Record: {
          auto held = soap::RemClassRegistry().LookupClass(prop.TypeName);
          if (!held)
            throw SoapFault(kFaultServer, "Remotable Type " + prop.TypeName + " not registered");
          if (auto value = ReadRecord(child, *held)) prop.SetRecord(*record, std::move(value));
          break;
        }
        // Throws only when the message actually carries an element for this field.
        case soap::TPropKind::Unsupported:
          throw SoapFault(kFaultServer, "Remotable Type " + prop.TypeName + " not registered");
      }
    }
    // Erased on the way out, so a later sibling reference to the same element is not taken for a
    // loop.
    path_.erase(data);
    return record;
  }

 private:
  // Walks the whole tree depth-first from the root, so ids inside the Header count too; the
  // recursion goes as deep as the document does.
  void CollectIds(const xmlNode* n) {
    for (const xmlNode* c = n; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (auto id = PlainAttribute(c, "id")) {
        if (!ids_.emplace(*id, c).second)
          ClientFault("The id '" + *id + "' is given to more than one element");
      }
      CollectIds(c->children);
    }
  }

  // Follows href="#id" to the element that holds the value.
  const xmlNode* Resolve(const xmlNode* e) const {
    // Follows hrefs until an element without one is reached; an empty href counts as none. The hop
    // count is checked only after the target is found, so a missing id is reported before a loop.
    // Example: a single id a that refers to itself lands on a at hops 0 and 1, and at hop 2 the
    // count exceeds the one known id and faults.
    for (size_t hops = 0;; ++hops) {
      auto href = PlainAttribute(e, "href");
      if (!href || href->empty()) return e;
      if ((*href)[0] != '#')
        ClientFault("The reference '" + *href + "' points outside the message");
      auto it = ids_.find(href->substr(1));
      if (it == ids_.end()) ClientFault("No element has the id of the reference '" + *href + "'");
      if (hops > ids_.size()) ClientFault("The reference '" + *href + "' goes round in a circle");
      e = it->second;
    }
  }

  // Text content; markup inside a text value is refused rather than guessed at.
  std::optional<std::string> ReadText(const xmlNode* accessor) const {
    const xmlNode* data = Resolve(accessor);
    if (IsNil(data)) return std::nullopt;
    std::string text;
    for (const xmlNode* c = data->children; c; c = c->next) {
      // Text and CDATA pieces are joined in order, and comments and processing instructions are
      // skipped.
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        if (c->content) text += reinterpret_cast<const char*>(c->content);
      } else if (c->type == XML_ELEMENT_NODE) {
        ClientFault("The element '" + std::string(LocalName(accessor)) +
                    "' must hold text, not elements");
      }
    }
    return text;
  }

  std::map<std::string, const xmlNode*> ids_;
  std::set<const xmlNode*> path_;
  size_t records_ = 0;
};

// Strips one pair of double quotes only when both ends carry one; a lone quote character is
// returned as is.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// Header entries addressed to us that must be understood: we understand none.
void CheckHeader(const xmlNode* header) {
  // An entry is refused only when mustUnderstand is 1 or true and its actor is absent or the
  // next-hop URI; both attributes are read in the envelope namespace, and entries for other actors
  // are skipped.
  for (const xmlNode* e = header->children; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE) continue;
    if (!IsTrue(AttributeValue(e, "mustUnderstand", soap::ns::SoapEnvelope))) continue;
    auto actor = AttributeValue(e, "actor", soap::ns::SoapEnvelope);
    if (actor && *actor != "http://schemas.xmlsoap.org/soap/actor/next") continue;
    throw SoapFault(kFaultMustUnderstand, "The header entry '" + std::string(LocalName(e)) +
                                              "' must be understood, and this service "
                                              "understands no header entries");
  }
}

// Uses the same scheme as the description writer: the first URI gets tns and later ones ns1, ns2
// and so on, all declared on the envelope.
void DeclareNamespace(soap::XmlElement& envelope, std::map<std::string, std::string>& prefixes,
                      const std::string& uri) {
  if (prefixes.count(uri)) return;
  std::string prefix = prefixes.empty() ? "tns" : "ns" + std::to_string(prefixes.size());
  envelope.SetAttribute("xmlns:" + prefix, uri);
  prefixes.emplace(uri, prefix);
}

// Appends records to the Body after the operation wrapper, numbered id1, id2 in the order they are
// written, and a held record comes after its holder. For a result R holding S, return points to
// id1 (R), whose field points to id2 (S). The prefix map is the one WriteResult started.
class ResultWriter {
 public:
  ResultWriter(soap::XmlElement& envelope, soap::XmlElement& body,
               std::map<std::string, std::string>& prefixes)
      : envelope_(envelope), body_(body), prefixes_(prefixes) {}

  // Writes the record as the next multi-reference element; returns its id.
  std::string WriteRecord(const soap::TRemotable& record) {
    const std::string& className = record.ClassInfo().ClassName;
    auto cls = soap::RemClassRegistry().LookupClass(className);
    if (!cls) throw soap::Exception("Remotable Type " + className + " not registered");
    DeclareNamespace(envelope_, prefixes_, cls->Namespace);
    const std::string qname = prefixes_.at(cls->Namespace) + ":" + cls->XMLName;

    std::string id = "id" + std::to_string(++lastId_);
    soap::XmlElement& element = body_.AppendElement(qname);
    element.SetAttribute("id", id);
    element.SetAttribute("xsi:type", qname);
    for (const soap::TPropInfo& prop : record.ClassInfo().Props) {
      const std::string name = soap::TRemotableClassRegistry::PropExternalName(*cls, prop.Name);
      switch (prop.Kind) {
        // A string field is always written with its xsi:type, and when empty it simply has no
        // text.
        case soap::TPropKind::WideString: {
          soap::XmlElement& field = element.AppendElement(name);
          field.SetAttribute("xsi:type", "xsd:string");
          const std::u16string& value = prop.GetString(record);
          if (!value.empty()) field.AppendText(soap::ToUtf8(value));
          break;
        }
        // A null record field is left out entirely rather than sent as nil.
        case soap::TPropKind::Record:
          if (const soap::TRemotable* held = prop.GetRecord(record)) {
            soap::XmlElement& ref = element.AppendElement(name);
            ref.SetAttribute("href", "#" + WriteRecord(*held));
          }
          break;
        case soap::TPropKind::Unsupported:
          throw soap::Exception("Remotable Type " + prop.TypeName + " not registered");
      }
    }
    return id;
  }

 private:
  soap::XmlElement& envelope_;
  soap::XmlElement& body_;
  std::map<std::string, std::string>& prefixes_;
  int lastId_ = 0;
};

std::unique_ptr<soap::XmlElement> NewEnvelope() {
  auto envelope = std::make_unique<soap::XmlElement>("SOAP-ENV:Envelope");
  envelope->SetAttribute("xmlns:SOAP-ENV", soap::ns::SoapEnvelope);
  return envelope;
}

std::string Document(const soap::XmlElement& envelope) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  envelope.Serialize(out);
  return out;
}

}  // namespace

// The checks run in this order and the first failure decides the fault, so, for example, an
// unknown operation is reported before a wrong SOAPAction.
IncomingCall ReadCall(std::string_view body, const soap::TIntfEntry& intf,
                      const std::optional<std::string>& soapAction) {
  soap::XmlDocPtr doc;
  try {
    doc = soap::ParseXml(body);
  } catch (const soap::EDOMParseError& e) {
    ClientFault("The request is not well-formed XML: " + e.Reason + " (line " +
                std::to_string(e.Line) + ")");
  }
  // SOAP forbids a DTD; refusing it also keeps entity tricks out.
  if (doc->intSubset || doc->extSubset)
    ClientFault("A SOAP message must not contain a document type declaration");

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) ClientFault("The request has no root element");
  // A root named Envelope in any other namespace, such as SOAP 1.2's, is a VersionMismatch; a root
  // with any other name is a Client fault.
  if (LocalName(root) == "Envelope" && NamespaceOf(root) != soap::ns::SoapEnvelope)
    throw SoapFault(kFaultVersionMismatch,
                    "The Envelope is in the namespace '" + std::string(NamespaceOf(root)) +
                        "'; this service speaks SOAP 1.1 (" + soap::ns::SoapEnvelope + ")");
  if (!IsElement(root, soap::ns::SoapEnvelope, "Envelope"))
    ClientFault("The request is not a SOAP 1.1 envelope: its root element is '" +
                std::string(LocalName(root)) + "'");

  const xmlNode* soapBody = nullptr;
  for (const xmlNode* c = root->children; c; c = c->next) {
    // Every Header child of the envelope is checked, wherever it stands relative to the Body.
    if (IsElement(c, soap::ns::SoapEnvelope, "Header")) CheckHeader(c);
    if (!IsElement(c, soap::ns::SoapEnvelope, "Body")) continue;
    if (soapBody) ClientFault("The SOAP envelope holds more than one Body");
    soapBody = c;
  }
  if (!soapBody) ClientFault("The SOAP envelope holds no Body");

  // Only the first element of the Body is taken as the operation; later elements can still hold
  // records with ids that references reach.
  const xmlNode* wrapper = FirstElementChild(soapBody);
  if (!wrapper) ClientFault("The SOAP Body holds no operation");

  IncomingCall call;
  for (const soap::TMethodDesc& m : intf.Desc.Methods) {
    if (LocalName(wrapper) == soap::TInvokableRegistry::MethodExternalName(intf, m.Name) &&
        NamespaceOf(wrapper) == intf.Namespace)
      call.Method = &m;
  }
  if (!call.Method)
    ClientFault("Unknown operation '" + std::string(LocalName(wrapper)) + "' in namespace '" +
                std::string(NamespaceOf(wrapper)) + "'");

  const std::string& expected = intf.DefaultSOAPAction;
  if (!soapAction)
    ClientFault("The SOAPAction HTTP header is missing; expected \"" + expected + "\"");
  // Surrounding quotes are optional, so urn:a quoted or bare both match an expected urn:a.
  if (Unquote(*soapAction) != expected)
    ClientFault("Server did not recognize the value of HTTP Header SOAPAction: " + *soapAction +
                "; expected \"" + expected + "\"");

  CallReader reader(root);
  // Args gets one entry per input parameter, in declaration order; a missing accessor or a nil
  // record gives nullptr.
  for (const soap::TParamDesc& param : call.Method->Params) {
    if (param.IsOut) continue;
    // Only record parameters can be read, and a parameter of any other kind is the service's own
    // fault.
    if (param.Kind != soap::TTypeKind::tkClass)
      throw SoapFault(kFaultServer, std::string("Datatype of TypeKind: ") +
                                        soap::TypeKindName(param.Kind) +
                                        " not supported as argument for remote invocation");
    auto cls = soap::RemClassRegistry().LookupClass(param.TypeName);
    if (!cls) throw SoapFault(kFaultServer, "Remotable Type " + param.TypeName + " not registered");
    const xmlNode* accessor = ChildByLocalName(
        wrapper, soap::TInvokableRegistry::ParamExternalName(intf, call.Method->Name, param.Name));
    call.Args.push_back(accessor ? reader.ReadRecord(accessor, *cls) : nullptr);
  }
  return call;
}

std::string WriteResult(const soap::TIntfEntry& intf, const soap::TMethodDesc& method,
                        const soap::TRemotable* result) {
  auto envelope = NewEnvelope();
  envelope->SetAttribute("xmlns:SOAP-ENC", soap::ns::SoapEncoding);
  envelope->SetAttribute("xmlns:xsd", soap::ns::Xsd2001);
  envelope->SetAttribute("xmlns:xsi", soap::ns::Xsi2001);
  std::map<std::string, std::string> prefixes;
  DeclareNamespace(*envelope, prefixes, intf.Namespace);

  soap::XmlElement& body = envelope->AppendElement("SOAP-ENV:Body");
  body.SetAttribute("SOAP-ENV:encodingStyle", soap::ns::SoapEncoding);
  soap::XmlElement& wrapper = body.AppendElement(
      prefixes.at(intf.Namespace) + ":" +
      soap::TInvokableRegistry::MethodExternalName(intf, method.Name) + "Response");
  soap::XmlElement& ret = wrapper.AppendElement("return");
  // A null result is sent as a nil return, with no record elements.
  if (result) {
    ResultWriter writer(*envelope, body, prefixes);
    ret.SetAttribute("href", "#" + writer.WriteRecord(*result));
  } else {
    ret.SetAttribute("xsi:nil", "true");
  }
  return Document(*envelope);
}

// Carries only faultcode and faultstring, with no detail element, and the code is written exactly
// as given.
std::string WriteFault(const std::string& code, const std::string& text) {
  auto envelope = NewEnvelope();
  soap::XmlElement& fault =
      envelope->AppendElement("SOAP-ENV:Body").AppendElement("SOAP-ENV:Fault");
  fault.AppendElement("faultcode").AppendText(code);
  fault.AppendElement("faultstring").AppendText(text);
  return Document(*envelope);
}

}  // namespace vorka::service
