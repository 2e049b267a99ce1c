#pragma once
// The invocation registry (interfaces) and the remotable-type registry
// (record classes). Both are filled at start-up and read during calls; every
// lookup takes the registry's own lock and hands out a copy.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "soap/intf.h"
#include "soap/remotable.h"

namespace soap {

enum class TIntfInvokeOption { ioDocument, ioLiteral };

struct TIntfEntry {
  TIntfDesc Desc;
  std::string Namespace;
  std::string WSDLEncoding;
  std::string Documentation;
  std::string ExternalName;
  std::string DefaultSOAPAction;
  bool DocumentStyle = false;
  bool LiteralParams = false;
  std::string UDDIOperator;
  std::string UDDIBindingKey;
  std::map<std::string, std::string> MethodExternalNames;
  std::map<std::string, std::string> ParamExternalNames;  // key: "method.param"
};

class TInvokableRegistry {
 public:
  void RegisterInterface(const TIntfDesc& desc, const std::string& ns, const std::string& encoding,
                         const std::string& doc = {}, const std::string& extName = {});
  void RegisterDefaultSOAPAction(const TGUID& guid, const std::string& action);
  void RegisterInvokeOptions(const TGUID& guid, TIntfInvokeOption option);
  void RegisterExternalMethName(const TGUID& guid, const std::string& method,
                                const std::string& ext);
  void RegisterExternalParamName(const TGUID& guid, const std::string& method,
                                 const std::string& param, const std::string& ext);

  // Entries handed out are immutable snapshots: registering again replaces
  // the registry's entry, never one a caller holds.
  std::shared_ptr<const TIntfEntry> Lookup(const TGUID& guid) const;
  std::shared_ptr<const TIntfEntry> LookupByName(const std::string& name) const;
  std::vector<TIntfEntry> All() const;

  // External names fall back to the own name.
  static std::string MethodExternalName(const TIntfEntry& e, const std::string& method);
  static std::string ParamExternalName(const TIntfEntry& e, const std::string& method,
                                       const std::string& param);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const TIntfEntry>> entries_;
  // Replaces the entry for guid by an edited copy (a new one when missing and create is set).
  template <class Edit>
  void Update(const TGUID& guid, bool create, Edit&& edit);
};

using TRemotableFactory = std::function<std::unique_ptr<TRemotable>()>;

struct TClassEntry {
  std::string ClassName;
  std::string Namespace;
  std::string XMLName;
  std::string ExternalName;
  bool IsScalar = false;
  bool MultiRef = true;
  TRemotableFactory Factory;
  const TClassInfo* Info = nullptr;
  std::map<std::string, std::string> ExternalPropNames;
};

class TRemotableClassRegistry {
 public:
  void RegisterXSClass(const TClassInfo& info, TRemotableFactory factory, const std::string& ns,
                       const std::string& xmlName, const std::string& extName = {});
  void RegisterExternalPropName(const std::string& className, const std::string& prop,
                                const std::string& ext);

  std::shared_ptr<const TClassEntry> LookupClass(const std::string& className) const;
  std::shared_ptr<const TClassEntry> LookupXML(const std::string& ns,
                                               const std::string& xmlName) const;
  std::vector<TClassEntry> All() const;
  static std::string PropExternalName(const TClassEntry& e, const std::string& prop);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const TClassEntry>> entries_;
};

// The process-wide registries; safe to call from static start-up code.
TInvokableRegistry& InvRegistry();
TRemotableClassRegistry& RemClassRegistry();

}  // namespace soap
