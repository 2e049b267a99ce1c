#pragma once
// The weighing-document service VORKA_0602 as data: its records, its one
// operation, its names, and their registration with the SOAP runtime.
#include <memory>
#include <string>

#include "soap/intf.h"
#include "soap/invokable.h"
#include "soap/remotable.h"

namespace vorka {

extern const std::string ServiceNamespace;
extern const std::string ServiceSoapAction;
extern const std::string ServiceDescriptionUrl;
extern const std::string ServiceName;  // "VORKA_0602"
extern const std::string PortName;     // "VORKA_0602Soap"

// The car-weight record: thirteen text fields, in wire order.
class IM_CARWGHT : public soap::TRemotable {
 public:
  std::u16string SHNUMBER;
  std::u16string MNGST;
  std::u16string STSFD;
  std::u16string VEHICLE;
  std::u16string VWGHT;
  std::u16string VWGDT;
  std::u16string VWGTM;
  std::u16string MWGHT;
  std::u16string MWGDT;
  std::u16string MWGTM;
  std::u16string JWGHT;
  std::u16string JWGDT;
  std::u16string JWGTM;

  static const soap::TClassInfo& StaticClassInfo();
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// The request: owns the car-weight record it holds.
class VORKA_0602_Req : public soap::TRemotable {
 public:
  std::unique_ptr<vorka::IM_CARWGHT> IM_CARWGHT;

  static const soap::TClassInfo& StaticClassInfo();
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// The response: a return code and a status text; owns nothing.
class VORKA_0602_Resp : public soap::TRemotable {
 public:
  std::u16string EX_SUBRC;
  std::u16string BTSSTATUS;

  static const soap::TClassInfo& StaticClassInfo();
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// The invokable interface VORKA_0602Soap: identity and its one operation.
const soap::TIntfDesc& VORKA_0602SoapDesc();
inline const soap::TGUID& VORKA_0602SoapGuid() {
  return VORKA_0602SoapDesc().Guid;
}

// The service interface as the caller sees it: one operation, the request
// stays the caller's, the response becomes the caller's.
class VORKA_0602Soap : public soap::IInvokable {
 public:
  static const soap::TGUID& IID() { return VORKA_0602SoapGuid(); }
  virtual std::unique_ptr<VORKA_0602_Resp> SubmitDocument_0602(
      const VORKA_0602_Req* VORKA_0602_Req) = 0;
};

// Registers the contract with the runtime's registries. Runs from start-up
// code; a second entry registers nothing again.
void RegisterContract();

}  // namespace vorka
