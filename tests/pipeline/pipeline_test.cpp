// One submission end to end over loopback: cast, write, describe, post, read,
// and what each failure leaves behind.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "contract/vorka_0602.h"
#include "soap/errors.h"
#include "soap/registry.h"
#include "tests/support/expect_error.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_display.h"
#include "tests/support/soap_test_server.h"

namespace {

using namespace vorka_test;
using vorka::ServiceNamespace;
using vorka::ServiceSoapAction;

// Each test gets a fresh loopback server whose description names the action
// "urn:described-action". The server answers with a record carrying code "0" and status
// "accepted", and the client is set to fetch its description from that server.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetDescription(StandardDescription("urn:described-action", ""));
    server.SetAnswer({200, "text/xml; charset=utf-8", RecordAnswer("0", "accepted")});
    actions::ConfigureClient(rio, server.DescriptionUrl());
  }

  // Runs a submission that must fail with E; returns the error.
  template <class E>
  E SubmitExpecting() {
    // This fails the test unless the submission throws E, and hands back the error for further
    // checks.
    return ExpectError<E>([&] { actions::SubmitTestDocument(rio, display); });
  }

  SoapTestServer server;
  soap::THTTPRIO rio;
  RecordingDisplay display;
};

// The display is reset to "Memo1" between submissions, so the second "0" must have been written
// again. Of the three requests, only the first is a GET. Both POSTs go over one connection and
// carry the same body, and the SOAPAction comes from the description, not from the registration.
TEST_F(Pipeline, TwoSubmissionsDownloadOnceAndPostTwiceOverOneConnection) {
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.code, u"0");
  EXPECT_EQ(display.status, u"accepted");
  display.code = display.status = u"Memo1";
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.code, u"0");

  EXPECT_EQ(server.CountRequests("GET"), 1);
  EXPECT_EQ(server.CountRequests("POST"), 2);
  EXPECT_EQ(server.DistinctConnections("POST"), 1);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET") << "the description comes before the first post";
  const std::string expected = WorkedExampleRequest(ServiceNamespace, ServiceNamespace);
  for (int i : {1, 2}) {
    EXPECT_EQ(requests[i].target, "/VORKA_0602/VORKA_0602.asmx");
    EXPECT_EQ(requests[i].body, expected);
    EXPECT_EQ(requests[i].Header("SOAPAction"), "\"urn:described-action\"");
    EXPECT_EQ(requests[i].Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  }

  // After a submission, the report shows the endpoint that was resolved from the description, and
  // it must not fetch the description again.
  actions::ReportConfiguration(rio, display);
  ASSERT_EQ(display.lines.size(), 6u);
  EXPECT_EQ(display.lines[3], "URL        :" + server.EndpointUrl());
  EXPECT_EQ(server.CountRequests("GET"), 1) << "the report reads no description";
}

// The description gives an input namespace but no action. The first namespace in the body follows
// the description, while the SOAPAction falls back to the registered one. Two requests means one
// GET plus one POST.
TEST_F(Pipeline, DescriptionDecidesNamespaceAndActionFallsBackToTheRegisteredOne) {
  server.SetDescription(StandardDescription("", "urn:input-namespace"));
  actions::SubmitTestDocument(rio, display);
  auto posts = server.Requests();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, WorkedExampleRequest("urn:input-namespace", ServiceNamespace));
  EXPECT_EQ(posts[1].Header("SOAPAction"), "\"" + ServiceSoapAction + "\"");
}

// A 404 on the description fails before any POST and leaves the display at its initial "Memo1".
// The failure is not remembered: once the description is fixed, the next submission downloads it
// again, making two GETs in total.
TEST_F(Pipeline, UnreachableDescriptionFailsWrappedAndIsTriedAgain) {
  server.SetDescription("gone", 404);
  auto e = SubmitExpecting<soap::Exception>();
  const std::string url = server.DescriptionUrl();
  EXPECT_EQ(e.Message(), "Unable to load WSDL File/Location: " + url +
                             ".  Error [Not Found (404) - '" + url + "']");
  EXPECT_EQ(server.CountRequests("POST"), 0);
  EXPECT_EQ(display.code, u"Memo1");

  server.SetDescription(StandardDescription("urn:described-action", ""));
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(server.CountRequests("GET"), 2);
  EXPECT_EQ(display.status, u"accepted");
}

