#pragma once
// The application shell: start-up, the event loop, the single error display
// and shutdown.
#include <QApplication>
#include <QString>
#include <exception>
#include <optional>

namespace ui {

// The application title: the program file's name without its directory and
// without anything from its first "."; every character after the first in
// lower case.
QString ApplicationTitle(const QString& programFile);

// What the error display shows for an error; nothing for the silent abort.
struct TErrorBox {
  QString caption;
  QString text;
  bool generic = false;  // an error outside the runtime's error kinds
};
std::optional<TErrorBox> ErrorBoxFor(std::exception_ptr error, const QString& programFile);

// The single error display: cancels any mouse grab or open popup, then shows
// the error in a modal critical box with one OK button (nothing for the silent
// abort).
void ShowException(std::exception_ptr error) noexcept;

// Runs an operator action. Whatever it lets escape goes to the error display
// here, so that no exception unwinds through Qt's event dispatch.
template <class Action>
void Guarded(Action&& action) noexcept {
  try {
    action();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// The application object. Its notify is the last line of defence for an
// error from an event handler that is not an operator action.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Creates the main window with its service client, shows it and runs the
// event loop until the window closes; destroys the window and returns the
// loop's exit code. The contract registers itself in static start-up code,
// so it is in place before the window and its client exist.
int RunMainWindow();

}  // namespace ui
