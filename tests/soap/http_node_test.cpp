// The HTTP node against real loopback servers: what crosses the wire, how
// answers are judged, how connections are kept and dropped, every transport
// error, the waits that must end, proxies, the trace, and the description loader.
#include "soap/http_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "soap/errors.h"
#include "tests/support/http_test_server.h"

namespace {

using soap::ESOAPHTTPException;
using soap::THTTPReqResp;
using soap::TMemoryStream;
using soap::TSOAPInvokeOption;
using soap::TSOAPInvokeOptions;
using soap::TURLScheme;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;
using namespace vorka_test;

constexpr auto soNoValueForEmptySOAPAction = TSOAPInvokeOption::soNoValueForEmptySOAPAction;
constexpr auto soIgnoreInvalidCerts = TSOAPInvokeOption::soIgnoreInvalidCerts;
constexpr auto soNoSOAPActionHeader = TSOAPInvokeOption::soNoSOAPActionHeader;

const std::string kRequest =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope><SOAP-ENV:Body>"
    "<NS1:SubmitDocument_0602/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string kAction = "urn:vorka#SubmitDocument_0602";

std::string XmlAnswer(std::string_view body = "<ok/>") {
  return HttpAnswer(200, "OK", "text/xml; charset=utf-8", body);
}

// Answers every request on every connection and keeps connections open.
ConnectionScript AnswerAll(std::string answer) {
  return {ReadRequest(), Send(std::move(answer)), RepeatScript()};
}

std::string Post(THTTPReqResp& node, const std::string& body = kRequest) {
  TMemoryStream request(body), response;
  request.SetPosition(request.Size());  // as the writer leaves it
  node.PostRequest(request, response);
  return response.Bytes();
}

std::string Get(THTTPReqResp& node) {
  TMemoryStream out;
  node.FetchDocument(out);
  return out.Bytes();
}

// Message 1: a one-line text, the URL and the SOAP action text.
void ExpectTransportError(const std::optional<ESOAPHTTPException>& e, const std::string& url,
                          const std::string& actionText) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->HttpStatus, 0);
  std::string tail = " - URL:" + url + " - SOAPAction:" + actionText;
  const std::string& m = e->Message();
  ASSERT_GT(m.size(), tail.size()) << m;
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
  EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
}

// Sets an environment variable for the scope of a test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvGuard() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Keeps the environment's proxy settings out of the tests that do not set them.
class HttpNode : public testing::Test {
 protected:
  EnvGuard http_{"http_proxy", nullptr}, https_{"https_proxy", nullptr}, all_{"all_proxy", nullptr},
      allUpper_{"ALL_PROXY", nullptr}, httpsUpper_{"HTTPS_PROXY", nullptr},
      no_{"no_proxy", nullptr}, noUpper_{"NO_PROXY", nullptr};
};

// ---------------------------------------------------------------- endpoint

TEST(HttpEndpoint, PartsComeFromTheUrlAsWritten) {
  struct Case {
    const char* url;
    TURLScheme scheme;
    const char* host;
    uint16_t port;
    const char* target;
  } cases[] = {
      {"http://svc.example/VORKA_0602/VORKA_0602.asmx?wsdl", TURLScheme::HTTP, "svc.example", 80,
       "/VORKA_0602/VORKA_0602.asmx?wsdl"},
      {"https://svc.example/x", TURLScheme::HTTPS, "svc.example", 443, "/x"},
      {"http://svc.example:8602/a", TURLScheme::HTTP, "svc.example", 8602, "/a"},
      {"https://svc.example:80/a", TURLScheme::HTTPS, "svc.example", 80, "/a"},
      {"HTTP://svc.example/a/../b/./c?q=1&r=%20", TURLScheme::HTTP, "svc.example", 80,
       "/a/../b/./c?q=1&r=%20"},
      {"http://svc.example", TURLScheme::HTTP, "svc.example", 80, "/"},
      {"http://user:secret@svc.example:81/p", TURLScheme::HTTP, "svc.example", 81, "/p"},
      {"http://[::1]:8080/p?x", TURLScheme::HTTP, "::1", 8080, "/p?x"},
      {"http://svc.example/p?q#fragment", TURLScheme::HTTP, "svc.example", 80, "/p?q"},
  };
  for (const auto& c : cases) {
    THTTPReqResp node;
    node.SetEndpoint(c.url);
    EXPECT_EQ(node.URL(), c.url);
    EXPECT_EQ(node.Scheme(), c.scheme) << c.url;
    EXPECT_EQ(node.Host(), c.host) << c.url;
    EXPECT_EQ(node.Port(), c.port) << c.url;
    EXPECT_EQ(node.RequestTarget(), c.target) << c.url;
    EXPECT_TRUE(node.ExplicitEndpoint()) << c.url;
  }
}

