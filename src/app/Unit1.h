// The test window: one text box and six command buttons over one HTTP
// client. Every command runs on the user-interface thread and blocks the
// window until its exchange ends.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "bench/BenchCommands.h"
#include "bench/Settings.h"
#include "http/IdHTTP.h"
#include "platform/Component.h"

class QPlainTextEdit;
class QPushButton;

namespace wb {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window reads ASettings at every command, so changes to them apply to
  // the next click.
  explicit TForm1(const TBenchSettings& ASettings, QWidget* AParent = nullptr);
  ~TForm1() override;

  // Shows the message of an exception that left a click handler; by default
  // the application's error box.
  using TErrorDisplay = std::function<void(const QString& AMessage)>;
  void SetErrorDisplay(TErrorDisplay ADisplay) { FErrorDisplay = std::move(ADisplay); }

  // The button of a command.
  QPushButton* ButtonOf(TBenchCommand ACommand) const;

  TComponentPtr<TIdHTTP> IdHTTP1;
  QPushButton* Button1 = nullptr;
  QPlainTextEdit* _mmo1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;

 public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();

 private:
  QPushButton* AddButton(const QString& ACaption, int ALeft, int ATop, int AWidth);
  void RunCommand(TBenchCommand ACommand);
  void AppendPage(const String& ALine);
  void ShowError(const QString& AMessage);

  const TBenchSettings& FSettings;
  TErrorDisplay FErrorDisplay;
};

// The one window of the program.
extern TForm1* Form1;

}  // namespace wb