// Each kind of failure must reach the caller with its message unchanged and leave both display
// fields untouched. "{URL}" stands for the endpoint address, which is only known from the running
// server.
TEST_F(Pipeline, FailuresReachTheCallerUnchangedAndLeaveTheDisplay) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fault",
       {500, "text/xml; charset=utf-8", FaultAnswer("soap:Server", "Weighing rejected")},
       "Weighing rejected"},
      {"refused status", {404, "text/xml", "nothing"}, "Not Found (404) - '{URL}'"},
      {"html page",
       {200, "text/html", "<html/>"},
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
      {"not an envelope",
       {200, "text/xml", "<html/>"},
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html found"},
  };
  for (const auto& c : cases) {
    server.SetAnswer(c.answer);
    display.code = u"before";
    display.status = u"before too";
    std::string message;
    try {
      actions::SubmitTestDocument(rio, display);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const soap::Exception& e) {
      message = e.Message();
    }
    std::string expected = c.message;
    if (auto p = expected.find("{URL}"); p != std::string::npos)
      expected.replace(p, 5, server.EndpointUrl());
    EXPECT_EQ(message, expected) << c.name;
    EXPECT_EQ(display.code, u"before") << c.name;
    EXPECT_EQ(display.status, u"before too") << c.name;
  }
  // After every kind of failure the next submission goes through.
  server.SetAnswer({200, "text/xml", RecordAnswer("4", "\xED\x95\x9C")});
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.code, u"4");
  EXPECT_EQ(display.status, u"\uD55C");
}

// A SOAP fault keeps its fault code and its detail element as markup.
TEST_F(Pipeline, FaultKeepsCodeAndDetail) {
  server.SetAnswer({500, "text/xml", FaultAnswer("soap:Server", "no")});
  auto e = SubmitExpecting<soap::ERemotableException>();
  EXPECT_EQ(e.FaultCode, "soap:Server");
  EXPECT_EQ(e.FaultDetail, "<detail><reason>scripted</reason></detail>");
}

// The answer's body element holds no record, so both display fields are set to empty rather than
// left unchanged.
TEST_F(Pipeline, AnswerWithoutRecordEmptiesBothFields) {
  server.SetAnswer({200, "text/xml",
                    "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body>"
                    "<r><a/><b/></r></e:Body></e:Envelope>"});
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.code, u"");
  EXPECT_EQ(display.status, u"");
}

// The start parameter picks the part whose Content-ID is <root>, and the plain-text part is
// skipped. A multipart body with no delimiters is a conversion error whose message names
// multipart.
TEST_F(Pipeline, MultipartAnswerIsReadFromItsRootPart) {
  const std::string body =
      "--XYZ\r\nContent-Type: text/plain\r\nContent-ID: <other>\r\n\r\nnot xml\r\n"
      "--XYZ\r\nContent-Type: text/xml\r\nContent-ID: <root>\r\n\r\n" +
      RecordAnswer("0", "from root") + "\r\n--XYZ--\r\n";
  server.SetAnswer(
      {200, "multipart/related; type=\"text/xml\"; boundary=XYZ; start=\"<root>\"", body});
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.status, u"from root");

  server.SetAnswer({200, "multipart/related; boundary=XYZ", "no delimiters here"});
  EXPECT_NE(SubmitExpecting<soap::ESOAPDomConvertError>().Message().find("multipart"),
            std::string::npos);
}

TEST_F(Pipeline, DescriptionProblemsGiveTheirMessages) {
  // A service name that differs only in case does not match.
  std::string wrongCase = StandardDescription("", "");
  // The 17 replaced characters are exactly name="VORKA_0602": 5 for name=, 2 quotes and 10 for the
  // name.
  wrongCase.replace(wrongCase.find("name=\"VORKA_0602\""), 17, "name=\"vorka_0602\"");
  server.SetDescription(wrongCase);
  auto e = SubmitExpecting<soap::ESOAPHTTPException>();
  EXPECT_EQ(e.Message(),
            "Unable to retrieve the URL endpoint for Service/Port 'VORKA_0602'/"
            "'VORKA_0602Soap' from WSDL '" +
                server.DescriptionUrl() + "'");
  // A failed endpoint lookup leaves the URL empty and sends no POST.
  EXPECT_EQ(rio.URL(), "");
  EXPECT_EQ(server.CountRequests("POST"), 0);
}

// An HTML page in place of a description fails the cast on both tries, yet it is downloaded only
// once, so the first result is kept.
TEST_F(Pipeline, DescriptionThatIsNoDefinitionsFailsEveryTimeWithoutNewDownload) {
  server.SetDescription("<html><body>maintenance</body></html>");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(SubmitExpecting<soap::EIntfCastError>().Message(), "Interface not supported");
  EXPECT_EQ(server.CountRequests("GET"), 1);
  EXPECT_EQ(server.CountRequests("POST"), 0);
}