TEST(HttpEndpoint, OnlyHttpAndHttpsAreAcceptedAndARefusalKeepsOnlyTheText) {
  const char* urls[] = {
      "ftp://svc.example/x",       "file:///etc/passwd",  "svc.example/VORKA_0602.asmx",
      "localhost:8080/x",          "//svc.example/x",     "http://",
      "http://svc.example:99999/", "http://svc example/", "gopher://svc.example/",
  };
  for (const char* url : urls) {
    THTTPReqResp node;
    node.AssignEndpoint("http://kept.example:81/k");
    auto e = HttpErrorOf([&] { node.SetEndpoint(url); });
    ASSERT_TRUE(e) << url;
    EXPECT_EQ(e->Message(),
              std::string("Invalid url '") + url + "' - only supports 'http' and 'https' schemes");
    EXPECT_EQ(e->HttpStatus, 0);
    // The refused text is what the configuration shows; nothing is left to send to.
    EXPECT_EQ(node.URL(), url);
    EXPECT_EQ(node.Scheme(), soap::TURLScheme::None);
    EXPECT_EQ(node.Port(), 0);
    EXPECT_EQ(node.Host(), "");
    EXPECT_FALSE(node.ExplicitEndpoint());
  }
}

TEST(HttpEndpoint, ExplicitFlagFollowsExplicitAssignmentOnly) {
  THTTPReqResp node;
  node.AssignEndpoint("http://svc.example/a");
  EXPECT_FALSE(node.ExplicitEndpoint());
  node.SetEndpoint("http://svc.example/b");
  EXPECT_TRUE(node.ExplicitEndpoint());
  node.AssignEndpoint("http://svc.example/c");
  EXPECT_TRUE(node.ExplicitEndpoint());
  EXPECT_EQ(node.RequestTarget(), "/c");
  node.SetEndpoint("");
  EXPECT_FALSE(node.ExplicitEndpoint());
  EXPECT_EQ(node.URL(), "");
  EXPECT_EQ(node.Scheme(), TURLScheme::None);
  EXPECT_EQ(node.Host(), "");
  EXPECT_EQ(node.Port(), 0);
  EXPECT_EQ(node.RequestTarget(), "");
}

TEST(HttpEndpoint, NewNodesAndTheLoaderNodeStartWithoutCertificateRelaxations) {
  THTTPReqResp node;
  EXPECT_EQ(node.Agent, "VORKA SOAP Client 1.2");
  EXPECT_EQ(node.MaxSinglePostSize, 32768u);
  // Bit order: empty-action value, invalid certificates, no header, UDDI.
  EXPECT_EQ(node.InvokeOptions.Bits(), 0b1000u);
  EXPECT_EQ(
      (TSOAPInvokeOptions{soNoValueForEmptySOAPAction, soIgnoreInvalidCerts, soNoSOAPActionHeader})
          .Bits(),
      0b0111u);
  soap::TStreamLoader loader;
  EXPECT_FALSE(loader.Node().InvokeOptions.Contains(soIgnoreInvalidCerts));
  EXPECT_FALSE(loader.Node().UseUTF8InHeader);
  EXPECT_EQ(loader.Node().ConnectTimeout + loader.Node().SendTimeout + loader.Node().ReceiveTimeout,
            0);
}

// ---------------------------------------------------------------- the wire

