// The endpoint and the SOAP action of a call, settled from a description that
// the runtime's own loader fetches from a loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "contract/vorka_0602.h"
#include "soap/errors.h"
#include "soap/http_node.h"
#include "soap/wsdl.h"
#include "tests/support/expect_error.h"
#include "tests/support/fixtures.h"
#include "tests/support/wsdl_loopback.h"

namespace {

using vorka_test::ExpectError;

using soap::THTTPReqResp;
using soap::TWSDLItems;
using soap::TWSDLView;
using vorka_test::DescriptionServer;

constexpr const char* kDescriptionPath = "/VORKA_0602/VORKA_0602.asmx?wsdl";
constexpr const char* kServicePath = "/VORKA_0602/VORKA_0602.asmx";
const std::string kDescriptionGet = std::string("GET ") + kDescriptionPath;

// The published ASP.NET description, its address moved to wherever the test
// server listens ("{address}" when given, else the server's own service path).
std::string AspNetDescription(const std::string& address) {
  std::string text = vorka_test::ReadTestData("wsdl/aspnet_document_literal.wsdl");
  const std::string published = "http://127.0.0.1:8602/VORKA_0602/VORKA_0602.asmx\"";
  text.replace(text.find(published), published.size(), address + "\"");
  return text;
}

// A weighing service on loopback: the description at its usual path (served
// as set, or 404 while empty), and an answer to every post.
struct Service {
  std::string description;
  DescriptionServer server{[this](const std::string& target) -> std::optional<std::string> {
    if (target == kDescriptionPath) {
      if (description.empty()) return std::nullopt;
      return description;
    }
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body/></soap:Envelope>";
  }};
  std::string Url(const std::string& path) const { return server.Url(path); }
  std::string Endpoint() const { return Url(kServicePath); }
};

// The client's wiring: the node refers to the view, the view to the document.
struct Client {
  std::unique_ptr<TWSDLItems> items;
  TWSDLView view;
  THTTPReqResp node;

  explicit Client(const std::string& location) : items(std::make_unique<TWSDLItems>(location)) {
    vorka::RegisterContract();
    view.WSDL = items.get();
    view.Service = vorka::ServiceName;
    view.Port = vorka::PortName;
    node.WSDLView = &view;
  }
  void Prepare() {
    const soap::TIntfDesc& intf = vorka::VORKA_0602SoapDesc();
    view.SetOperation(intf.Methods[0].Name, intf.Guid);
    node.PrepareCall(intf, intf.Methods[0], 0);
  }
};

TEST(PrepareCall, TwoCallsFetchTheDescriptionOnceAndTakeActionAndEndpointFromIt) {
  Service service;
  service.description = AspNetDescription(service.Endpoint());
  Client client(service.Url(kDescriptionPath));

  for (int call = 0; call < 2; ++call) {
    client.node.SoapAction = "stale";
    client.Prepare();
    EXPECT_EQ(client.node.SoapAction,
              "http://localhost/KLOR/SAP/VORKA_0602/VORKA_0602/SubmitDocument_0602");
    EXPECT_EQ(client.node.URL(), service.Endpoint());
    EXPECT_EQ(client.node.Host(), "127.0.0.1");
    EXPECT_EQ(client.node.Port(), service.server.Port());
    EXPECT_EQ(client.node.RequestTarget(), kServicePath);
    EXPECT_FALSE(client.node.ExplicitEndpoint());
  }
  EXPECT_EQ(service.server.Requests(), std::vector<std::string>{kDescriptionGet});
}

TEST(PrepareCall, ActionFromTheDescriptionElseTheRegisteredOne) {
  struct Case {
    const char* what;
    std::string soapOperation;  // replaces the SOAP 1.1 operation element
    std::string action;
  };
  const std::string published =
      "<soap:operation soapAction=\"http://localhost/KLOR/SAP/VORKA_0602/VORKA_0602/"
      "SubmitDocument_0602\" style=\"document\" />";
  for (const Case& c : {
           Case{"own action", "<soap:operation soapAction=\"urn:described\"/>", "urn:described"},
           Case{"empty action", "<soap:operation soapAction=\"\"/>", vorka::ServiceSoapAction},
           Case{"no attribute", "<soap:operation style=\"rpc\"/>", vorka::ServiceSoapAction},
           Case{"no element", "", vorka::ServiceSoapAction},
       }) {
    SCOPED_TRACE(c.what);
    Service service;
    service.description = AspNetDescription(service.Endpoint());
    service.description.replace(service.description.find(published), published.size(),
                                c.soapOperation);
    Client client(service.Url(kDescriptionPath));
    client.node.SoapAction = "stale";
    client.Prepare();
    EXPECT_EQ(client.node.SoapAction, c.action);
    EXPECT_EQ(client.node.URL(), service.Endpoint());
  }
}

TEST(ResolveEndpoint, FailuresLeaveTheEndpointAsTheMessageSays) {
  struct Case {
    const char* what;
    std::string service;  // the service name the description gives
    std::string address;  // "" for a SOAP 1.2-only port
    std::string message;
    std::string url;  // as read back after the failure
  };
  Service service;
  const std::string location = service.Url(kDescriptionPath);
  const std::string notFound =
      "Unable to retrieve the URL endpoint for Service/Port "
      "'VORKA_0602'/'VORKA_0602Soap' from WSDL '" +
      location + "'";
  for (const Case& c : {
           Case{"service name case", "vorka_0602", service.Endpoint(), notFound, ""},
           Case{"SOAP 1.2 only", "VORKA_0602", "", notFound, ""},
           Case{"empty location", "VORKA_0602", "\"\"", notFound, ""},
           Case{"other scheme", "VORKA_0602", "ftp://127.0.0.1/VORKA_0602",
                "Invalid url 'ftp://127.0.0.1/VORKA_0602' - only supports 'http' and 'https' "
                "schemes",
                "ftp://127.0.0.1/VORKA_0602"},
       }) {
    SCOPED_TRACE(c.what);
    std::string port =
        c.address.empty()
            ? "<soap12:address location=\"" + service.Endpoint() + "\"/>"
            : "<soap:address location=\"" + (c.address == "\"\"" ? "" : c.address) + "\"/>";
    service.description =
        "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
        "xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\"><wsdl:service name=\"" +
        c.service + "\"><wsdl:port name=\"VORKA_0602Soap\" binding=\"B\">" + port +
        "</wsdl:port></wsdl:service></wsdl:definitions>";
    Client client(location);
    client.node.AssignEndpoint(service.Url("/earlier"));  // an earlier call's endpoint
    auto e = ExpectError<soap::ESOAPHTTPException>(
        [&] { soap::ResolveEndpoint(&client.view, client.node); });
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.HttpStatus, 0);
    EXPECT_EQ(client.node.URL(), c.url);
    // The same failure again: the description is kept, the message repeats.
    auto again = ExpectError<soap::ESOAPHTTPException>([&] { client.Prepare(); });
    EXPECT_EQ(again.Message(), c.message);
  }
  EXPECT_EQ(service.server.Count(kDescriptionGet), 4);
}

