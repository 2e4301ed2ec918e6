/*
 * Reads the settings once, connects stream messages and both stop conditions to the application,
 * then gives each usable mountpoint entry its own thread before blocking in the event loop.
 */
#include "kteWindowless.h"

#include <QCoreApplication>
#include <QUrl>
#include <memory>

#include "kteApp.h"
#include "kteCaster.h"
#include "kteGetThread.h"
#include "kteMountPoint.h"
#include "kteSettings.h"
#include "kteSignals.h"

int kteWindowless::run(kteApp& app) {
  QString outFile;
  int outPort = 0;
  QStringList mountPoints;
  {
    kteSettings settings;
    outFile = settings.value("outFile").toString();
    // Text that is no number gives port 0, since toInt reports no error here.
    outPort = settings.value("outPort").toInt();
    mountPoints = settings.value("mountPoints").toStringList();
  }

  // Installed first and destroyed last: a termination request during start-up or the run ends
  // the loop, and leaving this function destroys the synchroniser, which stops every stream.
  kteSignals termination;
  QObject::connect(&termination, &kteSignals::terminationRequested, QCoreApplication::instance(),
                   &QCoreApplication::quit);

  auto caster = std::make_unique<kteCaster>(outFile, outPort);
  QObject::connect(caster.get(), &kteCaster::getThreadErrors, QCoreApplication::instance(), &QCoreApplication::quit);
  QObject::connect(caster.get(), &kteCaster::newMessage, &app, &kteApp::slotMessage);

  app.slotMessage("============ Start KTE ============");

  for (int iMount = 0; iMount < mountPoints.size() && !kteSignals::received(); ++iMount) {
    const QStringList fields = kteMountPoint::splitEntry(mountPoints[iMount]);
    // A skipped entry still uses up its index: if entry 0 is too short, entry 1 keeps iMount 1.
    if (fields.size() < kteMountPoint::usableFieldCount) {
      continue;
    }
    auto* thread = new kteGetThread(QUrl(fields[0]), fields[1].toLatin1(), fields[2].toLatin1(), fields[3].toLatin1(),
                                    fields[4].toLatin1(), iMount);
    // Connected and added to the caster before start, so that nothing the running thread emits
    // comes before its receivers.
    QObject::connect(thread, &kteGetThread::newMessage, &app, &kteApp::slotMessage);
    caster->addGetThread(thread);
    thread->start();
  }

  // quit has no effect before exec runs, so a request received during start-up must be caught
  // here.
  if (caster->numStations() == 0 || kteSignals::received()) {
    return 0;
  }
  return QCoreApplication::exec();
}
