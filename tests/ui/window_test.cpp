// The main window as built from its layout: controls, focus, keys and how it renders.
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "ui/form1.h"

namespace {

// The focused control as the operator sees it: the combo box rather than its line edit.
QString FocusedControl() {
  // In an editable combo box the focus sits on its internal line edit, so that is mapped to the
  // combo box, whose object name the tests compare.
  QWidget* focus = QApplication::focusWidget();
  if (focus && qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
  return focus ? focus->objectName() : QString();
}

// A code point that no font has a glyph for: U+0378 is unassigned.
QString Unassigned(const QString& like) {
  // Spaces are kept so the replacement covers a similar layout; every other character becomes the
  // unassigned code point.
  QString out;
  for (QChar c : like) out += c.isSpace() ? c : QChar(0x0378);
  return out;
}

// grab paints the widget into a pixmap as it would appear on screen.
QImage Render(QWidget* widget) {
  return widget->grab().toImage();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsMatchTheLayout_data();
  void controlsMatchTheLayout();
  void windowFrameTitleAndFont();
  void tabOrderVisitsTheFiveControlsInTurn();
  void escapeClosesFromEveryFocus_data();
  void escapeClosesFromEveryFocus();
  void otherKeysKeepTheirNormalEffect_data();
  void otherKeysKeepTheirNormalEffect();
  void reportListRowsHaveTheItemHeight();
  void rendersKoreanCaptionsWithRealGlyphs();
};

// Each row's tag is the control's object name, which the test looks up with findChild.
void WindowTest::controlsMatchTheLayout_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("focusable");
  QTest::newRow("Label1") << "QLabel" << QRect(32, 176, 57, 13) << "EX_SUBRC" << false;
  QTest::newRow("Label2") << "QLabel" << QRect(232, 168, 64, 13) << "BTSSTATUS" << false;
  QTest::newRow("Button1") << "QPushButton" << QRect(32, 24, 75, 25) << "내용확인" << true;
  QTest::newRow("cbx1") << "QComboBox" << QRect(32, 56, 713, 21) << "cbx1" << true;
  QTest::newRow("Button2") << "QPushButton" << QRect(32, 104, 135, 25) << "테스트 내용 전송"
                           << true;
  QTest::newRow("Memo1") << "QPlainTextEdit" << QRect(32, 192, 185, 89) << "Memo1" << true;
  QTest::newRow("Memo2") << "QPlainTextEdit" << QRect(224, 192, 185, 89) << "Memo1" << true;
}

void WindowTest::controlsMatchTheLayout() {
  QFETCH(QString, kind);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(bool, focusable);
  TForm1 form;
  // The data tag doubles as the object name, so each row needs a child named exactly like its tag.
  auto* control = form.findChild<QWidget*>(QTest::currentDataTag());
  QVERIFY(control);
  QCOMPARE(control->metaObject()->className(), kind);
  QCOMPARE(control->parentWidget(), &form);
  QCOMPARE(control->geometry(), geometry);
  // Labels must take no focus; every other control must accept it in some way.
  QCOMPARE(control->focusPolicy() != Qt::NoFocus, focusable);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    QCOMPARE(label->text(), text);
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    // The combo box starts editable, showing its name as edit text while its list holds no items
    // until a report fills it.
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentText(), text);
    QCOMPARE(combo->count(), 0);
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    QCOMPARE(memo->toPlainText(), text);
    // One block means the memo starts with a single line of text.
    QCOMPARE(memo->blockCount(), 1);
  }
}

void WindowTest::windowFrameTitleAndFont() {
  TForm1 form;
  QCOMPARE(form.objectName(), QString("Form1"));
  QCOMPARE(form.windowTitle(), QString("Form1"));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The offscreen platform draws no frame: the outer size is the client size.
  QCOMPARE(form.frameGeometry(), TForm1::kFrame);
  QCOMPARE(form.font().family(), QString("MS Sans Serif"));
  QCOMPARE(form.font().pointSize(), 8);
  QCOMPARE(form.Button1()->font().pointSize(), 8);
  // Button-face background, where no control covers the window.
  QCOMPARE(Render(&form).pixelColor(5, 5), form.palette().color(QPalette::Button));
}

void WindowTest::tabOrderVisitsTheFiveControlsInTurn() {
  TForm1 form;
  // A tab inside the memo's text must survive, showing that Tab moves focus instead of being typed
  // into Memo1.
  form.Memo1()->setPlainText("held\ttext");
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Button1()->setFocus();
  QStringList visited{FocusedControl()};
  // Five presses visit the other four controls and wrap back to Button1, so the cycle has exactly
  // five stops.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    visited << FocusedControl();
  }
  QCOMPARE(visited, QStringList({"Button1", "cbx1", "Button2", "Memo1", "Memo2", "Button1"}));
  QCOMPARE(form.Memo1()->toPlainText(), QString("held\ttext"));
}

