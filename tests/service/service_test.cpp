// The vorka-service executable from the outside: start-up and port
// ownership, the description, the answers and faults, keep-alive, size
// limits, the log and the stop signals.
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <functional>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/namespaces.h"
#include "soap/xml_parse.h"
#include "tests/service/answer.h"
#include "tests/service/service_process.h"
#include "tests/support/fixtures.h"

namespace {

using namespace vorka_test;
using vorka::ServiceNamespace;
using vorka::ServiceSoapAction;

// The client's request bytes for a record, written by the client's own writer.
std::string ClientRequest(const vorka::VORKA_0602_Req* req) {
  soap::TOPToSoapDomConvert converter;
  using enum soap::TSOAPConvertOption;
  // The options match the client's writer: records go out as multi-reference elements, empty
  // fields are left out, and text is UTF-8 encoded. Leaving empty fields out is why a cleared
  // field below comes back as missing rather than empty.
  converter.Options = {soSendMultiRefObj, soDontSendEmptyNodes, soUTF8EncodeXML};
  soap::TInvContext ctx;
  // The first method of the description. req may be null, as in the no-request case below, which
  // expects "VORKA_0602_Req is missing".
  ctx.Method = &vorka::VORKA_0602SoapDesc().Methods[0];
  ctx.Args = {req};
  return converter.WriteRequest(vorka::VORKA_0602SoapDesc(), 0, ctx, {})->Bytes();
}

// The namespace a QName-valued attribute such as xsi:type points into.
std::pair<std::string, std::string> ResolveQName(const xmlNode* n, const std::string& qname) {
  // Splits at the first colon. With no colon the prefix stays empty, so xmlSearchNs looks up the
  // default namespace, and qname.substr(npos + 1) wraps to substr(0), giving the whole name as the
  // local part.
  const size_t colon = qname.find(':');
  const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  xmlNs* ns =
      xmlSearchNs(n->doc, const_cast<xmlNode*>(n),
                  prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
  // An undeclared prefix gives an empty namespace, which then fails the comparison with the
  // expected one.
  return {ns ? reinterpret_cast<const char*>(ns->href) : "", qname.substr(colon + 1)};
}

// One service process is shared by every ServiceTest, started once for the suite and stopped after
// it. Its log therefore holds the lines of every test in the suite, and
// ManyRequestsShareOneConnection picks out its own lines by client port.
class ServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<ServiceProcess>();
    // Port 0 lets the system choose a free port; Start reads the real one from the service's
    // listening line.
    ASSERT_TRUE(service_->Start({"--listen", "127.0.0.1:0"})) << service_->Log();
  }
  static void TearDownTestSuite() {
    // SIGTERM by default; exit status 0 shows the service stopped cleanly after serving the whole
    // suite.
    EXPECT_EQ(service_->Stop(), 0) << service_->Log();
    service_.reset();
  }
  static int Port() { return service_->Port(); }
  static std::string HostHeader() { return "localhost:" + std::to_string(Port()); }

