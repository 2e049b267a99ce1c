// The service description: loading once, failures and retries, name matching,
// the four lookups with their pass-over rules, and the default names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "soap/errors.h"
#include "soap/wsdl.h"
#include "tests/support/fixtures.h"

namespace {

using soap::TWSDLItems;
using soap::TWSDLView;

constexpr const char* kLocation = "http://127.0.0.1:8602/VORKA_0602/VORKA_0602.asmx?wsdl";
constexpr const char* kTns = "http://localhost/KLOR/SAP/VORKA_0602";

// What a map loader serves and what it was asked.
struct Served {
  std::map<std::string, std::string> docs;  // "<abort>" raises the silent abort
  std::vector<std::string> loads;
  std::string userName, password, proxy;
  int Loads(const std::string& location) const {
    int n = 0;
    for (const auto& l : loads) n += l == location;
    return n;
  }
};

class MapLoader : public soap::IStreamLoader {
 public:
  explicit MapLoader(std::shared_ptr<Served> served) : served_(std::move(served)) {}
  void LoadDocument(const std::string& location, soap::TStream& out) override {
    served_->loads.push_back(location);
    auto it = served_->docs.find(location);
    if (it == served_->docs.end())
      throw soap::ESOAPHTTPException("Not Found (404) - '" + location + "'", 404);
    if (it->second == "<abort>") throw soap::EAbort();
    out.Write(it->second.data(), it->second.size());
  }
  void SetUserName(const std::string& v) override { served_->userName = v; }
  void SetPassword(const std::string& v) override { served_->password = v; }
  void SetProxy(const std::string& v) override { served_->proxy = v; }

 private:
  std::shared_ptr<Served> served_;
};

struct Description {
  std::shared_ptr<Served> served = std::make_shared<Served>();
  std::unique_ptr<TWSDLItems> items;
  TWSDLView view;

