#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kteApp.h"
#include "kteCollect.h"
#include "kteCommandLine.h"
#include "kteConvertCommand.h"
#include "kteDemo.h"
#include "kteFatalSignals.h"
#include "kteOptions.h"
#include "kteResourceLimits.h"
#include "kteSettings.h"
#include "kteSettingsCheck.h"
#include "kteSettingsKeys.h"
#include "kteWindow.h"
#include "kteWindowless.h"

namespace {

// While the window system is being reached: its warnings are not the user's business, and a
// display that is named but cannot be opened ends the program with one line and status 2 rather
// than with the toolkit's abort.
void windowSystemMessage(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) {
    return;
  }
  QByteArray display = qgetenv("WAYLAND_DISPLAY");
  display = display.isEmpty() ? "DISPLAY=" + qgetenv("DISPLAY") : "WAYLAND_DISPLAY=" + display;
  std::fprintf(stderr, "kte: the window cannot be opened on this display (%s); use -nw for windowless mode\n",
               display.constData());
  std::fflush(stderr);
  std::_Exit(2);
}

int unusable(const QString& why) {
  std::fprintf(stderr, "kte: %s\n", why.toLocal8Bit().constData());
  return kteWindowless::unusableSettings;
}

// --check: every problem on standard output, the status says whether windowless mode would start.
// It changes nothing, not even the file's mode: a file others can read is named as a problem.
int checkSettings() {
  kteSettings::setReadOnly(true);
  const kteOptions options = kteOptions::load();
  QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, kteSettingsCheck::Mode::windowless);
  problems += kteSettingsKeys::unknown(kteOptions::keysInStore());
  const QString file = kteSettings::filePath();
  if (!kteSettings::ownerOnly(file)) {
    const QString advice = "chmod 600 " + file + " (KTE does so itself when it runs)";
    problems.append({QString(),
                     "the file can be read or written by others than its owner; it holds caster passwords: " + advice,
                     false});
  }
  for (const kteSettingsProblem& problem : problems) {
    std::printf("%s\n", problem.line().constData());
  }
  const bool refused = kteSettingsCheck::refusesStart(problems);
  std::printf("%s: %lld problem(s)%s\n", kteSettings::filePath().toLocal8Bit().constData(),
              static_cast<long long>(problems.size()), refused ? ", windowless mode does not start" : "");
  return refused ? kteWindowless::unusableSettings : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  kteCommandLine cl = kteCommandLine::parse(argc, argv);
  using Mode = kteCommandLine::Mode;
  switch (cl.mode) {
    case Mode::help:
      std::fputs(kteCommandLine::usage().constData(), stdout);
      return 0;
    case Mode::version:
      std::printf("%s\n", kteApp::kteVersion().constData());
      return 0;
    case Mode::error:
      std::fprintf(stderr, "kte: %s\nTry 'kte --help'.\n", cl.error.toLocal8Bit().constData());
      return kteWindowless::unusableSettings;
    default:
      break;
  }
  const bool gui = cl.mode == Mode::window;
  if (gui && !cl.displayAvailable()) {
    return unusable("no display for the window (DISPLAY is not set); use -nw for windowless mode");
  }

  kteResourceLimits::atLaunch(!gui);
  int toolkitArgc = int(cl.toolkitArguments.size());
  cl.toolkitArguments.push_back(nullptr);
  std::unique_ptr<QCoreApplication> toolkit;
  if (gui) {
    const QtMessageHandler previous = qInstallMessageHandler(windowSystemMessage);
    toolkit = std::make_unique<QApplication>(toolkitArgc, cl.toolkitArguments.data());
    qInstallMessageHandler(previous);
  } else {
    toolkit = std::make_unique<QCoreApplication>(toolkitArgc, cl.toolkitArguments.data());
  }
  QCoreApplication::setOrganizationName("ZAV");
  QCoreApplication::setOrganizationDomain("zav.invalid");
  QCoreApplication::setApplicationName("ZAV_NTRIP_Client");

  if (cl.demo) {
    return kteDemo::run(gui);  // settings and outputs of its own
  }
  if (!cl.settingsFile.isEmpty()) {
    // A file named for windowless use, a check or a conversion is expected to exist: a typo
    // must not start an instance with empty settings. The window makes a new one.
    if (!gui && !QFileInfo(cl.settingsFile).isFile()) {
      return unusable("settings file " + cl.settingsFile + " does not exist");
    }
    kteSettings::useFile(cl.settingsFile);
  }

  if (cl.mode == Mode::check) {
    return checkSettings();
  }
  if (cl.mode == Mode::convert) {
    // The log of a conversion is its standard error: the settings' log file may be a running
    // instance's.
    return kteConvertCommand::run(kteOptions::load(), cl.convertFormat, cl.convertFiles, cl.convertStart);
  }

  kteApp app(gui);
  kteFatalSignals::install();
  app.setStandardErrorFallback(!gui);
  kteSettings::writeFirstStartDefaults();
  const kteOptions options = kteOptions::load();
  app.setLogFile(options.logFile, options.rnxAppend);

  if (cl.mode == Mode::collect) {
    return kteCollect::run(app, options);
  }
  if (!gui) {
    return kteWindowless::run(app, options);
  }

  QFont font;
  if (!options.font.isEmpty() && font.fromString(options.font)) {
    QApplication::setFont(font);
  }
  QApplication::setWindowIcon(QIcon(":ntrip-logo.png"));
  kteWindow window(app);
  window.show();
  return QApplication::exec();
}
