#include "kteUtils.h"

#include <QRegularExpression>

#include "kteClock.h"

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

void currentGPSWeeks(int& week, double& seconds) {
  const QDateTime now = kteClock::nowUtc();
  const QDate date = now.date();
  const QTime time = now.time();
  // The date's Julian day number counts from its noon; 1980-01-06 00:00 is JD 2444244.5.
  week = int((double(date.toJulianDay()) - 2444244.5) / 7.0);
  const int dayOfWeek = date.dayOfWeek() % 7;  // Sunday 0 .. Saturday 6
  seconds =
      dayOfWeek * 24.0 * 3600.0 + time.hour() * 3600.0 + time.minute() * 60.0 + time.second() + time.msec() / 1000.0;
}

QDateTime dateAndTimeFromGPSweek(int week, double seconds) {
  static const QDate zeroEpoch(1980, 1, 6);
  const int days = int(seconds) / 86400;
  const QDate date = zeroEpoch.addDays(7 * qint64(week) + days);
  // Truncated to the millisecond, but a second of week like 59.6 is 59.59999... in binary: a
  // microsecond of slack keeps such values from losing a whole millisecond.
  const int msecs = int((seconds - days * 86400.0) * 1000.0 + 1e-3);
  return QDateTime(date, QTime(0, 0).addMSecs(msecs), Qt::UTC);
}