  static inline std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceTest, WorkedExampleIsAcceptedWithAMultiReferenceResult) {
  HttpConnection c(Port());
  ASSERT_TRUE(c.Connected());
  const HttpResponse r = c.Exchange(
      SoapPost(WorkedExampleRequest(ServiceNamespace, ServiceNamespace), ServiceSoapAction));
  ASSERT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(r.Header("content-type"), "text/xml; charset=utf-8");

  auto doc = soap::ParseXml(r.Body);
  const xmlNode* body = AnswerBody(doc.get());
  const auto parts = Elements(body);
  // The Body holds the wrapper and, beside it, the result as a separate multi-reference element,
  // so exactly two elements are expected.
  ASSERT_EQ(parts.size(), 2u) << r.Body;
  const xmlNode* wrapper = parts[0];
  const xmlNode* result = parts[1];
  EXPECT_EQ(Local(wrapper), "SubmitDocument_0602Response");
  EXPECT_EQ(Ns(wrapper), ServiceNamespace);

  const auto accessors = Elements(wrapper);
  ASSERT_EQ(accessors.size(), 1u);
  EXPECT_EQ(Local(accessors[0]), "return");
  // The return accessor is unqualified and empty, pointing to the result only through href.
  EXPECT_EQ(Ns(accessors[0]), "");
  EXPECT_EQ(accessors[0]->children, nullptr);
  EXPECT_EQ(Attr(accessors[0], "href"), "#" + Attr(result, "id"));
  // Without this, an empty id together with a bare # as href would pass the href check above.
  EXPECT_FALSE(Attr(result, "id").empty());

  EXPECT_EQ(Local(result), "VORKA_0602_Resp");
  EXPECT_EQ(Ns(result), ServiceNamespace);
  // xsi:type is resolved through the namespace declarations in scope, so the service's choice of
  // prefix does not matter.
  EXPECT_EQ(ResolveQName(result, Attr(result, "type", soap::ns::Xsi2001)),
            std::make_pair(ServiceNamespace, std::string("VORKA_0602_Resp")));

  const auto fields = Elements(result);
  ASSERT_EQ(fields.size(), 2u);
  const std::pair<std::string, std::string> expected[] = {
      {"EX_SUBRC", "0"}, {"BTSSTATUS", "Document 1000000499 accepted"}};
  // Both fields in this order, each typed as xsd:string.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(Local(fields[i]), expected[i].first);
    EXPECT_EQ(Text(fields[i]), expected[i].second);
    EXPECT_EQ(ResolveQName(fields[i], Attr(fields[i], "type", soap::ns::Xsi2001)),
              std::make_pair(std::string(soap::ns::Xsd2001), std::string("string")));
  }
}

