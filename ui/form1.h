#pragma once
// The main window: two action buttons, the report combo box, the two answer
// memos and the service client HTTPRIO1 they act on.
#include <QRect>
#include <QWidget>
#include <memory>
#include <string>

#include "actions/actions.h"
#include "soap/rio.h"

class QComboBox;
class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, private actions::IDisplay {
  Q_OBJECT

 public:
  // The outer size and place of the window, frame included where a window
  // manager draws one.
  static constexpr QRect kFrame{309, 99, 775, 385};

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  soap::THTTPRIO& HTTPRIO1() { return *HTTPRIO1_; }

  QPushButton* Button1() const;
  QComboBox* cbx1() const;
  QPushButton* Button2() const;
  QPlainTextEdit* Memo1() const;
  QPlainTextEdit* Memo2() const;

 public slots:
  void Button1Click();
  void Button2Click();

 public:
  // Key-down handler shared by the window and its five focusable controls:
  // Escape closes the window, every other key keeps its normal effect.
  // Returns whether the key was consumed.
  bool FormKeyDown(QKeyEvent& key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void ClearReportLines() override;
  void AddReportLine(const std::string& line) override;
  void SelectFirstReportLine() override;
  void SetAnswerCode(const std::u16string& text) override;
  void SetAnswerStatus(const std::u16string& text) override;

  void FitClientToFrame();

  std::unique_ptr<Ui::TForm1> ui_;
  std::unique_ptr<soap::THTTPRIO> HTTPRIO1_;
  bool frameFitted_ = false;
};