  explicit Description(std::string body, std::string location = kLocation) {
    served->docs[location] = std::move(body);
    items = std::make_unique<TWSDLItems>(location, std::make_unique<MapLoader>(served));
    view.WSDL = items.get();
    view.Service = "VORKA_0602";
    view.Port = "VORKA_0602Soap";
  }
  std::string Address() { return view.FindPortAddress(view.GetService(), view.GetPort()); }
  std::string Binding() { return view.FindPortBinding(view.GetService(), view.GetPort()); }
  std::string Action() { return view.FindOperationSoapAction(Binding(), "SubmitDocument_0602"); }
  std::string InputNs() { return view.FindInputNamespace(Binding(), "SubmitDocument_0602"); }
};

// A small description: the root carries tns for the target namespace plus extra.
std::string Wsdl(const std::string& body, const std::string& rootExtra = "") {
  return std::string(
             "<wsdl:definitions "
             "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
             "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
             "xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" "
             "xmlns:http=\"http://schemas.xmlsoap.org/wsdl/http/\" ") +
         rootExtra + ">\n" + body + "\n</wsdl:definitions>";
}
const std::string kRoot =
    std::string("xmlns:tns=\"") + kTns + "\" targetNamespace=\"" + kTns + "\"";

std::string Service(const std::string& ports, const std::string& name = "VORKA_0602") {
  return "<wsdl:service name=\"" + name + "\">" + ports + "</wsdl:service>";
}
std::string SoapPort(const std::string& binding, const std::string& location,
                     const std::string& name = "VORKA_0602Soap") {
  return "<wsdl:port name=\"" + name + "\" binding=\"" + binding + "\"><soap:address location=\"" +
         location + "\"/></wsdl:port>";
}
std::string Binding(const std::string& name, const std::string& action,
                    const std::string& inputNs = "") {
  return "<wsdl:binding name=\"" + name +
         "\"><wsdl:operation name=\"SubmitDocument_0602\"><soap:operation soapAction=\"" + action +
         "\"/><wsdl:input><soap:body use=\"encoded\" namespace=\"" + inputNs +
         "\"/></wsdl:input></wsdl:operation></wsdl:binding>";
}

// --- Published descriptions -------------------------------------------------

struct FixtureCase {
  const char* file;
  const char* service;
  const char* port;
  const char* binding;
  const char* address;
  const char* action;
  const char* inputNs;
};

class PublishedDescription : public testing::TestWithParam<FixtureCase> {};

TEST_P(PublishedDescription, AnswersTheFourLookups) {
  const FixtureCase& c = GetParam();
  Description d(vorka_test::ReadTestData(c.file));
  d.view.Service = c.service;
  d.view.Port = c.port;
  std::string binding = d.Binding();
  EXPECT_EQ(binding, c.binding);
  EXPECT_EQ(d.Address(), c.address);
  EXPECT_EQ(d.view.FindOperationSoapAction(binding, "SubmitDocument_0602"), c.action);
  EXPECT_EQ(d.view.FindInputNamespace(binding, "SubmitDocument_0602"), c.inputNs);
  EXPECT_EQ(d.served->loads.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PublishedDescription,
    testing::Values(
        // ASP.NET's document/literal description: the SOAP 1.1 port answers,
        // its soap:body names no namespace.
        FixtureCase{"wsdl/aspnet_document_literal.wsdl", "VORKA_0602", "VORKA_0602Soap",
                    "tns:VORKA_0602Soap", "http://127.0.0.1:8602/VORKA_0602/VORKA_0602.asmx",
                    "http://localhost/KLOR/SAP/VORKA_0602/VORKA_0602/SubmitDocument_0602", ""},
        // The SOAP 1.2 port has only soap12 elements: nothing of it is read.
        FixtureCase{"wsdl/aspnet_document_literal.wsdl", "VORKA_0602", "VORKA_0602Soap12",
                    "tns:VORKA_0602Soap12", "", "", ""},
        // A service name that differs only in case is another service.
        FixtureCase{"wsdl/aspnet_document_literal.wsdl", "vorka_0602", "VORKA_0602Soap", "", "", "",
                    ""},
        FixtureCase{"wsdl/aspnet_document_literal.wsdl", "VORKA_0602", "VORKA_0602SOAP", "", "", "",
                    ""},
        // RPC/encoded with other prefixes and a default WSDL namespace.
        FixtureCase{"wsdl/rpc_encoded.wsdl", "VORKA_0602", "VORKA_0602Soap",
                    "v:VORKA_0602SoapBinding", "http://127.0.0.1:8602/rpc/VORKA_0602",
                    "urn:rpc#SubmitDocument_0602", "urn:rpc-input"}));

// --- Name matching and pass-over rules ---------------------------------------

struct RuleCase {
  const char* what;
  std::string wsdl;
  std::string address;
  std::string action;
};

class LookupRules : public testing::TestWithParam<RuleCase> {};

TEST_P(LookupRules, FindAddressAndAction) {
  Description d(GetParam().wsdl);
  EXPECT_EQ(d.Address(), GetParam().address);
  EXPECT_EQ(d.Action(), GetParam().action);
}

const std::string kAddr = "http://127.0.0.1:1/svc";

INSTANTIATE_TEST_SUITE_P(
    Rules, LookupRules,
    testing::Values(
        RuleCase{"PrefixedReferenceUnprefixedBinding",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("tns:B", kAddr)), kRoot), kAddr,
                 "urn:a"},
        // The prefix's namespace text differs from the target namespace in case only.
        RuleCase{"NamespaceTextCaseIgnored",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("x:B", kAddr)),
                      "xmlns:x=\"HTTP://LOCALHOST/klor/sap/vorka_0602\" targetNamespace=\"" +
                          std::string(kTns) + "\""),
                 kAddr, "urn:a"},
        RuleCase{"PrefixForAnotherNamespace",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("o:B", kAddr)),
                      kRoot + " xmlns:o=\"urn:other\""),
                 kAddr, ""},
        RuleCase{"UndeclaredPrefix",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("u:B", kAddr)), kRoot), kAddr, ""},
        RuleCase{"NoTargetNamespace",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("tns:B", kAddr)),
                      "xmlns:tns=\"" + std::string(kTns) + "\""),
                 kAddr, ""},
        RuleCase{"BindingLocalPartCaseCounts",
                 Wsdl(Binding("b", "urn:a") + Service(SoapPort("tns:B", kAddr)), kRoot), kAddr, ""},
        RuleCase{"SamePrefixMatchesWithoutDeclaration",
                 Wsdl(Binding("B", "urn:a") + Service(SoapPort("B", kAddr))), kAddr, "urn:a"},
        // Element prefixes are free and the element namespace ignores case.
        RuleCase{"ElementNamespaceCaseIgnored",
                 Wsdl("<w:binding xmlns:w=\"HTTP://schemas.xmlsoap.org/WSDL/\" name=\"B\">"
                      "<w:operation name=\"SubmitDocument_0602\"><s:operation "
                      "xmlns:s=\"http://SCHEMAS.xmlsoap.org/wsdl/soap/\" soapAction=\"urn:w\"/>"
                      "</w:operation></w:binding>" +
                          Service(SoapPort("B", kAddr)),
                      kRoot),
                 kAddr, "urn:w"},
        RuleCase{"OperationNameCaseCounts",
                 Wsdl("<wsdl:binding name=\"B\"><wsdl:operation name=\"submitdocument_0602\">"
                      "<soap:operation soapAction=\"urn:a\"/></wsdl:operation></wsdl:binding>" +
                      Service(SoapPort("B", kAddr))),
                 kAddr, ""},
        // Across bindings of that name, the first matching operation counts.
        RuleCase{"FirstOperationAcrossBindings",
                 Wsdl("<wsdl:binding name=\"B\"><wsdl:operation name=\"Other\"/></wsdl:binding>" +
                      Binding("B", "urn:second") + Binding("B", "urn:third") +
                      Service(SoapPort("B", kAddr))),
                 kAddr, "urn:second"},
        RuleCase{"OperationWithoutSoapActionAttribute",
                 Wsdl("<wsdl:binding name=\"B\"><wsdl:operation name=\"SubmitDocument_0602\">"
                      "<soap:operation style=\"rpc\"/></wsdl:operation></wsdl:binding>" +
                      Service(SoapPort("B", kAddr))),
                 kAddr, ""},
        RuleCase{"Soap12OperationGivesNoAction",
                 Wsdl("<wsdl:binding name=\"B\"><wsdl:operation name=\"SubmitDocument_0602\">"
                      "<soap12:operation soapAction=\"urn:12\"/></wsdl:operation></wsdl:binding>" +
                      Service(SoapPort("B", kAddr))),
                 kAddr, ""},
        // Ports passed over: one without child elements, one without soap:address.
        RuleCase{"EmptyPortPassedOver",
                 Wsdl(Binding("B", "urn:a") +
                      Service("<wsdl:port name=\"VORKA_0602Soap\" binding=\"B\"/>" +
                              SoapPort("B", kAddr))),
                 kAddr, "urn:a"},
        RuleCase{"PortWithoutSoapAddressPassedOver",
                 Wsdl(Service("<wsdl:port name=\"VORKA_0602Soap\" binding=\"B\"><soap12:address "
                              "location=\"http://127.0.0.1:1/12\"/></wsdl:port>") +
                      Service(SoapPort("B", kAddr))),
                 kAddr, ""},
        RuleCase{"OnlySoap12Address",
                 Wsdl(Service("<wsdl:port name=\"VORKA_0602Soap\" binding=\"B\"><soap12:address "
                              "location=\"http://127.0.0.1:1/12\"/></wsdl:port>")),
                 "", ""},
        // The first soap:address found is the answer, even without a location.
        RuleCase{"AddressWithoutLocation",
                 Wsdl(Service("<wsdl:port name=\"VORKA_0602Soap\" binding=\"B\"><soap:address/>"
                              "</wsdl:port>" +
                              SoapPort("B", kAddr))),
                 "", ""},
        RuleCase{"ServiceNameCaseCounts", Wsdl(Service(SoapPort("B", kAddr), "Vorka_0602")), "",
                 ""}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.what; });

