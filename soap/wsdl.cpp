/*
 * Answers questions about a WSDL 1.1 description held as a libxml2 tree: service and port names, a
 * port's binding and address, and a binding operation's soapAction and input namespace. Each
 * lookup loads the description if needed and checks that its root is wsdl:definitions. It then
 * walks that root and its wsdl:import documents depth first, handing each root to a visitor that
 * ends the walk once it has an answer. Names match by local part and by the namespace their
 * prefixes resolve to. TWSDLView forwards calls, loading first and filling an empty service or
 * port when only one exists.
 */
#include "soap/wsdl.h"

#include <libxml/tree.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/stream.h"
#include "soap/unicode.h"
#include "soap/xml_parse.h"

namespace soap {

struct TWSDLItems::Impl {
  // Null until LoadDescription succeeds; Active tests exactly this.
  XmlDocPtr doc;
  // A description without imports never changes once loaded, so what a lookup
  // found in it is found again: the answers are kept. With imports every
  // lookup walks anew, since imported documents are read again each time.
  bool selfContained = false;
  // Keyed by the question as Remembered builds it, and filled only while selfContained is true.
  std::map<std::string, std::string> answers;
};

namespace {

// libxml2 gives null for absent strings; they read as empty.
std::string_view Str(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view{};
}

// An unqualified attribute, as written; nullopt when absent.
std::optional<std::string> Attr(xmlNode* node, const char* name) {
  // Only an attribute with no namespace is found; the returned copy is the caller's and is freed
  // once copied into out.
  xmlChar* v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return std::nullopt;
  std::string out(Str(v));
  xmlFree(v);
  return out;
}

std::string AttrOrEmpty(xmlNode* node, const char* name) {
  return Attr(node, name).value_or("");
}

// Element prefixes are free: only the local name and the namespace count,
// the namespace compared ignoring ASCII case.
bool IsElement(const xmlNode* node, std::string_view local, std::string_view ns) {
  // The element name must match exactly; an element with no namespace matches only an empty ns.
  return node && node->type == XML_ELEMENT_NODE && Str(node->name) == local &&
         EqualsIgnoreAsciiCase(node->ns ? Str(node->ns->href) : std::string_view{}, ns);
}

xmlNode* FirstChild(xmlNode* parent, std::string_view local, std::string_view ns) {
  for (xmlNode* c = parent->children; c; c = c->next)
    if (IsElement(c, local, ns)) return c;
  return nullptr;
}

bool HasChildElement(const xmlNode* parent) {
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return true;
  return false;
}

template <class F>
void ForEachChild(xmlNode* parent, std::string_view local, std::string_view ns, F&& f) {
  for (xmlNode* c = parent->children; c; c = c->next)
    if (IsElement(c, local, ns)) f(c);
}

bool IsDefinitions(const xmlNode* root) {
  return IsElement(root, "definitions", ns::Wsdl);
}

xmlNode* RootOf(const XmlDocPtr& doc) {
  return doc ? xmlDocGetRootElement(doc.get()) : nullptr;
}

// The namespace a name's prefix stands for in the description: the target
// namespace for no prefix, else a declaration on the root element.
std::optional<std::string> PrefixNamespace(xmlNode* root, std::string_view prefix) {
  if (prefix.empty()) return Attr(root, "targetNamespace");
  // Only declarations on the given root count, so a prefix declared on an inner element is not
  // found.
  for (xmlNs* n = root->nsDef; n; n = n->next)
    if (n->prefix && Str(n->prefix) == prefix) return std::string(Str(n->href));
  return std::nullopt;
}

std::pair<std::string_view, std::string_view> SplitQName(std::string_view name) {
  size_t colon = name.find(':');
  // No colon: the whole name is the local part, with an empty prefix.
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// Whether a name the description writes stands for the wanted name.
bool NamesMatch(xmlNode* root, std::string_view written, std::string_view wanted) {
  // An empty wanted name matches nothing, so an unset service or port finds no node.
  if (wanted.empty()) return false;
  auto [wPrefix, wLocal] = SplitQName(written);
  auto [qPrefix, qLocal] = SplitQName(wanted);
  if (wLocal != qLocal) return false;
  if (wPrefix == qPrefix) return true;
  // Example: with xmlns:tns equal to the targetNamespace, written tns:Echo matches wanted Echo,
  // both prefixes resolving to one namespace; a missing targetNamespace or undeclared prefix never
  // matches.
  auto a = PrefixNamespace(root, wPrefix), b = PrefixNamespace(root, qPrefix);
  return a && b && EqualsIgnoreAsciiCase(*a, *b);
}

bool NameAttrMatches(xmlNode* root, xmlNode* node, std::string_view wanted) {
  auto name = Attr(node, "name");
  return name && NamesMatch(root, *name, wanted);
}

// The matching ports of the matching services, in document order.
template <class F>
bool ForEachPort(xmlNode* root, std::string_view service, std::string_view port, F&& f) {
  // Every service with a matching name is searched, not only the first; f returns true to end the
  // search at a port.
  for (xmlNode* s = root->children; s; s = s->next) {
    if (!IsElement(s, "service", ns::Wsdl) || !NameAttrMatches(root, s, service)) continue;
    for (xmlNode* p = s->children; p; p = p->next)
      if (IsElement(p, "port", ns::Wsdl) && NameAttrMatches(root, p, port) && f(p)) return true;
  }
  return false;
}

// The first wsdl:operation of the matching bindings, in document order.
xmlNode* FindBindingOperation(xmlNode* root, std::string_view binding, std::string_view operation) {
  for (xmlNode* b = root->children; b; b = b->next) {
    if (!IsElement(b, "binding", ns::Wsdl) || !NameAttrMatches(root, b, binding)) continue;
    for (xmlNode* op = b->children; op; op = op->next)
      if (IsElement(op, "operation", ns::Wsdl) && NameAttrMatches(root, op, operation)) return op;
  }
  return nullptr;
}

[[noreturn]] void ThrowLoadError(const std::string& location, std::string_view reason) {
  throw Exception("Unable to load WSDL File/Location: " + location + ".  Error [" +
                  std::string(reason) + "]");
}

// Credentials and proxy are set on the loader before every load, for the main description and each
// import alike.
XmlDocPtr LoadParsed(IStreamLoader& loader, const std::string& location,
                     const std::string& userName, const std::string& password,
                     const std::string& proxy) {
  loader.SetUserName(userName);
  loader.SetPassword(password);
  loader.SetProxy(proxy);
  try {
    TMemoryStream stream;
    loader.LoadDocument(location, stream);
    // A download with no bytes is refused here and then reported through ThrowLoadError like any
    // other failure.
    if (stream.Size() == 0) throw Exception("Empty document");
    return ParseXml(stream.Bytes());
  } catch (const std::exception& e) {
    // The silent abort of a cancelled download is reported like any failure.
    ThrowLoadError(location, e.what());
  }
}

[[noreturn]] void ThrowNotDefinitions() {
  throw EIntfCastError("Interface not supported");
}

}  // namespace

// A null loader is replaced by a TStreamLoader, so loader_ is never null.
TWSDLItems::TWSDLItems(std::string fileName, std::unique_ptr<IStreamLoader> loader)
    : fileName_(std::move(fileName)),
      loader_(loader ? std::move(loader) : std::make_unique<TStreamLoader>()),
      impl_(std::make_unique<Impl>()) {}

TWSDLItems::~TWSDLItems() = default;

bool TWSDLItems::Active() const {
  return impl_->doc != nullptr;
}

void TWSDLItems::LoadDescription(const std::string& userName, const std::string& password,
                                 const std::string& proxy) {
  // Credentials are stored even when already active, since every later lookup passes them to the
  // import loads.
  userName_ = userName;
  password_ = password;
  proxy_ = proxy;
  if (Active()) return;
  impl_->doc = LoadParsed(*loader_, fileName_, userName_, password_, proxy_);
  xmlNode* root = RootOf(impl_->doc);
  // Caching is allowed only when the root is wsdl:definitions with no direct wsdl:import child; a
  // root of another kind stays uncached and every lookup on it throws.
  impl_->selfContained = IsDefinitions(root);
  for (xmlNode* n = root ? root->children : nullptr; n && impl_->selfContained; n = n->next)
    if (IsElement(n, "import", ns::Wsdl)) impl_->selfContained = false;
}

namespace {

// One lookup's walk over the description and its imports, depth first. The
// visitor returns true to end the walk. Imported documents live only as long
// as their part of the walk.
class ImportWalk {
 public:
  ImportWalk(IStreamLoader& loader, const std::string& location, const std::string& userName,
             const std::string& password, const std::string& proxy)
      : loader_(loader), userName_(userName), password_(password), proxy_(proxy) {
    // The starting description is marked visited, spelled as ResolveImportLocation gives it for an
    // empty reference, so an import pointing back at it is skipped.
    if (auto self = ResolveImportLocation(location, "")) visited_.insert(*self);
  }