TEST_F(HttpNode, PostCarriesExactlyItsHeaderLines) {
  struct Case {
    const char* name;
    std::string action;
    TSOAPInvokeOptions options;
    bool utf8;
    std::optional<std::string> soapActionLine;
    std::string contentTypeLine;
  } cases[] = {
      {"action",
       kAction,
       {},
       true,
       "SOAPAction: \"" + kAction + "\"",
       "Content-Type: text/xml; charset=\"utf-8\""},
      {"empty action",
       "",
       {},
       true,
       "SOAPAction: \"\"",
       "Content-Type: text/xml; charset=\"utf-8\""},
      {"empty action, no value",
       "",
       {soNoValueForEmptySOAPAction},
       true,
       "SOAPAction:",
       "Content-Type: text/xml; charset=\"utf-8\""},
      {"action, no value option",
       kAction,
       {soNoValueForEmptySOAPAction},
       false,
       "SOAPAction: \"" + kAction + "\"",
       "Content-Type: text/xml"},
      {"no header", kAction, {soNoSOAPActionHeader}, false, std::nullopt, "Content-Type: text/xml"},
  };
  // One node and one connection: each change of settings shows in the next call.
  ScriptedServer server({AnswerAll(XmlAnswer())});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/VORKA_0602/VORKA_0602.asmx?x=1"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    node.SoapAction = c.action;
    node.InvokeOptions = c.options;
    node.UseUTF8InHeader = c.utf8;
    EXPECT_EQ(Post(node), "<ok/>") << c.name;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), i + 1) << c.name;
    const auto& r = requests.back();
    EXPECT_EQ(r.RequestLine(), "POST /VORKA_0602/VORKA_0602.asmx?x=1 HTTP/1.1");
    std::vector<std::string> expected = {
        c.contentTypeLine,
        "User-Agent: VORKA SOAP Client 1.2",
        "Host: 127.0.0.1:" + std::to_string(server.Port()),
        "Content-Length: " + std::to_string(kRequest.size()),
    };
    if (c.soapActionLine) expected.push_back(*c.soapActionLine);
    EXPECT_THAT(r.HeaderLines(), UnorderedElementsAreArray(expected)) << c.name;
    EXPECT_EQ(r.body, kRequest) << c.name;
  }
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpNode, GetAsksForAnythingAndKeepsNoConnection) {
  ScriptedServer server({AnswerAll(HttpAnswer(200, "OK", "text/html", "<definitions/>"))});
  THTTPReqResp node;
  node.UseUTF8InHeader = true;
  node.SoapAction = kAction;
  node.SetEndpoint(server.Url("/VORKA_0602/VORKA_0602.asmx?wsdl"));
  // Any content type is fine for a description.
  EXPECT_EQ(Get(node), "<definitions/>");
  EXPECT_FALSE(node.Connected());
  EXPECT_EQ(Get(node), "<definitions/>");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "GET /VORKA_0602/VORKA_0602.asmx?wsdl HTTP/1.1");
  EXPECT_THAT(requests[0].HeaderLines(),
              UnorderedElementsAreArray({"Host: 127.0.0.1:" + std::to_string(server.Port()),
                                         std::string("User-Agent: VORKA SOAP Client 1.2"),
                                         std::string("Accept: */*")}));
  EXPECT_EQ(requests[1].connection, 2);
}

TEST_F(HttpNode, CredentialsWrittenIntoTheUrlAreNeverSent) {
  ScriptedServer server({AnswerAll(HttpAnswer(404, "Not Found", "text/html", "no"))});
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/a/../p?q";
  THTTPReqResp node;
  node.SetEndpoint(url);
  for (bool post : {true, false}) {
    auto e = HttpErrorOf([&] { post ? (void)Post(node) : (void)Get(node); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Message(), "Not Found (404) - '" + url + "'");
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_FALSE(r.Header("Authorization")) << r.head;
    // The target goes out as written, dot segments included.
    EXPECT_THAT(r.RequestLine(), HasSubstr(" /a/../p?q HTTP/1.1"));
  }
}

TEST_F(HttpNode, BodiesUpToTheLimitGoInOneReadAndLargerOnesInPiecesWithTheirLength) {
  // Records the pieces the node takes from the request stream.
  class CountingStream : public TMemoryStream {
   public:
    using TMemoryStream::TMemoryStream;
    size_t Read(void* buffer, size_t count) override {
      size_t got = TMemoryStream::Read(buffer, count);
      reads.push_back(got);
      return got;
    }
    std::vector<size_t> reads;
  };
  struct Case {
    size_t size;
    std::vector<size_t> reads;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {32768, {32768}},
      {32769, {32768, 1}},
      {100000, {32768, 32768, 32768, 1696}},
      // Past the size at which libcurl would ask for an interim answer.
      {(1u << 20) + 7, std::vector<size_t>(32, 32768)},
  };
  cases[std::size(cases) - 1].reads.push_back(7);
  ScriptedServer server({AnswerAll(XmlAnswer())});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string body(c.size, '\0');
    for (size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>('a' + j % 26);
    CountingStream request(body);
    request.SetPosition(request.Size());
    TMemoryStream response;
    node.PostRequest(request, response);
    EXPECT_EQ(request.reads, c.reads) << c.size;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), i + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.size));
    EXPECT_FALSE(r.Header("Transfer-Encoding")) << c.size;
    EXPECT_FALSE(r.Header("Expect")) << c.size;
    EXPECT_EQ(r.body, body) << c.size;
  }
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpNode, ARequestStreamThatRunsDryFailsWithLengthZero) {
  // Claims more bytes than it yields.
  class ShortStream : public soap::TStream {
   public:
    ShortStream(size_t claimed, size_t real) : claimed_(claimed), data_(std::string(real, 'x')) {}
    size_t Read(void* buffer, size_t count) override { return data_.Read(buffer, count); }
    void Write(const void*, size_t) override {}
    uint64_t Size() const override { return claimed_; }
    uint64_t Position() const override { return data_.Position(); }
    void SetPosition(uint64_t pos) override { data_.SetPosition(pos); }

   private:
    size_t claimed_;
    TMemoryStream data_;
  };
  for (auto [claimed, real] :
       {std::pair{40000u, 32768u}, std::pair{100u, 50u}, std::pair{5u, 0u}}) {
    ScriptedServer server({AnswerAll(XmlAnswer())});
    THTTPReqResp node;
    node.SetEndpoint(server.Url("/svc"));
    ShortStream request(claimed, real);
    TMemoryStream response;
    auto e = HttpErrorOf([&] { node.PostRequest(request, response); });
    ASSERT_TRUE(e) << claimed;
    EXPECT_EQ(e->Message(), "Invalid HTTP Request: Length is 0");
    EXPECT_EQ(e->HttpStatus, 0);
    EXPECT_FALSE(node.Connected());
    EXPECT_EQ(response.Size(), 0u);
  }
}

