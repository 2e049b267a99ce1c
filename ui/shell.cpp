/*
 * Turns any escaped exception into a single modal error box and runs the main window. ErrorBoxFor
 * rethrows the stored exception to sort it. The silent abort yields nothing. A runtime error gets
 * the application title and its message. Anything else gets a generic box naming its demangled
 * type. ShowException is called from notify and RunMainWindow, and it ends mouse modes before
 * showing the box.
 */
#include "ui/shell.h"

#include <cxxabi.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "actions/actions.h"
#include "soap/errors.h"
#include "ui/form1.h"

namespace ui {
namespace {

// Falls back to the raw mangled name when demangling fails (nonzero status or null result); the
// buffer is released with free because __cxa_demangle allocates it with malloc.
QString TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

TErrorBox GenericBox(const QString& typeName, const QString& what, const QString& programFile) {
  QString text =
      QStringLiteral("Exception %1 in module %2.").arg(typeName, QFileInfo(programFile).fileName());
  if (!what.isEmpty()) text += QLatin1Char('\n') + what;
  return {QStringLiteral("Application Error"), text, true};
}

// A widget that holds the mouse, or an open drop-down list, would keep its
// mode under the modal box; both are ended first.
void CancelMouseModes() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  // Closing one popup can leave another active, so the loop repeats; it stops on a popup that
  // refuses to close, which would otherwise spin forever.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (!popup->close()) break;
  }
}

}  // namespace

QString ApplicationTitle(const QString& programFile) {
  QString name = QFileInfo(programFile).fileName();
  // Example: "VORKA.EXE" is cut at the dot to "VORKA", then keeps "V" and lowercases the rest,
  // giving "Vorka".
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

std::optional<TErrorBox> ErrorBoxFor(std::exception_ptr error, const QString& programFile) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const soap::EAbort&) {
    return std::nullopt;
  } catch (const soap::Exception& e) {
    return TErrorBox{ApplicationTitle(programFile),
                     QString::fromStdString(actions::WithFullStop(e.Message())), false};
  } catch (const std::exception& e) {
    return GenericBox(TypeName(typeid(e)), QString::fromLocal8Bit(e.what()), programFile);
  } catch (...) {
    // A catch-all has no object for typeid, so the type is asked of the runtime; it can be null.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return GenericBox(type ? TypeName(*type) : QStringLiteral("of unknown type"), {}, programFile);
  }
}

void ShowException(std::exception_ptr error) noexcept {
  try {
    CancelMouseModes();
    const std::optional<TErrorBox> box =
        ErrorBoxFor(error, QCoreApplication::applicationFilePath());
    if (!box) return;
    QMessageBox dialog(QMessageBox::Critical, box->caption, box->text, QMessageBox::Ok,
                       QApplication::activeWindow());
    dialog.exec();
  } catch (...) {
    // The display itself failed (out of memory): there is nowhere left to show it.
  }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    // Reports the event as unhandled once the box closes; the event loop keeps running.
    return false;
  }
}

int RunMainWindow() {
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>();
  } catch (...) {
    ShowException(std::current_exception());
    return 1;
  }
  form->show();
  const int code = QApplication::exec();
  // Destroys the window here, while the application object created in main still exists.
  form.reset();
  return code;
}

}  // namespace ui
