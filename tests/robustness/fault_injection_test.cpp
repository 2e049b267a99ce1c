// Faults of the network and of the peer, injected under a real submission:
// each ends in its error with its message, leaves the display as it was, and
// the next submission goes through.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "contract/vorka_0602.h"
#include "soap/errors.h"
#include "tests/support/http_test_pki.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_display.h"
#include "tests/support/soap_test_server.h"

// Passed to posix_spawn so that the spawned probe inherits this test's environment.
extern char** environ;

namespace {

using namespace vorka_test;
using vorka::ServiceSoapAction;

// Path that every scripted peer serves and that the client posts to; peer.Url(kTarget) builds the
// full endpoint.
const std::string kTarget = "/VORKA_0602/VORKA_0602.asmx";

// A complete HTTP response whose record holds "0" and "accepted", the two values ExpectSucceeds
// looks for on the display.
std::string GoodAnswer() {
  return HttpAnswer(200, "OK", "text/xml; charset=utf-8", RecordAnswer("0", "accepted"));
}

// Reads one request and answers it well, for as long as the client keeps the connection.
ConnectionScript GoodScript() {
  // Listed as the second connection script of each peer, so the submission that follows a fault
  // finds a well-behaved server.
  return {ReadRequest(), Send(GoodAnswer()), RepeatScript()};
}

// Result of one submission. failed stays false when the call returns normally, and kind names the
// catch clause that took the exception.
struct Outcome {
  bool failed = false;
  std::string kind;
  std::string message;
};

// One service client as the window has it, with short time-outs, whose
// description (served by its own describer) points at a given address.
class Client {
 public:
  // The describer serves the standard description with its address rewritten to the given address.
  // The client is configured with the describer's URL unless a describedAddress is passed. Both
  // time-outs are set low so that stalled peers end the test quickly.
  explicit Client(const std::string& address, const std::string& describedAddress = {}) {
    describer.SetDescription(WithAddress(StandardDescription("", ""), address));
    actions::ConfigureClient(
        rio, describedAddress.empty() ? describer.DescriptionUrl() : describedAddress);
    rio.HTTPWebNode().ConnectTimeout = 2000;
    rio.HTTPWebNode().ReceiveTimeout = 2000;
  }

  // Puts sentinel values on the display first, so it can check afterwards that a failed submission
  // left the display untouched. Catch clauses are tried in order, so kind names the first listed
  // type that matches.
  Outcome Submit() {
    Outcome o;
    display.code = u"before";
    display.status = u"before too";
    try {
      actions::SubmitTestDocument(rio, display);
    } catch (const soap::ESOAPHTTPException& e) {
      o = {true, "ESOAPHTTPException", e.Message()};
    } catch (const soap::EIntfCastError& e) {
      o = {true, "EIntfCastError", e.Message()};
    } catch (const soap::Exception& e) {
      o = {true, "Exception", e.Message()};
    }
    if (o.failed) {
      EXPECT_EQ(display.code, u"before") << o.message;
      EXPECT_EQ(display.status, u"before too") << o.message;
    }
    return o;
  }

  // The display must show code "0" and status "accepted", the record that every well-behaved
  // server in this file sends.
  void ExpectSucceeds(const std::string& context) {
    Outcome o = Submit();
    EXPECT_FALSE(o.failed) << context << ": " << o.message;
    EXPECT_EQ(display.code, u"0") << context;
    EXPECT_EQ(display.status, u"accepted") << context;
  }

