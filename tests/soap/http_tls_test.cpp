// HTTPS: certificates are checked on both requests; the invalid-certificate
// option relaxes the host name and the dates, never the authority.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "soap/errors.h"
#include "soap/http_node.h"
#include "tests/support/http_test_pki.h"
#include "tests/support/http_test_server.h"

namespace {

using soap::THTTPReqResp;
using soap::TMemoryStream;
using soap::TSOAPInvokeOption;
using testing::EndsWith;
using namespace vorka_test;
using Leaf = TestPki::Leaf;

// Fixture whose test PKI is built once for the whole suite and shared by every test, so each
// server certificate and the authority file come from the same authority.
class HttpTls : public testing::Test {
 protected:
  // Runs once before the first test of the suite; TearDownTestSuite releases the PKI after the
  // last one.
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
  static void TearDownTestSuite() { pki_.reset(); }
  static std::unique_ptr<TestPki> pki_;
};
std::unique_ptr<TestPki> HttpTls::pki_;

// Starts a server that presents the given certificate and key and answers both POST and GET on
// /svc with the same "<ok/>" body, so one expected value serves both request kinds.
std::unique_ptr<LibServer> ServerWith(const TestPki::Files& files) {
  auto server = std::make_unique<LibServer>(files.cert, files.key);
  auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<ok/>", "text/xml");
  };
  server->Http().Post("/svc", answer);
  server->Http().Get("/svc", answer);
  server->Start();
  return server;
}

// With post set, the request body "<request/>" is sent through PostRequest; otherwise
// FetchDocument issues a GET and the request stream is unused. The result is whatever bytes the
// node wrote into the response stream.
std::string Exchange(THTTPReqResp& node, bool post) {
  TMemoryStream request("<request/>"), response;
  post ? node.PostRequest(request, response) : node.FetchDocument(response);
  return response.Bytes();
}

// Each leaf kind is tried strict and relaxed: an untrusted authority fails either way, while a
// wrong host name or an expired date fails only when soIgnoreInvalidCerts is off.
TEST_F(HttpTls, OnlyHostNameAndDatesMayBeRelaxed) {
  struct Case {
    Leaf leaf;
    bool ignoreInvalid;
    bool passes;
  } cases[] = {
      {Leaf::Trusted, false, true},
      {Leaf::Trusted, true, true},
      {Leaf::UntrustedAuthority, false, false},
      {Leaf::UntrustedAuthority, true, false},
      {Leaf::WrongHost, false, false},
      {Leaf::WrongHost, true, true},
      {Leaf::Expired, false, false},
      {Leaf::Expired, true, true},
  };
  for (const auto& c : cases) {
    // A fresh server per case, because each case presents a different leaf certificate.
    auto server = ServerWith(pki_->Make(c.leaf));
    for (bool post : {true, false}) {
      SCOPED_TRACE(std::string(LeafName(c.leaf)) + (c.ignoreInvalid ? " relaxed" : " strict") +
                   (post ? " POST" : " GET"));
      // A new node for every request, so a connection kept by an earlier iteration cannot carry a
      // handshake result into this one.
      THTTPReqResp node;
      node.TrustedCAFile = pki_->AuthorityFile();
      node.InvokeOptions.Set(TSOAPInvokeOption::soIgnoreInvalidCerts, c.ignoreInvalid);
      node.SoapAction = "urn:a";
      node.SetEndpoint(server->Url("/svc"));
      if (c.passes) {
        EXPECT_EQ(Exchange(node, post), "<ok/>");
      } else {
        // A rejected certificate ends the exchange before any HTTP answer, so the status stays 0
        // and the message still ends with the URL and the SOAPAction.
        auto e = HttpErrorOf([&] { Exchange(node, post); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->HttpStatus, 0);
        EXPECT_THAT(e->Message(),
                    EndsWith(" - URL:" + server->Url("/svc") + " - SOAPAction:urn:a"));
        EXPECT_FALSE(node.Connected());
      }
    }
  }
}

// The node trusts the test authority only through TrustedCAFile: without it the first POST fails;
// once it is set, the next two POSTs succeed.
TEST_F(HttpTls, TheTestAuthorityIsTrustedOnlyWhenGiven) {
  auto server = ServerWith(pki_->Make(Leaf::Trusted));
  THTTPReqResp node;
  node.SetEndpoint(server->Url("/svc"));
  EXPECT_TRUE(HttpErrorOf([&] { Exchange(node, true); }));
  node.TrustedCAFile = pki_->AuthorityFile();
  EXPECT_EQ(Exchange(node, true), "<ok/>");
  EXPECT_EQ(Exchange(node, true), "<ok/>");
  EXPECT_EQ(server->Connections(), 1);  // both calls over one kept connection
}

}  // namespace
