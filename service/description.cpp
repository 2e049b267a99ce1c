/*
 * Builds a WSDL 1.1 document as a libxml2 tree and serializes it to indented UTF-8. Write declares
 * the root's fixed wsdl, soap, soap12, soapenc and s prefixes and gives the interface namespace
 * the prefix tns. It then emits types, messages, portType, the two bindings and the service, in
 * that order. CollectClasses copies every reachable record class out of the registry before any
 * type is written, and later class lookups use only that copy. Any type with no schema mapping
 * aborts the whole document with soap::Exception.
 */
#include "service/description.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/xml_parse.h"

namespace vorka::service {

namespace {

constexpr const char* kSoap12Encoding = "http://www.w3.org/2003/05/soap-encoding";
constexpr const char* kHttpTransport = "http://schemas.xmlsoap.org/soap/http";

// Both overloads only reinterpret the characters for libxml2; the string overload points into s,
// so the std::string must outlive the call that uses the result.
const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}
const xmlChar* X(const std::string& s) {
  return X(s.c_str());
}

xmlNode* Add(xmlNode* parent, xmlNs* ns, const char* name) {
  return xmlNewChild(parent, ns, X(name), nullptr);
}

void Set(xmlNode* node, const char* name, const std::string& value) {
  xmlNewProp(node, X(name), X(value));
}

class DescriptionWriter {
 public:
  // Holds references to all three arguments, so the caller's strings must outlive the writer;
  // WriteDescription uses it only as a temporary within one full expression.
  DescriptionWriter(const soap::TIntfEntry& intf, const std::string& serviceName,
                    const std::string& location)
      : intf_(intf), serviceName_(serviceName), location_(location), doc_(xmlNewDoc(X("1.0"))) {
    if (!doc_) throw soap::Exception("Out of memory");
  }

