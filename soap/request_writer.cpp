// The request half of the converter: one call becomes the bytes of an
// RPC/encoded SOAP 1.1 request with multi-reference records.
#include <unordered_map>

#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/registry.h"
#include "soap/unicode.h"
#include "soap/xml_tree.h"

namespace soap {

namespace {

// Replaces only the first "%s"; a pattern without one comes back unchanged.
std::string Format(const char* pattern, const std::string& arg) {
  std::string out(pattern);
  auto pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, arg);
  return out;
}

// Builds one request and is not reusable, because the counters and the reference table are never
// reset. envelope_ and body_ point into the envelope local to Write, so the helpers are valid only
// inside Write after body_ is set.
class RequestWriter {
 public:
  RequestWriter(const TSOAPConvertOptions& options) : options_(options) {}

  std::string Write(const TIntfDesc& intf, const TMethodDesc& method, const TIntfEntry* entry,
                    const std::string& opNamespace, const TInvContext& context,
                    const THeaderList& headers, const std::string& encoding);

 private:
  std::string GeneratePrefix(const XmlElement& usedOn);
  std::string PrefixForRecordNamespace(const std::string& uri);
  std::string WriteMultiRef(const TRemotable& record, const std::string& elementName);
  void WriteInline(XmlElement& parent, const TRemotable& record, const std::string& elementName);
  void WriteProperties(XmlElement& element, const TRemotable& record, const TClassEntry& cls);
  std::shared_ptr<const TClassEntry> LookupClass(const TRemotable& record);

