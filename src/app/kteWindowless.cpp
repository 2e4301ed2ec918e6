#include "kteWindowless.h"

#include <QCoreApplication>
#include <cstdio>

#include "kteApp.h"
#include "kteInstanceLock.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteSettingsCheck.h"
#include "kteSignals.h"
#include "kteSynchroniser.h"

namespace {
// The run itself; it returns once the pipeline is gone, so that the last line of the log comes
// after every line the streams and outputs wrote while ending. A refusal says why and with
// which status on its own line; ends with nothing to add leave the last line to the caller.
int runPipeline(kteApp& app, const kteOptions& options, QByteArray& lastLine) {
  const QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, kteSettingsCheck::Mode::windowless);
  for (const kteSettingsProblem& problem : problems) {
    app.slotImportant(problem.line());
  }
  if (kteSettingsCheck::refusesStart(problems)) {
    app.slotImportant("Settings cannot be used; ending with status 2");
    return kteWindowless::unusableSettings;
  }

  ktePipeline pipeline(options);
  QObject::connect(&pipeline, &ktePipeline::newMessage, &app, &kteApp::slotMessage);
  bool allFailed = false;
  QObject::connect(
      &pipeline, &ktePipeline::allStreamsEnded, QCoreApplication::instance(),
      [&allFailed] {
        allFailed = true;
        QCoreApplication::quit();
      },
      Qt::QueuedConnection);

  if (const QByteArray why = pipeline.outputError(); !why.isEmpty()) {
    app.slotImportant(why + "; ending with status 2");
    return kteWindowless::unusableSettings;
  }
  if (pipeline.streamCount() == 0) {
    app.slotImportant("No usable mountpoint entry; ending with status 2");
    return kteWindowless::unusableSettings;
  }
  if (kteSignals::received()) {
    return kteWindowless::ended;
  }
  pipeline.start();
  // The status endpoint, when one is asked for, is an output like the others.
  if (options.statusPort != 0 && pipeline.statusPort() == 0) {
    app.slotImportant("Status endpoint " + options.statusBind.toLocal8Bit() + ":" +
                      QByteArray::number(options.statusPort) + " cannot be opened; ending with status 2");
    return kteWindowless::unusableSettings;
  }
  pipeline.logStatusEvery(qint64(options.statusInterval) * 60 * 1000);
  QCoreApplication::exec();
  if (allFailed && !kteSignals::received()) {
    lastLine = "Every stream failed for good; ending with status 1";
    return kteWindowless::allStreamsFailed;
  }
  return kteWindowless::ended;
}
}  // namespace

int kteWindowless::run(kteApp& app, const kteOptions& options) {
  // Before the log's first line (which opens the log) and before the pipeline opens the ASCII
  // file, the RINEX directory and the port: an instance that cannot run must leave the running
  // one's files as they are, so its refusal goes to standard error only.
  kteInstanceLock outputsLock;
  if (QByteArray why; !outputsLock.acquire(options, why)) {
    std::fprintf(stderr, "kte: %s; ending with status 2\n", why.constData());
    std::fflush(stderr);
    return unusableSettings;
  }
  // Installed first and destroyed last: a termination request during start-up or the run ends
  // the loop, and leaving runPipeline destroys the pipeline, which stops every stream.
  kteSignals signalling;
  QObject::connect(&signalling, &kteSignals::terminationRequested, QCoreApplication::instance(),
                   &QCoreApplication::quit);
  QObject::connect(&signalling, &kteSignals::logReopenRequested, &app, &kteApp::reopenLog);

  app.slotMessage("============ Start KTE ============");
  QByteArray lastLine;
  const int status = runPipeline(app, options, lastLine);
  if (!lastLine.isEmpty()) {
    app.slotImportant(lastLine);
  } else if (kteSignals::received()) {
    // Asked to end: the log's last word, not a complaint for standard error.
    app.slotMessage(kteSignals::receivedName() + " received; ending with status " + QByteArray::number(status));
  }
  return status;
}