  SoapTestServer describer;
  soap::THTTPRIO rio;
  RecordingDisplay display;
};

// Message 1: the client library's text, the URL, the SOAP action.
void ExpectTransportMessage(const Outcome& o, const std::string& url, const std::string& text,
                            const std::string& context) {
  ASSERT_TRUE(o.failed) << context;
  EXPECT_EQ(o.kind, "ESOAPHTTPException") << context;
  // Every transport message must end with this suffix. For a URL u the ending reads " - URL:u -
  // SOAPAction:" followed by ServiceSoapAction.
  const std::string suffix = " - URL:" + url + " - SOAPAction:" + ServiceSoapAction;
  // This guards the substr below against a message shorter than the suffix, and it also requires
  // some library text before the suffix.
  ASSERT_GT(o.message.size(), suffix.size()) << context << ": " << o.message;
  EXPECT_EQ(o.message.substr(o.message.size() - suffix.size()), suffix) << context;
  // An empty text means the library's wording is not fixed for that case, so only the suffix and
  // the single-line rule are checked.
  if (!text.empty()) {
    EXPECT_EQ(o.message, text + suffix) << context;
  }
  EXPECT_EQ(o.message.find_first_of("\r\n"), std::string::npos) << context;
}

// For each case, a fresh peer misbehaves on its first connection and answers well on its second.
// The receive time-out is cut to 300 so that the stall case ends quickly. The next submission must
// then succeed on a new connection.
TEST(Faults, PeerMisbehaviourEndsInTheTransportMessage) {
  // The head promises 5000 bytes of body. The "closed after the head" case sends only the 14 bytes
  // of "<soap:Envelope", so 5000 - 14 = 4986 bytes remain, which is the number in the expected
  // text.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n";
  struct Case {
    const char* name;
    ConnectionScript script;
    std::string text;  // the client library's one-line description, where it is fixed
  };
  const std::vector<Case> cases = {
      {"closed before the head", {ReadRequest(), CloseConnection()}, "Empty reply from server"},
      {"closed inside the head",
       {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Ty"), CloseConnection()},
       ""},
      {"closed after the head",
       {ReadRequest(), Send(head + "<soap:Envelope"), CloseConnection()},
       "transfer closed with 4986 bytes remaining to read"},
      {"reset", {ReadRequest(), ResetConnection()}, "Recv failure: Connection reset by peer"},
      {"stall past the receive time-out", {ReadRequest(), Stall()}, ""},
      {"garbage status line", {ReadRequest(), Send("garbage\r\n\r\n"), CloseConnection()}, ""},
  };
  for (const auto& c : cases) {
    ScriptedServer peer({c.script, GoodScript()});
    Client client(peer.Url(kTarget));
    client.rio.HTTPWebNode().ReceiveTimeout = 300;
    ExpectTransportMessage(client.Submit(), peer.Url(kTarget), c.text, c.name);
    client.ExpectSucceeds(c.name);
    // Two connections show that the client did not reuse the connection the fault broke.
    EXPECT_EQ(peer.Connections(), 2) << c.name << ": the failure closed the connection";
  }
}

// The client first meets a refused connection. A server then starts on that same port, and the
// same client must succeed without being configured again.
TEST(Faults, RefusedConnectionThenTheServiceComesUp) {
  const uint16_t port = ClosedPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + kTarget;
  Client client(url);
  ExpectTransportMessage(client.Submit(), url, "", "refused");
  SoapTestServer revived(port);
  // This ensures the revived server really bound the port the client was configured with.
  ASSERT_EQ(revived.Port(), port);
  revived.SetAnswer({200, "text/xml", RecordAnswer("0", "accepted")});
  client.ExpectSucceeds("after the service came up");
}

TEST(Faults, AnAnswerTrickledOneByteAtATimeSucceeds) {
  ScriptedServer peer({{ReadRequest(), Trickle(GoodAnswer(), 1, 1), RepeatScript()}});
  Client client(peer.Url(kTarget));
  client.rio.HTTPWebNode().ReceiveTimeout =
      500;  // far longer than a pause, far shorter than the whole
  // Success shows that the receive time-out bounds each wait for data, not the whole answer. The
  // single connection counted below shows that both submissions shared one kept-alive connection.
  client.ExpectSucceeds("trickled");
  client.ExpectSucceeds("trickled again");
  EXPECT_EQ(peer.Connections(), 1);
}

// The lookup must end with the endpoint error rather than loop. The GET count shows the import
// chain was cut off, and no POST is made because no endpoint was found. After the imported part is
// corrected, the same rio succeeds.
TEST(Faults, DescriptionThatImportsItselfEndsAndTheNextLookupSeesTheFix) {
  SoapTestServer service;
  service.SetAnswer({200, "text/xml", RecordAnswer("0", "accepted")});
  const std::string partTarget = "/VORKA_0602/part.wsdl";
  const std::string partUrl = service.BaseUrl() + partTarget;
  // The description imports a part, and the part imports itself.
  service.SetDescription(
      "<definitions xmlns='http://schemas.xmlsoap.org/wsdl/' targetNamespace='urn:test:vorka'>"
      "<import namespace='urn:test:vorka' location='" +
      partUrl + "'/></definitions>");
  service.SetDocument(partTarget,
                      "<definitions xmlns='http://schemas.xmlsoap.org/wsdl/' "
                      "targetNamespace='urn:test:vorka'><import namespace='urn:test:vorka' "
                      "location='" +
                          partUrl + "'/></definitions>");
  soap::THTTPRIO rio;
  actions::ConfigureClient(rio, service.DescriptionUrl());
  RecordingDisplay display;
  try {
    actions::SubmitTestDocument(rio, display);
    FAIL() << "no error";
  } catch (const soap::ESOAPHTTPException& e) {
    EXPECT_EQ(e.Message(),
              "Unable to retrieve the URL endpoint for Service/Port 'VORKA_0602'/"
              "'VORKA_0602Soap' from WSDL '" +
                  service.DescriptionUrl() + "'");
  }
  // The failed lookup is expected to leave the code field reading Memo1, not any answer value.
  EXPECT_EQ(display.code, u"Memo1");
  EXPECT_LT(service.CountRequests("GET"), 70) << "the import chain was cut off";
  EXPECT_EQ(service.CountRequests("POST"), 0);

  // Imports are read anew by every lookup: once the imported part is right,
  // the next submission finds the endpoint through it.
  service.SetDocument(partTarget, StandardDescription("", ""));
  // The same rio is used again without calling ConfigureClient, so the new lookup happens inside
  // this call.
  actions::SubmitTestDocument(rio, display);
  EXPECT_EQ(display.code, u"0");
}

// HTTPS endpoints whose certificate is not acceptable: refused, and accepted
// once the client is told to trust it (or, for host and dates, to overlook them).
TEST(Faults, CertificatesThatAreNotAcceptable) {
  // The self-signed pair is written next to the test authority's file. The ASSERT requires the
  // openssl command to be available and to succeed.
  TestPki pki;
  const std::string dir = std::filesystem::path(pki.AuthorityFile()).parent_path().string();
  const std::string selfCert = dir + "/self.pem", selfKey = dir + "/self.key";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                         " -keyout '" +
                         selfKey + "' -out '" + selfCert +
                         "' -days 30 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    const char* name;
    TestPki::Files files;
    // Applied to the client's HTTP node after the first, refused submission, to make the next one
    // succeed.
    std::function<void(soap::THTTPReqResp&)> fix;
  };
  using enum soap::TSOAPInvokeOption;
  const std::vector<Case> cases = {
      {"self-signed",
       {selfCert, selfKey},
       [&](soap::THTTPReqResp& node) { node.TrustedCAFile = selfCert; }},
      {"expired", pki.Make(TestPki::Leaf::Expired),
       [](soap::THTTPReqResp& node) { node.InvokeOptions.Include(soIgnoreInvalidCerts); }},
      {"wrong host", pki.Make(TestPki::Leaf::WrongHost),
       [](soap::THTTPReqResp& node) { node.InvokeOptions.Include(soIgnoreInvalidCerts); }},
  };
  // The client trusts the test authority in every case except the self-signed one, so the first
  // submission fails only because of the case's own defect. The fix is then applied and the same
  // client must succeed.
  for (const auto& c : cases) {
    LibServer tls(c.files.cert, c.files.key);
    tls.Http().Post(kTarget, [](const httplib::Request&, httplib::Response& res) {
      res.set_content(RecordAnswer("0", "accepted"), "text/xml");
    });
    tls.Start();
    const std::string url = "https://127.0.0.1:" + std::to_string(tls.Port()) + kTarget;
    Client client(url);
    if (c.files.cert != selfCert) client.rio.HTTPWebNode().TrustedCAFile = pki.AuthorityFile();
    ExpectTransportMessage(client.Submit(), url, "", c.name);
    c.fix(client.rio.HTTPWebNode());
    client.ExpectSucceeds(c.name);
  }
}

// A 200 MB answer goes through the whole probe, whose peak memory stays
// within six times the answer's size.
TEST(Faults, HugeAnswerIsReadWithBoundedMemory) {
  // 200 << 20 is 209,715,200 bytes of 'x', with every hundredth byte, at indices 99, 199 and so
  // on, overwritten by a newline; the length does not change.
  const size_t fieldSize = 200u << 20;
  std::string status(fieldSize, 'x');
  for (size_t i = 99; i < status.size(); i += 100) status[i] = '\n';
  const std::string body = RecordAnswer("0", status);
  // This frees the test process's copy of the field, so that only body holds the 200 MB text here.
  status.clear();
  status.shrink_to_fit();
  ScriptedServer peer({{ReadRequest(), Send(HttpAnswer(200, "OK", "text/xml", body))}});
  SoapTestServer describer;
  describer.SetDescription(WithAddress(StandardDescription("", ""), peer.Url(kTarget)));

  const std::string probe = std::string(VORKA_BINARY_DIR) + "/probe/vorka-probe";
  const std::string wsdl = describer.DescriptionUrl();
  // stdout is redirected to a file while stderr is inherited; the list ends with nullptr as
  // posix_spawn requires.
  std::vector<char*> argv = {const_cast<char*>(probe.c_str()), const_cast<char*>("--wsdl"),
                             const_cast<char*>(wsdl.c_str()), const_cast<char*>("submit"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = ::testing::TempDir() + "/huge-answer.out";
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int wstatus = 0;
  rusage usage{};
  // wait4 returns the child's resource usage along with its status, so the peak measured is the
  // probe's own, not this test's.
  ASSERT_EQ(wait4(pid, &wstatus, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // Expected size: the field plus the two label lines. "EX_SUBRC: 0\n" and "BTSSTATUS: \n" are 12
  // bytes each, so 209,715,200 + 24 = 209,715,224 bytes.
  EXPECT_EQ(std::filesystem::file_size(out),
            fieldSize + std::string("EX_SUBRC: 0\nBTSSTATUS: \n").size());
  // On Linux ru_maxrss is in kilobytes: times 1024 gives bytes for the limit, and divided by 1024
  // gives megabytes for the report.
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024;
  RecordProperty("peak_rss_mb", std::to_string(usage.ru_maxrss / 1024));
  EXPECT_LE(peak, 6.0 * static_cast<double>(body.size()))
      << "peak " << usage.ru_maxrss / 1024 << " MB";
  std::filesystem::remove(out);
}

// A description host name that does not resolve. Only inside a network
// namespace of the test's own, so that no name query can leave the machine.
TEST(Faults, UnresolvableDescriptionHost) {
  // Outside the namespace, the test first checks that unshare works and skips if it does not. It
  // then reruns this one test of the same binary in a new network namespace, with loopback up and
  // the marker variable set. The outer run passes only if that inner run exits 0.
  if (!std::getenv("VORKA_IN_PRIVATE_NETNS")) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no private network namespace available";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd =
        "VORKA_IN_PRIVATE_NETNS=1 unshare -n sh -c 'ip link set lo up 2>/dev/null; \"" + self +
        "\" --gtest_filter=Faults.UnresolvableDescriptionHost' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the case failed inside its namespace";
    return;
  }
  // Names under .invalid are reserved never to resolve, and inside the private namespace no lookup
  // can reach the outside.
  const std::string location = "http://vorka-no-such-host.invalid/VORKA_0602/VORKA_0602.asmx?wsdl";
  soap::THTTPRIO rio;
  actions::ConfigureClient(rio, location);
  RecordingDisplay display;
  // Two attempts, because a failed load must leave the description inactive, so the second attempt
  // downloads again and fails the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      actions::SubmitTestDocument(rio, display);
      FAIL() << "no error";
    } catch (const soap::ESOAPHTTPException&) {
      FAIL() << "the failure must come wrapped";
    } catch (const soap::Exception& e) {
      EXPECT_EQ(e.Message(),
                "Unable to load WSDL File/Location: " + location +
                    ".  Error [Could not resolve host: vorka-no-such-host.invalid - URL:" +
                    location + " - SOAPAction:\"\"]");
    }
    EXPECT_FALSE(rio.WSDLItems()->Active()) << "the next need downloads again";
  }
  EXPECT_EQ(display.code, u"Memo1");
}

}  // namespace
