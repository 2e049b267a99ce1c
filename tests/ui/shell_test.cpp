// The application shell: the title, the single error display and its rules,
// and the program's end when the window closes.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <stdexcept>

#include "soap/errors.h"
#include "tests/ui/ui_support.h"
#include "ui/form1.h"
#include "ui/shell.h"

using ui_test::TBoxWatcher;

namespace {

// Wraps any thrown value, including one that is not a std::exception, so data rows can carry it
// and the test can rethrow it inside Guarded.
template <class E>
std::exception_ptr Raised(E error) {
  return std::make_exception_ptr(std::move(error));
}

// An empty type outside every exception hierarchy, used to check the generic box when the thrown
// value has no message at all.
struct TNotAnError {};

// An object whose own event handling fails, outside any operator action.
class TFailingObject : public QObject {
 public:
  // Throws only for QEvent::User, so ordinary events still reach QObject and the object stays
  // usable.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw soap::Exception("raised while handling an event");
    return QObject::event(event);
  }
};

// Derives the expected caption for known error kinds from the running test binary's own path, so
// the rows hold whatever title that binary gets.
QString OwnTitle() {
  return ui::ApplicationTitle(QCoreApplication::applicationFilePath());
}

}  // namespace

// Needed so QTest data columns can hold std::exception_ptr.
Q_DECLARE_METATYPE(std::exception_ptr)

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void applicationTitleFromProgramFile_data();
  void applicationTitleFromProgramFile();
  void errorDisplayShowsTheMessageByItsRules_data();
  void errorDisplayShowsTheMessageByItsRules();
  void silentAbortShowsNothing();
  void mouseGrabIsReleasedBeforeTheBox();
  void errorFromAnyEventHandlerReachesTheDisplay();
  void closingTheWindowEndsTheLoopWithCodeZero_data();
  void closingTheWindowEndsTheLoopWithCodeZero();
};

// The rows expect this rule: the name runs up to the first dot, keeps its first character as is,
// and lowercases the rest. For example, "Vorka-CLIENT" gives "Vorka-client", and ".hidden" gives
// an empty title because the dot comes first. Hangul, having no case, passes through unchanged.
void ShellTest::applicationTitleFromProgramFile_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("title");
  QTest::newRow("this program") << "/opt/vorka/bin/vorka-client"
                                << "vorka-client";
  QTest::newRow("first letter kept") << "/usr/bin/Vorka-CLIENT"
                                     << "Vorka-client";
  QTest::newRow("from the first dot") << "C:/Apps/TESTCLIENT.release.exe"
                                      << "Testclient";
  QTest::newRow("relative") << "./VORKA"
                            << "Vorka";
  QTest::newRow("Korean name") << "/bin/계량Client.x"
                               << "계량client";
  QTest::newRow("dot first") << "/bin/.hidden"
                             << "";
}

void ShellTest::applicationTitleFromProgramFile() {
  QFETCH(QString, file);
  QFETCH(QString, title);
  QCOMPARE(ui::ApplicationTitle(file), title);
}

// The rows expect a full stop only when the last character sorts above '.'. Letters, Hangul, ']'
// and '/' get one; '\'', '!', a space, '.' itself and an empty message do not. Values outside the
// error kinds get the "Application Error" caption and the type and module name instead.
void ShellTest::errorDisplayShowsTheMessageByItsRules_data() {
  QTest::addColumn<std::exception_ptr>("error");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("text");
  const QString title = OwnTitle();
  QTest::newRow("letter gets a full stop")
      << Raised(soap::ERemotableException("Server was unable to process request")) << title
      << "Server was unable to process request.";
  QTest::newRow("full stop kept single")
      << Raised(soap::Exception("Interface not supported.")) << title << "Interface not supported.";
  QTest::newRow("empty stays empty") << Raised(soap::Exception("")) << title << "";
  QTest::newRow("quote is below the full stop")
      << Raised(soap::ESOAPHTTPException("Not Found (404) - 'http://127.0.0.1:1/x'", 404)) << title
      << "Not Found (404) - 'http://127.0.0.1:1/x'";
  QTest::newRow("bracket is above it")
      << Raised(soap::Exception("Unable to load WSDL File/Location: u.  Error [refused]")) << title
      << "Unable to load WSDL File/Location: u.  Error [refused].";
  QTest::newRow("exclamation mark") << Raised(soap::Exception("Stop!")) << title << "Stop!";
  QTest::newRow("trailing space") << Raised(soap::Exception("ends in space ")) << title
                                  << "ends in space ";
  QTest::newRow("slash is above it") << Raised(soap::Exception("path/")) << title << "path/.";
  QTest::newRow("Korean text") << Raised(soap::Exception("전송 실패")) << title << "전송 실패.";
  QTest::newRow("outside the error kinds: generic box")
      << Raised(std::runtime_error("disk on fire")) << "Application Error"
      << "Exception std::runtime_error in module " +
             QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".\ndisk on fire";
  QTest::newRow("not an exception at all")
      << Raised(TNotAnError{}) << "Application Error"
      << "Exception (anonymous namespace)::TNotAnError in module " +
             QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".";
}