TEST(LookupRules, FirstMatchingPortGivesTheBindingEvenWithoutChildren) {
  Description d(Wsdl(Service("<wsdl:port name=\"VORKA_0602Soap\" binding=\"tns:First\"/>" +
                             SoapPort("tns:Second", kAddr)),
                     kRoot));
  EXPECT_EQ(d.Binding(), "tns:First");
  EXPECT_EQ(d.Address(), kAddr);
}

TEST(LookupRules, InputNamespaceComesFromTheSoapBodyOfTheInput) {
  Description d(
      Wsdl("<wsdl:binding name=\"B\"><wsdl:operation name=\"SubmitDocument_0602\"><wsdl:output>"
           "<soap:body namespace=\"urn:out\"/></wsdl:output><wsdl:input><soap12:body "
           "namespace=\"urn:12\"/><soap:body namespace=\"urn:in\"/></wsdl:input></wsdl:operation>"
           "</wsdl:binding>" +
               Service(SoapPort("tns:B", kAddr)),
           kRoot));
  EXPECT_EQ(d.InputNs(), "urn:in");
  EXPECT_EQ(d.view.FindInputNamespace("tns:B", "Other"), "");
  EXPECT_EQ(d.view.FindInputNamespace("", "SubmitDocument_0602"), "");
}

