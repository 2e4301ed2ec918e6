/*
 * Sets up a complete environment for the demo and then starts the ordinary program in it. The
 * steps depend on each other: the settings path is redirected before the store is used, the caster
 * must listen before its port can be written into the settings, and these are saved and loaded
 * again before the application object is made. After that control goes to windowless mode or to
 * the window's event loop, in which the caster runs as well.
 */
#include "kteDemo.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "kteApp.h"
#include "kteDemoCaster.h"
#include "kteDemoRecording.h"
#include "kteOptions.h"
#include "kteStreamFormat.h"
#include "kteWindow.h"
#include "kteWindowless.h"

namespace {
std::shared_ptr<kteDemoRecording> recording(const QString& resource, kteDemoRecording::Format format) {
  QFile file(resource);
  file.open(QIODevice::ReadOnly);
  return std::make_shared<kteDemoRecording>(format, file.readAll());
}

// A port for the binary output or the status page that nothing listens on now.
QString freePort() {
  // Port 0 lets the system choose. The probe closes when the function returns, which frees the
  // port for its real user. On failure the text is empty, which toInt() turns into 0 for the
  // status port, and the banner leaves that output out.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) {
    return QString();
  }
  return QString::number(probe.serverPort());
}
}  // namespace

int kteDemo::run(bool gui) {
  QTemporaryDir made(QDir::tempPath() + "/kte-demo-XXXXXX");
  if (!made.isValid()) {
    std::fprintf(stderr, "KTE demo: cannot create a temporary directory: %s\n", qPrintable(made.errorString()));
    return 1;
  }
  made.setAutoRemove(false);  // the outputs are there to be looked at afterwards
  const QString dir = made.path();

  // Settings of the demo's own, before anything reads the store: the user's file stays as it is.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/settings");
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir + "/settings");

  // Declared before the application object and the window, so it is destroyed after both and can
  // serve them until they are gone.
  kteDemoCaster caster;
  const kteDemoCaster::Stream streams[] = {
      {"DEM30", "Replay RTCM 3 GPS+GLONASS", "RTCM 3.0", "1004(1),1012(1)",
       recording(":/demo/javad.rtcm3", kteDemoRecording::Format::rtcm3)},
      {"DEM20", "Replay RTCM 2 GPS+GLONASS", "RTCM 2.3", "18(1),19(1)",
       recording(":/demo/testglo.rtcm2", kteDemoRecording::Format::rtcm2)},
  };
  // The same array fills the caster here and the mountpoint entries below, so a stream added to it
  // appears in both.
  for (const kteDemoCaster::Stream& s : streams) {
    caster.addStream(s);
  }
  if (!caster.listen()) {
    std::fprintf(stderr, "KTE demo: the demo caster cannot listen on 127.0.0.1\n");
    return 1;
  }

  QDir().mkpath(dir + "/rinex");
  const QString hostPort = "127.0.0.1:" + QString::number(caster.port());
  kteOptions demo;
  demo.casterHost = "127.0.0.1";
  demo.casterPort = QString::number(caster.port());
  demo.waitTime = 2;
  demo.outFile = dir + "/sync.txt";
  demo.outPort = freePort();
  demo.statusPort = freePort().toInt();
  demo.rnxPath = dir + "/rinex";
  demo.rnxIntr = "1 min";
  demo.rnxSkel = "SKL";
  demo.logFile = dir + "/kte.log";
  // The entries as the mountpoint dialog would write them from the caster's table.
  for (const kteDemoCaster::Stream& s : streams) {
    demo.mountPoints.append("//" + hostPort + "/" + QString::fromLatin1(s.mountPoint) + " " +
                            kteStreamFormat::entryText(QString::fromLatin1(s.format)) + " 0.00 0.00 no");
  }
  // Only the keys named here are written. An option set above but missing from this list would not
  // come back from load(), and the run would not see it.
  demo.save({"casterHost", "casterPort", "waitTime", "outFile", "outPort", "rnxPath", "rnxIntr", "rnxSkel", "logFile",
             "mountPoints", "statusPort"});
  const kteOptions options = kteOptions::load();

  const QByteArray banner =
      "KTE demo: caster at " + hostPort.toLatin1() + ", every output in " + dir.toLocal8Bit() +
      (options.outPort.isEmpty() ? QByteArray() : ", binary output on port " + options.outPort.toLatin1()) +
      (options.statusPort == 0 ? QByteArray()
                               : ", status page at http://127.0.0.1:" + QByteArray::number(options.statusPort) + "/");
  std::printf("%s\n", banner.constData());
  std::fflush(stdout);

  kteApp app(gui);
  app.setLogFile(options.logFile, options.rnxAppend);
  QObject::connect(&caster, &kteDemoCaster::newMessage, &app, &kteApp::slotMessage);
  app.slotMessage(banner);
  if (!gui) {
    // Runs while caster, a local of this function, is still alive, and shares its thread: the
    // replay advances only while an event loop is running.
    return kteWindowless::run(app, options);
  }

  QApplication::setWindowIcon(QIcon(":ntrip-logo.png"));
  kteWindow window(app);
  QObject::connect(&caster, &kteDemoCaster::newMessage, &window, &kteWindow::slotMessage);
  window.setWindowTitle(window.windowTitle() + " - demo");
  window.show();
  // The window was not there yet when the banner went to the app, so it is given the banner
  // separately.
  window.slotMessage(banner);
  // Started as a user would, once the window is up.
  QTimer::singleShot(0, &window, [&window] {
    // Found by its object name: if the action were renamed, the window would open but nothing
    // would start. The zero timer fires only once exec() below is running.
    if (QAction* start = window.findChild<QAction*>("actGetData")) {
      start->trigger();
    }
  });
  return QApplication::exec();
}