  bool Walk(xmlNode* root, const std::string& location, int depth,
            const std::function<bool(xmlNode*)>& visit) {
    // The visitor sees this root before its imports, so a nearer document answers first.
    if (visit(root)) return true;
    // At the limit a document is still visited but its imports are not; the root is depth 0, so
    // the deepest visited root is at depth 16.
    if (depth >= TWSDLItems::MaxImportDepth) return false;
    for (xmlNode* imp = root->children; imp; imp = imp->next) {
      if (!IsElement(imp, "import", ns::Wsdl)) continue;
      auto written = Attr(imp, "location");
      if (!written) continue;
      // Each import resolves against the document that holds it, not against the top description.
      auto target = ResolveImportLocation(location, *written);
      // A refused location aborts the whole lookup with a load error naming the location as
      // written.
      if (!target)
        ThrowLoadError(*written,
                       "A description loaded over HTTP may import only http or https locations");
      // A location already seen, the top one included, is skipped; this breaks cycles and loads
      // each document at most once per lookup.
      if (!visited_.insert(*target).second) continue;
      // Returning false leaves each enclosing loop to reach the same cap and return in turn.
      if (loaded_ >= TWSDLItems::MaxImportDocuments) return false;
      ++loaded_;
      // The imported document is released when this iteration ends, after its subtree is walked; a
      // root that is not wsdl:definitions is loaded and counted but never walked.
      XmlDocPtr doc = LoadParsed(loader_, *target, userName_, password_, proxy_);
      xmlNode* importedRoot = RootOf(doc);
      if (IsDefinitions(importedRoot) && Walk(importedRoot, *target, depth + 1, visit)) return true;
    }
    return false;
  }