TEST(ResolveEndpoint, WithoutADescriptionNothingCanBeResolved) {
  THTTPReqResp node;
  auto e = ExpectError<soap::ESOAPHTTPException>([&] { soap::ResolveEndpoint(nullptr, node); });
  EXPECT_EQ(e.Message(),
            "No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or "
            "URL property before invoking the Web Service");
  EXPECT_EQ(e.HttpStatus, 0);

  // PrepareCall on a node without a view fails the same way.
  const soap::TIntfDesc& intf = vorka::VORKA_0602SoapDesc();
  auto viaPrepare =
      ExpectError<soap::ESOAPHTTPException>([&] { node.PrepareCall(intf, intf.Methods[0], 0); });
  EXPECT_EQ(viaPrepare.Message(), e.Message());
}

TEST(PrepareCall, AnExplicitEndpointTakesTheRegisteredActionAndNoDescription) {
  Service service;
  service.description = AspNetDescription(service.Endpoint());
  Client client(service.Url(kDescriptionPath));
  client.node.SetEndpoint(service.Url("/explicit"));
  client.node.SoapAction = "stale";
  client.Prepare();
  EXPECT_EQ(client.node.SoapAction, vorka::ServiceSoapAction);
  EXPECT_EQ(client.node.URL(), service.Url("/explicit"));
  EXPECT_TRUE(client.node.ExplicitEndpoint());
  EXPECT_TRUE(service.server.Requests().empty());
}

TEST(PrepareCall, AnUnreachableDescriptionIsFetchedAgainOnTheNextCall) {
  Service service;  // no description yet: 404
  const std::string location = service.Url(kDescriptionPath);
  Client client(location);
  auto e = ExpectError<soap::Exception>([&] { client.Prepare(); });
  EXPECT_EQ(typeid(e), typeid(soap::Exception));
  EXPECT_EQ(e.Message().rfind("Unable to load WSDL File/Location: " + location + ".  Error [", 0),
            0u)
      << e.Message();
  EXPECT_NE(e.Message().find("(404)"), std::string::npos) << e.Message();
  EXPECT_FALSE(client.items->Active());
  EXPECT_EQ(client.node.URL(), "");

  service.description = AspNetDescription(service.Endpoint());
  client.Prepare();
  EXPECT_EQ(client.node.URL(), service.Endpoint());
  EXPECT_EQ(service.server.Count(kDescriptionGet), 2);
}

TEST(PrepareCall, ARootOtherThanDefinitionsFailsEveryCallWithoutASecondDownload) {
  Service service;
  service.description = "<html><body>Maintenance</body></html>";
  Client client(service.Url(kDescriptionPath));
  for (int call = 0; call < 2; ++call) {
    auto e = ExpectError<soap::EIntfCastError>([&] { client.Prepare(); });
    EXPECT_STREQ(e.what(), "Interface not supported");
  }
  EXPECT_EQ(service.server.Count(kDescriptionGet), 1);
}

TEST(PrepareCall, KeepsTheOpenConnection) {
  Service service;
  service.description = AspNetDescription(service.Endpoint());
  Client client(service.Url(kDescriptionPath));
  client.Prepare();
  soap::TMemoryStream request(
      vorka_test::WorkedExampleRequest(vorka::ServiceNamespace, vorka::ServiceNamespace));
  soap::TMemoryStream response;
  client.node.PostRequest(request, response);
  ASSERT_TRUE(client.node.Connected());
  client.Prepare();
  EXPECT_TRUE(client.node.Connected());
}

}  // namespace