TEST_F(ServiceTest, RecordsAreCheckedFieldByField) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<vorka::VORKA_0602_Req>&)> change;
    const char* code;
    std::string status;
  };
  using R = std::unique_ptr<vorka::VORKA_0602_Req>;
  // The first three cases keep a consistent record and expect acceptance; the others each break
  // one rule. The messages show the net check: 23000 minus 5600 is 17400, so 17401 is refused with
  // 17400 named, and MWGHT 5000 gives 5000 minus 5600, which is -600.
  const Case cases[] = {
      {"unchanged", [](R&) {}, "0", "Document 1000000499 accepted"},
      {"leap day, last second, equal weights",
       [](R& r) {
         // 2008 is a leap year and 235959 is the last second of a day. MWGHT equal to VWGHT makes
         // the net weight 0, and identical dates and times are not before each other.
         auto& c = *r->IM_CARWGHT;
         c.VWGDT = c.MWGDT = c.JWGDT = u"20080229";
         c.VWGTM = c.MWGTM = c.JWGTM = u"235959";
         c.MWGHT = u"5600";
         c.JWGHT = u"0";
       },
       "0", "Document 1000000499 accepted"},
      {"leading zeros", [](R& r) { r->IM_CARWGHT->VWGHT = u"05600"; }, "0",
       "Document 1000000499 accepted"},
      {"no request", [](R& r) { r.reset(); }, "4", "VORKA_0602_Req is missing"},
      {"no car-weight record", [](R& r) { r->IM_CARWGHT.reset(); }, "4", "IM_CARWGHT is missing"},
      {"first field empty", [](R& r) { r->IM_CARWGHT->SHNUMBER.clear(); }, "4",
       "SHNUMBER is missing"},
      {"code field empty", [](R& r) { r->IM_CARWGHT->STSFD.clear(); }, "4", "STSFD is missing"},
      {"last field empty", [](R& r) { r->IM_CARWGHT->JWGTM.clear(); }, "4", "JWGTM is missing"},
      {"nine-digit document", [](R& r) { r->IM_CARWGHT->SHNUMBER = u"100000049"; }, "4",
       "SHNUMBER must be ten digits"},
      {"letter in document", [](R& r) { r->IM_CARWGHT->SHNUMBER = u"10000004x9"; }, "4",
       "SHNUMBER must be ten digits"},
      {"full-width digits", [](R& r) { r->IM_CARWGHT->SHNUMBER = u"１０００００４９９０"; }, "4",
       "SHNUMBER must be ten digits"},
      {"eight-digit vehicle", [](R& r) { r->IM_CARWGHT->VEHICLE = u"10004730"; }, "4",
       "VEHICLE must be seven digits"},
      {"fractional weight", [](R& r) { r->IM_CARWGHT->VWGHT = u"5600.5"; }, "4",
       "VWGHT must be a whole number"},
      {"negative weight", [](R& r) { r->IM_CARWGHT->MWGHT = u"-23000"; }, "4",
       "MWGHT must be a whole number"},
      {"weight beyond range", [](R& r) { r->IM_CARWGHT->JWGHT = u"1234567890123456789"; }, "4",
       "JWGHT is too large"},
      {"29 February of a common year", [](R& r) { r->IM_CARWGHT->VWGDT = u"20060229"; }, "4",
       "VWGDT must be a valid date YYYYMMDD"},
      {"month 13", [](R& r) { r->IM_CARWGHT->MWGDT = u"20061301"; }, "4",
       "MWGDT must be a valid date YYYYMMDD"},
      {"year 0", [](R& r) { r->IM_CARWGHT->JWGDT = u"00001031"; }, "4",
       "JWGDT must be a valid date YYYYMMDD"},
      {"seven-digit date", [](R& r) { r->IM_CARWGHT->JWGDT = u"2006103"; }, "4",
       "JWGDT must be a valid date YYYYMMDD"},
      {"hour 24", [](R& r) { r->IM_CARWGHT->VWGTM = u"240000"; }, "4",
       "VWGTM must be a valid time HHMMSS"},
      {"minute 60", [](R& r) { r->IM_CARWGHT->MWGTM = u"116000"; }, "4",
       "MWGTM must be a valid time HHMMSS"},
      {"net weight off by one", [](R& r) { r->IM_CARWGHT->JWGHT = u"17401"; }, "4",
       "JWGHT must equal MWGHT minus VWGHT (17400)"},
      {"second weight below the first",
       [](R& r) {
         // VWGHT stays 5600, so the expected net is -600 and the positive JWGHT of 600 cannot
         // match.
         r->IM_CARWGHT->MWGHT = u"5000";
         r->IM_CARWGHT->JWGHT = u"600";
       },
       "4", "JWGHT must equal MWGHT minus VWGHT (-600)"},
      {"second weighing a day early",
       [](R& r) { r->IM_CARWGHT->MWGDT = r->IM_CARWGHT->JWGDT = u"20061030"; }, "4",
       "MWGDT must not be before VWGDT"},
      {"second weighing a second early",
       [](R& r) { r->IM_CARWGHT->MWGTM = r->IM_CARWGHT->JWGTM = u"114448"; }, "4",
       "MWGTM must not be before VWGTM on the same day"},
  };
  // One connection for all cases, so every exchange also relies on keep-alive.
  HttpConnection c(Port());
  ASSERT_TRUE(c.Connected());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh worked-example record for each case, as change edits it in place.
    auto req = MakeTestRequest();
    k.change(req);
    const HttpResponse r = c.Exchange(SoapPost(ClientRequest(req.get()), ServiceSoapAction));
    // A record that fails a check still gets HTTP 200 and a normal answer; only the code and
    // status tell it apart.
    ASSERT_EQ(r.Status, 200) << r.Body;
    const Answer a = ReadAnswer(r.Body);
    EXPECT_FALSE(a.IsFault);
    EXPECT_EQ(a.EX_SUBRC, k.code);
    EXPECT_EQ(a.BTSSTATUS, k.status);
  }
}

