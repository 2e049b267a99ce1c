/*
 * Defines the service's addresses and names, the field tables of the three record types and the
 * description of its single operation, and registers all of these with the SOAP registries. Each
 * table and the description are built once, on first use, in function-local statics.
 * RegisterContract fills the interface and class registries and installs a factory for a proxy
 * that sends SubmitDocument_0602 through the client's InvokeOperation at method index 0. A counter
 * turns every call after the first into a no-op. The registration itself runs while this file's
 * globals are initialized, through registeredAtStartup.
 */
#include "contract/vorka_0602.h"

#include <atomic>

#include "contract/settings.h"
#include "soap/registry.h"
#include "soap/rio.h"

namespace vorka {

// The host macros are string literals, so each address is joined at compile time. These strings
// are defined above registeredAtStartup, and globals in one file are initialized in order, so the
// registration always finds them filled.
const std::string ServiceNamespace = "http://" VORKA_NAMESPACE_HOST "/KLOR/SAP/VORKA_0602";
// The action is the namespace followed by "/VORKA_0602/SubmitDocument_0602". The bare libcurl
// benchmarks send it quoted as the SOAPAction header.
const std::string ServiceSoapAction =
    "http://" VORKA_NAMESPACE_HOST "/KLOR/SAP/VORKA_0602/VORKA_0602/SubmitDocument_0602";
const std::string ServiceDescriptionUrl =
    "http://" VORKA_DESCRIPTION_HOST "/VORKA_0602/VORKA_0602.asmx?wsdl";
// These are the names ConfigureClient passes to SetService and SetPort.
const std::string ServiceName = "VORKA_0602";
const std::string PortName = "VORKA_0602Soap";

// Maps each of the record's 13 element names to a string member, so the converter can write and
// read the record by name.
const soap::TClassInfo& IM_CARWGHT::StaticClassInfo() {
  using C = IM_CARWGHT;
  // The static is built on the first call and shared by every later one.
  static const soap::TClassInfo info{"IM_CARWGHT",
                                     {
                                         soap::StringProp("SHNUMBER", &C::SHNUMBER),
                                         soap::StringProp("MNGST", &C::MNGST),
                                         soap::StringProp("STSFD", &C::STSFD),
                                         soap::StringProp("VEHICLE", &C::VEHICLE),
                                         soap::StringProp("VWGHT", &C::VWGHT),
                                         soap::StringProp("VWGDT", &C::VWGDT),
                                         soap::StringProp("VWGTM", &C::VWGTM),
                                         soap::StringProp("MWGHT", &C::MWGHT),
                                         soap::StringProp("MWGDT", &C::MWGDT),
                                         soap::StringProp("MWGTM", &C::MWGTM),
                                         soap::StringProp("JWGHT", &C::JWGHT),
                                         soap::StringProp("JWGDT", &C::JWGDT),
                                         soap::StringProp("JWGTM", &C::JWGTM),
                                     }};
  return info;
}

// The request's only property is a record, and its type name "IM_CARWGHT" links it to the class
// registered under that name below.
const soap::TClassInfo& VORKA_0602_Req::StaticClassInfo() {
  static const soap::TClassInfo info{
      "VORKA_0602_Req",
      {soap::RecordProp("IM_CARWGHT", "IM_CARWGHT", &VORKA_0602_Req::IM_CARWGHT)}};
  return info;
}

// These two string fields are what SubmitTestDocument shows as the answer code and status.
const soap::TClassInfo& VORKA_0602_Resp::StaticClassInfo() {
  static const soap::TClassInfo info{"VORKA_0602_Resp",
                                     {soap::StringProp("EX_SUBRC", &VORKA_0602_Resp::EX_SUBRC),
                                      soap::StringProp("BTSSTATUS", &VORKA_0602_Resp::BTSSTATUS)}};
  return info;
}

const soap::TIntfDesc& VORKA_0602SoapDesc() {
  // An immediately invoked lambda builds the description once. Its single method sits at index 0,
  // the index the proxy and the benchmarks use.
  static const soap::TIntfDesc desc = [] {
    soap::TIntfDesc d;
    // The result of Parse is dereferenced without a check, so this literal must parse.
    d.Guid = *soap::TGUID::Parse("{18979C9A-C518-1E5F-4134-E6D87BE1EB3B}");
    d.Name = "VORKA_0602Soap";
    soap::TMethodDesc m;
    m.Name = "SubmitDocument_0602";
    m.CC = soap::TCallConv::ccStdCall;
    m.Params.push_back({"VORKA_0602_Req", soap::TTypeKind::tkClass, "VORKA_0602_Req", false});
    m.ResultKind = soap::TTypeKind::tkClass;
    m.ResultTypeName = "VORKA_0602_Resp";
    d.Methods.push_back(m);
    return d;
  }();
  return desc;
}

namespace {
// The first caller sees 0 from fetch_add and registers; every later call returns at once.
std::atomic<int> registrationGuard{0};

// The proxy: every operation leads into the client's call pipeline.
class VORKA_0602SoapProxy final : public VORKA_0602Soap {
 public:
  explicit VORKA_0602SoapProxy(soap::THTTPRIO& rio) : rio_(rio) {}
  // A null result, or a result of another type, gives nullptr, and the untyped pointer then frees
  // that object.
  std::unique_ptr<VORKA_0602_Resp> SubmitDocument_0602(const VORKA_0602_Req* req) override {
    std::unique_ptr<soap::TRemotable> result = rio_.InvokeOperation(0, {req});
    if (auto* typed = dynamic_cast<VORKA_0602_Resp*>(result.get())) {
      // Ownership passes from the untyped pointer to the typed one only after the cast has
      // succeeded, so the object is never owned twice.
      result.release();
      return std::unique_ptr<VORKA_0602_Resp>(typed);
    }
    return nullptr;
  }

 private:
  // The proxy holds only a reference, so the THTTPRIO must outlive it.
  soap::THTTPRIO& rio_;
};

// A creator per type, so the class registry can make an empty instance before filling it from XML.
template <class T>
std::unique_ptr<soap::TRemotable> Make() {
  return std::make_unique<T>();
}
}  // namespace

void RegisterContract() {
  if (registrationGuard.fetch_add(1) != 0) return;
  auto& inv = soap::InvRegistry();
  inv.RegisterInterface(VORKA_0602SoapDesc(), ServiceNamespace, "utf-8");
  inv.RegisterDefaultSOAPAction(VORKA_0602SoapGuid(), ServiceSoapAction);
  auto& rem = soap::RemClassRegistry();
  rem.RegisterXSClass(IM_CARWGHT::StaticClassInfo(), Make<IM_CARWGHT>, ServiceNamespace,
                      "IM_CARWGHT");
  rem.RegisterXSClass(VORKA_0602_Req::StaticClassInfo(), Make<VORKA_0602_Req>, ServiceNamespace,
                      "VORKA_0602_Req");
  rem.RegisterXSClass(VORKA_0602_Resp::StaticClassInfo(), Make<VORKA_0602_Resp>, ServiceNamespace,
                      "VORKA_0602_Resp");
  // The factory is keyed by the interface GUID, and each call makes a new proxy bound to the
  // client it is given.
  soap::RegisterProxyFactory(VORKA_0602SoapGuid(), [](soap::THTTPRIO& rio) {
    return std::unique_ptr<soap::IInvokable>(std::make_unique<VORKA_0602SoapProxy>(rio));
  });
}

namespace {
// Start-up code: the contract is known before anything can call the service.
const bool registeredAtStartup = (RegisterContract(), true);
}  // namespace

}  // namespace vorka