// The empty row clears focus so Escape reaches the form's own keyPressEvent; the named rows reach
// it through the event filter on each control.
void WindowTest::escapeClosesFromEveryFocus_data() {
  QTest::addColumn<QString>("control");  // empty: the window itself
  QTest::newRow("window") << QString();
  for (const char* name : {"Button1", "cbx1", "Button2", "Memo1", "Memo2"})
    QTest::newRow(name) << QString(name);
}

void WindowTest::escapeClosesFromEveryFocus() {
  QFETCH(QString, control);
  TForm1 form;
  // Filled memos show Escape closes without regard to what they hold.
  form.Memo1()->setPlainText("0");
  form.Memo2()->setPlainText("some status\nover two lines");
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  if (control.isEmpty()) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    QVERIFY(!QApplication::focusWidget());
  } else {
    form.findChild<QWidget*>(control)->setFocus();
    QCOMPARE(FocusedControl(), control);
  }
  QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
  QVERIFY(!form.isVisible());
}

void WindowTest::otherKeysKeepTheirNormalEffect_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("memoAfter");  // Memo1's text afterwards
  // Return and a letter on these controls must neither close the window, nor change Memo1, nor
  // click Button1 through the keyboard.
  for (const char* name : {"Button1", "cbx1", "Button2", "Memo2"}) {
    QTest::addRow("%s Return", name) << QString(name) << int(Qt::Key_Return) << "Memo1";
    QTest::addRow("%s letter", name) << QString(name) << int(Qt::Key_A) << "Memo1";
  }
  // With focus in Memo1 the keys are typed into it: Return adds a newline and the letter is
  // appended.
  QTest::newRow("Memo1 Return") << "Memo1" << int(Qt::Key_Return) << "Memo1\n";
  QTest::newRow("Memo1 letter") << "Memo1" << int(Qt::Key_A) << "Memo1a";
}

void WindowTest::otherKeysKeepTheirNormalEffect() {
  QFETCH(QString, control);
  QFETCH(int, key);
  QFETCH(QString, memoAfter);
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  auto* target = form.findChild<QWidget*>(control);
  target->setFocus();
  // The cursor is moved to the end so typed text follows the existing "Memo1", which memoAfter
  // expects.
  if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) memo->moveCursor(QTextCursor::End);
  QSignalSpy reports(form.Button1(), &QPushButton::clicked);
  QTest::keyClick(form.windowHandle(), Qt::Key(key), Qt::NoModifier);
  QVERIFY(form.isVisible());
  QCOMPARE(form.Memo1()->toPlainText(), memoAfter);
  // Typing into cbx1 only edits its line edit; the list must stay empty, as the next check shows.
  if (control == "cbx1")
    QCOMPARE(form.cbx1()->currentText(), key == Qt::Key_A ? QString("cbx1a") : QString("cbx1"));
  QCOMPARE(form.cbx1()->count(), 0);
  QCOMPARE(reports.count(), 0);
}

void WindowTest::reportListRowsHaveTheItemHeight() {
  TForm1 form;
  form.show();
  QTest::mouseClick(form.Button1(), Qt::LeftButton);
  QVERIFY(form.cbx1()->count() > 0);
  // The popup is opened so the view is laid out; the row height comes from the form's item
  // delegate.
  form.cbx1()->showPopup();
  QCOMPARE(form.cbx1()->view()->sizeHintForRow(0), 13);
  QCOMPARE(form.cbx1()->view()->visualRect(form.cbx1()->model()->index(0, 0)).height(), 13);
  form.cbx1()->hidePopup();
}

// Each caption is drawn three ways: as is, with every character unassigned, and empty.
void WindowTest::rendersKoreanCaptionsWithRealGlyphs() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  for (QPushButton* button : {form.Button1(), form.Button2()}) {
    const QString caption = button->text();
    const QImage drawn = Render(button);
    button->setText(Unassigned(caption));
    const QImage boxes = Render(button);
    button->setText(QString());
    const QImage blank = Render(button);
    button->setText(caption);
    // Missing glyphs would draw the same boxes as the unassigned code points.
    QVERIFY2(drawn != boxes, qPrintable(caption));
    QVERIFY2(drawn != blank, qPrintable(caption));
  }
  const QImage window = Render(&form);
  QCOMPARE(window.size(), form.size());
  // The full window is saved as PNG to the path given by VORKA_UI_PICTURE.
  QVERIFY(window.save(VORKA_UI_PICTURE, "PNG"));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