// ---------------------------------------------------------------- answers

TEST_F(HttpNode, StatusesFrom300ExceptFor500AreRefusedWithTheirReasonPhrase) {
  struct Case {
    int status;
    const char* reason;
    bool passes;
    std::vector<std::string> extra;
  } cases[] = {
      {200, "OK", true, {}},
      {202, "Accepted", true, {}},
      {299, "Odd But Fine", true, {}},
      {500, "Internal Server Error", true, {}},
      {300, "Multiple Choices", false, {}},
      {302, "Found", false, {"Location: /elsewhere"}},
      {401, "Unauthorized", false, {"WWW-Authenticate: Basic realm=\"vorka\""}},
      {404, "Not Found", false, {}},
      {405, "Method Not Allowed", false, {"Allow: GET"}},
      {407, "Proxy Authentication Required", false, {"Proxy-Authenticate: Basic realm=\"p\""}},
      {410, "Gone", false, {}},
      {501, "Not Implemented", false, {}},
      {503, "", false, {}},
      {404, "Nicht gefunden (Dienst ruht)", false, {}},
  };
  const std::string fault = "<SOAP-ENV:Fault><faultstring>boom</faultstring></SOAP-ENV:Fault>";
  for (const auto& c : cases) {
    ScriptedServer server({AnswerAll(HttpAnswer(c.status, c.reason, "text/xml", fault, c.extra))});
    THTTPReqResp node;
    node.SetEndpoint(server.Url("/svc"));
    node.SoapAction = kAction;
    TMemoryStream request(kRequest), response;
    if (c.passes) {
      node.PostRequest(request, response);
      EXPECT_EQ(response.Bytes(), fault) << c.status;
      EXPECT_TRUE(node.Connected()) << c.status;
    } else {
      auto e = HttpErrorOf([&] { node.PostRequest(request, response); });
      ASSERT_TRUE(e) << c.status;
      EXPECT_EQ(e->Message(), std::string(c.reason) + " (" + std::to_string(c.status) + ") - '" +
                                  server.Url("/svc") + "'");
      EXPECT_EQ(e->HttpStatus, c.status);
      EXPECT_FALSE(node.Connected()) << c.status;
      // Nothing is followed and nothing asked again.
      EXPECT_EQ(server.Requests().size(), 1u) << c.status;
    }
  }
}

TEST_F(HttpNode, PlainTextOrHtmlAsAWholeValueIsNoSoapAnswer) {
  struct Case {
    const char* contentType;
    bool refused;
  } cases[] = {
      {"text/html", true},  {"TEXT/HTML", true},
      {"Text/Plain", true}, {"text/html; charset=utf-8", false},
      {"text/xml", false},  {"", false},
  };
  const std::string body = "<html><body>maintenance</body></html>";
  for (const auto& c : cases) {
    ScriptedServer server({AnswerAll(HttpAnswer(200, "OK", c.contentType, body))});
    THTTPReqResp node;
    node.SetEndpoint(server.Url("/svc"));
    TMemoryStream request(kRequest), response;
    if (c.refused) {
      auto e = HttpErrorOf([&] { node.PostRequest(request, response); });
      ASSERT_TRUE(e) << c.contentType;
      EXPECT_EQ(e->Message(), std::string("Received content of invalid Content-Type setting: ") +
                                  c.contentType + " - SOAP expects \"text/xml\"");
      EXPECT_EQ(e->HttpStatus, 0);
      EXPECT_FALSE(node.Connected());
    } else {
      node.PostRequest(request, response);
      EXPECT_TRUE(node.Connected());
    }
    // The whole body was read either way.
    EXPECT_EQ(response.Bytes(), body) << c.contentType;
    EXPECT_EQ(node.ContentType(), c.contentType);
  }
}

