/*
 * Runs the collector from set-up to event loop and back to an exit status. Signals are hooked up
 * first, then the collector is built, its outputs are checked, it is started, and the optional
 * status endpoint and the periodic status line are laid on top of it. Both of these read the
 * collector through references, so they must not outlive it. A set-up step that fails ends the run
 * early with the status for unusable settings.
 */
#include "kteCollect.h"

#include <QCoreApplication>
#include <QTimer>

#include "kteApp.h"
#include "kteCollector.h"
#include "kteOptions.h"
#include "kteSignals.h"
#include "kteStatusServer.h"
#include "kteWindowless.h"

int kteCollect::run(kteApp& app, const kteOptions& options) {
  // Installed first and destroyed last, as in windowless mode: leaving this function destroys the
  // collector, which writes what its outputs hold and acknowledges it.
  kteSignals signalling;
  QObject::connect(&signalling, &kteSignals::terminationRequested, QCoreApplication::instance(),
                   &QCoreApplication::quit);
  QObject::connect(&signalling, &kteSignals::logReopenRequested, &app, &kteApp::reopenLog);

  app.slotMessage("============ Start KTE collector ============");
  if (options.natsUrl.trimmed().isEmpty()) {
    app.slotImportant("natsUrl names no server to collect from; ending with status 2");
    return kteWindowless::unusableSettings;
  }
  kteCollector collector(options);
  QObject::connect(&collector, &kteCollector::newMessage, &app, &kteApp::slotMessage);
  if (const QByteArray why = collector.outputError(); !why.isEmpty()) {
    app.slotImportant(why + "; ending with status 2");
    return kteWindowless::unusableSettings;
  }
  // quit() has no effect before exec() runs, so a signal that came during set-up has to be asked
  // for here, or the loop would start regardless.
  if (kteSignals::received()) {
    return kteWindowless::ended;
  }
  if (!collector.start()) {
    return kteWindowless::unusableSettings;
  }
  // Declared after the collector and therefore destroyed before it: the callback passed to
  // setExtra holds a reference to the collector.
  std::unique_ptr<kteStatusServer> status;
  if (options.statusPort > 0 && options.statusPort <= 65535) {
    // The list of streams is empty here; what the endpoint tells about the collector comes through
    // setExtra.
    status = std::make_unique<kteStatusServer>([] { return QList<kteStreamStatus::Snapshot>(); });
    status->setExtra([&collector](bool json) { return collector.statusText(json); });
    QString error;
    if (!status->listen(options.statusBind, quint16(options.statusPort), error)) {
      app.slotImportant("Status endpoint: " + error.toLatin1() + "; ending with status 2");
      return kteWindowless::unusableSettings;
    }
    app.slotMessage("Status endpoint on " + options.statusBind.toLatin1() + ":" +
                    QByteArray::number(options.statusPort) + " (GET /status, GET /metrics)");
  }
  QTimer statusLog;
  QObject::connect(&statusLog, &QTimer::timeout, &app, [&] { app.slotMessage(collector.statusLine()); });
  if (options.statusInterval > 0) {
    // Minutes to milliseconds: an interval of 5 gives 300000. At 0 or below the timer never
    // starts.
    statusLog.start(options.statusInterval * 60 * 1000);
  }
  QCoreApplication::exec();
  app.slotMessage(collector.statusLine());
  return kteWindowless::ended;
}
