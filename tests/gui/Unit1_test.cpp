// The test window clicked against the demo sites: layout, what each button
// puts into the text box, and the error box.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "bench/BenchCommands.h"
#include "demo/DemoPages.h"
#include "demo/DemoSites.h"
#include "support/Peers.h"

namespace wb {

namespace {

// What a text box shows for a text: one "\n" per line break.
QString Shown(const std::string& AUtf8) {
  // QString::fromUtf8 decodes the bytes, then each CRLF pair is folded to one LF, because
  // toPlainText gives a single "\n" between lines; "a\r\nb" becomes "a\nb".
  QString text = QString::fromUtf8(AUtf8);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

}  // namespace

// Qt Test runs the private slots in declaration order. initTestCase and cleanupTestCase run once,
// and init and cleanup run around every other slot, so each test gets a new window over the same
// demo sites.
class Unit1Test : public QObject {
  Q_OBJECT

 private:
  // The text box content, with one "\n" between lines, which is the form that Shown produces for
  // comparisons.
  QString Text() const { return FForm->_mmo1->toPlainText(); }
  void SetText(const QString& AText) { FForm->_mmo1->setPlainText(AText); }
  // A real left-button click through QTest. The checks that follow each click rely on the button's
  // work being finished when mouseClick returns.
  void Click(QPushButton* AButton) { QTest::mouseClick(AButton, Qt::LeftButton); }

  // The demo servers for the whole run: started in initTestCase and released in cleanupTestCase.
  std::unique_ptr<DemoSites> FDemo;
  // The settings shared by every window. Some tests change the forum host, the password or the CA
  // file after the window exists and expect the next click to use the new value; cleanup puts
  // those three back.
  TBenchSettings FSettings;
  std::unique_ptr<TForm1> FForm;
  // Messages the window hands to its error display, collected here so that tests can compare them
  // exactly.
  QStringList FErrors;

 private slots:
  void initTestCase() {
    // Each setting below takes its host or credential from the running demo sites, converted from
    // UTF-8 with FromUtf8.
    FDemo = DemoSites::Start();
    FSettings.SetForumHost(FromUtf8(FDemo->ForumHost()));
    FSettings.SetStockExchangeHost(FromUtf8(FDemo->StockHost()));
    FSettings.SetForumUserName(FromUtf8(FDemo->UserName()));
    FSettings.SetForumPassword(FromUtf8(FDemo->Password()));
  }

  // A new window (and client, without cookies) for every test.
  void init() {
    // Cleared so that each test sees only the errors its own clicks caused.
    FErrors.clear();
    FForm = std::make_unique<TForm1>(FSettings);
    // A bounded read timeout, so a demo server that stops answering fails the test instead of
    // hanging it.
    FForm->IdHTTP1->SetReadTimeout(10000);
    FForm->SetErrorDisplay([this](const QString& AMessage) { FErrors << AMessage; });
  }

  void cleanup() {
    // The window goes first; the settings are then reset to the demo forum, its password and no CA
    // file, which is the state the next test's window expects.
    FForm.reset();
    FSettings.SetForumHost(FromUtf8(FDemo->ForumHost()));
    FSettings.SetForumPassword(FromUtf8(FDemo->Password()));
    FSettings.SetTrustedCAFile(u"");
  }

  void cleanupTestCase() { FDemo.reset(); }

  // One row per control: its object name, its geometry as x, y, width and height, and its caption.
  // For the text box the caption is its initial text, which is empty.
  void controlLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Button1") << "Button1" << QRect(432, 389, 123, 25) << "ruma login POST";
    QTest::newRow("_mmo1") << "_mmo1" << QRect(32, 8, 523, 361) << "";
    QTest::newRow("Button2") << "Button2" << QRect(432, 432, 123, 25) << "ruma GET";
    QTest::newRow("Button3") << "Button3" << QRect(136, 389, 137, 25) << "ruma MemoryStrem";
    QTest::newRow("Button4") << "Button4" << QRect(48, 432, 75, 25) << QString::fromUtf8("證交");
    QTest::newRow("Button5") << "Button5" << QRect(48, 389, 75, 25)
                             << QString::fromUtf8("ruma 編碼錯");
    QTest::newRow("Button6") << "Button6" << QRect(136, 432, 137, 25)
                             << QString::fromUtf8("證交 change Agent");
  }