TEST_F(HttpNode, EveryAnswerReplacesContentTypeAndBoundary) {
  ScriptedServer server({{
      ReadRequest(),
      Send(HttpAnswer(200, "OK",
                      "multipart/related; type=\"text/xml\"; boundary=XYZ; start=\"<a>\"",
                      "--XYZ--")),
      ReadRequest(),
      Send(XmlAnswer()),
  }});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  Post(node);
  EXPECT_EQ(node.MimeBoundary(), "XYZ");
  EXPECT_EQ(node.ContentType(),
            "multipart/related; type=\"text/xml\"; boundary=XYZ; start=\"<a>\"");
  Post(node);
  EXPECT_EQ(node.MimeBoundary(), "");
  EXPECT_EQ(node.ContentType(), "text/xml; charset=utf-8");
}

TEST_F(HttpNode, LargeAnswersArriveWhole) {
  std::string body(3 << 20, 'v');
  ScriptedServer server({AnswerAll(HttpAnswer(200, "OK", "text/xml", body))});
  ScriptedServer chunked(
      {AnswerAll("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\n<big>\r\n6\r\n</big>\r\n0\r\n\r\n")});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  EXPECT_EQ(Post(node), body);
  node.SetEndpoint(chunked.Url("/svc"));
  EXPECT_EQ(Post(node), "<big></big>");
}

// ---------------------------------------------------------------- connections

TEST_F(HttpNode, OneConnectionServesCallsUntilAFailureOrAnExplicitEndpoint) {
  LibServer server;
  server.Http().Post("/svc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<ok/>", "text/xml");
  });
  server.Start();
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  EXPECT_FALSE(node.Connected());
  Post(node);
  Post(node);
  EXPECT_TRUE(node.Connected());
  EXPECT_EQ(server.Connections(), 1);
  // The assignment from the description keeps the connection.
  node.AssignEndpoint(server.Url("/svc"));
  Post(node);
  EXPECT_EQ(server.Connections(), 1);
  // A refused answer drops it; the next call connects afresh.
  node.AssignEndpoint(server.Url("/missing"));
  EXPECT_TRUE(HttpErrorOf([&] { Post(node); }));
  EXPECT_FALSE(node.Connected());
  node.AssignEndpoint(server.Url("/svc"));
  Post(node);
  EXPECT_EQ(server.Connections(), 2);
  // So does an explicit assignment, even of the same URL.
  node.SetEndpoint(server.Url("/svc"));
  EXPECT_FALSE(node.Connected());
  Post(node);
  EXPECT_EQ(server.Connections(), 3);
}

TEST_F(HttpNode, AConnectionTheServerClosedIsReplacedQuietly) {
  for (size_t size : {kRequest.size(), size_t{40000}}) {
    ScriptedServer server({{ReadRequest(), Send(XmlAnswer("<one/>")), CloseConnection()},
                           AnswerAll(XmlAnswer("<two/>"))});
    THTTPReqResp node;
    node.SetEndpoint(server.Url("/svc"));
    std::string body(size, 'b');
    EXPECT_EQ(Post(node, body), "<one/>");
    // Give the close time to arrive, as between two presses of the button.
    usleep(50 * 1000);
    EXPECT_EQ(Post(node, body), "<two/>");
    EXPECT_EQ(server.Connections(), 2);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, body);
  }
}

TEST_F(HttpNode, AnAnswerThatClosesTheConnectionLeavesTheNodeUnconnected) {
  ScriptedServer server(
      {AnswerAll(HttpAnswer(200, "OK", "text/xml", "<ok/>", {"Connection: close"}))});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  EXPECT_EQ(Post(node), "<ok/>");
  EXPECT_FALSE(node.Connected());
  EXPECT_EQ(Post(node), "<ok/>");
  EXPECT_EQ(server.Connections(), 2);
}

// ---------------------------------------------------------------- failures