  std::string Write() {
    root_ = xmlNewDocNode(doc_.get(), nullptr, X("definitions"), nullptr);
    xmlDocSetRootElement(doc_.get(), root_);
    wsdl_ = xmlNewNs(root_, X(soap::ns::Wsdl), X("wsdl"));
    xmlSetNs(root_, wsdl_);
    soap_ = xmlNewNs(root_, X(soap::ns::WsdlSoap), X("soap"));
    soap12_ = xmlNewNs(root_, X(soap::ns::WsdlSoap12), X("soap12"));
    xmlNewNs(root_, X(soap::ns::SoapEncoding), X("soapenc"));
    xsd_ = xmlNewNs(root_, X(soap::ns::Xsd2001), X("s"));
    // Runs before anything else asks for a prefix, so the interface namespace is always the one
    // that gets tns.
    Prefix(intf_.Namespace);
    Set(root_, "targetNamespace", intf_.Namespace);

    CollectClasses();
    WriteTypes();
    WriteMessages();
    // All operations share one portType; an operation with external name Op gets the messages
    // OpSoapIn and OpSoapOut.
    const std::string portType = PortTypeName();
    xmlNode* pt = Add(root_, wsdl_, "portType");
    Set(pt, "name", portType);
    for (const soap::TMethodDesc& m : intf_.Desc.Methods) {
      xmlNode* op = Add(pt, wsdl_, "operation");
      Set(op, "name", OperationName(m));
      Set(Add(op, wsdl_, "input"), "message", Prefix(intf_.Namespace) + ":" + InMessage(m));
      Set(Add(op, wsdl_, "output"), "message", Prefix(intf_.Namespace) + ":" + OutMessage(m));
    }
    WriteBinding(serviceName_ + "Soap", portType, soap_, soap::ns::SoapEncoding);
    WriteBinding(serviceName_ + "Soap12", portType, soap12_, kSoap12Encoding);

    xmlNode* service = Add(root_, wsdl_, "service");
    Set(service, "name", serviceName_);
    // The two ports differ only in their name suffix and in the namespace of their address
    // element, which is chosen by comparing the namespace pointers.
    for (xmlNs* binding : {soap_, soap12_}) {
      const std::string name = serviceName_ + (binding == soap_ ? "Soap" : "Soap12");
      xmlNode* port = Add(service, wsdl_, "port");
      Set(port, "name", name);
      Set(port, "binding", Prefix(intf_.Namespace) + ":" + name);
      Set(Add(port, binding, "address"), "location", location_);
    }

    xmlChar* mem = nullptr;
    int size = 0;
    // The final 1 asks libxml2 to indent; the buffer it allocates goes straight into owned, so it
    // is freed on both the return and the throw path.
    xmlDocDumpFormatMemoryEnc(doc_.get(), &mem, &size, "utf-8", 1);
    std::unique_ptr<xmlChar, decltype(xmlFree)> owned(mem, xmlFree);
    if (!mem) throw soap::Exception("Out of memory");
    return std::string(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  }

 private:
  std::string PortTypeName() const {
    return intf_.ExternalName.empty() ? intf_.Desc.Name : intf_.ExternalName;
  }
  std::string OperationName(const soap::TMethodDesc& m) const {
    return soap::TInvokableRegistry::MethodExternalName(intf_, m.Name);
  }
  std::string InMessage(const soap::TMethodDesc& m) const { return OperationName(m) + "SoapIn"; }
  std::string OutMessage(const soap::TMethodDesc& m) const { return OperationName(m) + "SoapOut"; }

  // The prefix declared on the root for a namespace; "tns" for the interface's.
  std::string Prefix(const std::string& uri) {
    auto it = prefixes_.find(uri);
    if (it != prefixes_.end()) return it->second;
    // The number follows the map size, so the second namespace gets ns1 and the third ns2; the map
    // is empty only on the first call, which gives tns to the interface namespace.
    std::string prefix = prefixes_.empty() ? "tns" : "ns" + std::to_string(prefixes_.size());
    xmlNewNs(root_, X(uri), X(prefix));
    prefixes_.emplace(uri, prefix);
    return prefix;
  }

  // Searches only the collected copy, so a class that CollectClasses did not reach is reported as
  // not registered even if the registry holds it.
  const soap::TClassEntry& Class(const std::string& className) const {
    for (const auto& c : classes_)
      if (c.ClassName == className) return c;
    throw soap::Exception("Remotable Type " + className + " not registered");
  }

  std::string RecordType(const std::string& className) {
    const soap::TClassEntry& c = Class(className);
    return Prefix(c.Namespace) + ":" + c.XMLName;
  }

  // The type of a parameter or result in a message part.
  std::string PartType(soap::TTypeKind kind, const std::string& typeName) {
    // Records become prefix:XMLName of their class, strings become s:string, and any other kind
    // fails the whole description.
    if (kind == soap::TTypeKind::tkClass) return RecordType(typeName);
    if (kind == soap::TTypeKind::tkUString) return "s:string";
    throw soap::Exception(std::string("Datatype of TypeKind: ") + soap::TypeKindName(kind) +
                          " not supported as argument for remote invocation");
  }

  // Every record class the operations reach, in the order they are first met.
  void CollectClasses() {
    // Breadth-first: each method queues its parameter classes and then its result class, and each
    // class queues its record fields as it is taken off. A method taking A, where A holds B, and
    // returning C, therefore yields A, C, B. seen keeps a class that is met twice, or that holds
    // itself, to one entry.
    std::deque<std::string> pending;
    for (const soap::TMethodDesc& m : intf_.Desc.Methods) {
      for (const soap::TParamDesc& p : m.Params)
        if (p.Kind == soap::TTypeKind::tkClass) pending.push_back(p.TypeName);
      if (m.ResultKind == soap::TTypeKind::tkClass && !m.ResultTypeName.empty())
        pending.push_back(m.ResultTypeName);
    }
    std::set<std::string> seen;
    while (!pending.empty()) {
      std::string name = pending.front();
      pending.pop_front();
      if (!seen.insert(name).second) continue;
      auto entry = soap::RemClassRegistry().LookupClass(name);
      // A class missing from the registry, or registered without property info, stops collection
      // with soap::Exception.
      if (!entry || !entry->Info)
        throw soap::Exception("Remotable Type " + name + " not registered");
      for (const soap::TPropInfo& p : entry->Info->Props)
        if (p.Kind == soap::TPropKind::Record) pending.push_back(p.TypeName);
      classes_.push_back(*entry);
    }
  }

  void WriteTypes() {
    // One schema per distinct class namespace, in the order the classes were collected; with no
    // classes, no types element is written at all.
    std::vector<std::string> namespaces;
    for (const auto& c : classes_) {
      bool known = false;
      for (const auto& n : namespaces) known = known || n == c.Namespace;
      if (!known) namespaces.push_back(c.Namespace);
    }
    if (namespaces.empty()) return;
    xmlNode* types = Add(root_, wsdl_, "types");
    for (const std::string& uri : namespaces) {
      xmlNode* schema = Add(types, xsd_, "schema");
      Set(schema, "targetNamespace", uri);
      // Each schema imports the SOAP encoding and WSDL namespaces and every other schema
      // namespace, so record references across namespaces resolve.
      for (const char* imported : {soap::ns::SoapEncoding, soap::ns::Wsdl})
        Set(Add(schema, xsd_, "import"), "namespace", imported);
      for (const std::string& other : namespaces)
        if (other != uri) Set(Add(schema, xsd_, "import"), "namespace", other);
      for (const auto& c : classes_) {
        if (c.Namespace != uri) continue;
        xmlNode* type = Add(schema, xsd_, "complexType");
        Set(type, "name", c.XMLName);
        xmlNode* sequence = Add(type, xsd_, "sequence");
        for (const soap::TPropInfo& p : c.Info->Props) {
          xmlNode* element = Add(sequence, xsd_, "element");
          // Every field is declared optional and single, whatever the record holds.
          Set(element, "minOccurs", "0");
          Set(element, "maxOccurs", "1");
          Set(element, "name", soap::TRemotableClassRegistry::PropExternalName(c, p.Name));
          switch (p.Kind) {
            case soap::TPropKind::WideString:
              Set(element, "type", "s:string");
              break;
            case soap::TPropKind::Record:
              Set(element, "type", RecordType(p.TypeName));
              break;
            case soap::TPropKind::Unsupported:
              throw soap::Exception("Remotable Type " + p.TypeName + " not registered");
          }
        }
      }
    }
  }

  void WriteMessages() {
    for (const soap::TMethodDesc& m : intf_.Desc.Methods) {
      xmlNode* in = Add(root_, wsdl_, "message");
      Set(in, "name", InMessage(m));
      for (const soap::TParamDesc& p : m.Params) {
        if (p.IsOut) continue;
        xmlNode* part = Add(in, wsdl_, "part");
        Set(part, "name", soap::TInvokableRegistry::ParamExternalName(intf_, m.Name, p.Name));
        Set(part, "type", PartType(p.Kind, p.TypeName));
      }
      xmlNode* out = Add(root_, wsdl_, "message");
      Set(out, "name", OutMessage(m));
      // The output message has a part only for a result that is a record with a type name, or a
      // string; otherwise it is written empty.
      if (!m.ResultTypeName.empty() || m.ResultKind == soap::TTypeKind::tkUString) {
        // The answer's accessor is "return"; the part carries the same name.
        xmlNode* part = Add(out, wsdl_, "part");
        Set(part, "name", "return");
        Set(part, "type", PartType(m.ResultKind, m.ResultTypeName));
      }
    }
  }

  // Called once for SOAP 1.1 and once for SOAP 1.2, and the two bindings differ only in the
  // namespace of their soap elements and in encodingStyle. Every operation gets the interface's
  // single DefaultSOAPAction and RPC/encoded input and output bodies in the interface namespace.
  void WriteBinding(const std::string& name, const std::string& portType, xmlNs* ns,
                    const char* encodingStyle) {
    xmlNode* binding = Add(root_, wsdl_, "binding");
    Set(binding, "name", name);
    Set(binding, "type", Prefix(intf_.Namespace) + ":" + portType);
    xmlNode* b = Add(binding, ns, "binding");
    Set(b, "transport", kHttpTransport);
    Set(b, "style", "rpc");
    for (const soap::TMethodDesc& m : intf_.Desc.Methods) {
      xmlNode* op = Add(binding, wsdl_, "operation");
      Set(op, "name", OperationName(m));
      xmlNode* soapOp = Add(op, ns, "operation");
      Set(soapOp, "soapAction", intf_.DefaultSOAPAction);
      Set(soapOp, "style", "rpc");
      for (const char* direction : {"input", "output"}) {
        xmlNode* body = Add(Add(op, wsdl_, direction), ns, "body");
        Set(body, "use", "encoded");
        Set(body, "namespace", intf_.Namespace);
        Set(body, "encodingStyle", encodingStyle);
      }
    }
  }

  const soap::TIntfEntry& intf_;
  const std::string& serviceName_;
  const std::string& location_;
  soap::XmlDocPtr doc_;
  xmlNode* root_ = nullptr;
  xmlNs* wsdl_ = nullptr;
  xmlNs* soap_ = nullptr;
  xmlNs* soap12_ = nullptr;
  xmlNs* xsd_ = nullptr;
  std::map<std::string, std::string> prefixes_;
  std::vector<soap::TClassEntry> classes_;
};

}  // namespace

std::string WriteDescription(const soap::TIntfEntry& intf, const std::string& serviceName,
                             const std::string& location) {
  // libxml2 must be initialised before its tree functions are used, and calling this again is
  // allowed.
  xmlInitParser();
  return DescriptionWriter(intf, serviceName, location).Write();
}

}  // namespace vorka::service
