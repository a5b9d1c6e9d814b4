// wirebench: the test window.
//
//   wirebench [--demo [--tls]] [settings options] [--screenshot FILE] [COMMAND...]
//
// --demo starts the demo sites in this process and points the settings at
// them; with --tls they serve https, and the window trusts only the
// certificate authority made for them. COMMANDs (login, get, memory, stock, charset, agent) are
// clicked in order once the window exists. --screenshot runs without showing the window: after the
// commands it renders the window off screen to a PNG file, writes error messages to the standard
// error instead of an error box, and ends.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "bench/BenchCommands.h"
#include "bench/Settings.h"
#include "demo/DemoSites.h"

namespace {

using namespace wb;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: wirebench [--demo [--tls]] [options] [--screenshot FILE] [COMMAND...]\n"
    "  --demo             start the demo sites and use them\n"
    "  --tls              with --demo: over https, trusting only a certificate\n"
    "                     authority made for this run\n"
    "  --screenshot FILE  run the COMMANDs without showing the window, then\n"
    "                     write a PNG picture of it to FILE\n"
    "  COMMANDs (login get memory stock charset agent) are clicked at start.\n";

struct TWindowRun {
  bool Demo = false;
  bool Tls = false;
  std::optional<std::string> Screenshot;
  std::vector<TBenchCommand> Commands;
  TSettingsOptions Settings;
};

class EUsage : public Exception {
 public:
  using Exception::Exception;
};

TWindowRun ParseArguments(std::vector<std::string> AArgs) {
  TWindowRun run;
  run.Settings = TakeSettingsOptions(AArgs);
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    if (arg == "--demo") {
      run.Demo = true;
    } else if (arg == "--tls") {
      run.Tls = true;
    } else if (arg == "--screenshot") {
      if (i + 1 >= AArgs.size()) throw EUsage(u"--screenshot needs a file name");
      run.Screenshot = AArgs[++i];
    } else if (arg.rfind("--screenshot=", 0) == 0) {
      run.Screenshot = arg.substr(13);
    } else if (const auto command = BenchCommandByName(arg)) {
      run.Commands.push_back(*command);
    } else {
      throw EUsage(FromUtf8("unknown command or option '" + arg + "'"));
    }
  }
  if (run.Screenshot && run.Screenshot->empty()) throw EUsage(u"--screenshot needs a file name");
  if (run.Tls && !run.Demo) {
    throw EUsage(
        u"--tls serves the demo sites over https and needs --demo; for other sites, give a "
        u"host setting that begins with https://");
  }
  return run;
}

void PointAtDemo(TBenchSettings& ASettings, const DemoSites& ADemo) {
  ASettings.SetForumHost(FromUtf8(ADemo.ForumHost()));
  ASettings.SetStockExchangeHost(FromUtf8(ADemo.StockHost()));
  ASettings.SetForumUserName(FromUtf8(ADemo.UserName()));
  ASettings.SetForumPassword(FromUtf8(ADemo.Password()));
  ASettings.SetTrustedCAFile(FromUtf8(ADemo.CAFile()));
  if (ADemo.Https()) {
    std::printf("certificate authority: %s (made for this run and trusted by it alone)\n",
                ADemo.CAFile().c_str());
    std::fflush(stdout);
  }
}

void PrintSettingsWarnings(const TBenchSettings& ASettings) {
  for (const std::string& warning : ASettings.Warnings()) {
    std::fprintf(stderr, "wirebench: %s\n", warning.c_str());
  }
}

// Once, over the open window: the window works, and only a command whose
// setting is missing fails.
void ShowSettingsWarnings(const TBenchSettings& ASettings) {
  if (ASettings.Warnings().empty()) return;
  QString text;
  for (const std::string& warning : ASettings.Warnings()) {
    text += QString::fromStdString(warning) + QLatin1Char('\n');
  }
  QMessageBox::warning(Form1, QApplication::applicationName(), text.trimmed());
}

int Run(const TWindowRun& ARun) {
  TBenchSettings settings = TBenchSettings::Load(ARun.Settings);
  PrintSettingsWarnings(settings);
  std::unique_ptr<DemoSites> demo;
  if (ARun.Demo) {
    demo = DemoSites::Start(0, 0, ARun.Tls ? DemoScheme::Https : DemoScheme::Http);
    PointAtDemo(settings, *demo);
  }
  auto form = std::make_unique<TForm1>(settings);
  Form1 = form.get();
  struct TClearForm1 {
    ~TClearForm1() { Form1 = nullptr; }
  } clearForm1;

  bool failed = false;
  if (ARun.Screenshot) {
    Form1->SetErrorDisplay([&failed](const QString& AMessage) {
      failed = true;
      std::fprintf(stderr, "wirebench: error box: %s\n", AMessage.toUtf8().constData());
    });
  }
  for (const TBenchCommand command : ARun.Commands) Form1->ButtonOf(command)->click();

  if (ARun.Screenshot) {
    const QString file = QString::fromStdString(*ARun.Screenshot);
    if (!Form1->grab().save(file, "PNG")) {
      std::fprintf(stderr, "wirebench: cannot write %s\n", ARun.Screenshot->c_str());
      return kExitFailed;
    }
    std::printf("Wrote %s\n", ARun.Screenshot->c_str());
    return failed ? kExitFailed : 0;
  }
  Form1->show();
  ShowSettingsWarnings(settings);
  return QApplication::exec();
}

void ShowStartError(bool AWindowed, const QString& AMessage) {
  if (AWindowed) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), AMessage);
  } else {
    std::fprintf(stderr, "wirebench: %s\n", AMessage.toUtf8().constData());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The usage needs no window system, so it is printed before Qt looks for
  // a display (without one, QApplication aborts).
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(SettingsOptionsUsage, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wirebench"));
  // QApplication took its own options out of argv.
  const std::vector<std::string> args(argv + 1, argv + argc);
  TWindowRun run;
  try {
    run = ParseArguments(args);
  } catch (const Exception& e) {
    std::fprintf(stderr, "wirebench: %s\n", e.what());
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const bool windowed = !run.Screenshot;
  // A failure to start is shown like any other error, and the exit code
  // says so.
  try {
    return Run(run);
  } catch (const Exception& e) {
    ShowStartError(windowed, QString::fromStdU16String(e.Message()));
  } catch (const std::exception& e) {
    ShowStartError(windowed, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowStartError(windowed, QString());
  }
  return kExitFailed;
}
