// The window driving both actions end to end: against the bundled reference
// service and against scripted loopback servers for slow, odd and failing answers.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "contract/vorka_0602.h"
#include "tests/ui/ui_support.h"
#include "ui/form1.h"
#include "ui/shell.h"

using ui_test::TBoxWatcher;
using ui_test::TReferenceService;
using ui_test::TScriptedServer;

namespace {

// Reads the memo's whole text, so a multi-line answer compares as one string with its newlines
// kept.
QString Text(const QPlainTextEdit* memo) {
  return memo->toPlainText();
}

// QString::fromStdString reads the bytes as UTF-8, matching how the helpers build URLs and
// envelopes.
QString FromUtf8(const std::string& text) {
  return QString::fromStdString(text);
}

// The shape of the override cursor right now, if there is one.
std::optional<Qt::CursorShape> OverrideCursor() {
  // QGuiApplication::overrideCursor returns null when no override is set, so nullopt means the
  // busy cursor has been fully restored.
  if (const QCursor* cursor = QGuiApplication::overrideCursor()) return cursor->shape();
  return std::nullopt;
}

}  // namespace

class SubmissionTest : public QObject {
  Q_OBJECT

 private slots:
  void reportListsSixLinesWithoutTouchingTheNetwork();
  void submissionShowsTheReferenceServiceAnswer();
  void answerTextsAreShownUnchanged_data();
  void answerTextsAreShownUnchanged();
  void failingSubmissionKeepsTheMemosAndShowsTheError_data();
  void failingSubmissionKeepsTheMemosAndShowsTheError();
  void bothButtonsWorkAgainAfterAnError();
  void escapeDuringASlowSubmissionTakesEffectAfterIt();
};

// The server is started only to hand out a description URL; the report must still read nothing
// from the network.
void SubmissionTest::reportListsSixLinesWithoutTouchingTheNetwork() {
  TScriptedServer server;
  server.description = ui_test::DescriptionFor("{endpoint}");
  server.Start();
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TBoxWatcher watcher;
  // Clicking twice still yields exactly six lines, so each report replaces the list rather than
  // appending to it.
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  QCOMPARE(watcher.shown.size(), size_t(0));
  // The URL line stays empty here; after a submission has loaded a description it holds the
  // endpoint, as submissionShowsTheReferenceServiceAnswer checks.
  const QStringList expected{
      "Service    :VORKA_0602",     "Location   :" + FromUtf8(vorka::ServiceDescriptionUrl),
      "Port       :VORKA_0602Soap", "URL        :",
      "GetnamePath:HTTPRIO1",       "ClassName  :THTTPRIO"};
  QCOMPARE(ui_test::ReportLines(*form.cbx1()), expected);
  QCOMPARE(form.cbx1()->currentIndex(), 0);
  QCOMPARE(form.cbx1()->currentText(), expected.front());

  ui_test::PointAt(form.HTTPRIO1(), server.DescriptionUrl());
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  QCOMPARE(ui_test::ReportLines(*form.cbx1()).at(1),
           "Location   :" + FromUtf8(server.DescriptionUrl()));
  // Zero requests proves the report only reads the client's settings and fetches no description.
  QCOMPARE(server.Requests(), 0);
}

void SubmissionTest::submissionShowsTheReferenceServiceAnswer() {
  TReferenceService service;
  // The service's stderr becomes the failure message when it does not come up.
  QVERIFY2(service.Start(), qPrintable(service.Log()));
  TForm1 form;
  ui_test::PointAt(form.HTTPRIO1(), service.DescriptionUrl());
  std::optional<Qt::CursorShape> cursorDuringCall;
  // The hook runs while the call is in progress, so it sees the cursor TBusyCursor has set for the
  // length of the submission.
  form.HTTPRIO1().OnBeforeExecute = [&](const std::string&, const std::string&) {
    cursorDuringCall = OverrideCursor();
  };
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TBoxWatcher watcher;
  QTest::mouseClick(form.Button2(), Qt::LeftButton);
  QCOMPARE(watcher.shown.size(), size_t(0));
  QCOMPARE(Text(form.Memo1()), QString("0"));
  QCOMPARE(Text(form.Memo2()), QString("Document 1000000499 accepted"));
  // WaitCursor during the call and no override afterwards shows the cursor is set and restored
  // exactly once.
  QCOMPARE(cursorDuringCall, std::optional(Qt::WaitCursor));
  QCOMPARE(OverrideCursor(), std::nullopt);

  // After the submission the URL line carries the endpoint from the fetched description, including
  // the service's chosen port.
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  const QStringList lines = ui_test::ReportLines(*form.cbx1());
  QCOMPARE(lines.size(), 6);
  QCOMPARE(
      lines.at(3),
      QString("URL        :http://127.0.0.1:%1/VORKA_0602/VORKA_0602.asmx").arg(service.port()));
}