 private:
  IStreamLoader& loader_;
  // References into the caller's strings, so a walk must not outlive the call that made it.
  const std::string &userName_, &password_, &proxy_;
  std::set<std::string> visited_;
  int loaded_ = 0;
};

// Loads, checks the root and walks the description with its imports.
bool WalkDescription(TWSDLItems& items, TWSDLItems::Impl& impl, const std::string& user,
                     const std::string& password, const std::string& proxy,
                     const std::function<bool(xmlNode*)>& visit) {
  // Returns at once when already active, but imports are still fetched anew by every walk.
  items.LoadDescription(user, password, proxy);
  xmlNode* root = RootOf(impl.doc);
  if (!IsDefinitions(root)) ThrowNotDefinitions();
  ImportWalk walk(items.Loader(), items.FileName(), user, password, proxy);
  return walk.Walk(root, items.FileName(), 0, visit);
}

}  // namespace

namespace {

// Answers of a self-contained description, computed once per question.
std::string Remembered(TWSDLItems& items, TWSDLItems::Impl& impl,
                       std::array<std::string, 3> question,
                       const std::function<std::string()>& compute) {
  // NUL separators keep questions apart: {a, bc} and {ab, c} give different keys.
  std::string key = question[0] + '\0' + question[1] + '\0' + question[2];
  // On the first call the document is inactive, so compute runs, loads it and sets selfContained,
  // and its answer is stored afterwards; an exception from compute stores nothing.
  if (items.Active() && impl.selfContained) {
    auto known = impl.answers.find(key);
    if (known != impl.answers.end()) return known->second;
  }
  std::string result = compute();
  // Empty answers are cached too, so a missing name is not searched for again.
  if (impl.selfContained) impl.answers.emplace(std::move(key), result);
  return result;
}

}  // namespace

std::string TWSDLItems::FindPortBinding(const std::string& service, const std::string& port) {
  return Remembered(*this, *impl_, {"binding", service, port}, [&] {
    std::string result;
    WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
      // The search stops at the first matching port even when its binding attribute is empty; the
      // visitor then returns false and the walk goes on to the imports.
      ForEachPort(root, service, port, [&](xmlNode* p) {
        result = AttrOrEmpty(p, "binding");
        return true;
      });
      return !result.empty();
    });
    return result;
  });
}

std::string TWSDLItems::FindPortAddress(const std::string& service, const std::string& port) {
  return Remembered(*this, *impl_, {"address", service, port}, [&] {
    std::string result;
    WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
      ForEachPort(root, service, port, [&](xmlNode* p) {
        // A port with no soap:address child is passed over and the next matching port is tried.
        if (!HasChildElement(p)) return false;
        xmlNode* address = FirstChild(p, "address", ns::WsdlSoap);
        if (!address) return false;
        result = AttrOrEmpty(address, "location");
        return true;
      });
      return !result.empty();
    });
    return result;
  });
}

std::string TWSDLItems::FindOperationSoapAction(const std::string& binding,
                                                const std::string& operation) {
  return Remembered(*this, *impl_, {"action", binding, operation}, [&] {
    std::string result;
    WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
      // Only the first matching binding operation is read in each document; a later match there is
      // not tried.
      if (xmlNode* op = FindBindingOperation(root, binding, operation))
        if (xmlNode* soapOp = FirstChild(op, "operation", ns::WsdlSoap))
          result = AttrOrEmpty(soapOp, "soapAction");
      return !result.empty();
    });
    return result;
  });
}