TEST_F(ServiceTest, BadRequestsGetSoap11Faults) {
  const std::string env = R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/">)";
  const std::string good = WorkedExampleRequest(ServiceNamespace, ServiceNamespace);
  std::string deep;
  // 5000 nested a elements, the case named as beyond the parser's nesting limit.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> action;
    const char* code;
    const char* text;  // a part of the faultstring
  };
  // The two entity cases expect an empty text, which find locates at 0, so only their fault code
  // is checked. The SOAP 1.2 envelope gets VersionMismatch, and a header with mustUnderstand 1 and
  // no actor gets MustUnderstand; the rest are Client faults.
  const Case cases[] = {
      {"empty body", "", ServiceSoapAction, "SOAP-ENV:Client", "not well-formed XML"},
      {"not well-formed", "<a><b></a>", ServiceSoapAction, "SOAP-ENV:Client",
       "not well-formed XML"},
      {"invalid UTF-8", env + "<e:Body>\xC3\x28</e:Body></e:Envelope>", ServiceSoapAction,
       "SOAP-ENV:Client", "not well-formed XML"},
      {"binary", std::string("\0\x01\xFF<\0", 5), ServiceSoapAction, "SOAP-ENV:Client",
       "not well-formed XML"},
      {"nesting beyond the parser's limit", deep, ServiceSoapAction, "SOAP-ENV:Client",
       "not well-formed XML"},
      {"not SOAP", "<html><body/></html>", ServiceSoapAction, "SOAP-ENV:Client",
       "not a SOAP 1.1 envelope: its root element is 'html'"},
      {"SOAP 1.2 envelope",
       R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body/></e:Envelope>)",
       ServiceSoapAction, "SOAP-ENV:VersionMismatch", "this service speaks SOAP 1.1"},
      {"no Body", env + "</e:Envelope>", ServiceSoapAction, "SOAP-ENV:Client",
       "The SOAP envelope holds no Body"},
      {"two Bodies", env + "<e:Body/><e:Body/></e:Envelope>", ServiceSoapAction, "SOAP-ENV:Client",
       "more than one Body"},
      {"empty Body", env + "<e:Body><!-- nothing --></e:Body></e:Envelope>", ServiceSoapAction,
       "SOAP-ENV:Client", "The SOAP Body holds no operation"},
      {"unknown operation",
       env + "<e:Body><n:SubmitDocument_0603 xmlns:n=\"" + ServiceNamespace +
           "\"/></e:Body></e:Envelope>",
       ServiceSoapAction, "SOAP-ENV:Client",
       "Unknown operation 'SubmitDocument_0603' in namespace"},
      {"operation in another namespace",
       env + "<e:Body><n:SubmitDocument_0602 xmlns:n=\"urn:other\"/></e:Body></e:Envelope>",
       ServiceSoapAction, "SOAP-ENV:Client",
       "Unknown operation 'SubmitDocument_0602' in namespace 'urn:other'"},
      {"wrong SOAPAction", good, ServiceNamespace + "/VORKA_0602/Other", "SOAP-ENV:Client",
       "Server did not recognize the value of HTTP Header SOAPAction"},
      {"no SOAPAction", good, std::nullopt, "SOAP-ENV:Client",
       "The SOAPAction HTTP header is missing"},
      {"header that must be understood",
       std::string(good).insert(good.find("<SOAP-ENV:Body"),
                                "<SOAP-ENV:Header><t:Trace xmlns:t=\"urn:t\" "
                                "SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header>"),
       ServiceSoapAction, "SOAP-ENV:MustUnderstand", "'Trace' must be understood"},
      {"document type declaration",
       "<!DOCTYPE x [<!ENTITY n \"1000000499\">]>" + good.substr(good.find("<SOAP-ENV:Env")),
       ServiceSoapAction, "SOAP-ENV:Client", "must not contain a document type declaration"},
      {"external entity",
       "<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + env +
           "<e:Body>&x;</e:Body></e:Envelope>",
       ServiceSoapAction, "SOAP-ENV:Client", ""},
      {"entity expansion bomb",
       "<!DOCTYPE e:Envelope [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY f \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
       "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>" +
           env + "<e:Body>&g;</e:Body></e:Envelope>",
       ServiceSoapAction, "SOAP-ENV:Client", ""},
  };
  // All faults go over one connection, so a fault answer must leave it usable for the next case
  // and for the good request after the loop.
  HttpConnection c(Port());
  ASSERT_TRUE(c.Connected());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const HttpResponse r = c.Exchange(SoapPost(k.body, k.action));
    ASSERT_EQ(r.Status, 500) << r.Body;
    EXPECT_EQ(r.Header("content-type"), "text/xml; charset=utf-8");
    const Answer a = ReadAnswer(r.Body);
    EXPECT_TRUE(a.IsFault) << r.Body;
    EXPECT_EQ(a.FaultCode, k.code);
    EXPECT_NE(a.FaultString.find(k.text), std::string::npos) << a.FaultString;
    // The external-entity case names /etc/passwd, whose entries begin with a user name and a
    // colon; this guards against that file's content appearing in any answer.
    EXPECT_EQ(r.Body.find("root:"), std::string::npos) << "a local file leaked into the answer";
  }
  // Still serving after all of that.
  EXPECT_EQ(ReadAnswer(c.Exchange(SoapPost(good, ServiceSoapAction)).Body).EX_SUBRC, "0");
}