  void controlLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    // Controls are found by object name, so a renamed widget fails the QVERIFY rather than
    // crashing.
    auto* control = FForm->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    // Buttons are checked by their label; the only other row is the text box, which is checked by
    // its text.
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), caption);
    } else {
      QCOMPARE(qobject_cast<QPlainTextEdit*>(control)->toPlainText(), caption);
    }
    // Every control must use Tahoma at 11 pixels, which depends on the 96 DPI setting that main
    // applies.
    QCOMPARE(control->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(control->font().pixelSize(), 11);
  }

  void windowAndTabOrder() {
    // A fixed window (minimum equals maximum) at the top-left corner, with the same colour as a
    // button face.
    QCOMPARE(FForm->size(), QSize(581, 482));
    QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
    QCOMPARE(FForm->pos(), QPoint(0, 0));
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(FForm->palette().color(QPalette::Window), FForm->palette().color(QPalette::Button));
    QCOMPARE(FForm->_mmo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(FForm->_mmo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Button1 appears again at the end, so the walk also proves that the focus chain closes back
    // on itself.
    const QList<QWidget*> expected = {FForm->Button1, FForm->_mmo1,   FForm->Button2,
                                      FForm->Button3, FForm->Button4, FForm->Button5,
                                      FForm->Button6, FForm->Button1};
    QList<QWidget*> chain = {FForm->Button1};
    // Starting after Button1, the loop follows the focus chain and records only the listed
    // widgets, skipping any others, until eight entries are collected.
    for (QWidget* w = FForm->Button1->nextInFocusChain(); chain.size() < expected.size();
         w = w->nextInFocusChain()) {
      if (expected.contains(w)) chain << w;
    }
    QCOMPARE(chain, expected);
  }

  void loginThenGetGreetsTheUser() {
    const QString greeting = QString::fromUtf8("您好，" + FDemo->UserName() + "！歡迎回來");
    // A GET before the login must not greet the user, which shows that the greeting depends on the
    // session.
    Click(FForm->Button2);
    QVERIFY2(!Text().contains(greeting), qPrintable(Text()));
    Click(FForm->Button1);
    QVERIFY2(Text().contains(QString::fromUtf8("登入成功")), qPrintable(Text()));
    // The session cookie goes back with the next request.
    Click(FForm->Button2);
    QVERIFY2(Text().contains(greeting), qPrintable(Text()));
    // The whole sequence must raise no error box.
    QCOMPARE(FErrors, QStringList());
  }

  void getShowsTheUtf8Page() {
    // Button2 replaces the box content. The expected page is the one rendered for an empty
    // argument, which is the not-logged-in front page.
    SetText(QStringLiteral("replaced"));
    Click(FForm->Button2);
    QCOMPARE(Text(), Shown(demo::ForumFrontPage("")));
    QCOMPARE(FErrors, QStringList());
  }

  void memoryAppendsThePage() {
    SetText(QStringLiteral("kept"));
    Click(FForm->Button3);
    // Button3 keeps the old text and adds the page after a line break.
    QCOMPARE(Text(), QStringLiteral("kept\n") + Shown(demo::ForumFrontPage("")));
    QCOMPARE(FErrors, QStringList());
  }

  void memoryAppendsWithoutRewritingAndShowsTheNewPage() {
    // No-break spaces, and enough lines that the end is out of view.
    QString before;
    // 200 lines plus "open end" make blocks 0 to 200, so the appended page starts at block 201.
    for (int i = 0; i < 200; ++i) before += QStringLiteral("line\u00A0%1\n").arg(i);
    before += QStringLiteral("open\u00A0end");
    SetText(before);
    QPlainTextEdit* box = FForm->_mmo1;
    // Scrolled to the top, so the visibility check at the end proves that the click moved the
    // view.
    box->verticalScrollBar()->setValue(0);
    Click(FForm->Button3);
    QCOMPARE(FErrors, QStringList());
    // toRawText keeps U+00A0 as it is and puts U+2029 between blocks, unlike toPlainText. Matching
    // it therefore shows that the old text's no-break spaces were not rewritten.
    const QString raw = box->document()->toRawText();
    const QString separator(QChar::ParagraphSeparator);
    QString expected = before + QStringLiteral("\n") + Shown(demo::ForumFrontPage(""));
    expected.replace(QLatin1Char('\n'), separator);
    QCOMPARE(raw, expected);
    // The first line of the page is on screen.
    const QTextBlock pageStart = box->document()->findBlockByNumber(201);
    QTextCursor cursor(pageStart);
    // The centre of the cursor rectangle at block 201 must lie inside the viewport.
    QVERIFY(box->viewport()->rect().contains(box->cursorRect(cursor).center()));
  }

  void stockTable() {
    SetText(QStringLiteral("replaced"));
    Click(FForm->Button4);
    QCOMPARE(FErrors, QStringList());
    const QString page = Shown(demo::StockPageUtf8(100, 6)).chopped(1);  // no final break
    // GetACP reports the ANSI code page of this run. The skip message names
    // WIREBENCH_ANSI_CODEPAGE as the way to choose it.
    if (GetACP() == 950) {
      QCOMPARE(Text(), page);
    } else if (GetACP() == 1252) {
      // Each Big5 byte read as a Latin letter: 日期 is A4 E9 B4 C1.
      QVERIFY2(Text().contains(QString::fromUtf8("<th>¤é´Á</th>")), qPrintable(Text()));
      // The ASCII parts of the table survive under either code page.
      QVERIFY(Text().contains(QStringLiteral("<tr><td>100/06/01</td>")));
      QVERIFY(!Text().contains(QString::fromUtf8("日期")));
    } else {
      QSKIP("run with WIREBENCH_ANSI_CODEPAGE set to 950 or 1252");
    }
  }

  void charsetShowsOnlyTheFirstCharacter() {
    SetText(QStringLiteral("replaced"));
    Click(FForm->Button5);
    // The whole box holds only "<", and no error is raised.
    QCOMPARE(Text(), QStringLiteral("<"));
    QCOMPARE(FErrors, QStringList());
  }

  void agentAlternates() {
    for (int click = 0; click < 3; ++click) {
      // Read before the click, because the flag's current value predicts the agent that the
      // following GET sends. Three rounds cover both values and a return to the first.
      const bool shortNext = UseShortUserAgent;
      SetText(QStringLiteral("kept"));
      Click(FForm->Button6);
      // Button6 leaves the box untouched.
      QCOMPARE(Text(), QStringLiteral("kept"));
      Click(FForm->Button2);
      // The CRLF on both sides means the whole header line must match, not just a prefix of a
      // longer agent value.
      const std::string expected =
          std::string("\r\nUser-Agent: ") +
          (shortNext ? "Mozilla/3.0 (compatible)" : "Mozilla/3.0 (compatible; Wirebench Library)") +
          "\r\n";
      const std::string head = FDemo->LastRequestHead("/");
      QVERIFY2(head.find(expected) != std::string::npos, head.c_str());
    }
  }

  void serverErrorShowsTheStatusLineAndKeepsTheText() {
    // The stock site has no front page.
    FSettings.SetForumHost(FromUtf8(FDemo->StockHost()));
    SetText(QStringLiteral("kept"));
    Click(FForm->Button2);
    // The error text is exactly the server's status line.
    QCOMPARE(FErrors, QStringList{QStringLiteral("HTTP/1.1 404 Not Found")});
    QCOMPARE(Text(), QStringLiteral("kept"));
    // The window goes on working.
    FSettings.SetForumHost(FromUtf8(FDemo->ForumHost()));
    Click(FForm->Button2);
    QCOMPARE(Text(), Shown(demo::ForumFrontPage("")));
    // Still one error, so the recovered GET added none.
    QCOMPARE(FErrors.size(), 1);
  }

  void missingSettingSaysWhichAndSendsNothing() {
    // Sites of their own, so that no earlier login counts.
    const auto fresh = DemoSites::Start();
    FSettings.SetForumHost(FromUtf8(fresh->ForumHost()));
    FSettings.SetForumPassword(u"");
    SetText(QStringLiteral("kept"));
    Click(FForm->Button1);
    QCOMPARE(FErrors.size(), 1);
    QVERIFY2(FErrors[0].contains(QStringLiteral("ForumPassword is not set")),
             qPrintable(FErrors[0]));
    QVERIFY(FErrors[0].contains(QStringLiteral("WIREBENCH_FORUM_PASSWORD")));
    QCOMPARE(Text(), QStringLiteral("kept"));
    // An empty head means no login request reached the server.
    QCOMPARE(fresh->LastRequestHead("/userlogin.php"), std::string());
  }

  void buttonsWorkOverHttpsTrustingOnlyTheRunsAuthority() {
    const auto secure = DemoSites::Start(0, 0, DemoScheme::Https);
    FSettings.SetForumHost(FromUtf8(secure->ForumHost()));
    FSettings.SetForumPassword(FromUtf8(secure->Password()));
    // Without the run's authority the site is refused before any request.
    Click(FForm->Button2);
    QCOMPARE(FErrors.size(), 1);
    // The error names the unknown authority, and the server log shows that no request head
    // arrived.
    QVERIFY2(FErrors[0].contains(QStringLiteral("unknown authority")), qPrintable(FErrors[0]));
    QCOMPARE(secure->LastRequestHead("/"), std::string());

    // Once the run's CA file is trusted, the login and the GET both succeed.
    FSettings.SetTrustedCAFile(FromUtf8(secure->CAFile()));
    Click(FForm->Button1);
    Click(FForm->Button2);
    // The error count is still one, and the page is rendered with the user name, which means the
    // login held.
    QCOMPARE(FErrors.size(), 1);
    QCOMPARE(Text(), Shown(demo::ForumFrontPage(secure->UserName())));
  }
};

}  // namespace wb

