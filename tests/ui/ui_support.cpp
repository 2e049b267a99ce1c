/*
 * Supplies what the window tests drive the form with. TBoxWatcher polls for the active modal
 * message box, records what it showed and dismisses it, so a click that raises an error box
 * returns to the test. TScriptedServer serves a WSDL description on GET and a scripted reply on
 * POST from an httplib server on its own thread, counting every request. Its description, answer
 * and onPost must be set before Start, and Stop, also run by the destructor, joins the thread.
 * TReferenceService runs the bundled service as a child process on a loopback port and waits until
 * it accepts connections, while the XML builders splice the service namespace, SOAP action and
 * given texts into fixed templates.
 */
#include "tests/ui/ui_support.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>
#include <stdexcept>

#include "actions/actions.h"
#include "contract/vorka_0602.h"
#include "soap/rio.h"

namespace ui_test {

TBoxWatcher::TBoxWatcher() {
  connect(&timer_, &QTimer::timeout, this, &TBoxWatcher::Poll);
  // Polling every 5 ms works because a message box's own modal loop keeps delivering timer events,
  // so Poll runs while the box's exec call is still blocking the test's click.
  timer_.start(5);
}

void TBoxWatcher::Poll() {
  // Anything other than a visible QMessageBox, such as no modal widget at all, is skipped until a
  // later tick.
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return;
  // mouseGrabbed records whether some widget still held the mouse grab at the moment the box came
  // up.
  shown.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                   QWidget::mouseGrabber() != nullptr});
  // OK is preferred so the box closes as an operator's click would; a box without an OK button is
  // rejected instead, so the watcher never leaves one open.
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else {
    box->reject();
  }
}

void PointAt(soap::THTTPRIO& rio, const std::string& descriptionUrl) {
  // Delegates to the same actions::ConfigureClient the form calls in its constructor, only with a
  // different description URL.
  actions::ConfigureClient(rio, descriptionUrl);
}

QStringList ReportLines(const QComboBox& combo) {
  QStringList lines;
  for (int i = 0; i < combo.count(); ++i) lines << combo.itemText(i);
  return lines;
}

int FreeLoopbackPort() {
  // Binding to port zero (sin_port is left zeroed by the value initialisation) lets the kernel
  // choose a free port, which getsockname then reads back before the socket is closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    // The descriptor is closed before throwing, so a failed lookup leaks nothing.
    throw std::runtime_error("bind");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string DescriptionFor(const std::string& endpoint) {
  const std::string& ns = vorka::ServiceNamespace;
  // The raw string is split wherever the namespace, SOAP action or endpoint is spliced in; the
  // endpoint may be the literal "{endpoint}", which TScriptedServer replaces when serving.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns=")" +
         ns + R"(" targetNamespace=")" + ns + R"(">
  <wsdl:message name="SubmitDocument_0602SoapIn">
    <wsdl:part name="VORKA_0602_Req" type="tns:VORKA_0602_Req"/>
  </wsdl:message>
  <wsdl:message name="SubmitDocument_0602SoapOut">
    <wsdl:part name="SubmitDocument_0602Result" type="tns:VORKA_0602_Resp"/>
  </wsdl:message>
  <wsdl:portType name="VORKA_0602Soap">
    <wsdl:operation name="SubmitDocument_0602">
      <wsdl:input message="tns:SubmitDocument_0602SoapIn"/>
      <wsdl:output message="tns:SubmitDocument_0602SoapOut"/>
    </wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="VORKA_0602Soap" type="tns:VORKA_0602Soap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="rpc"/>
    <wsdl:operation name="SubmitDocument_0602">
      <soap:operation soapAction=")" +
         vorka::ServiceSoapAction + R"(" style="rpc"/>
      <wsdl:input><soap:body use="encoded" namespace=")" +
         ns + R"(" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></wsdl:input>
      <wsdl:output><soap:body use="encoded" namespace=")" +
         ns + R"(" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></wsdl:output>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="VORKA_0602">
    <wsdl:port name="VORKA_0602Soap" binding="tns:VORKA_0602Soap">
      <soap:address location=")" +
         endpoint + R"("/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
}

std::string AnswerEnvelope(const std::string& code, const std::string& status) {
  // The code and status are inserted as given, without XML escaping, so the tests pass plain UTF-8
  // text with no markup characters.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:tns=")" +
         vorka::ServiceNamespace + R"(">
  <soap:Body soap:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
    <tns:SubmitDocument_0602Response>
      <return href="#id1"/>
    </tns:SubmitDocument_0602Response>
    <tns:VORKA_0602_Resp id="id1" xsi:type="tns:VORKA_0602_Resp">
      <EX_SUBRC xsi:type="xsd:string">)" +
         code + R"(</EX_SUBRC>
      <BTSSTATUS xsi:type="xsd:string">)" +
         status + R"(</BTSSTATUS>
    </tns:VORKA_0602_Resp>
  </soap:Body>
