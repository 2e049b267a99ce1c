#pragma once
// The description of an invokable interface: what the proxy, the request
// writer and the answer reader know of its operations.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soap {

class TRemotable;

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0, D3 = 0;
  std::array<uint8_t, 8> D4{};
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; nullopt when malformed.
  static std::optional<TGUID> Parse(std::string_view text);
  std::string ToString() const;  // braced, upper case
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

enum class TTypeKind { tkUnknown, tkInteger, tkEnumeration, tkFloat, tkSet, tkRecord, tkClass, tkUString };
const char* TypeKindName(TTypeKind kind);

enum class TCallConv { ccRegister, ccCdecl, ccPascal, ccStdCall, ccSafeCall };
const char* CallConvName(TCallConv cc);

struct TParamDesc {
  std::string Name;
  TTypeKind Kind = TTypeKind::tkClass;
  std::string TypeName;  // class name for tkClass
  bool IsOut = false;    // output-only parameters are not written
};

struct TMethodDesc {
  std::string Name;
  TCallConv CC = TCallConv::ccStdCall;
  std::vector<TParamDesc> Params;
  TTypeKind ResultKind = TTypeKind::tkClass;
  std::string ResultTypeName;  // class name of the result record
  bool HasRtti = true;
  // Element names that mark the result element inside the wrapper.
  std::vector<std::string> ReturnNames{"Result", "Return"};
};

struct TIntfDesc {
  TGUID Guid;
  std::string Name;
  std::vector<TMethodDesc> Methods;
};

// What one call carries through the pipeline.
struct TInvContext {
  const TMethodDesc* Method = nullptr;
  // One entry per parameter, in declaration order: the caller's record (or none).
  std::vector<const TRemotable*> Args;
  // The result slot: empty at the start of every call, filled at most once.
  std::unique_ptr<TRemotable> Result;
};

// SOAP headers of a call (this runtime sends and registers none).
struct TSOAPHeader {
  std::string Name;
  std::string Namespace;
};
using THeaderList = std::vector<TSOAPHeader>;

}  // namespace soap