// --- Loading ------------------------------------------------------------------

TEST(LoadDescription, LoadsOnceWithTheViewsCredentials) {
  Description d(vorka_test::ReadTestData("wsdl/aspnet_document_literal.wsdl"));
  d.view.UserName = "user";
  d.view.Password = "secret";
  d.view.Proxy = "127.0.0.1:3128";
  EXPECT_FALSE(d.items->Active());
  EXPECT_FALSE(d.Action().empty());
  EXPECT_FALSE(d.Address().empty());
  EXPECT_EQ(d.InputNs(), "");
  EXPECT_TRUE(d.items->Active());
  EXPECT_EQ(d.served->loads, std::vector<std::string>{kLocation});
  EXPECT_EQ(d.served->userName, "user");
  EXPECT_EQ(d.served->password, "secret");
  EXPECT_EQ(d.served->proxy, "127.0.0.1:3128");
}

struct FailureCase {
  const char* what;
  std::string body;  // absent from the loader when empty and not served
  bool served;
  std::string error;
};

class LoadFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailure, IsWrappedAndRetriedOnTheNextNeed) {
  const FailureCase& c = GetParam();
  Description d(c.body);
  if (!c.served) d.served->docs.clear();
  try {
    d.Address();
    FAIL() << "no error";
  } catch (const soap::Exception& e) {
    EXPECT_EQ(typeid(e), typeid(soap::Exception)) << "a plain error";
    EXPECT_EQ(e.Message(), std::string("Unable to load WSDL File/Location: ") + kLocation +
                               ".  Error [" + c.error + "]");
  }
  EXPECT_FALSE(d.items->Active());

