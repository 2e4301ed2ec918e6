#include "kteUtils.h"

#include <QRegularExpression>

#include "kteGpsTime.h"

namespace {
// Each ${NAME} is one reference; a path naming two variables gets both, rather than one
// nonsense name spanning from the first "${" to the last "}".
const QRegularExpression& envVarReference() {
  static const QRegularExpression envVar(QStringLiteral("\\$\\{([^}]+)\\}"));
  return envVar;
}
}  // namespace

QStringList undefinedEnvVars(const QString& path) {
  QStringList names;
  QRegularExpressionMatchIterator it = envVarReference().globalMatch(path);
  while (it.hasNext()) {
    const QString name = it.next().captured(1);
    if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData()) && !names.contains(name)) {
      names.append(name);
    }
  }
  return names;
}

void expandEnvVar(QString& path) {
  const QRegularExpression& envVar = envVarReference();
  QRegularExpressionMatch match = envVar.match(path);
  while (match.hasMatch()) {
    const QString value = qEnvironmentVariable(match.captured(1).toLocal8Bit().constData());
    path.replace(match.capturedStart(0), match.capturedLength(0), value);
    // Continue behind the inserted value, so that a value holding "${...}" is never expanded.
    match = envVar.match(path, match.capturedStart(0) + value.length());
  }
}

void currentGpsTime(int& week, double& seconds) { kteGpsTime::now(week, seconds); }

QDateTime dateAndTimeFromGPSweek(int week, double seconds) { return kteGpsTime::toDateTime(week, seconds); }