// Exactly one box must appear, with a critical icon and only an Ok button, whatever was thrown.
void ShellTest::errorDisplayShowsTheMessageByItsRules() {
  QFETCH(std::exception_ptr, error);
  QFETCH(QString, caption);
  QFETCH(QString, text);
  TBoxWatcher watcher;
  ui::Guarded([&] { std::rethrow_exception(error); });
  QCOMPARE(watcher.shown.size(), size_t(1));
  const ui_test::TShownBox& box = watcher.shown.front();
  QCOMPARE(box.caption, caption);
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The flag shows the lambda really ran and threw, so an empty box list means EAbort was shown
// silently, not that nothing failed.
void ShellTest::silentAbortShowsNothing() {
  TBoxWatcher watcher;
  bool ran = false;
  ui::Guarded([&] {
    ran = true;
    throw soap::EAbort();
  });
  QVERIFY(ran);
  QTest::qWait(50);  // let the watcher look at least once more
  QCOMPARE(watcher.shown.size(), size_t(0));
}

// Memo1 holds the mouse grab before the error, so the test can check the grab was gone when the
// box appeared and is still gone afterwards.
void ShellTest::mouseGrabIsReleasedBeforeTheBox() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Memo1()->grabMouse();
  QCOMPARE(QWidget::mouseGrabber(), form.Memo1());
  TBoxWatcher watcher;
  ui::Guarded([] { throw soap::Exception("grabbed"); });
  QCOMPARE(watcher.shown.size(), size_t(1));
  QVERIFY(!watcher.shown.front().mouseGrabbed);
  QVERIFY(!QWidget::mouseGrabber());
}

// The event is delivered outside Guarded, through the application object built in main, so the
// display is reached via event dispatch alone. The text gains a full stop because it ends in a
// letter.
void ShellTest::errorFromAnyEventHandlerReachesTheDisplay() {
  TFailingObject failing;
  TBoxWatcher watcher;
  QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&failing, QEvent::User);
  QCOMPARE(watcher.shown.size(), size_t(1));
  QCOMPARE(watcher.shown.front().text, QString("raised while handling an event."));
}

// One row per control, so Escape is tried with each of them receiving the key.
void ShellTest::closingTheWindowEndsTheLoopWithCodeZero_data() {
  QTest::addColumn<QString>("control");
  for (const char* name : {"Button1", "cbx1", "Button2", "Memo1", "Memo2"})
    QTest::newRow(name) << QString(name);
}

// RunMainWindow blocks and creates its own window, so a 10 ms timer polls for the first visible
// TForm1 and presses Escape once. The 20 s single-shot timer ends the loop with code 7, so a
// window that does not close fails the code comparison instead of hanging. Afterwards no TForm1
// may remain among the top-level widgets.
void ShellTest::closingTheWindowEndsTheLoopWithCodeZero() {
  QFETCH(QString, control);
  bool pressed = false;
  // Once the loop runs: press Escape on the control of the shell's own window.
  QTimer escape;
  connect(&escape, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TForm1*>(top);
      if (!form || !form->isVisible()) continue;
      escape.stop();
      pressed = true;
      QTest::keyClick(form->findChild<QWidget*>(control), Qt::Key_Escape);
    }
  });
  escape.start(10);
  // Should Escape not close the window, the loop is ended with another code.
  QTimer stuck;
  stuck.setSingleShot(true);
  connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  stuck.start(20000);
  const int code = ui::RunMainWindow();
  QVERIFY(pressed);
  QCOMPARE(code, 0);
  for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<TForm1*>(top));
}

// The shell's own application object, as the program runs it.
int main(int argc, char** argv) {
  // The test runs under the shell's own application class rather than a plain QApplication, so
  // errors from event handlers are routed as in the program.
  ui::TApplication app(argc, argv);
  ShellTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "shell_test.moc"
