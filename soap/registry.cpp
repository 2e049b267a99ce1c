/*
 * Implements the two process-wide registries. Each keeps shared pointers to const entries behind
 * its own mutex. A change builds a new entry, often from a copy, and stores it in the vector slot,
 * so entries already handed out by lookups never change. Interface entries are created only by
 * RegisterInterface, and the other Register calls edit an existing entry and do nothing for an
 * unknown GUID, so they must come after it. Class entries are keyed by class name and can also be
 * found by XML name and namespace.
 */
#include "soap/registry.h"

#include "soap/unicode.h"

namespace soap {

TInvokableRegistry& InvRegistry() {
  // A function-local static is built on first use, with initialisation that C++ makes thread-safe.
  static TInvokableRegistry registry;
  return registry;
}

TRemotableClassRegistry& RemClassRegistry() {
  static TRemotableClassRegistry registry;
  return registry;
}

// Copy-on-write: the lambda edits a copy, which then replaces the slot. When create is false, an
// unknown GUID is ignored.
template <class Edit>
void TInvokableRegistry::Update(const TGUID& guid, bool create, Edit&& edit) {
  std::lock_guard lock(mu_);
  for (auto& e : entries_) {
    if (e->Desc.Guid == guid) {
      auto copy = std::make_shared<TIntfEntry>(*e);
      edit(*copy);
      e = std::move(copy);
      return;
    }
  }
  if (!create) return;
  auto fresh = std::make_shared<TIntfEntry>();
  edit(*fresh);
  entries_.push_back(std::move(fresh));
}

void TInvokableRegistry::RegisterInterface(const TIntfDesc& desc, const std::string& ns,
                                           const std::string& encoding, const std::string& doc,
                                           const std::string& extName) {
  // Re-registering replaces the description and names, but the copy keeps the default action,
  // flags and external names set earlier for the GUID.
  Update(desc.Guid, true, [&](TIntfEntry& e) {
    e.Desc = desc;
    e.Namespace = ns;
    e.WSDLEncoding = encoding;
    e.Documentation = doc;
    e.ExternalName = extName;
  });
}

void TInvokableRegistry::RegisterDefaultSOAPAction(const TGUID& guid, const std::string& action) {
  Update(guid, false, [&](TIntfEntry& e) { e.DefaultSOAPAction = action; });
}

void TInvokableRegistry::RegisterInvokeOptions(const TGUID& guid, TIntfInvokeOption option) {
  Update(guid, false, [&](TIntfEntry& e) {
    // Options only switch flags on; nothing here switches them off.
    if (option == TIntfInvokeOption::ioDocument) e.DocumentStyle = true;
    if (option == TIntfInvokeOption::ioLiteral) e.LiteralParams = true;
  });
}

void TInvokableRegistry::RegisterExternalMethName(const TGUID& guid, const std::string& method,
                                                  const std::string& ext) {
  Update(guid, false, [&](TIntfEntry& e) { e.MethodExternalNames[method] = ext; });
}

void TInvokableRegistry::RegisterExternalParamName(const TGUID& guid, const std::string& method,
                                                   const std::string& param,
                                                   const std::string& ext) {
  // The key joins method and parameter with a dot, for example "Echo.Value".
  Update(guid, false, [&](TIntfEntry& e) { e.ParamExternalNames[method + "." + param] = ext; });
}

std::shared_ptr<const TIntfEntry> TInvokableRegistry::Lookup(const TGUID& guid) const {
  std::lock_guard lock(mu_);
  // Linear search that returns the first entry with an equal GUID.
  for (const auto& e : entries_)
    if (e->Desc.Guid == guid) return e;
  return nullptr;
}

std::shared_ptr<const TIntfEntry> TInvokableRegistry::LookupByName(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e->Desc.Name == name) return e;
  return nullptr;
}

std::vector<TIntfEntry> TInvokableRegistry::All() const {
  std::lock_guard lock(mu_);
  std::vector<TIntfEntry> all;
  // Copies entry values while locked, so the result is a consistent snapshot.
  for (const auto& e : entries_) all.push_back(*e);
  return all;
}

// An empty external name counts as unset: with {"Echo": ""}, the result is "Echo".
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
  // The entry is built before locking, and XMLName falls back to the class name.
  auto e = std::make_shared<TClassEntry>();
  e->ClassName = info.ClassName;
  e->Info = &info;
  e->Factory = std::move(factory);
  e->Namespace = ns;
  e->XMLName = xmlName.empty() ? info.ClassName : xmlName;
  e->ExternalName = extName;
  std::lock_guard lock(mu_);
  for (auto& x : entries_) {
    if (x->ClassName == info.ClassName) {
      // A second registration of a class replaces everything except the external property names
      // already recorded for it.
      e->ExternalPropNames = x->ExternalPropNames;
      x = std::move(e);
      return;
    }
  }
  entries_.push_back(std::move(e));
}

void TRemotableClassRegistry::RegisterExternalPropName(const std::string& className,
                                                       const std::string& prop,
                                                       const std::string& ext) {
  std::lock_guard lock(mu_);
  // A name for an unregistered class is dropped, because no entry is created here.
  for (auto& x : entries_) {
    if (x->ClassName == className) {
      auto copy = std::make_shared<TClassEntry>(*x);
      copy->ExternalPropNames[prop] = ext;
      x = std::move(copy);
    }
  }
}

std::shared_ptr<const TClassEntry> TRemotableClassRegistry::LookupClass(
    const std::string& className) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e->ClassName == className) return e;
  return nullptr;
}

std::shared_ptr<const TClassEntry> TRemotableClassRegistry::LookupXML(
    const std::string& ns, const std::string& xmlName) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e->XMLName == xmlName && EqualsIgnoreAsciiCase(e->Namespace, ns)) return e;
  return nullptr;
}

std::vector<TClassEntry> TRemotableClassRegistry::All() const {
  std::lock_guard lock(mu_);
  std::vector<TClassEntry> all;
  for (const auto& e : entries_) all.push_back(*e);
  return all;
}

std::string TRemotableClassRegistry::PropExternalName(const TClassEntry& e,
                                                      const std::string& prop) {
  auto it = e.ExternalPropNames.find(prop);
  // An empty mapping falls back to the property's own name.
  return it == e.ExternalPropNames.end() || it->second.empty() ? prop : it->second;
}

}  // namespace soap