void SubmissionTest::answerTextsAreShownUnchanged_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("status");
  // Korean and a character beyond the 16-bit plane: no 8-bit code page holds them.
  QTest::newRow("Korean status") << "0"
                                 << "문서 1000000499 접수 완료 ✓ 😀";
  // Empty fields must leave both memos empty instead of keeping their initial texts.
  QTest::newRow("empty fields") << ""
                                << "";
  // The newline must survive into Memo2, so the status shows as two lines.
  QTest::newRow("two lines") << "4"
                             << "VEHICLE: 일곱 자리\nJWGHT: 불일치";
}

void SubmissionTest::answerTextsAreShownUnchanged() {
  QFETCH(QString, code);
  QFETCH(QString, status);
  TScriptedServer server;
  server.description = ui_test::DescriptionFor("{endpoint}");
  // toStdString yields UTF-8 bytes, which AnswerEnvelope inserts unchanged into an XML document
  // declared as UTF-8.
  server.answer.body = ui_test::AnswerEnvelope(code.toStdString(), status.toStdString());
  server.Start();
  TForm1 form;
  ui_test::PointAt(form.HTTPRIO1(), server.DescriptionUrl());
  form.show();
  TBoxWatcher watcher;
  QTest::mouseClick(form.Button2(), Qt::LeftButton);
  QCOMPARE(watcher.shown.size(), size_t(0));
  QCOMPARE(Text(form.Memo1()), code);
  QCOMPARE(Text(form.Memo2()), status);
}

void SubmissionTest::failingSubmissionKeepsTheMemosAndShowsTheError_data() {
  // For an empty description the server is stopped before the click, leaving a URL on a port where
  // nothing answers.
  QTest::addColumn<QString>("description");  // empty: nothing listens
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("contentType");
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("message");  // a pattern; {endpoint} and {wsdl} are filled in
  const QString wsdl = FromUtf8(ui_test::DescriptionFor("{endpoint}"));
  const QString xml = "text/xml; charset=utf-8";
  // The socket error text varies by platform, so the pattern only requires it to be non-empty
  // inside the brackets.
  QTest::newRow("service not running")
      << QString() << 200 << xml << QString()
      << R"(Unable to load WSDL File/Location: \{wsdl\}\.  Error \[.+\]\.)";
  QTest::newRow("description is not WSDL")
      << "<html><body>Down for maintenance</body></html>" << 200 << xml << QString()
      << "Interface not supported\\.";
  QTest::newRow("SOAP fault") << wsdl << 500 << xml
                              << FromUtf8(ui_test::FaultEnvelope("Server was unable to read "
                                                                 "request"))
                              << "Server was unable to read request\\.";
  // The 404 text names the endpoint last, quoted, after the status and its code.
  QTest::newRow("refused status keeps its quote last") << wsdl << 404 << xml << "no such page"
                                                       << "Not Found \\(404\\) - '\\{endpoint\\}'";
  QTest::newRow("answer is not a SOAP envelope")
      << wsdl << 200 << xml << "<html><body>hello</body></html>"
      << "DocumentElement http://schemas\\.xmlsoap\\.org/soap/envelope/:Envelope expected, "
         ":html found\\.";
}

