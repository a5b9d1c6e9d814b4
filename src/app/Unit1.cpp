#include "app/Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <exception>

namespace wb {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 581;
constexpr int kClientHeight = 482;
constexpr int kButtonHeight = 25;

QString ToQString(const String& AText) {
  return QString::fromStdU16String(AText);
}

}  // namespace

TForm1::TForm1(const TBenchSettings& ASettings, QWidget* AParent)
    : QWidget(AParent), IdHTTP1(MakeComponent<TIdHTTP>()), FSettings(ASettings) {
  ApplyStoredSettings(*IdHTTP1);

  setWindowTitle(QStringLiteral("Form1"));
  setFixedSize(kClientWidth, kClientHeight);
  move(0, 0);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  // Tahoma at a character height of 11 pixels; the controls inherit it.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);

  Button1 = AddButton(QStringLiteral("ruma login POST"), 432, 389, 123);
  _mmo1 = new QPlainTextEdit(this);
  _mmo1->setObjectName(QStringLiteral("_mmo1"));
  _mmo1->setGeometry(32, 8, 523, 361);
  _mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab leaves the text box, as in the other controls.
  _mmo1->setTabChangesFocus(true);
  Button2 = AddButton(QStringLiteral("ruma GET"), 432, 432, 123);
  Button3 = AddButton(QStringLiteral("ruma MemoryStrem"), 136, 389, 137);
  Button4 = AddButton(QString::fromUtf8("證交"), 48, 432, 75);
  Button5 = AddButton(QString::fromUtf8("ruma 編碼錯"), 48, 389, 75);
  Button6 = AddButton(QString::fromUtf8("證交 change Agent"), 136, 432, 137);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3->setObjectName(QStringLiteral("Button3"));
  Button4->setObjectName(QStringLiteral("Button4"));
  Button5->setObjectName(QStringLiteral("Button5"));
  Button6->setObjectName(QStringLiteral("Button6"));

  QWidget* tabOrder[] = {Button1, _mmo1, Button2, Button3, Button4, Button5, Button6};
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
    setTabOrder(tabOrder[i], tabOrder[i + 1]);
  }

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

  FErrorDisplay = [this](const QString& AMessage) {
    QMessageBox::critical(this, QApplication::applicationName(), AMessage);
  };
}

TForm1::~TForm1() = default;

QPushButton* TForm1::AddButton(const QString& ACaption, int ALeft, int ATop, int AWidth) {
  auto* button = new QPushButton(ACaption, this);
  button->setGeometry(ALeft, ATop, AWidth, kButtonHeight);
  button->setAutoDefault(false);
  return button;
}

QPushButton* TForm1::ButtonOf(TBenchCommand ACommand) const {
  switch (ACommand) {
    case TBenchCommand::Login:
      return Button1;
    case TBenchCommand::Get:
      return Button2;
    case TBenchCommand::Memory:
      return Button3;
    case TBenchCommand::Stock:
      return Button4;
    case TBenchCommand::Charset:
      return Button5;
    case TBenchCommand::Agent:
      return Button6;
  }
  return nullptr;
}

void TForm1::Button1Click() {
  RunCommand(TBenchCommand::Login);
}
void TForm1::Button2Click() {
  RunCommand(TBenchCommand::Get);
}
void TForm1::Button3Click() {
  RunCommand(TBenchCommand::Memory);
}
void TForm1::Button4Click() {
  RunCommand(TBenchCommand::Stock);
}
void TForm1::Button5Click() {
  RunCommand(TBenchCommand::Charset);
}
void TForm1::Button6Click() {
  RunCommand(TBenchCommand::Agent);
}

// The memory command adds to the end through a cursor: reading the box's
// text back and setting it again would turn its no-break spaces into plain
// ones. The new line starts a paragraph of its own, and the view moves so
// that it shows the line's start.
void TForm1::AppendPage(const String& ALine) {
  QString line = ToQString(ALine);
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QTextDocument* document = _mmo1->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  // An empty box or one whose last line is ended gets the line as it is,
  // ended in turn; otherwise the line goes after a new break.
  const bool atLineStart = document->isEmpty() || cursor.block().length() <= 1;
  if (!atLineStart) cursor.insertText(QStringLiteral("\n"));
  const int start = cursor.position();
  cursor.insertText(atLineStart ? line + QLatin1Char('\n') : line);
  cursor.setPosition(start);
  _mmo1->setTextCursor(cursor);
  QScrollBar* scrollBar = _mmo1->verticalScrollBar();
  scrollBar->setValue(scrollBar->maximum());
  _mmo1->ensureCursorVisible();
}

// An exception must not cross the event loop: it is shown here, the text
// box keeps what it had, and the window goes on.
void TForm1::RunCommand(TBenchCommand ACommand) {
  try {
    switch (ACommand) {
      case TBenchCommand::Memory:
        AppendPage(ForumGetMemoryStreamLine(*IdHTTP1, FSettings));
        break;
      case TBenchCommand::Agent:
        ChangeUserAgent(*IdHTTP1);
        break;
      default:
        // The replacing commands do not read the old text.
        _mmo1->setPlainText(ToQString(RunBenchCommand(ACommand, *IdHTTP1, FSettings, String())));
        break;
    }
  } catch (const Exception& e) {
    ShowError(ToQString(e.Message()));
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowError(QString());
  }
}

void TForm1::ShowError(const QString& AMessage) {
  if (FErrorDisplay) FErrorDisplay(AMessage);
}

}  // namespace wb