  const TSOAPConvertOptions& options_;
  XmlElement* envelope_ = nullptr;
  XmlElement* body_ = nullptr;
  // The first record written to the Body gets id "1" and is referred to as href "#1".
  int refCounter_ = 1;
  // Header, operation and record prefixes all draw on this counter, so each generated NSn is new
  // within the request.
  int prefixCounter_ = 0;
  // Maps a record's address to its ID, so a record reached twice, as two arguments or through two
  // holders, is written once and then referred to by href.
  std::unordered_map<const TRemotable*, int> refTable_;
};

// Continues from the counter and skips any prefix already in scope at usedOn. With NS1 in scope
// and the counter at 0, it returns NS2.
std::string RequestWriter::GeneratePrefix(const XmlElement& usedOn) {
  for (;;) {
    std::string prefix = "NS" + std::to_string(++prefixCounter_);
    if (!usedOn.PrefixInScope(prefix)) return prefix;
  }
}

// Reuses a prefix declared on the Body or Envelope, else declares one on the Body, where it covers
// the operation element and every multi-ref record.
std::string RequestWriter::PrefixForRecordNamespace(const std::string& uri) {
  std::string prefix;
  if (body_->PrefixFor(uri, prefix) || envelope_->PrefixFor(uri, prefix)) return prefix;
  prefix = GeneratePrefix(*body_);
  body_->SetAttribute("xmlns:" + prefix, uri);
  return prefix;
}

std::shared_ptr<const TClassEntry> RequestWriter::LookupClass(const TRemotable& record) {
  const std::string& className = record.ClassInfo().ClassName;
  auto cls = RemClassRegistry().LookupClass(className);
  if (!cls) throw ESOAPDomConvertError(Format("Remotable Type %s not registered", className));
  return cls;
}

// Appends the record after everything already in the Body and returns its ID. The table entry is
// made before the properties, so a chain of holders leading back to this record ends in an href
// rather than a second copy.
std::string RequestWriter::WriteMultiRef(const TRemotable& record, const std::string& elementName) {
  const auto cls = LookupClass(record);
  std::string id = std::to_string(refCounter_++);
  std::string prefix = PrefixForRecordNamespace(cls->Namespace);
  // A parameter's record goes under its class's XML name, a held one under its property's.
  XmlElement& el =
      body_->AppendElement(prefix + ":" + (elementName.empty() ? cls->XMLName : elementName));
  el.SetAttribute("id", id);
  if (!options_.Contains(TSOAPConvertOption::soSendUntyped))
    el.SetAttribute("xsi:type", prefix + ":" + cls->XMLName);
  refTable_.emplace(&record, refCounter_ - 1);
  WriteProperties(el, record, *cls);
  return id;
}

// No id and no table lookup, so each occurrence of a record is written out in full.
void RequestWriter::WriteInline(XmlElement& parent, const TRemotable& record,
                                const std::string& elementName) {
  const auto cls = LookupClass(record);
  XmlElement& el = parent.AppendElement(elementName);
  if (!options_.Contains(TSOAPConvertOption::soSendUntyped)) {
    std::string prefix = PrefixForRecordNamespace(cls->Namespace);
    el.SetAttribute("xsi:type", prefix + ":" + cls->XMLName);
  }
  WriteProperties(el, record, *cls);
}

// Walks the record's own properties in declaration order under their registered external names. A
// throw here abandons the whole envelope, which Write holds locally.
void RequestWriter::WriteProperties(XmlElement& element, const TRemotable& record,
                                    const TClassEntry& cls) {
  const bool skipEmpty = options_.Contains(TSOAPConvertOption::soDontSendEmptyNodes);
  const bool multiRef = options_.Contains(TSOAPConvertOption::soSendMultiRefObj);
  for (const TPropInfo& prop : record.ClassInfo().Props) {
    const std::string name = TRemotableClassRegistry::PropExternalName(cls, prop.Name);
    switch (prop.Kind) {
      case TPropKind::Record: {
        const TRemotable* held = prop.GetRecord(record);
        // An empty record becomes xsi:nil, or nothing under soDontSendEmptyNodes.
        if (!held) {
          if (!skipEmpty) element.AppendElement(name).SetAttribute("xsi:nil", "true");
          continue;
        }
        if (!multiRef) {
          WriteInline(element, *held, name);
          continue;
        }
        auto known = refTable_.find(held);
        XmlElement& ref = element.AppendElement(name);
        if (known != refTable_.end()) {
          ref.SetAttribute("href", "#" + std::to_string(known->second));
        } else {
          // The held record takes the next reference ID and goes to the end of the Body.
          ref.SetAttribute("href", "#" + std::to_string(refCounter_));
          // The href above relies on WriteMultiRef taking exactly refCounter_ as its ID. At
          // counter 3 the href is "#3", the record gets id "3" and the counter moves to 4.
          WriteMultiRef(*held, name);
        }
        break;
      }
      case TPropKind::WideString: {
        const std::u16string& value = prop.GetString(record);
        // An empty string is dropped only under soDontSendEmptyNodes; otherwise it gets an element
        // with no text.
        if (value.empty() && skipEmpty) continue;
        XmlElement& child = element.AppendElement(name);
        if (!options_.Contains(TSOAPConvertOption::soSendUntyped))
          child.SetAttribute("xsi:type", "xsd:string");
        if (!value.empty()) child.AppendText(ToUtf8(value));
        break;
      }
      case TPropKind::Unsupported:
        throw ESOAPDomConvertError(Format("Remotable Type %s not registered", prop.TypeName));
    }
  }
}

std::string RequestWriter::Write(const TIntfDesc& intf, const TMethodDesc& method,
                                 const TIntfEntry* entry, const std::string& opNamespace,
                                 const TInvContext& context, const THeaderList& headers,
                                 const std::string& encoding) {
  XmlElement envelope("SOAP-ENV:Envelope");
  envelope_ = &envelope;
  envelope.SetAttribute("xmlns:SOAP-ENV", ns::SoapEnvelope);
  envelope.SetAttribute("xmlns:xsd", ns::Xsd2001);
  envelope.SetAttribute("xmlns:xsi", ns::Xsi2001);
  envelope.SetAttribute("xmlns:SOAP-ENC", ns::SoapEncoding);

  if (!headers.empty()) {
    XmlElement& header = envelope.AppendElement("SOAP-ENV:Header");
    for (const auto& h : headers) {
      // Each namespaced header declares a fresh prefix on its own element, so headers share no
      // prefix.
      if (h.Namespace.empty()) {
        header.AppendElement(h.Name);
      } else {
        std::string prefix = GeneratePrefix(header);
        header.AppendElement(prefix + ":" + h.Name).SetAttribute("xmlns:" + prefix, h.Namespace);
      }
    }
  }

  XmlElement& body = envelope.AppendElement("SOAP-ENV:Body");
  body_ = &body;

  const std::string opName =
      entry ? TInvokableRegistry::MethodExternalName(*entry, method.Name) : method.Name;
  XmlElement* op;
  // The element is unqualified when there is no namespace. Otherwise a prefix on the Body or
  // Envelope is reused, else a new one is declared on the operation element itself.
  if (opNamespace.empty()) {
    op = &body.AppendElement(opName);
  } else {
    std::string prefix;
    if (body.PrefixFor(opNamespace, prefix) || envelope.PrefixFor(opNamespace, prefix)) {
      op = &body.AppendElement(prefix + ":" + opName);
    } else {
      prefix = GeneratePrefix(body);
      op = &body.AppendElement(prefix + ":" + opName);
      op->SetAttribute("xmlns:" + prefix, opNamespace);
    }
  }
  body.SetAttribute("SOAP-ENV:encodingStyle", ns::SoapEncoding);

  // Args is indexed by position among all parameters, so out parameters keep their slots; a
  // missing or null argument becomes xsi:nil.
  for (size_t i = 0; i < method.Params.size(); ++i) {
    const TParamDesc& param = method.Params[i];
    if (param.IsOut) continue;
    const std::string name =
        entry ? TInvokableRegistry::ParamExternalName(*entry, method.Name, param.Name) : param.Name;
    if (param.Kind != TTypeKind::tkClass) {
      throw ESOAPDomConvertError(
          Format("Datatype of TypeKind: %s not supported as argument for remote invocation",
                 TypeKindName(param.Kind)));
    }
    const TRemotable* record = i < context.Args.size() ? context.Args[i] : nullptr;
    if (!record) {
      op->AppendElement(name).SetAttribute("xsi:nil", "true");
      continue;
    }
    if (!options_.Contains(TSOAPConvertOption::soSendMultiRefObj)) {
      WriteInline(*op, *record, name);
      continue;
    }
    // The parameter element carries only an href. The record goes to the Body under its class's
    // XML name, or an earlier ID is reused.
    auto known = refTable_.find(record);
    std::string id =
        known != refTable_.end() ? std::to_string(known->second) : WriteMultiRef(*record, {});
    op->AppendElement(name).SetAttribute("href", "#" + id);
  }
  (void)intf;

  // The encoding attribute appears only when one is given; CRLF follows the declaration.
  std::string out;
  out.reserve(2048);
  out += "<?xml version=\"1.0\"";
  if (!encoding.empty()) {
    out += " encoding=\"";
    out += encoding;
    out += '"';
  }
  out += "?>\r\n";
  envelope.Serialize(out);
  return out;
}

}  // namespace