void SubmissionTest::failingSubmissionKeepsTheMemosAndShowsTheError() {
  QFETCH(QString, description);
  QFETCH(int, status);
  QFETCH(QString, contentType);
  QFETCH(QString, body);
  QFETCH(QString, message);
  TScriptedServer server;
  server.description = description.toStdString();
  server.answer = {status, contentType.toStdString(), body.toStdString()};
  server.Start();
  // Taken before Stop; the port, and with it the URL, stays known after the server has stopped.
  std::string descriptionUrl = server.DescriptionUrl();
  if (description.isEmpty()) server.Stop();

  TForm1 form;
  ui_test::PointAt(form.HTTPRIO1(), descriptionUrl);
  // Preset texts that differ from the form's defaults, so a failure that touched the memos would
  // show.
  form.Memo1()->setPlainText("7");
  form.Memo2()->setPlainText("이전 상태\nearlier status");
  form.show();
  TBoxWatcher watcher;
  QTest::mouseClick(form.Button2(), Qt::LeftButton);

  QCOMPARE(watcher.shown.size(), size_t(1));
  const ui_test::TShownBox& box = watcher.shown.front();
  // The box title is the application title derived from the executable path, not the window's
  // caption.
  QCOMPARE(box.caption, ui::ApplicationTitle(QCoreApplication::applicationFilePath()));
  QCOMPARE(box.icon, QMessageBox::Critical);
  // The placeholders are matched in their escaped form and replaced by regex-escaped URLs, so dots
  // and question marks in them match literally.
  message.replace("\\{endpoint\\}", QRegularExpression::escape(FromUtf8(server.Endpoint())))
      .replace("\\{wsdl\\}", QRegularExpression::escape(FromUtf8(descriptionUrl)));
  // Anchoring makes the whole box text match, not just a part of it.
  const QRegularExpression pattern(QRegularExpression::anchoredPattern(message));
  QVERIFY2(pattern.match(box.text).hasMatch(), qPrintable(box.text));
  QCOMPARE(Text(form.Memo1()), QString("7"));
  QCOMPARE(Text(form.Memo2()), QString("이전 상태\nearlier status"));
  // The busy cursor is restored even though the call threw, since TBusyCursor's destructor runs
  // while the exception leaves the guarded call.
  QCOMPARE(OverrideCursor(), std::nullopt);
  QVERIFY(form.isVisible());
}

// The service object picks its port up front but is not started, so the first submission fails
// against a port nobody listens on.
void SubmissionTest::bothButtonsWorkAgainAfterAnError() {
  TReferenceService service;
  TForm1 form;
  ui_test::PointAt(form.HTTPRIO1(), service.DescriptionUrl());
  form.show();
  TBoxWatcher watcher;
  QTest::mouseClick(form.Button2(), Qt::LeftButton);
  QCOMPARE(watcher.shown.size(), size_t(1));
  // The failed call left Memo1 at its initial text.
  QCOMPARE(Text(form.Memo1()), QString("Memo1"));

  QVERIFY2(service.Start(), qPrintable(service.Log()));
  // The second click reuses the same client and port; it must succeed without raising another box.
  QTest::mouseClick(form.Button2(), Qt::LeftButton);
  QCOMPARE(watcher.shown.size(), size_t(1));
  QCOMPARE(Text(form.Memo1()), QString("0"));
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  QCOMPARE(ui_test::ReportLines(*form.cbx1()).size(), 6);
  QVERIFY(form.cbx1()->currentText().startsWith("Service    :"));
}

void SubmissionTest::escapeDuringASlowSubmissionTakesEffectAfterIt() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The operator presses Escape while the service is still working on the
  // answer; the key waits in the window's queue like any other input. The
  // events are made here, on the window's thread, and posted from the server's.
  QWindow* window = form.windowHandle();
  // The events are built on this thread and handed over when posted; postEvent takes ownership,
  // which is why each unique_ptr releases its event there.
  std::vector<std::unique_ptr<QKeyEvent>> keys;
  keys.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  keys.push_back(std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
  TScriptedServer server;
  server.description = ui_test::DescriptionFor("{endpoint}");
  server.answer.body = ui_test::AnswerEnvelope("0", "accepted");
  // On the server thread, Escape is queued for the window and the answer is then held back 300 ms,
  // so the key arrives while the form is still inside the blocking call.
  server.onPost = [window, &keys] {
    for (auto& key : keys) QCoreApplication::postEvent(window, key.release());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  server.Start();
  ui_test::PointAt(form.HTTPRIO1(), server.DescriptionUrl());

  // What the memo held when the window closed.
  QString memoAtClose;
  struct TCloseSpy : QObject {
    std::function<void()> onClose;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Close) onClose();
      // Returning false lets the close proceed; the spy only records Memo1's text at that moment.
      return false;
    }
  } spy;
  spy.onClose = [&] { memoAtClose = Text(form.Memo1()); };
  form.installEventFilter(&spy);

  QTest::mouseClick(form.Button2(), Qt::LeftButton);
  // Two requests: the description GET and the submission POST.
  QCOMPARE(server.Requests(), 2);  // the description and the post
  // Right after the click returns the window is still open with the answer shown, since no event
  // loop ran during the call to handle the queued Escape.
  QVERIFY(form.isVisible());
  QCOMPARE(Text(form.Memo1()), QString("0"));
  // QTRY_VERIFY spins the event loop, delivering the queued key, which then closes the window.
  QTRY_VERIFY(!form.isVisible());
  QCOMPARE(memoAtClose, QString("0"));
}

QTEST_MAIN(SubmissionTest)
#include "submission_test.moc"