std::string TWSDLItems::FindInputNamespace(const std::string& binding,
                                           const std::string& operation) {
  return Remembered(*this, *impl_, {"namespace", binding, operation}, [&] {
    std::string result;
    WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
      if (xmlNode* op = FindBindingOperation(root, binding, operation))
        if (xmlNode* input = FirstChild(op, "input", ns::Wsdl))
          if (xmlNode* body = FirstChild(input, "body", ns::WsdlSoap))
            result = AttrOrEmpty(body, "namespace");
      return !result.empty();
    });
    return result;
  });
}

std::vector<std::string> TWSDLItems::ServiceNames() {
  std::vector<std::string> names;
  // The visitor always returns false, so every document is walked; a service with no name
  // attribute adds an empty string, and one name may appear once per declaring document.
  WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
    ForEachChild(root, "service", ns::Wsdl,
                 [&](xmlNode* s) { names.push_back(AttrOrEmpty(s, "name")); });
    return false;
  });
  return names;
}

std::vector<std::string> TWSDLItems::PortNames(const std::string& service) {
  struct Port {
    std::string name, binding;
  };
  std::vector<Port> ports;
  // First pass: every port of every matching service, in walk order, with its binding name.
  WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
    for (xmlNode* s = root->children; s; s = s->next) {
      if (!IsElement(s, "service", ns::Wsdl) || !NameAttrMatches(root, s, service)) continue;
      ForEachChild(s, "port", ns::Wsdl, [&](xmlNode* p) {
        ports.push_back({AttrOrEmpty(p, "name"), AttrOrEmpty(p, "binding")});
      });
    }
    return false;
  });

  // A port whose binding is an HTTP binding (http:binding with a verb) does not carry SOAP.
  std::vector<std::string> names;
  for (const Port& port : ports) {
    bool httpBinding = false;
    // One more walk per port; with imports, each of these walks downloads them again.
    WalkDescription(*this, *impl_, userName_, password_, proxy_, [&](xmlNode* root) {
      for (xmlNode* b = root->children; b; b = b->next) {
        if (!IsElement(b, "binding", ns::Wsdl) || !NameAttrMatches(root, b, port.binding)) continue;
        ForEachChild(b, "binding", ns::WsdlHttp,
                     [&](xmlNode* hb) { httpBinding |= Attr(hb, "verb").has_value(); });
        // The first binding with the port's binding name decides; a port whose binding is found
        // nowhere is kept.
        return true;
      }
      return false;
    });
    if (!httpBinding) names.push_back(port.name);
  }
  return names;
}

void TWSDLView::LoadDescription() {
  if (WSDL) WSDL->LoadDescription(UserName, Password, Proxy);
}

void TWSDLView::SetOperation(const std::string& operation, const TGUID& intf) {
  Operation = operation;
  IntfInfo = intf;
}

std::string TWSDLView::GetService() {
  // A service is sought only when none is set and a file name is given; with zero or several
  // services Service stays empty and the search repeats on the next call.
  if (Service.empty() && WSDL && !WSDL->FileName().empty()) {
    LoadDescription();
    auto names = WSDL->ServiceNames();
    if (names.size() == 1) Service = names.front();
  }
  return Service;
}

std::string TWSDLView::GetPort() {
  // GetService may fill an empty Service first; without a service no port is sought and Port stays
  // empty.
  if (Port.empty() && WSDL) {
    std::string service = GetService();
    if (!service.empty()) {
      auto names = WSDL->PortNames(service);
      if (names.size() == 1) Port = names.front();
    }
  }
  return Port;
}

std::string TWSDLView::FindPortBinding(const std::string& service, const std::string& port) {
  // Without a description each lookup answers empty instead of throwing.
  if (!WSDL) return {};
  LoadDescription();
  return WSDL->FindPortBinding(service, port);
}

std::string TWSDLView::FindInputNamespace(const std::string& binding,
                                          const std::string& operation) {
  if (!WSDL) return {};
  LoadDescription();
  return WSDL->FindInputNamespace(binding, operation);
}

std::string TWSDLView::FindOperationSoapAction(const std::string& binding,
                                               const std::string& operation) {
  if (!WSDL) return {};
  LoadDescription();
  return WSDL->FindOperationSoapAction(binding, operation);
}

std::string TWSDLView::FindPortAddress(const std::string& service, const std::string& port) {
  if (!WSDL) return {};
  LoadDescription();
  return WSDL->FindPortAddress(service, port);
}

}  // namespace soap
