#include "kteWindowless.h"

#include <QCoreApplication>

#include "kteApp.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteSignals.h"

int kteWindowless::run(kteApp& app, const kteOptions& options) {
  // Installed first and destroyed last: a termination request during start-up or the run ends
  // the loop, and leaving this function destroys the pipeline, which stops every stream.
  kteSignals termination;
  QObject::connect(&termination, &kteSignals::terminationRequested, QCoreApplication::instance(),
                   &QCoreApplication::quit);

  ktePipeline pipeline(options);
  QObject::connect(&pipeline, &ktePipeline::newMessage, &app, &kteApp::slotMessage);
  QObject::connect(&pipeline, &ktePipeline::allStreamsEnded, QCoreApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);

  app.slotMessage("============ Start KTE ============");

  if (pipeline.streamCount() == 0 || kteSignals::received()) {
    return 0;
  }
  pipeline.start();
  pipeline.logStatusEvery(qint64(options.statusInterval) * 60 * 1000);
  return QCoreApplication::exec();
}
