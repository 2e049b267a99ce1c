#include "soap/registry.h"

#include "soap/unicode.h"

namespace soap {

TInvokableRegistry& InvRegistry() {
  static TInvokableRegistry registry;
  return registry;
}

TRemotableClassRegistry& RemClassRegistry() {
  static TRemotableClassRegistry registry;
  return registry;
}

TIntfEntry* TInvokableRegistry::FindLocked(const TGUID& guid) {
  for (auto& e : entries_)
    if (e.Desc.Guid == guid) return &e;
  return nullptr;
}

void TInvokableRegistry::RegisterInterface(const TIntfDesc& desc, const std::string& ns,
                                           const std::string& encoding, const std::string& doc,
                                           const std::string& extName) {
  std::lock_guard lock(mu_);
  TIntfEntry* e = FindLocked(desc.Guid);
  if (!e) {
    entries_.emplace_back();
    e = &entries_.back();
  }
  e->Desc = desc;
  e->Namespace = ns;
  e->WSDLEncoding = encoding;
  e->Documentation = doc;
  e->ExternalName = extName;
}

void TInvokableRegistry::RegisterDefaultSOAPAction(const TGUID& guid, const std::string& action) {
  std::lock_guard lock(mu_);
  if (TIntfEntry* e = FindLocked(guid)) e->DefaultSOAPAction = action;
}

void TInvokableRegistry::RegisterInvokeOptions(const TGUID& guid, TIntfInvokeOption option) {
  std::lock_guard lock(mu_);
  if (TIntfEntry* e = FindLocked(guid)) {
    if (option == TIntfInvokeOption::ioDocument) e->DocumentStyle = true;
    if (option == TIntfInvokeOption::ioLiteral) e->LiteralParams = true;
  }
}

void TInvokableRegistry::RegisterExternalMethName(const TGUID& guid, const std::string& method,
                                                  const std::string& ext) {
  std::lock_guard lock(mu_);
  if (TIntfEntry* e = FindLocked(guid)) e->MethodExternalNames[method] = ext;
}

void TInvokableRegistry::RegisterExternalParamName(const TGUID& guid, const std::string& method,
                                                   const std::string& param,
                                                   const std::string& ext) {
  std::lock_guard lock(mu_);
  if (TIntfEntry* e = FindLocked(guid)) e->ParamExternalNames[method + "." + param] = ext;
}

std::optional<TIntfEntry> TInvokableRegistry::Lookup(const TGUID& guid) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.Desc.Guid == guid) return e;
  return std::nullopt;
}

std::optional<TIntfEntry> TInvokableRegistry::LookupByName(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.Desc.Name == name) return e;
  return std::nullopt;
}

std::vector<TIntfEntry> TInvokableRegistry::All() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::string TInvokableRegistry::MethodExternalName(const TIntfEntry& e, const std::string& method) {
  auto it = e.MethodExternalNames.find(method);
  return it == e.MethodExternalNames.end() || it->second.empty() ? method : it->second;
}

std::string TInvokableRegistry::ParamExternalName(const TIntfEntry& e, const std::string& method,
                                                  const std::string& param) {
  auto it = e.ParamExternalNames.find(method + "." + param);
  return it == e.ParamExternalNames.end() || it->second.empty() ? param : it->second;
}

void TRemotableClassRegistry::RegisterXSClass(const TClassInfo& info, TRemotableFactory factory,
                                              const std::string& ns, const std::string& xmlName,
                                              const std::string& extName) {
  std::lock_guard lock(mu_);
  TClassEntry* e = nullptr;
  for (auto& x : entries_)
    if (x.ClassName == info.ClassName) e = &x;
  if (!e) {
    entries_.emplace_back();
    e = &entries_.back();
  }
  e->ClassName = info.ClassName;
  e->Info = &info;
  e->Factory = std::move(factory);
  e->Namespace = ns;
  e->XMLName = xmlName.empty() ? info.ClassName : xmlName;
  e->ExternalName = extName;
}

void TRemotableClassRegistry::RegisterExternalPropName(const std::string& className,
                                                       const std::string& prop,
                                                       const std::string& ext) {
  std::lock_guard lock(mu_);
  for (auto& x : entries_)
    if (x.ClassName == className) x.ExternalPropNames[prop] = ext;
}

std::optional<TClassEntry> TRemotableClassRegistry::LookupClass(const std::string& className) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.ClassName == className) return e;
  return std::nullopt;
}

std::optional<TClassEntry> TRemotableClassRegistry::LookupXML(const std::string& ns,
                                                              const std::string& xmlName) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.XMLName == xmlName && EqualsIgnoreAsciiCase(e.Namespace, ns)) return e;
  return std::nullopt;
}

std::vector<TClassEntry> TRemotableClassRegistry::All() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::string TRemotableClassRegistry::PropExternalName(const TClassEntry& e, const std::string& prop) {
  auto it = e.ExternalPropNames.find(prop);
  return it == e.ExternalPropNames.end() || it->second.empty() ? prop : it->second;
}

}  // namespace soap