TEST_F(ServiceTest, DescriptionNamesTheContractAndEchoesTheHost) {
  // Hosts with a port, a bare name and an IPv6 literal in brackets; each must come back verbatim
  // in the addresses.
  for (const std::string& host :
       {HostHeader(), "127.0.0.1:" + std::to_string(Port()), std::string("weighbridge.example"),
        "[::1]:" + std::to_string(Port())}) {
    SCOPED_TRACE(host);
    HttpConnection c(Port());
    const HttpResponse r =
        c.Exchange("GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.Header("content-type"), "text/xml; charset=utf-8");
    auto doc = soap::ParseXml(r.Body);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    ASSERT_EQ(Local(root), "definitions");
    ASSERT_EQ(Ns(root), soap::ns::Wsdl);
    EXPECT_EQ(Attr(root, "targetNamespace"), ServiceNamespace);

    // The top-level WSDL element of that kind and name, or nullptr when there is none.
    auto named = [&](const char* kind, const std::string& name) -> const xmlNode* {
      for (const xmlNode* e : Elements(root))
        if (Local(e) == kind && Ns(e) == soap::ns::Wsdl && Attr(e, "name") == name) return e;
      return nullptr;
    };
    const xmlNode* service = named("service", "VORKA_0602");
    ASSERT_NE(service, nullptr);
    const std::string address = "http://" + host + kServicePath;
    // The SOAP 1.1 and SOAP 1.2 ports each carry an address element in their own binding
    // namespace, both with the same location. Each port's binding attribute resolves to a binding
    // named like the port in the service namespace.
    const std::pair<const char*, const char*> ports[] = {
        {"VORKA_0602Soap", soap::ns::WsdlSoap}, {"VORKA_0602Soap12", soap::ns::WsdlSoap12}};
    for (const auto& [portName, bindingNs] : ports) {
      SCOPED_TRACE(portName);
      const xmlNode* port = nullptr;
      // When several elements share a name, the last one is kept.
      for (const xmlNode* p : Elements(service))
        if (Attr(p, "name") == portName) port = p;
      ASSERT_NE(port, nullptr);
      const xmlNode* soapAddress = Child(port, "address");
      ASSERT_NE(soapAddress, nullptr);
      EXPECT_EQ(Ns(soapAddress), bindingNs);
      EXPECT_EQ(Attr(soapAddress, "location"), address);
      EXPECT_EQ(ResolveQName(port, Attr(port, "binding")),
                std::make_pair(ServiceNamespace, std::string(portName)));
    }

    // Only the SOAP 1.1 binding is inspected in detail: rpc style over HTTP, with encoded bodies
    // in both directions.
    const xmlNode* binding = named("binding", "VORKA_0602Soap");
    ASSERT_NE(binding, nullptr);
    const xmlNode* soapBinding = Child(binding, "binding");
    ASSERT_NE(soapBinding, nullptr);
    EXPECT_EQ(Ns(soapBinding), soap::ns::WsdlSoap);
    EXPECT_EQ(Attr(soapBinding, "style"), "rpc");
    EXPECT_EQ(Attr(soapBinding, "transport"), "http://schemas.xmlsoap.org/soap/http");
    const xmlNode* operation = Child(binding, "operation");
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(Attr(operation, "name"), "SubmitDocument_0602");
    EXPECT_EQ(Attr(Child(operation, "operation"), "soapAction"), ServiceSoapAction);
    for (const char* direction : {"input", "output"}) {
      SCOPED_TRACE(direction);
      const xmlNode* soapBody = Child(Child(operation, direction), "body");
      ASSERT_NE(soapBody, nullptr);
      EXPECT_EQ(Ns(soapBody), soap::ns::WsdlSoap);
      EXPECT_EQ(Attr(soapBody, "use"), "encoded");
      EXPECT_EQ(Attr(soapBody, "namespace"), ServiceNamespace);
      EXPECT_EQ(Attr(soapBody, "encodingStyle"), soap::ns::SoapEncoding);
    }
    EXPECT_NE(named("portType", "VORKA_0602Soap"), nullptr);
    EXPECT_NE(named("message", "SubmitDocument_0602SoapIn"), nullptr);
    EXPECT_NE(named("message", "SubmitDocument_0602SoapOut"), nullptr);
  }
}

TEST_F(ServiceTest, OtherGetsAndBadHostsAreRefused) {
  const std::string port = std::to_string(Port());
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The path must match exactly, and the query is compared without regard to case, so ?WSDL is
  // served while ?disco is not. Host is refused when it is missing in HTTP/1.1, repeated, or holds
  // a quote, a slash or a port above 65535. Each case uses its own connection.
  const Case cases[] = {
      {"no query", "GET " + kServicePath + " HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"other query", "GET " + kServicePath + "?disco HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"other path", "GET /VORKA_0602/VORKA_0602Xasmx?wsdl HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"root", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"upper-case query", "GET " + kServicePath + "?WSDL HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"no Host in HTTP/1.1", "GET " + kServicePath + "?wsdl HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"Host with a quote", "GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a\"b\r\n\r\n", 400},
      {"Host with a path", "GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"Host with a bad port", "GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a:99999\r\n\r\n",
       400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HttpConnection c(Port());
    EXPECT_EQ(c.Exchange(k.request).Status, k.status);
  }

  // HTTP/1.0 may leave Host out: the address the connection reached stands in.
  HttpConnection c(Port());
  const HttpResponse r = c.Exchange("GET " + kServicePath + "?wsdl HTTP/1.0\r\n\r\n");
  ASSERT_EQ(r.Status, 200);
  EXPECT_NE(r.Body.find("location=\"http://127.0.0.1:" + port + kServicePath + "\""),
            std::string::npos);
}

TEST_F(ServiceTest, ManyRequestsShareOneConnection) {
  const std::string request =
      SoapPost(WorkedExampleRequest(ServiceNamespace, ServiceNamespace), ServiceSoapAction);
  HttpConnection c(Port());
  ASSERT_TRUE(c.Connected());
  // More than cpp-httplib's default of five requests per connection.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse r = c.Exchange(request);
    ASSERT_EQ(r.Status, 200);
    // Lower-cased so that any spelling of close fails; an absent Connection header gives an empty
    // string and passes.
    EXPECT_NE(soap::AsciiLower(r.Header("connection")), "close");
    EXPECT_EQ(ReadAnswer(r.Body).EX_SUBRC, "0");
  }
  // One log line per request of this connection. A line is written just
  // after its answer, so the last one may lag a little.
  const std::string prefix = "vorka-service: 127.0.0.1:" + std::to_string(c.LocalPort()) +
                             " POST /VORKA_0602/VORKA_0602.asmx 200 ";
  // Lines are matched by this connection's client port, since the shared service's log also holds
  // lines from the suite's other tests.
  int lines = 0;
  std::string log;
  // Polls up to 500 times, every 10 ms after the first read, and stops once all 20 lines are
  // there; each pass recounts the whole log.
  for (int wait = 0; wait < 500 && lines < 20; ++wait) {  // a hang guard
    if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = service_->Log();
    std::istringstream in(log);
    lines = 0;
    for (std::string line; std::getline(in, line);)
      lines += line.starts_with(prefix) && line.ends_with(" ms");
  }
  EXPECT_EQ(lines, 20) << log;
}

TEST_F(ServiceTest, BodiesAboveOneMebibyteAreRefusedWith413) {
  // 1 << 20 is 1048576 bytes.
  const size_t limit = 1 << 20;
  // The head is written by hand because the chunked case needs Transfer-Encoding instead of
  // Content-Length; the body is plain x bytes, not XML.
  auto post = [&](size_t size, bool chunked) {
    HttpConnection c(Port());
    std::string head = "POST " + kServicePath + " HTTP/1.1\r\nHost: a\r\nSOAPAction: \"" +
                       ServiceSoapAction + "\"\r\n";
    const std::string body(size, 'x');
    if (!chunked) {
      c.Send(head + "Content-Length: " + std::to_string(size) + "\r\n\r\n");
      c.Send(body);
    } else {
      c.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
      // 64 KiB chunks, each led by its length in hex: 1048577 bytes make 16 full chunks and a last
      // one of 1 byte, then the zero chunk ends the body.
      for (size_t at = 0; at < size; at += 65536) {
        const size_t n = std::min<size_t>(65536, size - at);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        c.Send(hex + body.substr(at, n) + "\r\n");
      }
      c.Send("0\r\n\r\n");
    }
    // Send stops quietly if the server cuts the connection early, so the status can still be read;
    // Read gives 0 when the connection ends before a response.
    return c.Read().Status;
  };
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    // Exactly the limit is read in full and, not being XML, answered with a 500 fault; one byte
    // more is refused with 413 in both framings.
    EXPECT_EQ(post(limit, chunked), 500);  // read, and answered with a fault
    EXPECT_EQ(post(limit + 1, chunked), 413);
  }
}

