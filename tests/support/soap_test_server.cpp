/*
 * Runs a loopback cpp-httplib server whose behaviour the test sets through the setters and whose
 * traffic it reads back through the request accessors. Each GET and POST is first copied into a
 * SeenRequest by Impl::Record. GETs return a stored document or the description, with "{ADDRESS}"
 * filled in. POSTs return the fixed answer, or whatever the answer function computes. One mutex in
 * Impl guards all scripted data and the request log, because handlers run on the server's threads
 * while the test thread reads and changes them. The free functions build the XML bodies the tests
 * hand to the setters.
 */
#include "tests/support/soap_test_server.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <thread>

#include "soap/unicode.h"

namespace vorka_test {

// Returns the value of the first header whose name matches regardless of ASCII case, or an empty
// string, so a missing header and an empty one look alike; HasHeader tells them apart.
std::string SeenRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (soap::EqualsIgnoreAsciiCase(k, name)) return v;
  return {};
}

bool SeenRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (soap::EqualsIgnoreAsciiCase(h.first, name)) return true;
  return false;
}

// mu guards every field below except server and thread, which only the constructor and Stop touch.
struct SoapTestServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  std::string description;
  int descriptionStatus = 200;
  ScriptedAnswer answer;
  std::function<ScriptedAnswer(const SeenRequest&)> answerFunction;
  std::vector<SeenRequest> requests;
  std::map<std::string, std::string> documents;

  // Takes the lock itself and releases it before returning, so callers must not already hold mu.
  SeenRequest Record(const httplib::Request& req) {
    SeenRequest seen;
    seen.method = req.method;
    seen.target = req.target;
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;  // added by the server library, not sent by the client
      seen.headers.emplace_back(k, v);
    }
    seen.body = req.body;
    seen.remotePort = req.remote_port;
    // Records under the lock and returns a copy, so the POST handler can pass the request to the
    // answer function without holding mu.
    std::lock_guard lock(mu);
    requests.push_back(seen);
    return seen;
  }
};

// A port argument of 0 asks for any free port; any other value asks for exactly that one.
SoapTestServer::SoapTestServer(int port) : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // A high per-connection request limit keeps client connections reusable, so DistinctConnections
  // reflects how the client reuses connections rather than the server closing them.
  s.set_keep_alive_max_count(100000);
  // Stopping waits for idle kept connections to time out: keep that short.
  s.set_keep_alive_timeout(2);
  // The lock is taken after Record returns, because the mutex is not recursive. A target with a
  // registered document gets that document; any other target, including the description URL, gets
  // the description. The description's status is used in both cases.
  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Record(req);
    std::lock_guard lock(impl_->mu);
    auto doc = impl_->documents.find(req.target);
    std::string body = WithAddress(doc != impl_->documents.end() ? doc->second : impl_->description,
                                   EndpointUrl());
    res.status = impl_->descriptionStatus;
    res.set_content(body, "text/xml; charset=utf-8");
  });
  // The answer and function are copied under the lock and the function runs unlocked, so it may
  // call Requests or the setters without deadlocking.
  s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen = impl_->Record(req);
    ScriptedAnswer a;
    std::function<ScriptedAnswer(const SeenRequest&)> f;
    {
      std::lock_guard lock(impl_->mu);
      a = impl_->answer;
      f = impl_->answerFunction;
    }
    if (f) a = f(seen);
    res.status = a.status;
    res.set_content(a.body, a.contentType.c_str());
  });
  if (port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
  } else {
    // bind_to_port only reports success, so the requested port is stored on success and -1 on
    // failure.
    port_ = s.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // On failure no thread starts, so Stop and the destructor find nothing joinable and do nothing.
  if (port_ <= 0) return;  // the port could not be bound; Port() tells
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Connections queue on the bound socket until the loop runs; wait for it anyway.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SoapTestServer::~SoapTestServer() {
  Stop();
}

// Only a started server is stopped and joined, so calling Stop twice, or after a failed bind, is
// harmless.
void SoapTestServer::Stop() {
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

std::string SoapTestServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}
std::string SoapTestServer::DescriptionUrl() const {
  return BaseUrl() + "/VORKA_0602/VORKA_0602.asmx?wsdl";
}
std::string SoapTestServer::EndpointUrl() const {
  return BaseUrl() + "/VORKA_0602/VORKA_0602.asmx";
}

void SoapTestServer::SetDescription(std::string wsdl, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->description = std::move(wsdl);
  impl_->descriptionStatus = status;
}

void SoapTestServer::SetDocument(const std::string& target, std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->documents[target] = std::move(text);
}

void SoapTestServer::SetAnswer(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answer = std::move(answer);
}

void SoapTestServer::SetAnswerFunction(std::function<ScriptedAnswer(const SeenRequest&)> f) {
  std::lock_guard lock(impl_->mu);
  impl_->answerFunction = std::move(f);
}

std::vector<SeenRequest> SoapTestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Counts log entries whose method matches exactly and case-sensitively, for example "POST".
int SoapTestServer::CountRequests(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                        [&](const SeenRequest& r) { return r.method == method; }));
}

