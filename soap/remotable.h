#pragma once
// Remotable records: the base of every record that crosses the wire, with an
// ordered list of published properties that the converter walks generically.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace soap {

class TRemotable;

enum class TPropKind {
  WideString,   // a UTF-16 text value
  Record,       // a reference to a record of a registered class (may be empty)
  Unsupported,  // a value kind with no XML Schema mapping
};

struct TPropInfo {
  std::string Name;
  TPropKind Kind;
  // WideString: "WideString"; Record: the referenced class's name; otherwise the type's name.
  std::string TypeName;
  std::function<const std::u16string&(const TRemotable&)> GetString;
  std::function<void(TRemotable&, std::u16string)> SetString;
  std::function<const TRemotable*(const TRemotable&)> GetRecord;
  std::function<void(TRemotable&, std::unique_ptr<TRemotable>)> SetRecord;
};

struct TClassInfo {
  std::string ClassName;
  std::vector<TPropInfo> Props;  // in declaration order
  const TPropInfo* Find(std::string_view name) const {
    for (const auto& p : Props)
      if (p.Name == name) return &p;
    return nullptr;
  }
};

class TRemotable {
 public:
  TRemotable() = default;
  TRemotable(const TRemotable&) = delete;
  TRemotable& operator=(const TRemotable&) = delete;
  virtual ~TRemotable() = default;
  virtual const TClassInfo& ClassInfo() const = 0;
};

// Property builders over plain fields.
template <class C>
TPropInfo StringProp(std::string name, std::u16string C::*field) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::WideString;
  p.TypeName = "WideString";
  p.GetString = [field](const TRemotable& r) -> const std::u16string& {
    return static_cast<const C&>(r).*field;
  };
  p.SetString = [field](TRemotable& r, std::u16string v) { static_cast<C&>(r).*field = std::move(v); };
  return p;
}

// An owned record field: the holder destroys the held record with itself.
template <class C, class R>
TPropInfo RecordProp(std::string name, std::string className, std::unique_ptr<R> C::*field) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::Record;
  p.TypeName = std::move(className);
  p.GetRecord = [field](const TRemotable& r) -> const TRemotable* {
    return (static_cast<const C&>(r).*field).get();
  };
  p.SetRecord = [field](TRemotable& r, std::unique_ptr<TRemotable> v) {
    R* typed = dynamic_cast<R*>(v.get());
    if (v && !typed) return;  // a record of another class cannot be held here
    v.release();
    (static_cast<C&>(r).*field).reset(typed);
  };
  return p;
}

}  // namespace soap
