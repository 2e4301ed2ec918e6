#include "kteConvertCommand.h"

#include <cstdio>

#include "kteApp.h"
#include "kteConversion.h"
#include "kteOptions.h"
#include "kteSettingsCheck.h"

int kteConvertCommand::run(kteApp& app, const kteOptions& options, const QString& format, const QStringList& files,
                           const QDateTime& start) {
  const QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, kteSettingsCheck::Mode::conversion);
  for (const kteSettingsProblem& problem : problems) {
    app.slotMessage(problem.line());
  }
  if (kteSettingsCheck::refusesStart(problems)) {
    app.slotMessage("Settings cannot be used; ending with status 2");
    return 2;
  }
  kteConversion conversion(options, format, start);
  QObject::connect(&conversion, &kteConversion::newMessage, &app, &kteApp::slotMessage);
  conversion.setProgressSink([&app](const QByteArray& line) { app.slotMessage("Convert: " + line); });
  const int status = conversion.run(files);
  if (status == 1) {
    app.slotMessage("Convert: no file held a record; ending with status 1");
  }
  return status;
}