namespace {

// Whether a plugin for the platform QT_QPA_PLATFORM names is where Qt will
// look for it; without one, QApplication aborts with no useful word.
bool PlatformPluginPresent(const QString& APlatform) {
  QStringList folders;
  // Qt looks for platform plugins in a "platforms" folder under each library path, and also in the
  // folder given by QT_QPA_PLATFORM_PLUGIN_PATH. For "offscreen" the file looked for is
  // libqoffscreen.so.
  for (const QString& path : QCoreApplication::libraryPaths()) folders << path + "/platforms";
  const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!extra.isEmpty()) folders << extra;
  for (const QString& folder : folders) {
    if (QFileInfo::exists(folder + "/libq" + APlatform + ".so")) return true;
  }
  return false;
}

// Qt's return code for a skipped run, as the test's SKIP_RETURN_CODE.
constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  // Checked only when a platform is named; an unset variable leaves Qt's default.
  if (!platform.isEmpty() && !PlatformPluginPresent(platform)) {
    const std::string reason = "Qt platform plugin \"" + platform.toStdString() +
                               "\" is missing: apt-get install libqt6gui6";
    // Under CI a missing plugin fails the run with exit code 1 instead of being skipped.
    if (wb::test::UnderCi()) {
      std::fprintf(stderr, "FAIL: missing under CI=true: %s\n", reason.c_str());
      return 1;
    }
    std::fprintf(stderr, "SKIP: %s (under CI=true this fails the test)\n", reason.c_str());
    return kSkipped;
  }
  // Created only after the check, since QApplication would abort without the plugin.
  QApplication app(argc, argv);
  // Fixes the DPI at 96, so the pixel geometry and font size checks do not depend on the screen.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  wb::Unit1Test test;
  // Records this source file's folder, which QFINDTESTDATA uses to locate test data.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "Unit1_test.moc"
