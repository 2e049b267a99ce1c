#pragma once
// Test helpers for the window: a watcher that answers the error display's
// boxes, a scripted loopback SOAP server and the bundled reference service.
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QComboBox;

namespace soap {
class THTTPRIO;
}

namespace httplib {
class Server;
}

namespace ui_test {

// What one modal box showed when it came up.
struct TShownBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool mouseGrabbed = false;  // some widget still held the mouse
};

// Answers every message box that comes up while it lives with OK, and keeps
// what each showed.
class TBoxWatcher : public QObject {
  Q_OBJECT

 public:
  TBoxWatcher();
  std::vector<TShownBox> shown;

 private slots:
  void Poll();

 private:
  QTimer timer_;
};

// Points the client at another description, keeping the window's names.
void PointAt(soap::THTTPRIO& rio, const std::string& descriptionUrl);

// The report lines in the combo box's list.
QStringList ReportLines(const QComboBox& combo);

// A loopback port that nothing listens on right now.
int FreeLoopbackPort();

// The description of VORKA_0602 with its soap:address at the given endpoint.
std::string DescriptionFor(const std::string& endpoint);
// An RPC/encoded answer of SubmitDocument_0602 (texts are UTF-8).
std::string AnswerEnvelope(const std::string& code, const std::string& status);
// A SOAP 1.1 fault with the given fault string.
std::string FaultEnvelope(const std::string& faultString);

// A loopback HTTP server on a free port that serves a description and
// answers every POST as scripted. Handlers run on the server's threads.
class TScriptedServer {
 public:
  struct TReply {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
  };

  TScriptedServer();
  ~TScriptedServer();

  // Both may be set before Start only.
  std::string description;  // "{endpoint}" is replaced by the POST address
  TReply answer;
  // Runs on the server thread when a POST has arrived, before it is answered.
  std::function<void()> onPost;

  void Start();
  void Stop();
  std::string DescriptionUrl() const;
  std::string Endpoint() const;
  int Requests() const { return requests_; }  // of any kind

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

// The bundled reference service, run as its own process on a loopback port.
class TReferenceService {
 public:
  explicit TReferenceService(int port = FreeLoopbackPort());
  ~TReferenceService();
  bool Start();  // false when it does not come up
  void Stop();
  int port() const { return port_; }
  std::string DescriptionUrl() const;
  QString Log();

 private:
  int port_;
  QProcess process_;
};

}  // namespace ui_test