std::unique_ptr<TMemoryStream> TOPToSoapDomConvert::WriteRequest(const TIntfDesc& intf,
                                                                 int methodIndex,
                                                                 const TInvContext& context,
                                                                 const THeaderList& outHeaders) {
  // at() throws std::out_of_range for an index outside the methods.
  const TMethodDesc& method = intf.Methods.at(static_cast<size_t>(methodIndex));
  if (WSDLView) WSDLView->SetOperation(method.Name, intf.Guid);
  ClearAttachments();

  auto entry = InvRegistry().Lookup(intf.Guid);
  std::string opNamespace;
  // The description's input namespace for the current port binding comes first and the registered
  // interface's namespace second; with neither, the operation element is unqualified.
  if (WSDLView) {
    std::string binding = WSDLView->FindPortBinding(WSDLView->GetService(), WSDLView->GetPort());
    if (!binding.empty()) opNamespace = WSDLView->FindInputNamespace(binding, method.Name);
  }
  if (opNamespace.empty() && entry) opNamespace = entry->Namespace;

  RequestWriter writer(Options);  // its reference table dies with it, on every path
  return std::make_unique<TMemoryStream>(
      writer.Write(intf, method, entry.get(), opNamespace, context, outHeaders, Encoding));
}

}  // namespace soap