  d.served->docs[kLocation] = vorka_test::ReadTestData("wsdl/aspnet_document_literal.wsdl");
  EXPECT_EQ(d.Address(), "http://127.0.0.1:8602/VORKA_0602/VORKA_0602.asmx");
  EXPECT_TRUE(d.items->Active());
  EXPECT_EQ(d.served->Loads(kLocation), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailure,
    testing::Values(
        FailureCase{"Unreachable", "", false, std::string("Not Found (404) - '") + kLocation + "'"},
        FailureCase{"Empty", "", true, "Empty document"},
        FailureCase{"Cancelled", "<abort>", true, "Operation aborted"},
        FailureCase{"Malformed",
                    "<?xml version=\"1.0\"?>\n<wsdl:definitions>\n  <wsdl:service "
                    "name=\"VORKA_0602\"></wsdl:port>\n</wsdl:definitions>",
                    true,
                    // The source text is cut after 40 characters.
                    "Opening and ending tag mismatch: service line 3 and port\r\nLine: 3\r\n"
                    "  <wsdl:service name=\"VORKA_0602\"></wsdl"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.what; });

class NotDefinitions : public testing::TestWithParam<std::string> {};

TEST_P(NotDefinitions, FailsEveryLookupWithoutReloading) {
  Description d(GetParam());
  auto expectCastError = [](auto&& lookup) {
    try {
      lookup();
      ADD_FAILURE() << "no error";
    } catch (const soap::EIntfCastError& e) {
      EXPECT_STREQ(e.what(), "Interface not supported");
    }
  };
  expectCastError([&] { d.view.FindPortBinding("VORKA_0602", "VORKA_0602Soap"); });
  EXPECT_TRUE(d.items->Active());
  expectCastError([&] { d.view.FindPortAddress("VORKA_0602", "VORKA_0602Soap"); });
  expectCastError([&] { d.view.FindOperationSoapAction("B", "SubmitDocument_0602"); });
  expectCastError([&] { d.view.FindInputNamespace("B", "SubmitDocument_0602"); });
  expectCastError([&] { d.items->ServiceNames(); });
  EXPECT_EQ(d.served->Loads(kLocation), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, NotDefinitions,
    testing::Values("<?xml version=\"1.0\"?><html><body>Service unavailable</body></html>",
                    // The right local name in another namespace is no description either.
                    "<definitions xmlns=\"urn:not-wsdl\" "
                    "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\"><wsdl:service "
                    "name=\"VORKA_0602\"/></definitions>"));

TEST(LoadDescription, ExternalEntitiesAreNeverRead) {
  // A description that tries to pull a local file into its address.
  std::string secretPath = testing::TempDir() + "wsdl_entity_secret.txt";
  std::ofstream(secretPath) << "LEAKED";
  Description d("<?xml version=\"1.0\"?><!DOCTYPE wsdl:definitions [<!ENTITY x SYSTEM \"file://" +
                secretPath + "\">]>" + Wsdl(Service(SoapPort("B", "http://127.0.0.1:1/&x;"))));
  std::string address;
  try {
    address = d.Address();
  } catch (const soap::Exception& e) {
    address = e.Message();
  }
  EXPECT_EQ(address.find("LEAKED"), std::string::npos) << address;
  std::remove(secretPath.c_str());
}

// --- Default names --------------------------------------------------------------

struct NameCase {
  const char* what;
  std::string wsdl;
  std::string service;  // as read back when the configured name is empty
  std::string port;
};

class DefaultNames : public testing::TestWithParam<NameCase> {};

TEST_P(DefaultNames, FillAnEmptyNameFromASingleCandidate) {
  Description d(GetParam().wsdl);
  d.view.Service.clear();
  d.view.Port.clear();
  EXPECT_EQ(d.view.GetService(), GetParam().service);
  EXPECT_EQ(d.view.GetPort(), GetParam().port);
  EXPECT_EQ(d.view.Service, GetParam().service) << "kept once filled";
}

const std::string kHttpGetBinding =
    "<wsdl:binding name=\"Get\"><http:binding verb=\"GET\"/></wsdl:binding>";

INSTANTIATE_TEST_SUITE_P(
    Names, DefaultNames,
    testing::Values(NameCase{"AspNet",
                             vorka_test::ReadTestData("wsdl/aspnet_document_literal.wsdl"),
                             "VORKA_0602", ""},  // two SOAP ports: no single port
                    NameCase{"HttpPortLeftOut",
                             Wsdl(kHttpGetBinding + Service(SoapPort("tns:B", kAddr, "Soap") +
                                                            SoapPort("tns:Get", kAddr, "HttpGet")),
                                  kRoot),
                             "VORKA_0602", "Soap"},
                    NameCase{"HttpBindingWithoutVerbCounts",
                             Wsdl("<wsdl:binding name=\"Get\"><http:binding/></wsdl:binding>" +
                                      Service(SoapPort("tns:B", kAddr, "Soap") +
                                              SoapPort("tns:Get", kAddr, "HttpGet")),
                                  kRoot),
                             "VORKA_0602", ""},
                    NameCase{"TwoServices",
                             Wsdl(Service(SoapPort("B", kAddr), "A") + Service("", "B")), "", ""},
                    NameCase{"NoService", Wsdl(""), "", ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.what; });

TEST(DefaultNames, AConfiguredNameIsNeverReplaced) {
  Description d(Wsdl(Service(SoapPort("B", kAddr, "Only"), "Only")));
  d.view.Service = "VORKA_0602";
  EXPECT_EQ(d.view.GetService(), "VORKA_0602");
  EXPECT_EQ(d.view.GetPort(), "VORKA_0602Soap");
  EXPECT_TRUE(d.served->loads.empty()) << "names as set need no description";
}

TEST(DefaultNames, WithoutADocumentNamesStayEmpty) {
  TWSDLView view;
  EXPECT_EQ(view.GetService(), "");
  EXPECT_EQ(view.GetPort(), "");
  EXPECT_EQ(view.FindPortAddress("VORKA_0602", "VORKA_0602Soap"), "");
}

}  // namespace
