/*
 * Wraps one conversion for the command line: the settings are checked first, then kteConversion
 * does the work while its messages and progress are printed through say. Its status is handed on
 * unchanged.
 */
#include "kteConvertCommand.h"

#include <cstdio>

#include "kteConversion.h"
#include "kteOptions.h"
#include "kteSettingsCheck.h"

namespace {
void say(const QByteArray& msg) {
  std::fprintf(stderr, "kte: %s\n", msg.constData());
  std::fflush(stderr);
}
}  // namespace

int kteConvertCommand::run(const kteOptions& options, const QString& format, const QStringList& files,
                           const QDateTime& start) {
  const QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, kteSettingsCheck::Mode::conversion);
  for (const kteSettingsProblem& problem : problems) {
    say(problem.line());
  }
  // Not every problem stops the run. All have been printed by now, so the user sees the harmless
  // ones too.
  if (kteSettingsCheck::refusesStart(problems)) {
    say("Settings cannot be used; ending with status 2");
    return 2;
  }
  kteConversion conversion(options, format, start);
  QObject::connect(&conversion, &kteConversion::newMessage, &conversion, [](const QByteArray& msg) { say(msg); });
  conversion.setProgressSink([](const QByteArray& line) { say("Convert: " + line); });
  const int status = conversion.run(files);
  // Only 1 and 3 get a closing line here; 0 and 2 are returned without one.
  if (status == 1) {
    say("Convert: no file held a record; ending with status 1");
  } else if (status == 3) {
    say("Convert: records were dropped; ending with status 3");
  }
  return status;
}
