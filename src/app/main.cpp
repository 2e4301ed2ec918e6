#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <cstring>
#include <memory>

#include "kteApp.h"
#include "kteOptions.h"
#include "kteResourceLimits.h"
#include "kteSettings.h"
#include "kteWindow.h"
#include "kteWindowless.h"

int main(int argc, char* argv[]) {
  bool gui = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-nw") == 0) {
      gui = false;
      break;
    }
  }

  kteResourceLimits::atLaunch(!gui);
  std::unique_ptr<QCoreApplication> toolkit;
  if (gui) {
    toolkit = std::make_unique<QApplication>(argc, argv);
  } else {
    toolkit = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setOrganizationName("ZAV");
  QCoreApplication::setOrganizationDomain("zav.invalid");
  QCoreApplication::setApplicationName("ZAV_NTRIP_Client");

  kteApp app(gui);
  kteSettings::writeFirstStartDefaults();
  const kteOptions options = kteOptions::load();
  app.setLogFile(options.logFile, options.rnxAppend);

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