TEST(ServiceProcessTest, SecondInstanceOnTheSamePortFailsClearly) {
  ServiceProcess first;
  ASSERT_TRUE(first.Start({"--listen", "127.0.0.1:0"}));
  // The address the first instance actually bound, so the second asks for the same port.
  const std::string address = "127.0.0.1:" + std::to_string(first.Port());

  ServiceProcess second;
  // Start returns false because the process exits before writing any listening line.
  EXPECT_FALSE(second.Start({"--listen", address}));
  // Exit status 1 for a failed listen, set apart from the status 2 of the command-line errors
  // below.
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(
      second.Log().find("vorka-service: cannot listen on " + address + ": Address already in use"),
      std::string::npos)
      << second.Log();

  // The first one keeps the port and keeps answering.
  HttpConnection c(first.Port());
  EXPECT_EQ(c.Exchange("GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a\r\n\r\n").Status, 200);
  EXPECT_EQ(first.Stop(), 0);
}

TEST(ServiceProcessTest, StopSignalsEndItCleanlyDespiteIdleConnections) {
  // Both stop signals, each on a fresh process.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ServiceProcess service;
    ASSERT_TRUE(service.Start({"--listen", "127.0.0.1:0"}));
    // Idle connections, used or not, would otherwise hold the stop for the
    // whole keep-alive timeout (two minutes), far beyond the wait's guard.
    HttpConnection used(service.Port());
    ASSERT_EQ(used.Exchange("GET " + kServicePath + "?wsdl HTTP/1.1\r\nHost: a\r\n\r\n").Status,
              200);
    HttpConnection unused(service.Port());
    ASSERT_TRUE(unused.Connected());
    // Stop waits only up to WaitExit's guard, so the service must close both idle connections
    // itself to exit in time.
    EXPECT_EQ(service.Stop(sig), 0) << service.Log();
    // The server must have closed both connections, the one that was used and the one that never
    // sent anything.
    EXPECT_TRUE(used.ClosedByServer());
    EXPECT_TRUE(unused.ClosedByServer());
    EXPECT_NE(service.Log().find("vorka-service: stopped"), std::string::npos) << service.Log();
  }
}

TEST(ServiceProcessTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  };
  // --help prints the usage and exits 0; each argument error exits 2 with its message. The
  // --listen=ADDRESS form is read too, and port 65536 is out of range.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: vorka-service [--listen HOST:PORT]"},
      {{"--listen"}, 2, "--listen needs HOST:PORT"},
      {{"--listen", "127.0.0.1"}, 2, "invalid listen address '127.0.0.1'"},
      {{"--listen=127.0.0.1:65536"}, 2, "invalid listen address '127.0.0.1:65536'"},
      {{"--verbose"}, 2, "unknown argument '--verbose'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.front());
    ServiceProcess service;
    // Every case ends the process before it listens, so Start returns false.
    EXPECT_FALSE(service.Start(k.args));
    EXPECT_EQ(service.WaitExit(), k.status);
    EXPECT_NE(service.Log().find(k.output), std::string::npos) << service.Log();
  }
}

}  // namespace