TEST_F(HttpNode, TransportFailuresRaiseTheClientsOwnTextWithUrlAndAction) {
  std::string answer = HttpAnswer(200, "OK", "text/xml", std::string(100, 'a'));
  struct Case {
    const char* name;
    std::optional<ConnectionScript> script;  // none: nothing listens
  } cases[] = {
      {"refused", std::nullopt},
      {"closed without an answer", ConnectionScript{ReadRequest(), CloseConnection()}},
      {"closed before reading", ConnectionScript{CloseConnection()}},
      {"closed mid-head",
       ConnectionScript{ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Ty"), CloseConnection()}},
      {"closed mid-body",
       ConnectionScript{ReadRequest(), Send(answer.substr(0, answer.size() - 50)),
                        CloseConnection()}},
      {"reset", ConnectionScript{ReadRequest(), ResetConnection()}},
      {"reset mid-body", ConnectionScript{ReadRequest(), Send(answer.substr(0, answer.size() - 50)),
                                          Pause(20), ResetConnection()}},
      {"garbage status line",
       ConnectionScript{ReadRequest(), Send("SOAP/9 fine\r\n\r\n<x/>"), CloseConnection()}},
      {"binary garbage",
       ConnectionScript{ReadRequest(), Send(std::string("\x16\x03\x01\x00\x02\x02\x28", 7)),
                        CloseConnection()}},
  };
  for (const auto& c : cases) {
    std::optional<ScriptedServer> server;
    std::string url;
    if (c.script) {
      server.emplace(std::vector<ConnectionScript>{*c.script});
      url = server->Url("/svc");
    } else {
      url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/svc";
    }
    THTTPReqResp node;
    node.SetEndpoint(url);
    node.SoapAction = kAction;
    SCOPED_TRACE(c.name);
    ExpectTransportError(HttpErrorOf([&] { Post(node); }), url, kAction);
    EXPECT_FALSE(node.Connected());
  }
}

TEST_F(HttpNode, TheActionTextOfTransportErrorsFollowsTheEmptyActionOption) {
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/svc";
  THTTPReqResp node;
  node.SetEndpoint(url);
  ExpectTransportError(HttpErrorOf([&] { Post(node); }), url, "\"\"");
  ExpectTransportError(HttpErrorOf([&] { Get(node); }), url, "\"\"");
  node.InvokeOptions.Include(soNoValueForEmptySOAPAction);
  ExpectTransportError(HttpErrorOf([&] { Post(node); }), url, "");
}

TEST_F(HttpNode, AfterATransportFailureTheNextCallConnectsAfresh) {
  ScriptedServer server({{ReadRequest(), CloseConnection()}, AnswerAll(XmlAnswer())});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  EXPECT_TRUE(HttpErrorOf([&] { Post(node); }));
  EXPECT_EQ(Post(node), "<ok/>");
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(HttpNode, AControlCharacterInTheActionIsRefusedBeforeAnythingIsSent) {
  ScriptedServer server({AnswerAll(XmlAnswer())});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  node.SoapAction = "urn:a\r\nX-Injected: yes";
  auto e = HttpErrorOf([&] { Post(node); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->HttpStatus, 0);
  EXPECT_EQ(e->Message().find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

// ---------------------------------------------------------------- waits

TEST_F(HttpNode, EveryWaitEndsAndSaysWhichOneRanOut) {
  struct Case {
    const char* name;
    bool post;
    ConnectionScript script;
    size_t bodySize;
    const char* text;
  } cases[] = {
      {"no answer",
       true,
       {ReadRequest(), Stall()},
       10,
       "Receive time-out: nothing was received for 300 ms"},
      {"answer stops mid-body",
       true,
       {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<part"), Stall()},
       10,
       "Receive time-out: nothing was received for 300 ms"},
      {"answer stops mid-head",
       true,
       {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent"), Stall()},
       10,
       "Receive time-out: nothing was received for 300 ms"},
      {"description never comes",
       false,
       {ReadRequest(), Stall()},
       0,
       "Receive time-out: nothing was received for 300 ms"},
      // The server reads nothing: the request cannot be sent once the buffers are full.
      {"request never taken",
       true,
       {Stall()},
       64u << 20,
       "Send time-out: nothing could be sent for 300 ms"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.script});
    THTTPReqResp node;
    node.SetEndpoint(server.Url("/svc"));
    node.SendTimeout = 300;
    node.ReceiveTimeout = 300;
    SCOPED_TRACE(c.name);
    auto e = HttpErrorOf(
        [&] { c.post ? (void)Post(node, std::string(c.bodySize, 'w')) : (void)Get(node); });
    ExpectTransportError(e, server.Url("/svc"), "\"\"");
    if (e) {
      EXPECT_THAT(e->Message(), StartsWith(std::string(c.text) + " - URL:"));
    }
    EXPECT_FALSE(node.Connected());
  }
}

TEST_F(HttpNode, AConnectionThatIsNeverAcceptedEndsWithTheConnectTimeOut) {
  UnansweredPort port;
  std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/svc";
  THTTPReqResp node;
  node.SetEndpoint(url);
  node.ConnectTimeout = 300;
  auto e = HttpErrorOf([&] { Post(node); });
  ExpectTransportError(e, url, "\"\"");
  if (e) {
    EXPECT_THAT(e->Message(), StartsWith("Connect time-out: no connection within 300 ms"));
  }
}

TEST_F(HttpNode, ASlowAnswerThatKeepsComingIsNoTimeOut) {
  // Longer in total than the idle limit, but never idle for that long.
  std::string body = "<answer>" + std::string(160, 's') + "</answer>";
  std::string answer = XmlAnswer(body);
  ScriptedServer server({{ReadRequest(), Trickle(answer, answer.size() / 12 + 1, 120)}});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  node.ReceiveTimeout = 400;
  EXPECT_EQ(Post(node), body);
}

// ---------------------------------------------------------------- redirects

TEST_F(HttpNode, OnlyTheGetFollowsRedirectsAndOnlyOverHttp) {
  LibServer server;
  std::map<std::string, int> hits;
  std::mutex mutex;
  auto count = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    ++hits[path];
  };
  auto redirect = [&](const char* to) {
    return [&, to](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.set_redirect(to);
      res.set_content("moved", "text/html");
    };
  };
  server.Http().Get("/start", redirect("/final"));
  server.Http().Post("/start", redirect("/final"));
  server.Http().Get("/loop", redirect("/loop"));
  server.Http().Get("/to-file", redirect("file:///etc/hostname"));
  server.Http().Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
    count(req.path);
    res.set_content("<definitions/>", "text/xml");
  });
  server.Start();

  THTTPReqResp node;
  node.SetEndpoint(server.Url("/start"));
  EXPECT_EQ(Get(node), "<definitions/>");
  EXPECT_EQ(hits["/final"], 1);

  auto e = HttpErrorOf([&] { Post(node); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), "Found (302) - '" + server.Url("/start") + "'");
  EXPECT_EQ(e->HttpStatus, 302);
  EXPECT_EQ(hits["/final"], 1);

  node.SetEndpoint(server.Url("/loop"));
  TMemoryStream out;
  ExpectTransportError(HttpErrorOf([&] { node.FetchDocument(out); }), server.Url("/loop"), "\"\"");
  EXPECT_EQ(hits["/loop"], 6);  // the first request and five redirects

  node.SetEndpoint(server.Url("/to-file"));
  TMemoryStream file;
  ExpectTransportError(HttpErrorOf([&] { node.FetchDocument(file); }), server.Url("/to-file"),
                       "\"\"");
  EXPECT_EQ(file.Size(), 0u);
}

// ---------------------------------------------------------------- proxies

TEST_F(HttpNode, ASetProxyIsUsedExceptForBypassedHosts) {
  ScriptedServer proxy({AnswerAll(XmlAnswer("<via-proxy/>"))});
  ScriptedServer direct({AnswerAll(XmlAnswer("<direct/>"))});
  std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  struct Case {
    const char* byPass;
    bool viaProxy;
  } cases[] = {
      {"", true},           {"intra.example; other.example", true},
      {"127.0.0.1", false}, {"intra.example 127.0.0.*", false},
      {"<local>", false},
  };
  for (const auto& c : cases) {
    THTTPReqResp node;
    node.Proxy = proxyAddress;
    node.ProxyByPass = c.byPass;
    node.SetEndpoint(direct.Url("/svc"));
    size_t before = proxy.Requests().size();
    EXPECT_EQ(Post(node), c.viaProxy ? "<via-proxy/>" : "<direct/>") << c.byPass;
    if (c.viaProxy) {
      ASSERT_EQ(proxy.Requests().size(), before + 1);
      EXPECT_EQ(proxy.Requests().back().RequestLine(), "POST " + direct.Url("/svc") + " HTTP/1.1");
    } else {
      EXPECT_EQ(proxy.Requests().size(), before);
    }
  }
}

TEST_F(HttpNode, WithoutAProxyTheEnvironmentsSettingsApply) {
  ScriptedServer proxy({AnswerAll(XmlAnswer("<via-proxy/>"))});
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/svc";
  EnvGuard env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
  THTTPReqResp node;
  node.SetEndpoint(url);
  EXPECT_EQ(Post(node), "<via-proxy/>");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].RequestLine(), "POST " + url + " HTTP/1.1");
}

// ---------------------------------------------------------------- trace

TEST_F(HttpNode, TheTraceSeesBothHeadsAndBodiesButNoCredentials) {
  struct Recorder : THTTPReqResp::TraceSink {
    void OnRequest(const std::string& head, const std::string& body) override {
      requests.emplace_back(head, body);
    }
    void OnResponse(const std::string& head, const std::string& body) override {
      responses.emplace_back(head, body);
    }
    std::vector<std::pair<std::string, std::string>> requests, responses;
  } recorder;
  struct Reset {
    ~Reset() { THTTPReqResp::Trace = nullptr; }
  } reset;
  ScriptedServer server(
      {{ReadRequest(),
        Send(HttpAnswer(401, "Unauthorized", "", "", {"WWW-Authenticate: Basic realm=\"vorka\""})),
        ReadRequest(), Send(XmlAnswer()), RepeatScript()}});
  THTTPReqResp node;
  node.SetEndpoint(server.Url("/svc"));
  node.UserName = "user";
  node.Password = "secret";
  THTTPReqResp::Trace = &recorder;
  EXPECT_EQ(Post(node), "<ok/>");
  THTTPReqResp::Trace = nullptr;

  // The server got the credentials ...
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(requests[1].body, kRequest);
  // ... the trace did not.
  ASSERT_EQ(recorder.requests.size(), 2u);
  ASSERT_EQ(recorder.responses.size(), 2u);
  for (const auto& [head, body] : recorder.requests) {
    EXPECT_THAT(head, StartsWith("POST /svc HTTP/1.1\r\n"));
    EXPECT_EQ(head.find("dXNlcjpzZWNyZXQ"), std::string::npos) << head;
    EXPECT_FALSE(head.ends_with("\r\n")) << head;
  }
  EXPECT_THAT(recorder.requests[1].first, HasSubstr("\r\nAuthorization: ***"));
  EXPECT_EQ(recorder.requests[1].second, kRequest);
  EXPECT_THAT(recorder.responses[0].first, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_EQ(recorder.responses[1].first,
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 5");
  EXPECT_EQ(recorder.responses[1].second, "<ok/>");

  // Unset, nothing is traced.
  Post(node);
  EXPECT_EQ(recorder.requests.size(), 2u);
}

// ---------------------------------------------------------------- loader

TEST_F(HttpNode, FetchWithoutEndpointIsRefused) {
  THTTPReqResp node;
  auto e = HttpErrorOf([&] { Get(node); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), "No URL was specified for 'GET'");
  EXPECT_EQ(e->HttpStatus, 0);
}

TEST_F(HttpNode, TheLoaderFetchesHttpLocationsOnItsOwnNode) {
  ScriptedServer server({AnswerAll(HttpAnswer(200, "OK", "text/plain", "<definitions/>"))});
  std::string url = server.Url("/VORKA_0602/VORKA_0602.asmx?wsdl");
  std::string upper = "HTTP" + url.substr(4);
  for (const std::string& location : {url, " \t" + upper + " \r\n"}) {
    soap::TStreamLoader loader;
    TMemoryStream out;
    loader.LoadDocument(location, out);
    EXPECT_EQ(out.Bytes(), "<definitions/>") << location;
    EXPECT_TRUE(loader.Node().ExplicitEndpoint());
    EXPECT_FALSE(loader.Node().Connected());
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests)
    EXPECT_EQ(r.RequestLine(), "GET /VORKA_0602/VORKA_0602.asmx?wsdl HTTP/1.1");
}

TEST_F(HttpNode, TheLoaderHandsItsProxyAndTimeOutToItsNode) {
  ScriptedServer proxy({AnswerAll(XmlAnswer("<via-proxy/>"))});
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/d?wsdl";
  soap::TStreamLoader loader;
  loader.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
  TMemoryStream out;
  loader.LoadDocument(url, out);
  EXPECT_EQ(out.Bytes(), "<via-proxy/>");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].RequestLine(), "GET " + url + " HTTP/1.1");

  ScriptedServer silent({{ReadRequest(), Stall()}});
  soap::TStreamLoader slow;
  slow.Timeout = 300;
  auto e = HttpErrorOf([&] { slow.LoadDocument(silent.Url("/d"), out); });
  ASSERT_TRUE(e);
  EXPECT_THAT(e->Message(), StartsWith("Receive time-out: nothing was received for 300 ms"));
}

TEST_F(HttpNode, TheLoaderReadsOtherLocationsAsFiles) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("vorka-http-loader-" + std::to_string(getpid()) + ".wsdl"))
                         .string();
  const std::string bytes("<definitions>\r\n\0\xff</definitions>", 31);
  std::ofstream(path, std::ios::binary) << bytes;
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } remove{path};

  soap::TStreamLoader loader;
  TMemoryStream out;
  loader.LoadDocument("  " + path + "\n", out);
  EXPECT_EQ(out.Bytes(), bytes);

  for (std::string location : {path + ".missing", std::string("ftp://127.0.0.1/x.wsdl"),
                               std::filesystem::temp_directory_path().string()}) {
    TMemoryStream none;
    try {
      loader.LoadDocument(location, none);
      ADD_FAILURE() << location;
    } catch (const ESOAPHTTPException& e) {
      ADD_FAILURE() << e.what();
    } catch (const soap::Exception& e) {
      EXPECT_THAT(e.Message(), StartsWith("Cannot open file \"" + location + "\". "));
    }
  }
  // An http location is always an endpoint, with its rules.
  auto e = HttpErrorOf([&] { loader.LoadDocument("http://", out); });
  ASSERT_TRUE(e);
  EXPECT_THAT(e->Message(), StartsWith("Invalid url 'http://'"));
}

}  // namespace