// Binding to the contract's interface switches the converter to RPC style and sets its SOAP
// action. A second cast returns the same object with one more reference. After that first binding,
// casting to another registered interface or to an unregistered one is refused, and the converter
// options and SOAP action stay as the test set them.
TEST_F(Pipeline, CastBindsForLifeAndAlignsTheConverter) {
  using enum soap::TSOAPConvertOption;
  ASSERT_TRUE(rio.Converter().Options.Contains(soDocument));
  auto* first = rio.BindInterface(vorka::VORKA_0602Soap::IID());
  EXPECT_FALSE(rio.Converter().Options.Contains(soDocument));
  EXPECT_FALSE(rio.Converter().Options.Contains(soLiteralParams));
  EXPECT_EQ(rio.HTTPWebNode().SoapAction, ServiceSoapAction);
  {
    auto again = rio.As<vorka::VORKA_0602Soap>();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(first->RefCount(), 2);
  }
  EXPECT_EQ(first->RefCount(), 1);
  first->Release();

  // Another registered interface, and an unregistered one: refused, nothing touched.
  soap::TIntfDesc other;
  other.Guid = *soap::TGUID::Parse("{AAAAAAAA-0000-0000-0000-000000000001}");
  other.Name = "IOther";
  soap::InvRegistry().RegisterInterface(other, "urn:other", "utf-8");
  soap::InvRegistry().RegisterInvokeOptions(other.Guid, soap::TIntfInvokeOption::ioDocument);
  rio.Converter().Options.Include(soDocument);
  rio.HTTPWebNode().SoapAction = "kept";
  for (const char* guid :
       {"{AAAAAAAA-0000-0000-0000-000000000001}", "{AAAAAAAA-0000-0000-0000-000000000002}"}) {
    try {
      rio.BindInterface(*soap::TGUID::Parse(guid));
      ADD_FAILURE() << "cast succeeded for " << guid;
    } catch (const soap::EIntfCastError& e) {
      EXPECT_EQ(e.Message(), "Interface not supported");
    }
    EXPECT_TRUE(rio.Converter().Options.Contains(soDocument));
    EXPECT_EQ(rio.HTTPWebNode().SoapAction, "kept");
  }
  EXPECT_EQ(server.Requests().size(), 0u) << "a cast sends nothing";
}

// A failed first cast must not leave the client half bound: a later cast to the contract's
// interface still succeeds.
TEST(PipelineUnbound, FirstCastToAnUnregisteredInterfaceLeavesTheClientUnbound) {
  soap::THTTPRIO rio;
  EXPECT_THROW(rio.BindInterface(*soap::TGUID::Parse("{AAAAAAAA-0000-0000-0000-000000000003}")),
               soap::EIntfCastError);
  EXPECT_FALSE(rio.Bound());
  EXPECT_NO_THROW(rio.BindInterface(vorka::VORKA_0602Soap::IID())->Release());
  EXPECT_TRUE(rio.Bound());
}

// SetService before any location is ignored, and setting a location again clears the service and
// port names. With an explicit endpoint URL, the only request is the POST, which carries the
// registered SOAP action.
TEST(PipelineSettings, LocationAfterNamesEmptiesThemAndExplicitUrlSkipsTheDescription) {
  SoapTestServer server;
  server.SetAnswer({200, "text/xml", RecordAnswer("0", "direct")});
  soap::THTTPRIO rio;
  rio.SetService("VORKA_0602");  // dropped: no location yet
  EXPECT_EQ(rio.WSDLView(), nullptr);
  rio.SetWSDLLocation(server.DescriptionUrl());
  rio.SetService("VORKA_0602");
  rio.SetPort("VORKA_0602Soap");
  rio.SetWSDLLocation(server.DescriptionUrl());
  EXPECT_EQ(rio.WSDLView()->Service, "");
  EXPECT_EQ(rio.WSDLView()->Port, "");

  rio.SetURL(server.EndpointUrl());
  RecordingDisplay display;
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.status, u"direct");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u) << "no description download with an explicit endpoint";
  EXPECT_EQ(requests[0].Header("SOAPAction"), "\"" + ServiceSoapAction + "\"");
  EXPECT_EQ(requests[0].body, WorkedExampleRequest(ServiceNamespace, ServiceNamespace));
}

}  // namespace
