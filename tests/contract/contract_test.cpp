// The contract as registered: names, order, ownership, registration guard.
#include <gtest/gtest.h>

#include "contract/vorka_0602.h"
#include "soap/registry.h"

namespace {

using namespace vorka;

// Values are set in reverse order through the generic string setter and read back in declaration
// order. Each property must therefore read its own name, which shows that each accessor reaches
// its own field.
TEST(Contract, CarWeightPropertiesEnumerateInDeclarationOrder) {
  IM_CARWGHT rec;
  // Assign in reverse; enumeration order must not follow assignment order.
  const auto& props = rec.ClassInfo().Props;
  for (auto it = props.rbegin(); it != props.rend(); ++it)
    it->SetString(rec, std::u16string(it->Name.begin(), it->Name.end()));
  std::vector<std::string> names;
  for (const auto& p : props) {
    names.push_back(p.Name);
    EXPECT_EQ(p.GetString(rec), std::u16string(p.Name.begin(), p.Name.end()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SHNUMBER", "MNGST", "STSFD", "VEHICLE", "VWGHT",
                                             "VWGDT", "VWGTM", "MWGHT", "MWGDT", "MWGTM", "JWGHT",
                                             "JWGDT", "JWGTM"}));
  // Direct field reads confirm that the generic setters wrote the real members.
  EXPECT_EQ(rec.SHNUMBER, u"SHNUMBER");
  EXPECT_EQ(rec.JWGTM, u"JWGTM");
}

// Registration already happened at startup, so two more calls must leave the class count
// unchanged.
TEST(Contract, RegistrationIsInPlaceAtStartupAndIdempotent) {
  auto before = soap::RemClassRegistry().All().size();
  RegisterContract();
  RegisterContract();
  EXPECT_EQ(soap::RemClassRegistry().All().size(), before);

  auto intf = soap::InvRegistry().Lookup(VORKA_0602SoapGuid());
  ASSERT_TRUE(intf);
  EXPECT_EQ(intf->Namespace, ServiceNamespace);
  EXPECT_EQ(intf->WSDLEncoding, "utf-8");
  EXPECT_EQ(intf->DefaultSOAPAction, ServiceNamespace + "/VORKA_0602/SubmitDocument_0602");
  // The interface is registered as RPC style with encoded parameters, not document/literal.
  EXPECT_FALSE(intf->DocumentStyle);
  EXPECT_FALSE(intf->LiteralParams);
  EXPECT_EQ(intf->Desc.Guid.ToString(), "{18979C9A-C518-1E5F-4134-E6D87BE1EB3B}");
  ASSERT_EQ(intf->Desc.Methods.size(), 1u);
  EXPECT_EQ(intf->Desc.Methods[0].Name, "SubmitDocument_0602");
  EXPECT_EQ(intf->Desc.Methods[0].Params[0].Name, "VORKA_0602_Req");

  // Each class must be found both by class name and by namespace plus XML name, and its factory
  // must build an object of that same class.
  for (const char* name : {"IM_CARWGHT", "VORKA_0602_Req", "VORKA_0602_Resp"}) {
    auto cls = soap::RemClassRegistry().LookupClass(name);
    ASSERT_TRUE(cls) << name;
    EXPECT_EQ(cls->Namespace, ServiceNamespace);
    EXPECT_EQ(cls->XMLName, name);
    EXPECT_FALSE(cls->IsScalar);
    auto made = cls->Factory();
    EXPECT_EQ(made->ClassInfo().ClassName, name);
    auto byXml = soap::RemClassRegistry().LookupXML(ServiceNamespace, name);
    ASSERT_TRUE(byXml);
    EXPECT_EQ(byXml->ClassName, name);
  }
}

// The host part comes from build settings, so only the scheme and the fixed path ends are checked.
TEST(Contract, ConstantsFollowTheBuildSettings) {
  EXPECT_TRUE(ServiceNamespace.starts_with("http://"));
  EXPECT_TRUE(ServiceNamespace.ends_with("/KLOR/SAP/VORKA_0602"));
  EXPECT_TRUE(ServiceDescriptionUrl.starts_with("http://"));
  EXPECT_TRUE(ServiceDescriptionUrl.ends_with("/VORKA_0602/VORKA_0602.asmx?wsdl"));
}

// A GUID that was never registered must give an empty lookup, not a default entry.
TEST(Contract, UnknownInterfaceHasNoNamespaceOrAction) {
  auto other = soap::TGUID::Parse("{00000000-0000-0000-0000-000000000001}");
  ASSERT_TRUE(other);
  EXPECT_FALSE(soap::InvRegistry().Lookup(*other));
}

// Counts destructions so that ownership can be observed.
int destroyedCarWeights = 0;
struct CountingCarWeight : IM_CARWGHT {
  ~CountingCarWeight() override { ++destroyedCarWeights; }
};

// Destroying the request destroys its record (count 1), and a request with no record destroys
// none. Replacing a record through SetRecord destroys the old one at once, which brings the count
// to 2 while the newer record is still held.
TEST(Contract, RequestOwnsItsCarWeightRecord) {
  destroyedCarWeights = 0;
  {
    VORKA_0602_Req req;
    req.IM_CARWGHT = std::make_unique<CountingCarWeight>();
  }
  EXPECT_EQ(destroyedCarWeights, 1);
  {
    VORKA_0602_Req empty;  // destroying a request without a record releases only the request
  }
  EXPECT_EQ(destroyedCarWeights, 1);

  // Setting through the generic property replaces (and releases) the held record.
  VORKA_0602_Req req;
  const auto* prop = req.ClassInfo().Find("IM_CARWGHT");
  ASSERT_NE(prop, nullptr);
  prop->SetRecord(req, std::make_unique<CountingCarWeight>());
  EXPECT_NE(prop->GetRecord(req), nullptr);
  prop->SetRecord(req, std::make_unique<CountingCarWeight>());
  EXPECT_EQ(destroyedCarWeights, 2);
}

}  // namespace
