#include "ui/form1.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "ui/shell.h"
#include "ui_TForm1.h"

namespace {

// The combo box's list rows keep the height the layout gives them.
class TItemHeightDelegate : public QStyledItemDelegate {
 public:
  TItemHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

constexpr int kItemHeight = 13;

// Shows the busy cursor for as long as a submission waits for the service.
// The cursor is changed without running the event loop, so input given
// meanwhile is still handled only after the call, in order.
class TBusyCursor {
 public:
  TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TForm1>()),
      HTTPRIO1_(std::make_unique<soap::THTTPRIO>("HTTPRIO1")) {
  ui_->setupUi(this);
  setBackgroundRole(QPalette::Button);
  QFont face = font();
  // Where the designed face is missing, any sans face of the same size.
  face.setStyleHint(QFont::SansSerif);
  setFont(face);
  // Without a window manager's frame the client area is the whole outer size;
  // FitClientToFrame shrinks it once a frame is known.
  move(kFrame.topLeft());
  resize(kFrame.size());

  ui_->cbx1->setItemDelegate(new TItemHeightDelegate(kItemHeight, ui_->cbx1));
  // cbx1 and the memos take text through the desktop's input method framework
  // as it is set up; no particular input method is chosen for them.

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // Each focusable control carries the window's key-down handler; the line
  // edit inside the combo box receives the keys typed into it.
  const QList<QWidget*> controls{ui_->Button1, ui_->cbx1,  ui_->cbx1->lineEdit(),
                                 ui_->Button2, ui_->Memo1, ui_->Memo2};
  for (QWidget* control : controls) control->installEventFilter(this);

  actions::ConfigureClient(*HTTPRIO1_);
}

TForm1::~TForm1() = default;

QPushButton* TForm1::Button1() const {
  return ui_->Button1;
}
QComboBox* TForm1::cbx1() const {
  return ui_->cbx1;
}
QPushButton* TForm1::Button2() const {
  return ui_->Button2;
}
QPlainTextEdit* TForm1::Memo1() const {
  return ui_->Memo1;
}
QPlainTextEdit* TForm1::Memo2() const {
  return ui_->Memo2;
}

void TForm1::Button1Click() {
  ui::Guarded([this] { actions::ReportConfiguration(*HTTPRIO1_, *this); });
}

void TForm1::Button2Click() {
  ui::Guarded([this] {
    TBusyCursor busy;
    actions::SubmitTestDocument(*HTTPRIO1_, *this);
  });
}

bool TForm1::FormKeyDown(QKeyEvent& key) {
  if (key.key() != Qt::Key_Escape) return false;
  close();
  return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent&>(*event)))
    return true;
  return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyDown(*event)) QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitClientToFrame();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager reports its frame only after it has placed the window.
  FitClientToFrame();
}

void TForm1::FitClientToFrame() {
  if (frameFitted_ || !isWindow()) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  frameFitted_ = true;
  resize(kFrame.size() - frame);
}

void TForm1::ClearReportLines() {
  ui_->cbx1->clear();
}

void TForm1::AddReportLine(const std::string& line) {
  ui_->cbx1->addItem(QString::fromStdString(line));
}

void TForm1::SelectFirstReportLine() {
  ui_->cbx1->setCurrentIndex(0);
}

// The answer texts are shown as the service sent them: the controls are
// Unicode, so nothing is narrowed to a locale's 8-bit code page.
void TForm1::SetAnswerCode(const std::u16string& text) {
  ui_->Memo1->setPlainText(QString::fromStdU16String(text));
}

void TForm1::SetAnswerStatus(const std::u16string& text) {
  ui_->Memo2->setPlainText(QString::fromStdU16String(text));
}