</soap:Envelope>
)";
}

std::string FaultEnvelope(const std::string& faultString) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">
  <soap:Body>
    <soap:Fault>
      <faultcode>soap:Server</faultcode>
      <faultstring>)" +
         faultString + R"(</faultstring>
    </soap:Fault>
  </soap:Body>
</soap:Envelope>
)";
}

namespace {
constexpr const char* kServicePath = "/VORKA_0602/VORKA_0602.asmx";

// Used only when VORKA_SERVICE_EXE is defined, hence the attribute; a successful connect on the
// loopback port counts as ready.
[[maybe_unused]] bool AcceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not rescanned and cannot loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

TScriptedServer::TScriptedServer() : server_(std::make_unique<httplib::Server>()) {}

TScriptedServer::~TScriptedServer() {
  Stop();
}

void TScriptedServer::Start() {
  // The pre-routing handler counts every request, including ones no route matches, and returns
  // Unhandled so routing still happens.
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++requests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get(kServicePath, [this](const httplib::Request&, httplib::Response& res) {
    // The description is copied per request and filled with the endpoint of the port actually
    // bound.
    std::string text = description;
    ReplaceAll(text, "{endpoint}", Endpoint());
    res.set_content(text, "text/xml; charset=utf-8");
  });
  server_->Post(kServicePath, [this](const httplib::Request&, httplib::Response& res) {
    // onPost runs before the reply is set, so anything it posts or any delay it adds happens while
    // the client is still waiting for its answer.
    if (onPost) onPost();
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType.c_str());
  });
  // Binding happens here on the caller's thread, so the port is known and already listening before
  // Start returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no loopback port for the scripted server");
  // The socket listens from bind on; connections wait until the loop accepts them.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void TScriptedServer::Stop() {
  // A server that was never started or is already stopped has no joinable thread, which makes Stop
  // safe to call twice, as the destructor does after a test's own Stop.
  if (!thread_.joinable()) return;
  // A stop before the accept loop runs would be lost, and the loop would never end.
  while (!server_->is_running()) std::this_thread::yield();
  server_->stop();
  thread_.join();
}

std::string TScriptedServer::Endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kServicePath;
}

std::string TScriptedServer::DescriptionUrl() const {
  return Endpoint() + "?wsdl";
}

// The default port comes from FreeLoopbackPort, so a service can be constructed, its URL handed
// out and started only later on the same port.
TReferenceService::TReferenceService(int port) : port_(port) {
  // Separate channels keep the service's stderr apart from stdout, which Log reads for failure
  // messages.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

TReferenceService::~TReferenceService() {
  Stop();
}

bool TReferenceService::Start() {
#ifdef VORKA_SERVICE_EXE
  process_.start(VORKA_SERVICE_EXE, {"--listen", QString("127.0.0.1:%1").arg(port_)});
  if (!process_.waitForStarted()) return false;
  // Ready when it accepts connections; a service that exits early has failed.
  const QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    if (AcceptsConnections(port_)) return true;
    if (process_.state() != QProcess::Running) return false;
    QThread::msleep(20);
  }
#endif
  // Reached when the deadline passes, and always when the test build has no service executable.
  return false;
}

void TReferenceService::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  // Asks politely first and waits 10 s; only a service that ignores terminate is killed.
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

std::string TReferenceService::DescriptionUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kServicePath + "?wsdl";
}

QString TReferenceService::Log() {
  return QString::fromUtf8(process_.readAllStandardError());
}

}  // namespace ui_test