// Requests are grouped by client port, so three POSTs on one kept-alive connection count as 1, and
// two POSTs on fresh connections count as 2.
int SoapTestServer::DistinctConnections(const std::string& method) const {
  std::lock_guard lock(impl_->mu);
  std::set<int> ports;
  for (const auto& r : impl_->requests)
    if (r.method == method) ports.insert(r.remotePort);
  return static_cast<int>(ports.size());
}

void SoapTestServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// Each pass searches from the start again and replaces the first remaining marker, so a
// description with two "{ADDRESS}" markers gets the address in both places.
std::string WithAddress(std::string wsdl, const std::string& address) {
  const std::string marker = "{ADDRESS}";
  for (size_t p; (p = wsdl.find(marker)) != std::string::npos;)
    wsdl.replace(p, marker.size(), address);
  return wsdl;
}

// soapAction and inputNamespace are spliced into XML attributes as given, with no escaping. The
// SOAP 1.2 port comes first and has a fixed location with no marker. Only the SOAP 1.1 port's
// location becomes this server's endpoint.
std::string StandardDescription(const std::string& soapAction, const std::string& inputNamespace) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:tns="urn:test:vorka" xmlns:s="http://www.w3.org/2001/XMLSchema" xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/" targetNamespace="urn:test:vorka" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/">
  <wsdl:message name="SubmitDocument_0602SoapIn"><wsdl:part name="VORKA_0602_Req" type="tns:VORKA_0602_Req" /></wsdl:message>
  <wsdl:message name="SubmitDocument_0602SoapOut"><wsdl:part name="return" type="tns:VORKA_0602_Resp" /></wsdl:message>
  <wsdl:portType name="VORKA_0602Soap">
    <wsdl:operation name="SubmitDocument_0602">
      <wsdl:input message="tns:SubmitDocument_0602SoapIn" />
      <wsdl:output message="tns:SubmitDocument_0602SoapOut" />
    </wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="VORKA_0602Soap" type="tns:VORKA_0602Soap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="rpc" />
    <wsdl:operation name="SubmitDocument_0602">
      <soap:operation soapAction=")" +
         soapAction + R"(" style="rpc" />
      <wsdl:input><soap:body use="encoded" namespace=")" +
         inputNamespace +
         R"(" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" /></wsdl:input>
      <wsdl:output><soap:body use="encoded" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" /></wsdl:output>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:binding name="VORKA_0602Soap12" type="tns:VORKA_0602Soap">
    <soap12:binding transport="http://schemas.xmlsoap.org/soap/http" />
    <wsdl:operation name="SubmitDocument_0602">
      <soap12:operation soapAction="urn:soap12-action" style="rpc" />
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="VORKA_0602">
    <wsdl:port name="VORKA_0602Soap12" binding="tns:VORKA_0602Soap12"><soap12:address location="http://127.0.0.1:1/soap12" /></wsdl:port>
    <wsdl:port name="VORKA_0602Soap" binding="tns:VORKA_0602Soap"><soap:address location="{ADDRESS}" /></wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
}

// The response element holds only a reference, href="#id1", to a separate element with id="id1"
// that carries both fields. A client must follow that reference to read code and status. Both
// values go into the XML unescaped, so they must already be valid element text.
std::string RecordAnswer(const std::string& code, const std::string& status) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
  <soap:Body soap:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
    <tns:SubmitDocument_0602Response xmlns:tns="urn:test:vorka"><return href="#id1" /></tns:SubmitDocument_0602Response>
    <tns:VORKA_0602_Resp id="id1" xsi:type="tns:VORKA_0602_Resp" xmlns:tns="urn:test:vorka">
      <EX_SUBRC xsi:type="xsd:string">)" +
         code + R"(</EX_SUBRC>
      <BTSSTATUS xsi:type="xsd:string">)" +
         status + R"(</BTSSTATUS>
    </tns:VORKA_0602_Resp>
  </soap:Body>
</soap:Envelope>
)";
}

// faultcode and faultstring are inserted unescaped, and every fault carries the same fixed detail
// element.
std::string FaultAnswer(const std::string& code, const std::string& text) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><soap:Fault><faultcode>)" +
         code + "</faultcode><faultstring>" + text +
         "</faultstring><detail><reason>scripted</reason></detail></soap:Fault></soap:Body></"
         "soap:Envelope>";
}

}  // namespace vorka_test
